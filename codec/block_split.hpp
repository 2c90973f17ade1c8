// Where deflate blocks should end: a stretch's tokens are cut at the points
// that make the exact coded size, code tables included, smallest, so that a
// block gets codes of its own where the statistics change and shares them
// where they do not.
#pragma once

#include <qomdc.h>

#include <cstdint>

namespace qomz::codec {

constexpr int32_t kMaxBlockParts = 128;

// Cuts tokens t[0, n) into blocks at some of `parts` (at most
// kMaxBlockParts) evenly spaced points, the cuts that make the exact coded
// size smallest. Writes each block's end in tokens to ends and returns the
// block count. With refine, each cut then moves off the points to where
// its two blocks together cost least (blocks of at least 512 tokens).
int32_t cutByCost(const LZ77Pair* t, int32_t n, int32_t parts, int32_t* ends, bool refine = false);

}  // namespace qomz::codec
