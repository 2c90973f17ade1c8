// Wait keys and the lane operations on groups of 16 of them that the
// decoder's schedule is built on: a plain version, which is the reference
// (the SSE2 and AVX2 ones live in src/arch/x86/git_lanes_*.cpp).
//
// Stored words are keys: (wait + group decrement) with the top bit flipped,
// so that signed comparisons order them as unsigned numbers (SSE2 has only
// signed ones).
#pragma once

#include <cstdint>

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

}  // namespace
}  // namespace qomdc::git
