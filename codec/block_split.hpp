// Where a deflate block should end: the parse is watched as a series of
// observations (a literal by two of its high bits and its low bit, a match
// by whether it is short or long), and when the latest few hundred differ
// enough from the block's so far the statistics have changed and a new block,
// with codes of its own, pays for its header.
#pragma once

#include <qomdc.h>

#include <cstdint>

namespace qomz::codec {

constexpr int32_t kMaxBlockParts = 32;

class BlockSplitter {
public:
    // A block shorter than this rarely pays for a code table of its own.
    static constexpr int32_t kMinBlock = 10000;

    void literal(uint8_t b) {
        ++fresh_[((b >> 5) & 6) | (b & 1)];
        ++freshCount_;
    }
    void match(int32_t len) {
        ++fresh_[8 + (len >= 9)];
        ++freshCount_;
    }
    // Enough new observations to judge them against the block.
    bool ready() const { return freshCount_ >= kPerCheck; }
    // Judges the new observations at a point blockLen bytes into the block:
    // true if the block should end there; otherwise they join the block's.
    bool shouldEnd(int32_t blockLen);
    // A new block starts.
    void clear();

private:
    static constexpr int kTypes = 10;
    static constexpr uint32_t kPerCheck = 512;
    uint32_t seen_[kTypes] = {};
    uint32_t fresh_[kTypes] = {};
    uint32_t seenCount_ = 0;
    uint32_t freshCount_ = 0;
};

// Cuts tokens t[0, n), which cover rawLen bytes, into blocks where the
// statistics change (a block at least BlockSplitter::kMinBlock bytes, and
// at most maxParts blocks). Writes each block's end in tokens to ends and
// returns the block count.
int32_t cutByChange(const LZ77Pair* t, int32_t n, int32_t rawLen, int32_t maxParts, int32_t* ends);

// Cuts tokens t[0, n) into blocks at some of `parts` evenly spaced points,
// the cuts that make the exact coded size (headers included) smallest.
// Writes each block's end in tokens to ends and returns the block count.
int32_t cutByCost(const LZ77Pair* t, int32_t n, int32_t parts, int32_t* ends);

}  // namespace qomz::codec
