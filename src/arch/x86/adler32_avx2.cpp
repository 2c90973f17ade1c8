// Adler-32 with AVX2 over 64-byte steps: byte sums by VPSADBW, and 16-bit
// column sums per byte position that are weighted by VPMADDWD once per chunk.
// Chunks of up to 8192 bytes (128 steps, as many as a 16-bit column can take)
// are combined in 64-bit arithmetic and reduced modulo 65521, so the results
// are those of the portable kernel, which reduces every 5552 bytes.
#include <immintrin.h>

#include "arch/kernels.hpp"
#include "checksum/checksum.hpp"

namespace qomdc::x86::avx2 {

namespace {
constexpr uint32_t kBase = 65521;
// 128 * 255 = 32640 fits a column that VPMADDWD reads as signed 16 bits.
constexpr std::size_t kChunk = 128 * 64;

inline uint32_t sumLanes(__m256i v) {
    __m128i x = _mm_add_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
    x = _mm_add_epi32(x, _mm_shuffle_epi32(x, 0x4E));
    x = _mm_add_epi32(x, _mm_shuffle_epi32(x, 0xB1));
    return static_cast<uint32_t>(_mm_cvtsi128_si32(x));
}

// Sums the even and the odd 32-bit lanes separately: the even sum in the low,
// the odd sum in the high half of the result.
inline uint64_t sumPairs(__m256i v) {
    __m128i x = _mm_add_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
    x = _mm_add_epi32(x, _mm_shuffle_epi32(x, 0x4E));
    return static_cast<uint64_t>(_mm_cvtsi128_si64(x));
}

// Weight in s2 of each byte of a 64-byte step (64 for its first byte, 1 for
// its last), laid out as the column sums are: the low and high eight bytes of
// each 16-byte lane of the first, then of the second 32 bytes. Read from
// memory where used, so they hold no registers the loop needs.
alignas(32) constexpr int16_t kWeights[4][16] = {
    {64, 63, 62, 61, 60, 59, 58, 57, 48, 47, 46, 45, 44, 43, 42, 41},
    {56, 55, 54, 53, 52, 51, 50, 49, 40, 39, 38, 37, 36, 35, 34, 33},
    {32, 31, 30, 29, 28, 27, 26, 25, 16, 15, 14, 13, 12, 11, 10, 9},
    {24, 23, 22, 21, 20, 19, 18, 17, 8, 7, 6, 5, 4, 3, 2, 1},
};
inline __m256i weight(int i) { return _mm256_load_si256(reinterpret_cast<const __m256i*>(kWeights[i])); }

// Sums over the whole 64-byte steps of one chunk: the byte sums (s1), the sum
// over the steps of the byte sums before each step (prev), and the column sums.
struct ChunkSums {
    __m256i s1, prev, c0, c1, c2, c3;
};

#define QOMDC_ADLER_STEP(q)                                                                                \
    do {                                                                                                   \
        const __m256i a_ = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q));                        \
        const __m256i b_ = _mm256_loadu_si256(reinterpret_cast<const __m256i*>((q) + 32));                 \
        prev = _mm256_add_epi32(prev, s1);                                                                 \
        s1 = _mm256_add_epi32(s1, _mm256_add_epi32(_mm256_sad_epu8(a_, zero), _mm256_sad_epu8(b_, zero))); \
        c0 = _mm256_add_epi16(c0, _mm256_unpacklo_epi8(a_, zero));                                         \
        c1 = _mm256_add_epi16(c1, _mm256_unpackhi_epi8(a_, zero));                                         \
        c2 = _mm256_add_epi16(c2, _mm256_unpacklo_epi8(b_, zero));                                         \
        c3 = _mm256_add_epi16(c3, _mm256_unpackhi_epi8(b_, zero));                                         \
    } while (0)

inline ChunkSums sumChunk(const uint8_t* p, const uint8_t* end) {
    const __m256i zero = _mm256_setzero_si256();
    __m256i s1 = zero, prev = zero, c0 = zero, c1 = zero, c2 = zero, c3 = zero;
    if ((end - p) & 64) {
        QOMDC_ADLER_STEP(p);
        p += 64;
    }
    while (p != end) {
        QOMDC_ADLER_STEP(p);
        QOMDC_ADLER_STEP(p + 64);
        p += 128;
        // Pins the accumulators to their registers across iterations; without
        // it the compiler copies each one every iteration.
        asm("" : "+x"(s1), "+x"(prev), "+x"(c0), "+x"(c1), "+x"(c2), "+x"(c3));
    }
    return {s1, prev, c0, c1, c2, c3};
}
#undef QOMDC_ADLER_STEP
}  // namespace

uint32_t adler32(uint32_t adler, const uint8_t* p, std::size_t n) noexcept {
    if (n == 0) return adler;
    uint32_t s1 = adler & 0xFFFF;
    uint32_t s2 = adler >> 16;
    while (n >= 64) {
        const std::size_t k = (n < kChunk ? n : kChunk) & ~std::size_t{63};
        n -= k;
        const ChunkSums c = sumChunk(p, p + k);
        p += k;
        const __m256i weighted = _mm256_add_epi32(
            _mm256_add_epi32(_mm256_madd_epi16(c.c0, weight(0)), _mm256_madd_epi16(c.c1, weight(1))),
            _mm256_add_epi32(_mm256_madd_epi16(c.c2, weight(2)), _mm256_madd_epi16(c.c3, weight(3))));
        // s2 gains k * s1 for the sum carried in, 64 * (the byte sums before
        // each step) and each column sum times its weight. Each lane sum fits
        // 32 bits (at most 64 * 255 * 128 * 128 / 2 for prev); their
        // combination needs 64.
        // The byte sums sit in the even 32-bit lanes only (VPSADBW leaves
        // 64-bit lanes), so s1 and prev share one horizontal sum.
        const uint64_t both = sumPairs(_mm256_or_si256(c.s1, _mm256_slli_epi64(c.prev, 32)));
        const uint64_t t2 = s2 + static_cast<uint64_t>(s1) * k + 64 * (both >> 32) + sumLanes(weighted);
        s1 = (s1 + static_cast<uint32_t>(both)) % kBase;
        s2 = static_cast<uint32_t>(t2 % kBase);
    }
    if (n == 0) return s2 << 16 | s1;  // already reduced by the last chunk
    if (n >= 32) {
        // One 32-byte step: weights 32 .. 1, products summed in pairs.
        const __m256i w = _mm256_setr_epi8(32, 31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19, 18, 17, 16,
                                           15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1);
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
        const __m256i pairs = _mm256_maddubs_epi16(a, w);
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

}  // namespace qomdc::x86::avx2
