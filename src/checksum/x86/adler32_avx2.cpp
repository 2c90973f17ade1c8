// Adler-32 with AVX2 over 64-byte steps, reduced once per chunk of at most
// 5552 bytes as the portable kernel reduces. Byte sums come from VPSADBW; for
// the position-weighted sum the first 32 bytes of a step go into 16-bit column
// sums (weighted once per chunk) and the second 32 through VPMADDUBSW, which
// spreads the work over both the shuffle and the multiply units. Same results
// as the portable kernel.
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

#include "checksum/checksum.hpp"
#include "checksum/x86/variants.hpp"

namespace qomdc::checksum::x86 {

namespace {
constexpr uint32_t kBase = 65521;
// Whole 64-byte steps per chunk: 86 * 64 = 5504 <= 5552, so no 32-bit sum of
// the chunk can overflow even from unreduced 16-bit starting sums, and a
// column sum stays below 86 * 255 < 32768.
constexpr std::size_t kChunk = 86 * 64;

inline uint32_t sumLanes(__m256i v) {
    __m128i x = _mm_add_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
    x = _mm_add_epi32(x, _mm_shuffle_epi32(x, 0x4E));
    x = _mm_add_epi32(x, _mm_shuffle_epi32(x, 0xB1));
    return static_cast<uint32_t>(_mm_cvtsi128_si32(x));
}

// Weights 32 .. 1 of the bytes of a 32-byte half within that half.
inline __m256i halfWeights() {
    return _mm256_setr_epi8(32, 31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19, 18, 17, 16, 15, 14, 13, 12,
                            11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1);
}

// Weights 64 .. 33 of the first-half bytes in column order: the low and high
// eight bytes of each 16-byte lane. Read from memory where used, so they do
// not hold registers the loop needs.
alignas(32) constexpr int16_t kFirstHalfWeights[2][16] = {
    {64, 63, 62, 61, 60, 59, 58, 57, 48, 47, 46, 45, 44, 43, 42, 41},
    {56, 55, 54, 53, 52, 51, 50, 49, 40, 39, 38, 37, 36, 35, 34, 33},
};
inline __m256i weight(int i) { return _mm256_load_si256(reinterpret_cast<const __m256i*>(kFirstHalfWeights[i])); }

// Sums over the whole 64-byte steps from p to end: the byte sums (s1); the
// sum over the steps of the byte sums before each step (prev); the column
// sums of the first halves, in the order the per-lane unpacking leaves them
// (c0, c1); the weighted sums of the second halves (w). An odd step first,
// then two steps per iteration, so the compiler keeps the accumulators put.
struct ChunkSums {
    __m256i s1, prev, c0, c1, w;
};
inline ChunkSums sumChunk(const uint8_t* p, const uint8_t* end) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i ones = _mm256_set1_epi16(1);
    const __m256i weights = halfWeights();
    ChunkSums c{zero, zero, zero, zero, zero};
    if ((end - p) & 64) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
        c.s1 = _mm256_add_epi32(_mm256_sad_epu8(a, zero), _mm256_sad_epu8(b, zero));
        c.c0 = _mm256_unpacklo_epi8(a, zero);
        c.c1 = _mm256_unpackhi_epi8(a, zero);
        c.w = _mm256_madd_epi16(_mm256_maddubs_epi16(b, weights), ones);
        p += 64;
    }
    while (p != end) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
        const __m256i d = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 64));
        const __m256i e = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 96));
        c.prev = _mm256_add_epi32(c.prev, c.s1);
        c.s1 = _mm256_add_epi32(c.s1, _mm256_add_epi32(_mm256_sad_epu8(a, zero), _mm256_sad_epu8(b, zero)));
        c.prev = _mm256_add_epi32(c.prev, c.s1);
        c.s1 = _mm256_add_epi32(c.s1, _mm256_add_epi32(_mm256_sad_epu8(d, zero), _mm256_sad_epu8(e, zero)));
        c.c0 = _mm256_add_epi16(c.c0, _mm256_add_epi16(_mm256_unpacklo_epi8(a, zero), _mm256_unpacklo_epi8(d, zero)));
        c.c1 = _mm256_add_epi16(c.c1, _mm256_add_epi16(_mm256_unpackhi_epi8(a, zero), _mm256_unpackhi_epi8(d, zero)));
        // Two products of at most 255 * 63 per pair: they add in 16 bits.
        const __m256i pairs = _mm256_add_epi16(_mm256_maddubs_epi16(b, weights), _mm256_maddubs_epi16(e, weights));
        c.w = _mm256_add_epi32(c.w, _mm256_madd_epi16(pairs, ones));
        p += 128;
    }
    return c;
}
}  // namespace

uint32_t adler32Avx2(uint32_t adler, const uint8_t* p, std::size_t n) noexcept {
    if (n == 0) return adler;
    uint32_t s1 = adler & 0xFFFF;
    uint32_t s2 = adler >> 16;
    while (n >= 64) {
        const std::size_t k = (n < kChunk ? n : kChunk) & ~std::size_t{63};
        n -= k;
        const ChunkSums c = sumChunk(p, p + k);
        p += k;
        const __m256i weighted =
            _mm256_add_epi32(_mm256_add_epi32(_mm256_madd_epi16(c.c0, weight(0)), _mm256_madd_epi16(c.c1, weight(1))), c.w);
        // s2 gains k * s1 for the sum carried in, 64 * (the byte sums before
        // each step) and the weighted sums within the steps.
        s2 += s1 * static_cast<uint32_t>(k) + 64 * sumLanes(c.prev) + sumLanes(weighted);
        s1 += sumLanes(c.s1);
        s1 %= kBase;
        s2 %= kBase;
    }
    if (n >= 32) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
        const __m256i pairs = _mm256_maddubs_epi16(a, halfWeights());
        s2 += 32 * s1 + sumLanes(_mm256_madd_epi16(pairs, _mm256_set1_epi16(1)));
        s1 += sumLanes(_mm256_sad_epu8(a, _mm256_setzero_si256()));
        p += 32;
        n -= 32;
    }
    while (n--) {
        s1 += *p++;
        s2 += s1;
    }
    return (s2 % kBase) << 16 | (s1 % kBase);
}

}  // namespace qomdc::checksum::x86
#endif
