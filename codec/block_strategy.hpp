// How a deflate stream is cut into blocks and how each block is coded: the
// match-finder level and block limits per user level, and the choice between
// fixed codes, dynamic codes and a stored block by estimated size. Kept apart
// from the stage driver so that a better strategy can replace it whole.
#pragma once

#include <qomdc.h>

#include <cstddef>
#include <cstdint>

namespace qomz::codec {

struct Tuning {
    LZ77Level level = LZ77LevelGreedy;
    size_t maxBlockBytes = 1 << 20;  // raw bytes per block at most
    int32_t maxBlockPairs = 32768;   // tokens per block at most
    bool storeOnly = false;          // level 0: stored blocks, no match finder
};

// The user's 0..9 onto the encoder's levels and block limits.
Tuning tuningForLevel(int userLevel);

enum class BlockChoice { Fixed, Dynamic, Stored };

// The code for a block of n pairs covering rawLen bytes, given the mode
// selector's guess.
BlockChoice chooseBlock(LZ77BlockMode guess, const LZ77Pair* pairs, int32_t n, size_t rawLen,
                        const Tuning& tuning);

}  // namespace qomz::codec
