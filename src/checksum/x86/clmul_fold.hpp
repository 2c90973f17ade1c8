// The folding loop shared by the carry-less-multiply CRC kernels. Included
// only by files compiled for PCLMULQDQ and SSE4.1; everything here has
// internal linkage so no copy built with other flags can be picked instead.
#pragma once

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "checksum/checksum.hpp"
#include "checksum/x86/fold_constants.hpp"

namespace qomdc::checksum::x86 {
namespace {

inline __m128i multipliers(const fold::Multipliers* table, unsigned chunks) {
    return _mm_load_si128(reinterpret_cast<const __m128i*>(&table[chunks]));
}

// x moved forward by the distance whose multipliers are k.
inline __m128i foldBy(__m128i x, __m128i k) {
    return _mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11));
}

// Loads 16 message bytes in the register order of the CRC: as they stand for
// the reflected CRC, byte-reversed for the non-reflected one.
template <bool Reflected>
inline __m128i loadChunk(const uint8_t* p) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    if constexpr (Reflected) {
        return v;
    } else {
        const __m128i rev = _mm_setr_epi8(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
        return _mm_shuffle_epi8(v, rev);
    }
}

// Folds K parallel chunk streams over whole groups of 16 * K bytes (n must
// hold at least one group) and combines them into one chunk congruent to
// everything consumed. `first` is xored into the first chunk (the register).
template <bool Reflected, int K>
inline __m128i foldGroups(const uint8_t*& p, std::size_t& n, __m128i first,
                          const fold::Multipliers* table) {
    __m128i a[K];
    for (int j = 0; j < K; ++j) a[j] = loadChunk<Reflected>(p + 16 * j);
    a[0] = _mm_xor_si128(a[0], first);
    p += 16 * K;
    n -= 16 * K;
    const __m128i k = multipliers(table, K);
    while (n >= 16 * K) {
        for (int j = 0; j < K; ++j)
            a[j] = _mm_xor_si128(foldBy(a[j], k), loadChunk<Reflected>(p + 16 * j));
        p += 16 * K;
        n -= 16 * K;
    }
    __m128i x = a[K - 1];
    for (int j = 0; j < K - 1; ++j)
        x = _mm_xor_si128(x, foldBy(a[j], multipliers(table, static_cast<unsigned>(K - 1 - j))));
    return x;
}

// Folds the remaining whole chunks into x, one after another.
template <bool Reflected>
inline __m128i foldSingles(const uint8_t*& p, std::size_t& n, __m128i x,
                           const fold::Multipliers* table) {
    const __m128i k = multipliers(table, 1);
    while (n >= 16) {
        x = _mm_xor_si128(foldBy(x, k), loadChunk<Reflected>(p));
        p += 16;
        n -= 16;
    }
    return x;
}

// The finished CRC of a message that ends with the 16 bytes of x, from a
// zero register: the table kernel over those bytes, started from the finished
// value whose register is zero.
inline uint32_t finishReflected(__m128i x) {
    alignas(16) uint8_t bytes[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(bytes), x);
    return crc32Portable(0xFFFFFFFFu, bytes, 16);
}
inline uint32_t finishNatural(__m128i x) {
    alignas(16) uint8_t bytes[16];
    const __m128i rev = _mm_setr_epi8(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
    _mm_store_si128(reinterpret_cast<__m128i*>(bytes), _mm_shuffle_epi8(x, rev));
    return crc32Bzip2Slice8(0xFFFFFFFFu, bytes, 16);
}

}  // namespace
}  // namespace qomdc::checksum::x86
