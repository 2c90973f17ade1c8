// qomsDecodeGIT_8u's work, with the lane operations chosen once for the
// running processor.
#include "core/cpu_features.hpp"
#include "git/decode/replay.hpp"

namespace qomdc::git {

bool decodeVariantAvailable(DecodeVariant v) noexcept {
    switch (v) {
        case DecodeVariant::Portable:
            return true;
        case DecodeVariant::Sse2:
#if defined(__SSE2__)
            return true;
#else
            return false;
#endif
        case DecodeVariant::Avx2: {
#if defined(__x86_64__) || defined(__i386__)
            static const bool kAvx2 = [] {
                const cpu::Features f = cpu::detect();
                return f.avx2 && f.bmi2;
            }();
            return kAvx2;
#else
            return false;
#endif
        }
    }
    return false;
}

QomStatus decodeBlockWith(DecodeVariant v, const uint8_t* src, int32_t srcLen, uint8_t* dst,
                          int32_t* dstLen, GITStrategy strategy, DecoderTables* t) noexcept {
    switch (v) {
#if defined(__x86_64__) || defined(__i386__)
        case DecodeVariant::Avx2:
            return decodeBlockAvx2(src, srcLen, dst, dstLen, strategy, t);
#endif
#if defined(__SSE2__)
        case DecodeVariant::Sse2:
            return decodeWith<Sse2Lanes>(src, srcLen, dst, dstLen, strategy, t);
#endif
        default:
            return decodeWith<ScalarLanes>(src, srcLen, dst, dstLen, strategy, t);
    }
}

QomStatus decodeBlock(const uint8_t* src, int32_t srcLen, uint8_t* dst, int32_t* dstLen,
                      GITStrategy strategy, DecoderTables* t) noexcept {
    static const DecodeVariant kBest = decodeVariantAvailable(DecodeVariant::Avx2) ? DecodeVariant::Avx2
                                       : decodeVariantAvailable(DecodeVariant::Sse2)
                                           ? DecodeVariant::Sse2
                                           : DecodeVariant::Portable;
    return decodeBlockWith(kBest, src, srcLen, dst, dstLen, strategy, t);
}

}  // namespace qomdc::git
