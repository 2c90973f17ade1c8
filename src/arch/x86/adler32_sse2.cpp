// Adler-32 with SSE2: 32 bytes per step, byte sums by PSADBW and the
// position-weighted sums by PMADDWD on the bytes widened to 16 bits, reduced
// once per chunk of at most 5552 bytes. SSE2 is part of every x86-64 target,
// so this file needs no extra compiler flags. Same results as the portable
// kernel.
#include <emmintrin.h>

#include "arch/kernels.hpp"
#include "checksum/checksum.hpp"

namespace qomdc::x86::sse2 {

namespace {
constexpr uint32_t kBase = 65521;
constexpr std::size_t kChunk = 173 * 32;  // 5536 <= 5552

inline uint32_t sumLanes(__m128i x) {
    x = _mm_add_epi32(x, _mm_shuffle_epi32(x, 0x4E));
    x = _mm_add_epi32(x, _mm_shuffle_epi32(x, 0xB1));
    return static_cast<uint32_t>(_mm_cvtsi128_si32(x));
}
}  // namespace

uint32_t adler32(uint32_t adler, const uint8_t* p, std::size_t n) noexcept {
    if (n == 0) return adler;
    uint32_t s1 = adler & 0xFFFF;
    uint32_t s2 = adler >> 16;
    const __m128i zero = _mm_setzero_si128();
    // Weights of the 32 bytes of a step in s2, eight per register: 32 .. 1.
    const __m128i w0 = _mm_setr_epi16(32, 31, 30, 29, 28, 27, 26, 25);
    const __m128i w1 = _mm_setr_epi16(24, 23, 22, 21, 20, 19, 18, 17);
    const __m128i w2 = _mm_setr_epi16(16, 15, 14, 13, 12, 11, 10, 9);
    const __m128i w3 = _mm_setr_epi16(8, 7, 6, 5, 4, 3, 2, 1);
    while (n >= 32) {
        const std::size_t k = (n < kChunk ? n : kChunk) & ~std::size_t{31};
        n -= k;
        __m128i vs1 = zero, vPrev = zero, vw = zero;
        for (std::size_t i = 0; i < k; i += 32) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 16));
            vPrev = _mm_add_epi32(vPrev, vs1);
            vs1 = _mm_add_epi32(vs1, _mm_add_epi32(_mm_sad_epu8(a, zero), _mm_sad_epu8(b, zero)));
            const __m128i t0 = _mm_madd_epi16(_mm_unpacklo_epi8(a, zero), w0);
            const __m128i t1 = _mm_madd_epi16(_mm_unpackhi_epi8(a, zero), w1);
            const __m128i t2 = _mm_madd_epi16(_mm_unpacklo_epi8(b, zero), w2);
            const __m128i t3 = _mm_madd_epi16(_mm_unpackhi_epi8(b, zero), w3);
            vw = _mm_add_epi32(vw, _mm_add_epi32(_mm_add_epi32(t0, t1), _mm_add_epi32(t2, t3)));
        }
        p += k;
        s2 += s1 * static_cast<uint32_t>(k) + 32 * sumLanes(vPrev) + sumLanes(vw);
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

}  // namespace qomdc::x86::sse2
