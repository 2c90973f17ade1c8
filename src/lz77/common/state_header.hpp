// The header that LZ77EncoderState and LZ77DecoderState both begin with, so
// that one body of GetStatus, GetPairs and SetPairs serves both states.
#pragma once

#include <cstdint>

#include "qomdc.h"

namespace qomdc::lz77 {

inline constexpr int32_t kPairsCapacity = 65536;

struct StateHeader {
    uint32_t checksum;          // running checksum of the bytes coded so far
    LZ77Checksum checksumKind;  // Init argument
    LZ77Pair* pairsBuffer;      // caller's pair array; Init: the state's own
    int32_t pairsIndex;         // caller-maintained position in pairsBuffer
    int32_t pairsLength;        // caller-maintained usable entries
    LZ77Phase phase;            // caller-maintained phase
};

// Both states must place StateHeader first; each state file asserts it with
// static_assert(offsetof(State, header) == 0).
inline StateHeader* header(void* state) noexcept { return static_cast<StateHeader*>(state); }

}  // namespace qomdc::lz77
