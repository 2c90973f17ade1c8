// Wait keys and the lane operations on groups of 16 of them that the
// decoder's schedule is built on: a plain version, which is the reference,
// and on x86-64 an SSE2 one with identical results (an AVX2 one lives in
// lanes_avx2.cpp).
//
// Stored words are keys: (wait + group decrement) with the top bit flipped,
// so that signed comparisons order them as unsigned numbers (SSE2 has only
// signed ones).
#pragma once

#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "git/decode/state.hpp"

namespace qomdc::git {
// Internal linkage: the CPU-specific files compile these with their own
// instruction set, and no copy may be shared with code built for any
// processor.
namespace {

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

// Row n: lanes i < n all ones.
struct LaneMasks {
    uint32_t prefix[17][16];
};
constexpr LaneMasks makeLaneMasks() {
    LaneMasks p{};
    for (int n = 0; n <= 16; ++n)
        for (int i = 0; i < 16; ++i) p.prefix[n][i] = i < n ? 0xFFFFFFFFu : 0u;
    return p;
}
alignas(64) constexpr LaneMasks kLaneMasks = makeLaneMasks();

// Each lane type offers groupMin, matches, lowerGroups and lowerInGroup on
// 16-word groups, as ScalarLanes documents.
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
    // w[i] -= 1 for i < j; bits i < j of the words that then equal key.
    static uint32_t lowerInGroup(uint32_t* w, int j, uint32_t key) noexcept {
        uint32_t mask = 0;
        for (uint32_t i = 0; i < 16; ++i) {
            w[i] -= static_cast<int>(i) < j ? 1u : 0u;
            mask |= static_cast<uint32_t>(w[i] == key) << i;
        }
        return mask & ((1u << j) - 1);
    }
};

#if defined(__SSE2__)
struct Sse2Lanes {
    static __m128i load(const uint32_t* p) noexcept {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    }
    static void store(uint32_t* p, __m128i v) noexcept {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
    }
    static uint32_t bits(__m128i a, __m128i b, __m128i c, __m128i d) noexcept {
        return static_cast<uint32_t>(
            _mm_movemask_epi8(_mm_packs_epi16(_mm_packs_epi32(a, b), _mm_packs_epi32(c, d))));
    }
    static __m128i min(__m128i a, __m128i b) noexcept {
        const __m128i gt = _mm_cmpgt_epi32(a, b);
        return _mm_or_si128(_mm_and_si128(gt, b), _mm_andnot_si128(gt, a));
    }
    static const uint32_t* prefix(int n) noexcept { return kLaneMasks.prefix[n]; }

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
        __m128i hit[4] = {_mm_setzero_si128(), _mm_setzero_si128(), _mm_setzero_si128(),
                          _mm_setzero_si128()};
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
            hit[q] = _mm_and_si128(_mm_cmpeq_epi32(v, k), load(p + 4 * q));
        }
        return bits(hit[0], hit[1], hit[2], hit[3]);
    }
};
using FastLanes = Sse2Lanes;
#else
using FastLanes = ScalarLanes;
#endif

}  // namespace
}  // namespace qomdc::git
