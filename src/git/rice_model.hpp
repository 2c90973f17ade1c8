// The adaptive Golomb-Rice parameter of one GIT stream: running sum and count
// of the values coded without escape, halved every eight such codes.
#pragma once

#include <bit>
#include <cstdint>

namespace qomdc::git {

inline constexpr uint32_t kInitialK = 10;
inline constexpr uint32_t kEscapeQuotient = 8;  // quotients from 8 up escape
inline constexpr uint32_t kCodesPerHalving = 8;

struct RiceStats {
    uint32_t sum;
    uint32_t count;
    uint32_t sinceHalving;
    uint32_t k;
};
static_assert(sizeof(RiceStats) == 16);

// The coding routines have internal linkage: the decoder's CPU-specific files
// compile them with their own instruction set, and no copy may be shared with
// code built for any processor.
namespace {

inline void resetStats(RiceStats& s) noexcept { s = RiceStats{0, 0, 0, kInitialK}; }

// The smallest t >= 1 with count * 2^t >= sum (count >= 1, so t <= 32).
// Written without branches: the outcome is as unpredictable as the data.
// A sum of 0 counts as 1 here (count >= 1 gives t = 1 either way), which
// spares the zero test of the bit width.
inline uint32_t riceParameter(uint32_t count, uint32_t sum) noexcept {
    const int d = std::bit_width(sum | 1u) - std::bit_width(count | 1u);
    const auto t0 = static_cast<uint32_t>(d > 0 ? d : 0);
    const uint32_t t = t0 + ((uint64_t{count} << t0) < sum ? 1u : 0u);
    return t > 1 ? t : 1;
}

// Before a value is coded without escape.
inline void halveIfDue(RiceStats& s) noexcept {
    const uint32_t due = s.sinceHalving >= kCodesPerHalving ? 1u : 0u;
    s.sum >>= due;
    s.count >>= due;
    s.sinceHalving = due ? 0 : s.sinceHalving;
}

// After a value was coded without escape. The sum wraps as an unsigned 32-bit
// number; encoder values are far too small for it to matter.
inline void recordValue(RiceStats& s, uint32_t v) noexcept {
    ++s.sinceHalving;
    s.sum += v;
    ++s.count;
    s.k = riceParameter(s.count, s.sum);
}

}  // namespace
}  // namespace qomdc::git
