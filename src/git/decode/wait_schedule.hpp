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
//
// Stored words are keys: (wait + group decrement) with the top bit flipped,
// so that signed comparisons order them as unsigned numbers (SSE2 has only
// signed ones). A group's minimum is recomputed only when it is needed.
#pragma once

#include <bit>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "git/decode/state.hpp"

namespace qomdc::git {

inline constexpr uint32_t kKeyBias = 0x80000000u;
inline constexpr uint32_t kExhaustedKey = 0xFFFFFFFFu ^ kKeyBias;
inline constexpr int kNoRank = kStreams;

// The key of an exhausted byte stays above every live key: live waits are
// below kValueLimit (2^30) and the decrements of one call add up to less than
// 2^31 + 257.
inline bool liveWait(uint32_t w) noexcept { return w < kValueLimit; }

inline uint32_t keyOf(uint32_t stored) noexcept { return stored ^ kKeyBias; }
inline uint32_t trueWait(const DecoderTables* t, int r) noexcept {
    return keyOf(t->wait[r]) - t->groupSub[r / kDecodeGroupSize];
}
inline void setWait(DecoderTables* t, int r, uint32_t w) noexcept {
    t->wait[r] = liveWait(w) ? keyOf(w + t->groupSub[r / kDecodeGroupSize]) : kExhaustedKey;
}

// Lane operations on 16-word groups: a plain version that is the reference
// and, on x86-64, an SSE2 one with identical results.
struct ScalarLanes {
    static uint32_t groupMin(const uint32_t* w) noexcept {
        int32_t m = static_cast<int32_t>(w[0]);
        for (int i = 1; i < 16; ++i) {
            const auto v = static_cast<int32_t>(w[i]);
            m = v < m ? v : m;
        }
        return static_cast<uint32_t>(m);
    }
    static uint32_t matches(const uint32_t* w, uint32_t key) noexcept {
        uint32_t mask = 0;
        for (uint32_t i = 0; i < 16; ++i) mask |= static_cast<uint32_t>(w[i] == key) << i;
        return mask;
    }
    // groupSub[h] += 1 for h < g; bit h of the result where group h's minimum
    // key now equals its decrement's key (a wait reached 0).
    static uint32_t lowerGroups(uint32_t* sub, const uint32_t* minKey, int g) noexcept {
        uint32_t reached = 0;
        for (uint32_t h = 0; h < 16; ++h) {
            const uint32_t s = sub[h] + (static_cast<int>(h) < g ? 1u : 0u);
            sub[h] = s;
            reached |= static_cast<uint32_t>(minKey[h] == keyOf(s)) << h;
        }
        return reached;
    }
    // w[i] -= 1 for i < j; bits of the words that then equal key.
    static uint32_t lowerInGroup(uint32_t* w, int j, uint32_t key) noexcept {
        uint32_t mask = 0;
        for (uint32_t i = 0; i < 16; ++i) {
            w[i] -= static_cast<int>(i) < j ? 1u : 0u;
            mask |= static_cast<uint32_t>(w[i] == key) << i;
        }
        return mask;
    }
};

#if defined(__SSE2__)
struct Sse2Lanes {
    static __m128i load(const uint32_t* p) noexcept {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    }
    static void store(uint32_t* p, __m128i v) noexcept { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
    static uint32_t bits(__m128i a, __m128i b, __m128i c, __m128i d) noexcept {
        return static_cast<uint32_t>(
            _mm_movemask_epi8(_mm_packs_epi16(_mm_packs_epi32(a, b), _mm_packs_epi32(c, d))));
    }
    static __m128i min(__m128i a, __m128i b) noexcept {
        const __m128i gt = _mm_cmpgt_epi32(a, b);
        return _mm_or_si128(_mm_and_si128(gt, b), _mm_andnot_si128(gt, a));
    }
    // Row n: lanes i < n all ones.
    struct Prefix {
        uint32_t m[17][16];
    };
    static constexpr Prefix makePrefix() {
        Prefix p{};
        for (int n = 0; n <= 16; ++n)
            for (int i = 0; i < 16; ++i) p.m[n][i] = i < n ? 0xFFFFFFFFu : 0u;
        return p;
    }
    static const uint32_t* prefix(int n) noexcept {
        static constexpr Prefix kPrefix = makePrefix();
        return kPrefix.m[n];
    }

    static uint32_t groupMin(const uint32_t* w) noexcept {
        __m128i m = min(min(load(w), load(w + 4)), min(load(w + 8), load(w + 12)));
        m = min(m, _mm_shuffle_epi32(m, _MM_SHUFFLE(1, 0, 3, 2)));
        m = min(m, _mm_shuffle_epi32(m, _MM_SHUFFLE(2, 3, 0, 1)));
        return static_cast<uint32_t>(_mm_cvtsi128_si32(m));
    }
    static uint32_t matches(const uint32_t* w, uint32_t key) noexcept {
        const __m128i v = _mm_set1_epi32(static_cast<int>(key));
        return bits(_mm_cmpeq_epi32(load(w), v), _mm_cmpeq_epi32(load(w + 4), v),
                    _mm_cmpeq_epi32(load(w + 8), v), _mm_cmpeq_epi32(load(w + 12), v));
    }
    static uint32_t lowerGroups(uint32_t* sub, const uint32_t* minKey, int g) noexcept {
        // Frequent bytes gather in the first group, where nothing is earlier.
        if (g == 0) return 0;
        const uint32_t* p = prefix(g);
        const __m128i bias = _mm_set1_epi32(static_cast<int>(kKeyBias));
        __m128i hit[4] = {_mm_setzero_si128(), _mm_setzero_si128(), _mm_setzero_si128(), _mm_setzero_si128()};
        for (int q = 0; 4 * q < g; ++q) {
            // Subtracting an all-ones lane adds one.
            const __m128i s = _mm_sub_epi32(load(sub + 4 * q), load(p + 4 * q));
            store(sub + 4 * q, s);
            hit[q] = _mm_cmpeq_epi32(load(minKey + 4 * q), _mm_xor_si128(s, bias));
        }
        return bits(hit[0], hit[1], hit[2], hit[3]);
    }
    static uint32_t lowerInGroup(uint32_t* w, int j, uint32_t key) noexcept {
        const uint32_t* p = prefix(j);
        const __m128i k = _mm_set1_epi32(static_cast<int>(key));
        __m128i hit[4];
        for (int q = 0; q < 4; ++q) {
            const __m128i v = _mm_add_epi32(load(w + 4 * q), load(p + 4 * q));
            store(w + 4 * q, v);
            hit[q] = _mm_cmpeq_epi32(v, k);
        }
        return bits(hit[0], hit[1], hit[2], hit[3]);
    }
};
using FastLanes = Sse2Lanes;
#else
using FastLanes = ScalarLanes;
#endif

template <class Lanes>
struct WaitSchedule {
    static void addDue(DecoderTables* t, unsigned g, uint32_t mask16) noexcept {
        t->due[g / 4] |= uint64_t{mask16} << (16 * (g % 4));
    }
    static void clearDue(DecoderTables* t, unsigned r) noexcept {
        t->due[r / 64] &= ~(uint64_t{1} << (r % 64));
    }
    static void orDue(DecoderTables* t, unsigned r, bool due) noexcept {
        t->due[r / 64] |= uint64_t{due} << (r % 64);
    }
    static bool isDue(const DecoderTables* t, unsigned r) noexcept { return (t->due[r / 64] >> (r % 64)) & 1u; }

