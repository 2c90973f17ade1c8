// The steps an inflate call runs, shared by inflate and inflateBack.
#pragma once

#include "inflate_state.hpp"

namespace qomdc_zlib {

// What a step asks of the driving loop.
constexpr int kStepGo = 0;          // go on with the next step
constexpr int kStepNeedIn = 1;      // input ran out
constexpr int kStepNeedOut = 2;     // output room ran out
constexpr int kStepStop = 3;        // return now (mode tells why: Bad, Dict, Done)
constexpr int kStepHeaderDone = 4;  // the header was read (a Z_BLOCK stop)
constexpr int kStepBlockEnd = 5;    // a block ended, not the last (a Z_BLOCK stop)
constexpr int kStepBlockHead = 6;   // a block header was read (a Z_TREES stop)

// The decoder's source for one call (the caller's input, or it shifted
// behind bits put ahead of it), and what is left after the decoder took
// the bytes up to end.
struct Feed {
    const uint8_t* p;
    int32_t len;
    bool shifted;
};
Feed openFeed(InflateState& st, z_streamp strm);
void closeFeed(InflateState& st, z_streamp strm, const Feed& f, const uint8_t* end);
// Passes over input bytes the decoder has already taken (see inflate).
void skipTaken(InflateState& st, z_streamp strm);
bool moreInput(const InflateState& st, z_streamp strm);
// One byte of the stream for the headers and trailers read here.
bool takeByte(InflateState& st, z_streamp strm, uint8_t* b);

int readHeader(InflateState& st, z_streamp strm);
int readTrailer(InflateState& st, z_streamp strm);
int runBlocks(InflateState& st, z_streamp strm);

// Seeds the decoder's history (and the window copy) with the last 32 KiB of
// data: at the start of a stream only.
bool seedHistory(InflateState& st, const uint8_t* data, uint32_t len);
// Bits of pairs[j].
inline uint32_t pairCost(const InflateState& st, int j) {
    return uint32_t(st.costEnd[j] - (j ? st.costEnd[j - 1] : 0));
}
// Bits of the pairs decoded beyond the code zlib would stand after.
uint64_t aheadBits(const InflateState& st);
// Drops what the decoder holds at a block boundary (see inflatePrime).
bool rebase(InflateState& st);
void resetStream(InflateState& st, z_streamp strm);

// Runs the steps until one asks to stop; flush is inflate's.
int inflateSteps(InflateState& st, z_streamp strm, int flush);

}  // namespace qomdc_zlib
