// The direct route's fast loop compiled for processors with AVX2 (and the
// BMI2 that comes with it): 32-byte match copies in one register, bit-field
// extraction in one instruction. Results are those of the portable loop.
#include "arch/kernels.hpp"
#include "lz77/decode/byte_sink.hpp"

namespace qomdc::lz77::decode {
namespace {

struct Avx2Isa {};

}  // namespace
}  // namespace qomdc::lz77::decode

namespace qomdc::x86::avx2 {

QomStatus lz77FastBytes(lz77::decode::BitReader& br, lz77::decode::BytesSink& sink, const uint32_t* lit,
                        const uint32_t* dist) noexcept {
    return lz77::decode::fastTokensToBytes<lz77::decode::Avx2Isa>(br, sink, lit, dist);
}

}  // namespace qomdc::x86::avx2