    static void refresh(DecoderTables* t, int g) noexcept {
        t->groupMin[g] = Lanes::groupMin(t->wait + g * kDecodeGroupSize);
    }
    // Brings the minima of the groups in `groups` up to date.
    static void refreshStale(DecoderTables* t, uint32_t groups) noexcept {
        uint32_t stale = t->staleGroups & groups;
        t->staleGroups &= ~groups;
        while (stale != 0) {
            refresh(t, std::countr_zero(stale));
            stale &= stale - 1;
        }
    }
    static uint32_t dueInGroup(const DecoderTables* t, int g) noexcept {
        return Lanes::matches(t->wait + g * kDecodeGroupSize, keyOf(t->groupSub[g]));
    }

    // The due set and the minima from scratch, after the first values are read.
    static void rebuild(DecoderTables* t) noexcept {
        for (auto& d : t->due) d = 0;
        for (int g = 0; g < kDecodeGroups; ++g) {
            refresh(t, g);
            addDue(t, g, dueInGroup(t, g));
        }
        t->staleGroups = 0;
    }

    // The rank with the smallest wait, the smallest rank among equals;
    // kNoRank when every rank is exhausted.
    static int next(DecoderTables* t) noexcept {
        for (int i = 0; i < 4; ++i)
            if (t->due[i] != 0) return 64 * i + __builtin_ctzll(t->due[i]);
        refreshStale(t, 0xFFFF);
        int best = -1;
        uint32_t bestWait = 0xFFFFFFFFu;
        for (int h = 0; h < kDecodeGroups; ++h) {
            const uint32_t w = keyOf(t->groupMin[h]) - t->groupSub[h];
            if (w < bestWait) {
                bestWait = w;
                best = h;
            }
        }
        if (best < 0 || !liveWait(bestWait)) return kNoRank;
        return best * kDecodeGroupSize +
               std::countr_zero(Lanes::matches(t->wait + best * kDecodeGroupSize, t->groupMin[best]));
    }

