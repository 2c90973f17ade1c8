// The folding loop on 512-bit registers (VPCLMULQDQ with AVX-512), shared by
// the CRC kernels that fold 64 bytes per register. Included only by files
// compiled for that set; everything has internal linkage.
#pragma once

#include "arch/x86/clmul_fold.hpp"

namespace qomdc::x86 {
namespace {

// The zero-masked forms of broadcast and extract: GCC 12's plain forms read
// an undefined source that -Wuninitialized reports.
inline __m512i broadcastLane(__m128i x) { return _mm512_maskz_broadcast_i32x4(0xFFFF, x); }
template <int Lane>
inline __m128i lane(__m512i x) {
    return _mm512_maskz_extracti32x4_epi32(0xF, x, Lane);
}

template <bool Reflected>
inline __m512i loadZmm(const uint8_t* p) {
    const __m512i v = _mm512_loadu_si512(p);
    if constexpr (Reflected) {
        return v;
    } else {
        // Byte reversal within each 16-byte lane: every lane is one chunk.
        const __m512i rev =
            broadcastLane(_mm_setr_epi8(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0));
        return _mm512_shuffle_epi8(v, rev);
    }
}

// Every 16-byte lane of x moved forward by the distance of k, plus d.
inline __m512i foldZmm(__m512i x, __m512i k, __m512i d) {
    // 0x96: the exclusive or of all three operands.
    return _mm512_ternarylogic_epi64(_mm512_clmulepi64_epi128(x, k, 0x00),
                                     _mm512_clmulepi64_epi128(x, k, 0x11), d, 0x96);
}

inline __m512i zmmMultipliers(const checksum::fold::Multipliers* table, unsigned chunks) {
    return broadcastLane(multipliers(table, chunks));
}

// Folds whole groups of 64 * K bytes (n must hold at least one) in K
// registers, i.e. 4 * K chunk streams, then what remains in steps of 64
// bytes, and combines the four lanes into one chunk congruent to everything
// consumed. `first` is xored into the first chunk (the running register).
template <bool Reflected, int K>
inline __m128i foldZmmGroups(const uint8_t*& p, std::size_t& n, __m128i first,
                             const checksum::fold::Multipliers* table) {
    static_assert(4 * K <= checksum::fold::kMaxChunks);
    __m512i a[K];
    for (int j = 0; j < K; ++j) a[j] = loadZmm<Reflected>(p + 64 * j);
    a[0] = _mm512_xor_si512(a[0], _mm512_zextsi128_si512(first));
    p += 64 * K;
    n -= 64 * K;
    const __m512i k = zmmMultipliers(table, 4 * K);
    while (n >= 64 * K) {
        for (int j = 0; j < K; ++j) a[j] = foldZmm(a[j], k, loadZmm<Reflected>(p + 64 * j));
        p += 64 * K;
        n -= 64 * K;
    }
    // Register j's lanes move forward by the registers after it, to the
    // matching lanes of the last one.
    __m512i x = a[K - 1];
    for (int j = 0; j < K - 1; ++j)
        x = foldZmm(a[j], zmmMultipliers(table, static_cast<unsigned>(4 * (K - 1 - j))), x);
    const __m512i k4 = zmmMultipliers(table, 4);
    while (n >= 64) {
        x = foldZmm(x, k4, loadZmm<Reflected>(p));
        p += 64;
        n -= 64;
    }
    // Lane i of the four moves forward by 3 - i chunks.
    __m128i r = lane<3>(x);
    r = _mm_xor_si128(r, foldBy(lane<0>(x), multipliers(table, 3)));
    r = _mm_xor_si128(r, foldBy(lane<1>(x), multipliers(table, 2)));
    r = _mm_xor_si128(r, foldBy(lane<2>(x), multipliers(table, 1)));
    return r;
}

}  // namespace
}  // namespace qomdc::x86
