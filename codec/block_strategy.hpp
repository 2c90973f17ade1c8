// How a deflate stream is cut into blocks and how each block is coded: the
// match-finder level and block limits per user level, and the choice between
// fixed codes, dynamic codes and a stored block by estimated size. Kept apart
// from the stage driver so that a better strategy can replace it whole.
#pragma once

#include <qomdc.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qomz::codec {

struct Tuning {
    LZ77Level level = LZ77LevelGreedy;
    size_t maxBlockBytes = 1 << 20;  // raw bytes per block at most
    int32_t maxBlockPairs = 32768;   // tokens per block at most
    bool storeOnly = false;          // level 0: stored blocks, no match finder
    uint32_t maxDistance = 32768;    // matches beyond it become literals
    int strategy = 0;                // a qomz_strategy
};

// The user's 0..9 onto the encoder's levels and block limits, with the
// window and strategy of the stream.
Tuning tuningForLevel(int userLevel, int windowBits = 15, int strategy = 0);

// Whether the block's pairs must be reshaped (window limit, strategy).
bool reshapes(const Tuning& tuning);

// The pairs the strategy and window allow for the raw bytes raw[0, rawLen)
// that the match finder's pairs[0, n) cover, appended to out: far matches
// become literals; Huffman-only keeps literals only; RLE codes runs of one
// byte as distance-1 matches and nothing else.
void reshapePairs(const LZ77Pair* pairs, int32_t n, const uint8_t* raw, size_t rawLen, const Tuning& tuning,
                  std::vector<LZ77Pair>& out);

enum class BlockChoice { Fixed, Dynamic, Stored };

// The code for a block of n pairs covering rawLen bytes, given the mode
// selector's guess.
BlockChoice chooseBlock(LZ77BlockMode guess, const LZ77Pair* pairs, int32_t n, size_t rawLen,
                        const Tuning& tuning);

}  // namespace qomz::codec
