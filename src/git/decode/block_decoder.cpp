// qomsDecodeGIT_8u's work, with the lane operations chosen once for the
// running processor from the kernel table.
#include "arch/kernels.hpp"
#include "git/decode/replay.hpp"

namespace qomdc::git {

QomStatus decodeBlockPortable(const uint8_t* src, int32_t srcLen, uint8_t* dst, int32_t* dstLen,
                              GITStrategy strategy, DecoderTables* t) noexcept {
    return decodeWith<ScalarLanes>(src, srcLen, dst, dstLen, strategy, t);
}

QomStatus decodeBlock(const uint8_t* src, int32_t srcLen, uint8_t* dst, int32_t* dstLen, GITStrategy strategy,
                      DecoderTables* t) noexcept {
    static const arch::GitDecodeBlock kernel = arch::chosen(arch::kGitDecodeBlock);
    return kernel(src, srcLen, dst, dstLen, strategy, t);
}

}  // namespace qomdc::git
