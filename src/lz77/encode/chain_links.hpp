// The lazy level's chain links in two 16-bit halves.
//
// A chain slot (position mod 32768) holds the position that was the hash
// head when the slot's last position w went in. Stored as one 32-bit value
// per slot, a chain walk would read 128 KiB scattered; stored this way it
// reads only the 64 KiB of steps:
//  - near: the linked position x lies 1..32767 before w: step = w - x.
//  - far:  anything else (the empty mark, a position out of reach, one from
//    an earlier numbering): step = 0x8000 | the low 15 bits of x.
// Either way high holds the bits of x + 32768 above the low 15; a near
// step gives those low bits with the slot (w's low 15 bits).
// While every position in the tables belongs to the current numbering, a
// walk that reaches candidate c is at c's own slot (c is the last position
// that went in there: the next one, c + 32768, lies beyond the search), so
// c - step is the next candidate, and a far step (at least 32768) always
// moves it out of reach. Reset empties the heads, so the links an earlier
// stream left are never reached. Once a full flush has restarted the
// numbering, candidates can be stale and the slot must be decoded in full.
#pragma once

#include <cstdint>

#include "lz77/encode/encoder_state.hpp"

namespace qomdc::lz77::encode {

inline constexpr uint32_t kFarStep = 0x8000u;

struct ChainLink {
    uint16_t step;
    uint16_t high;
};

// Positions lie in [-32768, 2^31 - 32768): below is the empty mark, above
// the renumbering keeps them far away.
constexpr ChainLink farLink(int64_t linked) noexcept {
    const uint64_t v = static_cast<uint64_t>(linked + 32768);
    return {static_cast<uint16_t>(kFarStep | (v & 32767u)), static_cast<uint16_t>(v >> 15)};
}

// The step is selected without a branch: which form applies is data
// dependent and would be poorly predicted on every insertion.
constexpr ChainLink encodeLink(int64_t writer, int64_t linked) noexcept {
    const uint64_t d = static_cast<uint64_t>(writer - linked);
    const ChainLink far = farLink(linked);
    const uint32_t step = d - 1 < 32767u ? static_cast<uint32_t>(d) : far.step;
    return {static_cast<uint16_t>(step), far.high};
}

constexpr int64_t decodeLink(uint32_t slot, uint32_t step, uint32_t high) noexcept {
    const uint32_t low = step < kFarStep ? (slot - step) & 32767u : step & 32767u;
    return (int64_t{high} << 15 | low) - 32768;
}

}  // namespace qomdc::lz77::encode
