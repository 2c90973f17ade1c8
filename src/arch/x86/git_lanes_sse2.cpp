// The decoder's lane operations with SSE2, the x86-64 baseline: a group of
// 16 keys is four registers. Results are those of ScalarLanes.
#include <emmintrin.h>

#include "arch/kernels.hpp"
#include "git/decode/replay.hpp"

namespace qomdc::git {
namespace {

// A group's lanes 0 to 15 lie in order across four registers, and the returned masks keep that
// order, lane i in bit i.
struct Sse2Lanes {
    static __m128i load(const uint32_t* p) noexcept {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    }
    static void store(uint32_t* p, __m128i v) noexcept { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
    // Signed saturation keeps all-ones and zero lanes as they are while narrowing 32 bits to 16
    // and then 8, leaving one byte per lane in order. Hits in lanes 0 and 5 give 0x21.
    static uint32_t bits(__m128i a, __m128i b, __m128i c, __m128i d) noexcept {
        return static_cast<uint32_t>(
            _mm_movemask_epi8(_mm_packs_epi16(_mm_packs_epi32(a, b), _mm_packs_epi32(c, d))));
    }
    // SSE2 has no 32-bit signed minimum, so the compare mask picks b where a is greater and a
    // elsewhere; for a = 3, b = -2 it picks b.
    static __m128i min(__m128i a, __m128i b) noexcept {
        const __m128i gt = _mm_cmpgt_epi32(a, b);
        return _mm_or_si128(_mm_and_si128(gt, b), _mm_andnot_si128(gt, a));
    }
    static const uint32_t* prefix(int n) noexcept { return kLaneMasks.prefix[n]; }

    static uint32_t groupMin(const uint32_t* w) noexcept {
        __m128i m = min(min(load(w), load(w + 4)), min(load(w + 8), load(w + 12)));
        m = min(m, _mm_shuffle_epi32(m, _MM_SHUFFLE(1, 0, 3, 2)));
        m = min(m, _mm_shuffle_epi32(m, _MM_SHUFFLE(2, 3, 0, 1)));
        return static_cast<uint32_t>(_mm_cvtsi128_si32(m));
    }
    static uint32_t matches(const uint32_t* w, uint32_t key) noexcept {
        const __m128i v = _mm_set1_epi32(static_cast<int>(key));
        return bits(_mm_cmpeq_epi32(load(w), v), _mm_cmpeq_epi32(load(w + 4), v),
                    _mm_cmpeq_epi32(load(w + 8), v), _mm_cmpeq_epi32(load(w + 12), v));
    }
    static uint32_t lowerGroups(uint32_t* sub, const uint32_t* minKey, int g) noexcept {
        // Frequent bytes gather in the first group, where nothing is earlier.
        if (g == 0) return 0;
        const uint32_t* p = prefix(g);
        const __m128i bias = _mm_set1_epi32(static_cast<int>(kKeyBias));
        // Registers the loop skips must still contribute zero bits to the result.
        __m128i hit[4] = {_mm_setzero_si128(), _mm_setzero_si128(), _mm_setzero_si128(), _mm_setzero_si128()};
        // Stops at the last register with a lane before g. For g = 5 two registers run: lanes 0 to
        // 4 gain one, lanes 5 to 7 are written back unchanged, and lanes 8 to 15 are not touched.
        for (int q = 0; 4 * q < g; ++q) {
            // Subtracting an all-ones lane adds one.
            const __m128i s = _mm_sub_epi32(load(sub + 4 * q), load(p + 4 * q));
            store(sub + 4 * q, s);
            hit[q] = _mm_cmpeq_epi32(load(minKey + 4 * q), _mm_xor_si128(s, bias));
        }
        return bits(hit[0], hit[1], hit[2], hit[3]);
    }
    // All four registers are processed whatever j is; where the mask is zero, the keys are stored
    // back unchanged.
    static uint32_t lowerInGroup(uint32_t* w, int j, uint32_t key) noexcept {
        const uint32_t* p = prefix(j);
        const __m128i k = _mm_set1_epi32(static_cast<int>(key));
        __m128i hit[4];
        for (int q = 0; q < 4; ++q) {
            const __m128i v = _mm_add_epi32(load(w + 4 * q), load(p + 4 * q));
            store(w + 4 * q, v);
            // Without the mask, an untouched key at or after j that equals key would count as a
            // hit.
            hit[q] = _mm_and_si128(_mm_cmpeq_epi32(v, k), load(p + 4 * q));
        }
        return bits(hit[0], hit[1], hit[2], hit[3]);
    }
};

}  // namespace
}  // namespace qomdc::git

namespace qomdc::x86::sse2 {

// The lane type has internal linkage, so this instance of the decoder stays separate from those
// built for other instruction sets.
QomStatus gitDecodeBlock(const uint8_t* src, int32_t srcLen, uint8_t* dst, int32_t* dstLen,
                         GITStrategy strategy, git::DecoderTables* t) noexcept {
    return git::decodeWith<git::Sse2Lanes>(src, srcLen, dst, dstLen, strategy, t);
}

}  // namespace qomdc::x86::sse2
