// The decoder's lane operations with AVX2: a group of 16 keys is two
// registers, with a native signed minimum. Results are those of ScalarLanes.
#include <immintrin.h>

#include "arch/kernels.hpp"
#include "git/decode/replay.hpp"

namespace qomdc::git {
namespace {

// Keys compare as signed 32-bit values, and bit i of a returned mask stands for lane i of the 16.
// Loads and stores need no alignment.
struct Avx2Lanes {
    static __m256i load(const uint32_t* p) noexcept {
        return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    }
    static void store(uint32_t* p, __m256i v) noexcept {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
    }
    // Takes the top bit of each lane, so an all-ones compare result gives 1 and a zero one gives
    // 0; lo fills bits 0 to 7, hi bits 8 to 15.
    static uint32_t bits(__m256i lo, __m256i hi) noexcept {
        return static_cast<uint32_t>(_mm256_movemask_ps(_mm256_castsi256_ps(lo))) |
               static_cast<uint32_t>(_mm256_movemask_ps(_mm256_castsi256_ps(hi))) << 8;
    }
    static const uint32_t* prefix(int n) noexcept { return kLaneMasks.prefix[n]; }

    static uint32_t groupMin(const uint32_t* w) noexcept {
        const __m256i m8 = _mm256_min_epi32(load(w), load(w + 8));
        __m128i m = _mm_min_epi32(_mm256_castsi256_si128(m8), _mm256_extracti128_si256(m8, 1));
        // Swapping the 64-bit halves, then neighbouring lanes, leaves the minimum of all 16 in
        // lane 0.
        m = _mm_min_epi32(m, _mm_shuffle_epi32(m, _MM_SHUFFLE(1, 0, 3, 2)));
        m = _mm_min_epi32(m, _mm_shuffle_epi32(m, _MM_SHUFFLE(2, 3, 0, 1)));
        return static_cast<uint32_t>(_mm_cvtsi128_si32(m));
    }
    static uint32_t matches(const uint32_t* w, uint32_t key) noexcept {
        const __m256i v = _mm256_set1_epi32(static_cast<int>(key));
        return bits(_mm256_cmpeq_epi32(load(w), v), _mm256_cmpeq_epi32(load(w + 8), v));
    }
    // Adds one to sub for the groups before g and writes no key; the result marks groups whose
    // minKey equals the new sub once biased.
    static uint32_t lowerGroups(uint32_t* sub, const uint32_t* minKey, int g) noexcept {
        // Frequent bytes gather in the first group, where nothing is earlier.
        if (g == 0) return 0;
        const uint32_t* p = prefix(g);
        const __m256i bias = _mm256_set1_epi32(static_cast<int>(kKeyBias));
        // Subtracting an all-ones lane adds one.
        const __m256i lo = _mm256_sub_epi32(load(sub), load(p));
        const __m256i hi = _mm256_sub_epi32(load(sub + 8), load(p + 8));
        store(sub, lo);
        store(sub + 8, hi);
        // minKey is stored biased and sub is not, so sub takes the bias before the compare.
        return bits(_mm256_cmpeq_epi32(load(minKey), _mm256_xor_si256(lo, bias)),
                    _mm256_cmpeq_epi32(load(minKey + 8), _mm256_xor_si256(hi, bias)));
    }
    // Adding an all-ones lane subtracts one, so the first j keys drop by one. With j = 3, key = 7
    // and keys 8, 7, 9, 7, the first four become 7, 6, 8, 7 and only bit 0 is set.
    static uint32_t lowerInGroup(uint32_t* w, int j, uint32_t key) noexcept {
        const uint32_t* p = prefix(j);
        const __m256i k = _mm256_set1_epi32(static_cast<int>(key));
        const __m256i lo = _mm256_add_epi32(load(w), load(p));
        const __m256i hi = _mm256_add_epi32(load(w + 8), load(p + 8));
        store(w, lo);
        store(w + 8, hi);
        // The mask drops lanes from j on, which did not change but may already equal key.
        return bits(_mm256_and_si256(_mm256_cmpeq_epi32(lo, k), load(p)),
                    _mm256_and_si256(_mm256_cmpeq_epi32(hi, k), load(p + 8)));
    }
};

}  // namespace

}  // namespace qomdc::git

namespace qomdc::x86::avx2 {

QomStatus gitDecodeBlock(const uint8_t* src, int32_t srcLen, uint8_t* dst, int32_t* dstLen,
                         GITStrategy strategy, git::DecoderTables* t) noexcept {
    return git::decodeWith<git::Avx2Lanes>(src, srcLen, dst, dstLen, strategy, t);
}

}  // namespace qomdc::x86::avx2
