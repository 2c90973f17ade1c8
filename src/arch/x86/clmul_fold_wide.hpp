// The folding loop on 256-bit registers (VPCLMULQDQ with AVX2), shared by the
// wide CRC kernels. Included only by files compiled for VPCLMULQDQ and AVX2;
// everything has internal linkage, like the 128-bit loop it builds on.
#pragma once

#include "arch/x86/clmul_fold.hpp"

namespace qomdc::x86 {
namespace {

template <bool Reflected>
inline __m256i loadWide(const uint8_t* p) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    if constexpr (Reflected) {
        return v;
    } else {
        // Byte reversal within each 16-byte lane: every lane is one chunk.
        const __m256i rev = _mm256_setr_epi8(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13,
                                             12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
        return _mm256_shuffle_epi8(v, rev);
    }
}

// Folds whole groups of 32 * K bytes (n must hold at least one) in K
// registers, i.e. 2 * K chunk streams, and combines them into one chunk
// congruent to everything consumed. `first` is xored into the first chunk.
template <bool Reflected, int K>
inline __m128i foldWideGroups(const uint8_t*& p, std::size_t& n, __m128i first,
                              const checksum::fold::Multipliers* table) {
    __m256i a[K];
    for (int j = 0; j < K; ++j) a[j] = loadWide<Reflected>(p + 32 * j);
    a[0] = _mm256_xor_si256(a[0], _mm256_zextsi128_si256(first));
    p += 32 * K;
    n -= 32 * K;
    // Each lane moves forward by all 2 * K chunks of one step.
    const __m256i k = _mm256_broadcastsi128_si256(multipliers(table, 2 * K));
    while (n >= 32 * K) {
        for (int j = 0; j < K; ++j) {
            const __m256i folded = _mm256_xor_si256(_mm256_clmulepi64_epi128(a[j], k, 0x00),
                                                    _mm256_clmulepi64_epi128(a[j], k, 0x11));
            a[j] = _mm256_xor_si256(folded, loadWide<Reflected>(p + 32 * j));
        }
        p += 32 * K;
        n -= 32 * K;
    }
    // Chunk i of the 2 * K is lane i % 2 of register i / 2; all but the last
    // move forward to the last one.
    __m128i x = _mm256_extracti128_si256(a[K - 1], 1);
    for (int i = 0; i < 2 * K - 1; ++i) {
        const __m128i chunk =
            (i & 1) ? _mm256_extracti128_si256(a[i / 2], 1) : _mm256_castsi256_si128(a[i / 2]);
        x = _mm_xor_si128(x, foldBy(chunk, multipliers(table, static_cast<unsigned>(2 * K - 1 - i))));
    }
    return x;
}

}  // namespace
}  // namespace qomdc::x86