    // An emission at rank e: every earlier rank waits one occurrence less, and
    // those reaching 0 become due. Returns the ranks of e's own group that
    // became due, as bits of e's due word, for setEmitted to apply.
    static uint64_t lowerEarlier(DecoderTables* t, unsigned e) noexcept {
        const unsigned g = e / kDecodeGroupSize;
        const unsigned j = e % kDecodeGroupSize;
        const uint32_t lower = (1u << g) - 1;
        refreshStale(t, lower);
        uint32_t reached = Lanes::lowerGroups(t->groupSub, t->groupMin, static_cast<int>(g)) & lower;
        while (reached != 0) {
            const auto h = static_cast<unsigned>(__builtin_ctz(reached));
            reached &= reached - 1;
            addDue(t, h, dueInGroup(t, static_cast<int>(h)));
        }
        const uint32_t mask =
            Lanes::lowerInGroup(t->wait + g * kDecodeGroupSize, static_cast<int>(j), keyOf(t->groupSub[g]));
        return uint64_t{mask & ((1u << j) - 1)} << (16 * (g % 4));
    }

    // Rank e's byte has its next wait (0xFFFFFFFF: no further occurrence);
    // e leaves the due set, or stays in it at wait 0, and the ranks of its
    // group that became due join it, in one update of the word.
    static void setEmitted(DecoderTables* t, unsigned e, uint32_t w, uint64_t becameDue) noexcept {
        setWait(t, static_cast<int>(e), w);
        const uint64_t bit = uint64_t{1} << (e % 64);
        uint64_t& word = t->due[e / 64];
        word = (word & ~bit) | becameDue | (w == 0 ? bit : 0);
        t->staleGroups |= 1u << (e / kDecodeGroupSize);
    }

    // Ranks a and a + 1 exchange their waits (and due bits) with their bytes.
    static void swap(DecoderTables* t, unsigned a) noexcept {
        const unsigned b = a + 1;
        const unsigned ga = a / kDecodeGroupSize;
        const unsigned gb = b / kDecodeGroupSize;
        if (ga == gb) {
            const uint32_t w = t->wait[a];
            t->wait[a] = t->wait[b];
            t->wait[b] = w;
        } else {
            const uint32_t wa = trueWait(t, static_cast<int>(a));
            setWait(t, static_cast<int>(a), trueWait(t, static_cast<int>(b)));
            setWait(t, static_cast<int>(b), wa);
            t->staleGroups |= (1u << ga) | (1u << gb);
        }
        const bool da = isDue(t, a);
        const bool db = isDue(t, b);
        clearDue(t, a);
        clearDue(t, b);
        orDue(t, a, db);
        orDue(t, b, da);
    }
};

}  // namespace qomdc::git
