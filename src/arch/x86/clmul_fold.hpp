// The folding steps shared by the carry-less-multiply CRC kernels. Included
// only by files compiled for PCLMULQDQ and SSE4.1; everything here has
// internal linkage so no copy built with other flags can be picked instead.
#pragma once

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "arch/x86/fold_constants.hpp"
#include "checksum/crc32_tables.hpp"

namespace qomdc::x86 {
namespace {

inline __m128i multipliers(const checksum::fold::Multipliers* table, unsigned chunks) {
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
                          const checksum::fold::Multipliers* table) {
    __m128i a[K];
    for (int j = 0; j < K; ++j) a[j] = loadChunk<Reflected>(p + 16 * j);
    a[0] = _mm_xor_si128(a[0], first);
    p += 16 * K;
    n -= 16 * K;
    const __m128i k = multipliers(table, K);
    while (n >= 16 * K) {
        for (int j = 0; j < K; ++j) a[j] = _mm_xor_si128(foldBy(a[j], k), loadChunk<Reflected>(p + 16 * j));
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
                           const checksum::fold::Multipliers* table) {
    const __m128i k = multipliers(table, 1);
    while (n >= 16) {
        x = _mm_xor_si128(foldBy(x, k), loadChunk<Reflected>(p));
        p += 16;
        n -= 16;
    }
    return x;
}

// Byte-shift indices for PSHUFB: 16 lanes of 0x80 (which zero), 0 .. 15, and
// 16 lanes of 0x80 again. Loading 16 of them from offset r gives "shift up by
// 16 - r" (zeros first); from offset 16 + r, "shift down by r".
alignas(16) inline constexpr uint8_t kShiftIndex[48] = {
    0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80,
    0,    1,    2,    3,    4,    5,    6,    7,    8,    9,    10,   11,   12,   13,   14,   15,
    0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80};

// Folds the last r = 1..15 message bytes (ending at `end`, with at least 16
// message bytes before `end` already in x) into x. In stream order the 16 + r
// bytes split into x's first r bytes, which as a zero-led chunk lie one chunk
// before the end, and a last chunk of x's other bytes followed by the tail;
// the tail comes from one load of the 16 bytes before `end`, which stays
// within the message.
template <bool Reflected>
inline __m128i foldTail(__m128i x, const uint8_t* end, std::size_t r,
                        const checksum::fold::Multipliers* table) {
    const __m128i rev = _mm_setr_epi8(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
    const __m128i up = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kShiftIndex + r));
    const __m128i down = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kShiftIndex + 16 + r));
    const __m128i last16 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(end - 16));
    const __m128i xs = Reflected ? x : _mm_shuffle_epi8(x, rev);  // stream order
    const __m128i head = _mm_shuffle_epi8(xs, up);
    // Where `up` zeroes (its top bit set) the last chunk takes x's shifted
    // bytes, elsewhere the tail bytes in place.
    const __m128i lastChunk = _mm_blendv_epi8(last16, _mm_shuffle_epi8(xs, down), up);
    if constexpr (Reflected) {
        return _mm_xor_si128(foldBy(head, multipliers(table, 1)), lastChunk);
    } else {
        return _mm_xor_si128(foldBy(_mm_shuffle_epi8(head, rev), multipliers(table, 1)),
                             _mm_shuffle_epi8(lastChunk, rev));
    }
}

// The finished CRC of a message that ends with the 16 bytes of x, from a
// zero register: two slicing-by-8 steps of the table kernels over those
// bytes, taken straight from the register.
inline uint32_t finishReflected(__m128i x) {
    // Little-endian qwords: stream bytes 0..7, then 8..15.
    const auto step = [](uint64_t w) {
        const auto& T = checksum::tables::kCrc32;
        return T[7][w & 255] ^ T[6][(w >> 8) & 255] ^ T[5][(w >> 16) & 255] ^ T[4][(w >> 24) & 255] ^
               T[3][(w >> 32) & 255] ^ T[2][(w >> 40) & 255] ^ T[1][(w >> 48) & 255] ^ T[0][w >> 56];
    };
    const uint32_t r = step(static_cast<uint64_t>(_mm_cvtsi128_si64(x)));
    return ~step(static_cast<uint64_t>(_mm_extract_epi64(x, 1)) ^ r);
}
inline uint32_t finishNatural(__m128i x) {
    // Byte-reversed register: the high qword holds stream bytes 0..7 with
    // byte 0 on top, the low qword bytes 8..15.
    const auto step = [](uint64_t w) {
        const auto& T = checksum::tables::kBzip2;
        return T[7][w >> 56] ^ T[6][(w >> 48) & 255] ^ T[5][(w >> 40) & 255] ^ T[4][(w >> 32) & 255] ^
               T[3][(w >> 24) & 255] ^ T[2][(w >> 16) & 255] ^ T[1][(w >> 8) & 255] ^ T[0][w & 255];
    };
    const uint32_t r = step(static_cast<uint64_t>(_mm_extract_epi64(x, 1)));
    return ~step(static_cast<uint64_t>(_mm_cvtsi128_si64(x)) ^ (static_cast<uint64_t>(r) << 32));
}

}  // namespace
}  // namespace qomdc::x86
