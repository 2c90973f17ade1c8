// Adler-32 with AVX2: 64 bytes per step, byte sums by VPSADBW and 16-bit
// column sums per byte position that are weighted by VPMADDWD once per chunk
// of at most 5552 bytes, where both sums are reduced as the portable kernel
// reduces them. Same results as the portable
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

// Sums over whole 64-byte steps from p to end: the byte sums (s1), the sum of
// the byte sums before each step (prev), and the 16-bit column sums of every
// byte position. A column holds at most 86 * 255 < 32768, so the columns stay
// in 16 bits and are weighted once per chunk. Kept out of line: inlined, the
// register allocation of the loop gets worse.
struct ChunkSums {
    __m256i s1, prev, c0, c1, c2, c3;
};
[[gnu::noinline]] ChunkSums sumChunk(const uint8_t* p, const uint8_t* end) noexcept {
    const __m256i zero = _mm256_setzero_si256();
    __m256i s1 = zero, prev = zero, c0 = zero, c1 = zero, c2 = zero, c3 = zero;
    do {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
        prev = _mm256_add_epi32(prev, s1);
        s1 = _mm256_add_epi32(s1, _mm256_add_epi32(_mm256_sad_epu8(a, zero), _mm256_sad_epu8(b, zero)));
        c0 = _mm256_add_epi16(c0, _mm256_unpacklo_epi8(a, zero));
        c1 = _mm256_add_epi16(c1, _mm256_unpackhi_epi8(a, zero));
        c2 = _mm256_add_epi16(c2, _mm256_unpacklo_epi8(b, zero));
        c3 = _mm256_add_epi16(c3, _mm256_unpackhi_epi8(b, zero));
        p += 64;
    } while (p != end);
    return {s1, prev, c0, c1, c2, c3};
}
}  // namespace

uint32_t adler32Avx2(uint32_t adler, const uint8_t* p, std::size_t n) noexcept {
    if (n == 0) return adler;
    uint32_t s1 = adler & 0xFFFF;
    uint32_t s2 = adler >> 16;
    // Weight in s2 of each byte of a 64-byte step (64 for its first byte, 1
    // for its last), laid out as the per-lane unpacking below orders the
    // bytes: low/high eight of each 16-byte lane of the first and second half.
    const __m256i w0 = _mm256_setr_epi16(64, 63, 62, 61, 60, 59, 58, 57, 48, 47, 46, 45, 44, 43, 42, 41);
    const __m256i w1 = _mm256_setr_epi16(56, 55, 54, 53, 52, 51, 50, 49, 40, 39, 38, 37, 36, 35, 34, 33);
    const __m256i w2 = _mm256_setr_epi16(32, 31, 30, 29, 28, 27, 26, 25, 16, 15, 14, 13, 12, 11, 10, 9);
    const __m256i w3 = _mm256_setr_epi16(24, 23, 22, 21, 20, 19, 18, 17, 8, 7, 6, 5, 4, 3, 2, 1);
    while (n >= 64) {
        const std::size_t k = (n < kChunk ? n : kChunk) & ~std::size_t{63};
        n -= k;
        const ChunkSums c = sumChunk(p, p + k);
        p += k;
        const __m256i weighted = _mm256_add_epi32(
            _mm256_add_epi32(_mm256_madd_epi16(c.c0, w0), _mm256_madd_epi16(c.c1, w1)),
            _mm256_add_epi32(_mm256_madd_epi16(c.c2, w2), _mm256_madd_epi16(c.c3, w3)));
        // s2 gains k * s1 for the sum carried in, 64 * (the byte sums of all
        // earlier steps of the chunk) and each byte position's column sum
        // times its weight.
        s2 += s1 * static_cast<uint32_t>(k) + 64 * sumLanes(c.prev) + sumLanes(weighted);
        s1 += sumLanes(c.s1);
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
