// CRC-32 by carry-less-multiply folding on 256-bit registers (VPCLMULQDQ with
// AVX2): four registers hold eight 16-byte streams; shorter inputs and the
// remainder go through the PCLMULQDQ kernel's steps. Same results as the
// portable kernel.
#if defined(__x86_64__) || defined(__i386__)
#include "checksum/checksum.hpp"
#include "checksum/x86/clmul_fold.hpp"
#include "checksum/x86/variants.hpp"

namespace qomdc::checksum::x86 {

uint32_t crc32Vpclmul(uint32_t crc, const uint8_t* p, std::size_t n) noexcept {
    constexpr int K = 4;  // 256-bit accumulators: 2 * K chunks in flight
    if (n < 512) return crc32Pclmul(crc, p, n);
    const fold::Multipliers* table = fold::kReflected.data();
    __m256i a[K];
    for (int j = 0; j < K; ++j) a[j] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32 * j));
    a[0] = _mm256_xor_si256(a[0], _mm256_setr_epi32(static_cast<int>(~crc), 0, 0, 0, 0, 0, 0, 0));
    p += 32 * K;
    n -= 32 * K;
    // Each lane moves forward by all 2 * K chunks of one step.
    const __m256i k = _mm256_broadcastsi128_si256(multipliers(table, 2 * K));
    while (n >= 32 * K) {
        for (int j = 0; j < K; ++j) {
            const __m256i next = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32 * j));
            a[j] = _mm256_xor_si256(
                _mm256_xor_si256(_mm256_clmulepi64_epi128(a[j], k, 0x00), _mm256_clmulepi64_epi128(a[j], k, 0x11)),
                next);
        }
        p += 32 * K;
        n -= 32 * K;
    }
    // Chunk i of the 2 * K is lane i % 2 of register i / 2; all but the last
    // move forward to the last one.
    __m128i x = _mm256_extracti128_si256(a[K - 1], 1);
    for (int i = 0; i < 2 * K - 1; ++i) {
        const __m128i chunk = (i & 1) ? _mm256_extracti128_si256(a[i / 2], 1) : _mm256_castsi256_si128(a[i / 2]);
        x = _mm_xor_si128(x, foldBy(chunk, multipliers(table, static_cast<unsigned>(2 * K - 1 - i))));
    }
    x = foldSingles<true>(p, n, x, table);
    const uint32_t c = finishReflected(x);
    return n ? crc32Portable(c, p, n) : c;
}

}  // namespace qomdc::checksum::x86
#endif
