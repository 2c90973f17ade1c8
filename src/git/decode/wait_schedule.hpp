// The decoder's choice of the next rank without scanning all 256: waits are
// kept in 16 groups of 16 with a shared decrement per group and each group's
// minimum. Every emission lowers the waits of all earlier ranks by one, which
// is one word per earlier group plus at most 16 in its own group.
//
// Waits never go below zero (a rank with wait 0 is chosen before any later
// rank can lower it), and the last rank, while it has occurrences left, has
// wait 0. So the next rank is the first one with wait 0 when there is one,
// else the smallest wait (only for corrupt input or when none are left).
#pragma once

#include <bit>
#include <cstdint>

#include "git/decode/state.hpp"

namespace qomdc::git {

inline constexpr uint32_t kExhausted = 0xFFFFFFFFu;
inline constexpr int kNoRank = kStreams;

// A stored wait of an exhausted byte stays above every live wait: live waits
// are below kValueLimit (2^30) and the decrements of one call add up to less
// than 2^31 + 257.
inline uint32_t trueWait(const DecoderTables* t, int r) noexcept {
    return t->wait[r] - t->groupSub[r / kDecodeGroupSize];
}
inline bool liveWait(uint32_t w) noexcept { return w < kValueLimit; }

inline void refreshGroupMin(DecoderTables* t, int g) noexcept {
    const uint32_t* w = t->wait + g * kDecodeGroupSize;
    uint32_t m = w[0];
    for (int i = 1; i < kDecodeGroupSize; ++i) m = w[i] < m ? w[i] : m;
    t->groupMin[g] = m;
}

inline void setWait(DecoderTables* t, int r, uint32_t w) noexcept {
    t->wait[r] = liveWait(w) ? w + t->groupSub[r / kDecodeGroupSize] : kExhausted;
}

// One emission at rank e: all earlier ranks wait one occurrence less.
inline void lowerEarlierWaits(DecoderTables* t, int e) noexcept {
    const int g = e / kDecodeGroupSize;
    const int j = e % kDecodeGroupSize;
    for (int h = 0; h < kDecodeGroups; ++h) t->groupSub[h] += h < g ? 1u : 0u;
    uint32_t* w = t->wait + g * kDecodeGroupSize;
    for (int i = 0; i < kDecodeGroupSize; ++i) w[i] -= i < j ? 1u : 0u;
}

inline int firstInGroupEqual(const DecoderTables* t, int g, uint32_t stored) noexcept {
    const uint32_t* w = t->wait + g * kDecodeGroupSize;
    uint32_t mask = 0;
    for (uint32_t i = 0; i < kDecodeGroupSize; ++i) mask |= static_cast<uint32_t>(w[i] == stored) << i;
    return g * kDecodeGroupSize + std::countr_zero(mask);
}

// The rank with the smallest wait, the smallest rank among equals; kNoRank
// when every rank is exhausted.
inline int nextRank(const DecoderTables* t) noexcept {
    uint32_t zeros = 0;
    for (uint32_t h = 0; h < kDecodeGroups; ++h)
        zeros |= static_cast<uint32_t>(t->groupMin[h] == t->groupSub[h]) << h;
    if (zeros != 0) {
        const int g = std::countr_zero(zeros);
        return firstInGroupEqual(t, g, t->groupSub[g]);
    }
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
    return firstInGroupEqual(t, best, t->groupMin[best]);
}

}  // namespace qomdc::git
