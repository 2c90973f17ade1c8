// Adler-32 on 512-bit registers, shared by the AVX-512 kernels: 64-byte
// steps, byte sums by VPSADBW, the position-weighted sums per step either by
// VPDPBUSD (AVX512-VNNI) or by VPMADDUBSW and VPMADDWD. Chunks of up to 8192
// bytes are combined in 64-bit arithmetic and reduced modulo 65521, as in the
// AVX2 kernel, whose tail handling this repeats; results are the portable
// kernel's. Included only by files compiled for AVX-512; internal linkage.
#pragma once

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

// GCC 12's AVX-512 intrinsics read an undefined source vector in several
// unmasked forms, which its uninitialized-use warnings report.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

namespace qomdc::x86 {
namespace {

inline constexpr uint32_t kAdlerBase = 65521;
inline constexpr std::size_t kAdlerZmmChunk = 128 * 64;

inline __m256i upperHalf(__m512i v) { return _mm512_extracti64x4_epi64(v, 1); }

inline uint32_t sumLanes256(__m256i v) {
    __m128i x = _mm_add_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
    x = _mm_add_epi32(x, _mm_shuffle_epi32(x, 0x4E));
    x = _mm_add_epi32(x, _mm_shuffle_epi32(x, 0xB1));
    return static_cast<uint32_t>(_mm_cvtsi128_si32(x));
}
inline uint32_t sumLanes512(__m512i v) {
    return sumLanes256(_mm256_add_epi32(_mm512_castsi512_si256(v), upperHalf(v)));
}
// The even 32-bit lanes summed into the low, the odd ones into the high half.
inline uint64_t sumPairs512(__m512i v) {
    const __m256i h = _mm256_add_epi32(_mm512_castsi512_si256(v), upperHalf(v));
    __m128i x = _mm_add_epi32(_mm256_castsi256_si128(h), _mm256_extracti128_si256(h, 1));
    x = _mm_add_epi32(x, _mm_shuffle_epi32(x, 0x4E));
    return static_cast<uint64_t>(_mm_cvtsi128_si64(x));
}

// Byte i of a step weighs 64 - i in s2.
inline __m512i stepWeights() {
    return _mm512_set_epi8(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23,
                           24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 44,
                           45, 46, 47, 48, 49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 60, 61, 62, 63, 64);
}

// acc + the weighted sums of the step's bytes, in 32-bit lanes.
template <bool Vnni>
inline __m512i addWeighted(__m512i acc, __m512i bytes, __m512i w) {
    if constexpr (Vnni) {
        return _mm512_dpbusd_epi32(acc, bytes, w);
    } else {
        // Pairs of products are at most 2 * 255 * 64, within VPMADDUBSW's range.
        const __m512i pairs = _mm512_maddubs_epi16(bytes, w);
        return _mm512_add_epi32(acc, _mm512_madd_epi16(pairs, _mm512_set1_epi16(1)));
    }
}

template <bool Vnni>
inline uint32_t adler32Zmm(uint32_t adler, const uint8_t* p, std::size_t n) noexcept {
    if (n == 0) return adler;
    uint32_t s1 = adler & 0xFFFF;
    uint32_t s2 = adler >> 16;
    const __m512i zero = _mm512_setzero_si512();
    const __m512i w = stepWeights();
    while (n >= 64) {
        const std::size_t k = (n < kAdlerZmmChunk ? n : kAdlerZmmChunk) & ~std::size_t{63};
        n -= k;
        const uint8_t* const end = p + k;
        // Two chains of each sum, so consecutive steps do not wait on each
        // other; prev gathers the byte sums before each step.
        __m512i v1a = zero, v1b = zero, prevA = zero, prevB = zero, accA = zero, accB = zero;
        if (k & 64) {
            const __m512i a = _mm512_loadu_si512(p);
            v1a = _mm512_sad_epu8(a, zero);
            accA = addWeighted<Vnni>(accA, a, w);
            p += 64;
        }
        while (p != end) {
            const __m512i a = _mm512_loadu_si512(p);
            const __m512i b = _mm512_loadu_si512(p + 64);
            // The step at p follows every byte summed so far in both chains;
            // the step at p + 64 follows those and a's bytes too.
            const __m512i sa = _mm512_sad_epu8(a, zero);
            prevA = _mm512_add_epi64(prevA, _mm512_add_epi64(v1a, v1b));
            prevB = _mm512_add_epi64(prevB, _mm512_add_epi64(_mm512_add_epi64(v1a, v1b), sa));
            v1a = _mm512_add_epi64(v1a, sa);
            v1b = _mm512_add_epi64(v1b, _mm512_sad_epu8(b, zero));
            accA = addWeighted<Vnni>(accA, a, w);
            accB = addWeighted<Vnni>(accB, b, w);
            p += 128;
        }
        // Lane sums fit 32 bits (prev at most 64 * 255 * 128 * 128 / 2 in
        // all); their combination needs 64. The byte sums sit in the even
        // 32-bit lanes only, so s1 and prev share one horizontal sum.
        const __m512i v1 = _mm512_add_epi64(v1a, v1b);
        const __m512i prev = _mm512_add_epi64(prevA, prevB);
        const uint64_t both = sumPairs512(_mm512_or_si512(v1, _mm512_slli_epi64(prev, 32)));
        const uint64_t t2 = s2 + static_cast<uint64_t>(s1) * k + 64 * (both >> 32) +
                            sumLanes512(_mm512_add_epi32(accA, accB));
        s1 = (s1 + static_cast<uint32_t>(both)) % kAdlerBase;
        s2 = static_cast<uint32_t>(t2 % kAdlerBase);
    }
    if (n == 0) return s2 << 16 | s1;  // already reduced by the last chunk
    if (n >= 32) {
        // One 32-byte step: weights 32 .. 1, products summed in pairs.
        const __m256i w32 = _mm256_setr_epi8(32, 31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19, 18, 17,
                                             16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1);
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
        const __m256i pairs = _mm256_maddubs_epi16(a, w32);
        s2 += 32 * s1 + sumLanes256(_mm256_madd_epi16(pairs, _mm256_set1_epi16(1)));
        s1 += sumLanes256(_mm256_sad_epu8(a, _mm256_setzero_si256()));
        p += 32;
        n -= 32;
    }
    while (n--) {
        s1 += *p++;
        s2 += s1;
    }
    return (s2 % kAdlerBase) << 16 | (s1 % kAdlerBase);
}

}  // namespace
}  // namespace qomdc::x86

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
