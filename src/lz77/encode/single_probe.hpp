// Level 0 of the match finder (single_probe.cpp): one probe of the hash head
// per step, greedy. The match finder's call (match_finder.cpp) prepares the
// window and hands each stretch of positions to it.
#pragma once

#include <cstdint>

#include "qomdc.h"

namespace qomdc::lz77::encode {

// One stretch of a call: the window buffer with the positions of this call,
// the hash heads and the pair output.
struct ProbeRun {
    uint8_t* buf;
    int64_t base;    // buffer offset of position 0
    int64_t end;     // position after the call's last source byte
    int64_t minPos;  // lowest usable candidate (1 on the full-flush path)
    int32_t* head;
    LZ77Pair* out;
    int32_t room;
    int32_t written;
};

// Steps from p while p < stop and pairs fit; returns the position reached.
// full: the call takes the full-flush path (candidates at or above minPos).
int64_t findSingleProbe(ProbeRun& r, int64_t p, int64_t stop, bool full) noexcept;

}  // namespace qomdc::lz77::encode
