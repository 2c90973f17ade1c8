// Adler-32 with AVX2: 64 bytes per step, byte sums by VPSADBW and the
// position-weighted sums by VPMADDUBSW/VPMADDWD, reduced once per chunk of at
// most 5552 bytes as the portable kernel is. Same results as the portable
// kernel.
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

#include "checksum/checksum.hpp"
#include "checksum/x86/variants.hpp"

namespace qomdc::checksum::x86 {

namespace {
constexpr uint32_t kBase = 65521;
// Whole 64-byte steps per chunk: 86 * 64 = 5504 <= 5552, so no 32-bit sum of
// the chunk can overflow even from unreduced 16-bit starting sums.
constexpr std::size_t kChunk = 86 * 64;

inline uint32_t sumLanes(__m256i v) {
    __m128i x = _mm_add_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
    x = _mm_add_epi32(x, _mm_shuffle_epi32(x, 0x4E));
    x = _mm_add_epi32(x, _mm_shuffle_epi32(x, 0xB1));
    return static_cast<uint32_t>(_mm_cvtsi128_si32(x));
}
}  // namespace

uint32_t adler32Avx2(uint32_t adler, const uint8_t* p, std::size_t n) noexcept {
    if (n == 0) return adler;
    uint32_t s1 = adler & 0xFFFF;
    uint32_t s2 = adler >> 16;
    const __m256i zero = _mm256_setzero_si256();
    const __m256i ones = _mm256_set1_epi16(1);
    // Weight of each byte of a 64-byte step in s2: 64 for the first, 1 for the last.
    const __m256i wFirst = _mm256_setr_epi8(64, 63, 62, 61, 60, 59, 58, 57, 56, 55, 54, 53, 52, 51, 50, 49,
                                            48, 47, 46, 45, 44, 43, 42, 41, 40, 39, 38, 37, 36, 35, 34, 33);
    const __m256i wSecond = _mm256_setr_epi8(32, 31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19, 18, 17,
                                             16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1);
    while (n >= 64) {
        const std::size_t k = (n < kChunk ? n : kChunk) & ~std::size_t{63};
        n -= k;
        // s2 gains k * s1 for the sum carried in, 64 * (the byte sums of all
        // earlier steps of the chunk) and the weighted sums within each step.
        __m256i vs1 = zero, vPrev = zero, vw1 = zero, vw2 = zero;
        for (std::size_t i = 0; i < k; i += 64) {
            const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i));
            const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i + 32));
            vPrev = _mm256_add_epi32(vPrev, vs1);
            vs1 = _mm256_add_epi32(vs1, _mm256_add_epi32(_mm256_sad_epu8(a, zero), _mm256_sad_epu8(b, zero)));
            vw1 = _mm256_add_epi32(vw1, _mm256_madd_epi16(_mm256_maddubs_epi16(a, wFirst), ones));
            vw2 = _mm256_add_epi32(vw2, _mm256_madd_epi16(_mm256_maddubs_epi16(b, wSecond), ones));
        }
        p += k;
        s2 += s1 * static_cast<uint32_t>(k) + 64 * sumLanes(vPrev) + sumLanes(_mm256_add_epi32(vw1, vw2));
        s1 += sumLanes(vs1);
        s1 %= kBase;
        s2 %= kBase;
    }
    while (n--) {
        s1 += *p++;
        s2 += s1;
    }
    return (s2 % kBase) << 16 | (s1 % kBase);
}

}  // namespace qomdc::checksum::x86
#endif
