// The decoder's choice of the next rank without scanning all 256.
//
// Each rank's remaining wait (occurrences at later ranks before its byte is
// due) is kept in 16 groups of 16 with a shared decrement per group and each
// group's minimum, so that an emission, which lowers the waits of all earlier
// ranks by one, touches one word per earlier group and at most 16 in its own.
//
// Waits never go below zero: the rank chosen is the smallest with the
// smallest wait, so every earlier rank waits at least one more. A rank at
// wait 0 therefore stays at 0 until it is chosen, and the set of such ranks
// is kept as a bit set: the next rank is its first member. A group's waits
// reach 0 only when an emission lowers them, which is where members are
// added. Only when the set is empty (the last rank has no occurrences left
// and no byte is due, which valid blocks reach only at their end) is the
// smallest wait looked up from the group minima.
#pragma once

#include <bit>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "git/decode/state.hpp"

namespace qomdc::git {

inline constexpr uint32_t kExhausted = 0xFFFFFFFFu;
inline constexpr int kNoRank = kStreams;

// A stored wait of an exhausted byte stays above every live wait: live waits
// are below kValueLimit (2^30) and the decrements of one call add up to less
// than 2^31 + 257.
inline bool liveWait(uint32_t w) noexcept { return w < kValueLimit; }

inline uint32_t trueWait(const DecoderTables* t, int r) noexcept {
    return t->wait[r] - t->groupSub[r / kDecodeGroupSize];
}

inline void setWait(DecoderTables* t, int r, uint32_t w) noexcept {
    t->wait[r] = liveWait(w) ? w + t->groupSub[r / kDecodeGroupSize] : kExhausted;
}

#if defined(__SSE2__)
// x86-64 always has SSE2: 16 waits are four registers.
namespace simd {
inline __m128i load(const uint32_t* p) noexcept { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void store(uint32_t* p, __m128i v) noexcept { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
// One bit per lane of four all-ones-or-zero lane vectors.
inline uint32_t bits(__m128i a, __m128i b, __m128i c, __m128i d) noexcept {
    return static_cast<uint32_t>(
        _mm_movemask_epi8(_mm_packs_epi16(_mm_packs_epi32(a, b), _mm_packs_epi32(c, d))));
}
// Lanes i < n (lane indices base .. base + 3) all ones.
inline __m128i below(int base, int n) noexcept {
    return _mm_cmplt_epi32(_mm_setr_epi32(base, base + 1, base + 2, base + 3), _mm_set1_epi32(n));
}
// Unsigned minimum through the signed comparison, lanes offset by 2^31.
inline __m128i minU(__m128i a, __m128i b) noexcept {
    const __m128i bias = _mm_set1_epi32(INT32_MIN);
    const __m128i gt = _mm_cmpgt_epi32(_mm_xor_si128(a, bias), _mm_xor_si128(b, bias));
    return _mm_or_si128(_mm_and_si128(gt, b), _mm_andnot_si128(gt, a));
}
}  // namespace simd
#endif

inline void refreshGroupMin(DecoderTables* t, int g) noexcept {
    const uint32_t* w = t->wait + g * kDecodeGroupSize;
#if defined(__SSE2__)
    __m128i m = simd::minU(simd::minU(simd::load(w), simd::load(w + 4)),
                           simd::minU(simd::load(w + 8), simd::load(w + 12)));
    m = simd::minU(m, _mm_shuffle_epi32(m, _MM_SHUFFLE(1, 0, 3, 2)));
    m = simd::minU(m, _mm_shuffle_epi32(m, _MM_SHUFFLE(2, 3, 0, 1)));
    t->groupMin[g] = static_cast<uint32_t>(_mm_cvtsi128_si32(m));
#else
    uint32_t m = w[0];
    for (int i = 1; i < kDecodeGroupSize; ++i) m = w[i] < m ? w[i] : m;
    t->groupMin[g] = m;
#endif
}

// Bit i set where rank 16g + i has stored wait `stored`.
inline uint32_t groupMatches(const DecoderTables* t, int g, uint32_t stored) noexcept {
    const uint32_t* w = t->wait + g * kDecodeGroupSize;
#if defined(__SSE2__)
    const __m128i v = _mm_set1_epi32(static_cast<int>(stored));
    return simd::bits(_mm_cmpeq_epi32(simd::load(w), v), _mm_cmpeq_epi32(simd::load(w + 4), v),
                      _mm_cmpeq_epi32(simd::load(w + 8), v), _mm_cmpeq_epi32(simd::load(w + 12), v));
#else
    uint32_t mask = 0;
    for (uint32_t i = 0; i < kDecodeGroupSize; ++i) mask |= static_cast<uint32_t>(w[i] == stored) << i;
    return mask;
#endif
}

inline void addDue(DecoderTables* t, int g, uint32_t mask16) noexcept {
    t->due[g / 4] |= uint64_t{mask16} << (16 * (g % 4));
}
inline void setDue(DecoderTables* t, int r, bool due) noexcept {
    const uint64_t bit = uint64_t{1} << (r % 64);
    t->due[r / 64] = due ? t->due[r / 64] | bit : t->due[r / 64] & ~bit;
}
inline bool isDue(const DecoderTables* t, int r) noexcept { return (t->due[r / 64] >> (r % 64)) & 1u; }

// The due set from scratch, after the first values are read.
inline void rebuildSchedule(DecoderTables* t) noexcept {
    for (int g = 0; g < kDecodeGroups; ++g) refreshGroupMin(t, g);
    for (auto& d : t->due) d = 0;
    for (int g = 0; g < kDecodeGroups; ++g) addDue(t, g, groupMatches(t, g, t->groupSub[g]));
}

// The rank with the smallest wait, the smallest rank among equals; kNoRank
// when every rank is exhausted.
inline int nextRank(const DecoderTables* t) noexcept {
    for (int i = 0; i < 4; ++i)
        if (t->due[i] != 0) return 64 * i + std::countr_zero(t->due[i]);
    int best = -1;
    uint32_t bestWait = kExhausted;
    for (int h = 0; h < kDecodeGroups; ++h) {
        const uint32_t w = t->groupMin[h] - t->groupSub[h];
        if (w < bestWait) {
            bestWait = w;
            best = h;
        }
    }
    if (best < 0 || !liveWait(bestWait)) return kNoRank;
    return best * kDecodeGroupSize + std::countr_zero(groupMatches(t, best, t->groupMin[best]));
}

// An emission at rank e: every earlier rank waits one occurrence less, and
// those reaching 0 become due. Rank e leaves the due set.
inline void lowerEarlierWaits(DecoderTables* t, int e) noexcept {
    const int g = e / kDecodeGroupSize;
    const int j = e % kDecodeGroupSize;
    uint32_t* w = t->wait + g * kDecodeGroupSize;
#if defined(__SSE2__)
    // Adding an all-ones lane subtracts one; from the groups, adds one.
    __m128i s[4], hit[4];
    for (int q = 0; q < 4; ++q) {
        s[q] = _mm_sub_epi32(simd::load(t->groupSub + 4 * q), simd::below(4 * q, g));
        simd::store(t->groupSub + 4 * q, s[q]);
        hit[q] = _mm_cmpeq_epi32(simd::load(t->groupMin + 4 * q), s[q]);
    }
    uint32_t reached = simd::bits(hit[0], hit[1], hit[2], hit[3]) & ((1u << g) - 1);
    const __m128i sub = _mm_set1_epi32(static_cast<int>(t->groupSub[g]));
    for (int q = 0; q < 4; ++q) {
        const __m128i v = _mm_add_epi32(simd::load(w + 4 * q), simd::below(4 * q, j));
        simd::store(w + 4 * q, v);
        hit[q] = _mm_cmpeq_epi32(v, sub);
    }
    const uint32_t mask = simd::bits(hit[0], hit[1], hit[2], hit[3]);
#else
    uint32_t reached = 0;
    for (uint32_t h = 0; h < kDecodeGroups; ++h) {
        const uint32_t s = t->groupSub[h] + (static_cast<int>(h) < g ? 1u : 0u);
        t->groupSub[h] = s;
        reached |= static_cast<uint32_t>(t->groupMin[h] == s) << h;
    }
    reached &= (1u << g) - 1;
    const uint32_t sub = t->groupSub[g];
    uint32_t mask = 0;
    for (uint32_t i = 0; i < kDecodeGroupSize; ++i) {
        w[i] -= static_cast<int>(i) < j ? 1u : 0u;
        mask |= static_cast<uint32_t>(w[i] == sub) << i;
    }
#endif
    while (reached != 0) {
        const int h = std::countr_zero(reached);
        reached &= reached - 1;
        addDue(t, h, groupMatches(t, h, t->groupSub[h]));
    }
    addDue(t, g, mask & ((1u << j) - 1));
    setDue(t, e, false);
}

// Rank e's byte has its next wait (kExhausted: no further occurrence).
inline void setEmittedWait(DecoderTables* t, int e, uint32_t w) noexcept {
    setWait(t, e, w);
    setDue(t, e, w == 0);
    refreshGroupMin(t, e / kDecodeGroupSize);
}

// Ranks a and a + 1 exchange their waits (and due bits) with their bytes.
inline void swapWaits(DecoderTables* t, int a) noexcept {
    const int b = a + 1;
    const int ga = a / kDecodeGroupSize;
    const int gb = b / kDecodeGroupSize;
    if (ga == gb) {
        const uint32_t w = t->wait[a];
        t->wait[a] = t->wait[b];
        t->wait[b] = w;
    } else {
        const uint32_t wa = trueWait(t, a);
        setWait(t, a, trueWait(t, b));
        setWait(t, b, wa);
        refreshGroupMin(t, ga);
        refreshGroupMin(t, gb);
    }
    const bool da = isDue(t, a);
    setDue(t, a, isDue(t, b));
    setDue(t, b, da);
}

}  // namespace qomdc::git
