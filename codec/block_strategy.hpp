// How a deflate stream is cut into blocks and how each block is coded: the
// match-finder level and block limits per user level, and the choice between
// fixed codes, dynamic codes and a stored block by their exact sizes in bits,
// all computed from one count of the block's symbols.
#pragma once

#include <qomdc.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "match_finder.hpp"

namespace qomz::codec {

struct Tuning {
    LZ77Level level = LZ77LevelGreedy;
    size_t maxBlockBytes = 1 << 20;  // raw bytes per block at most
    int32_t maxBlockPairs = 32768;   // tokens per block at most
    bool storeOnly = false;          // level 0: stored blocks, no match finder
    bool library = false;            // the library's match finder instead of libqomz's own
    FinderParams finder;             // libqomz's own finder (its maxDistance the window's)
    uint32_t maxDistance = 32768;    // the window: the library's matches beyond it become literals
    int strategy = 0;                // a qomz_strategy
    // How the own finders' greedy and lazy parses are cut into blocks: 0 at
    // a fixed token count, N > 1 at the cheapest of N points by exact size.
    int blockCut = 0;
};

// Levels 0..12 for libqomz's own finders; for the library's (library =
// true) 1..3, 4..6 and 7..9 pick its three levels, as qomz always did.
// windowBits (9..15) bounds every match's distance; strategy is the stream's.
Tuning tuningForLevel(int userLevel, bool library, int windowBits = 15, int strategy = 0);

// The symbol counts of one block: literal/length symbols (256, end of block,
// counted once), distance codes and the extra bits of lengths and distances.
struct BlockCounts {
    uint32_t lit[286];
    uint32_t dist[30];
    uint64_t extraBits;
};

// One pass over the pairs.
void countPairs(const LZ77Pair* pairs, int32_t n, BlockCounts& c);

// Exact sizes in bits, block header and end-of-block code included, as the
// library's coders write them. storedBits takes the bit position (0..7) at
// which the block starts, since a stored block pads to a byte boundary.
uint64_t fixedBits(const BlockCounts& c);
// The dynamic coder's code lengths for the counts (0: a symbol not coded).
void codeLengths(const BlockCounts& c, uint8_t* litLen, uint8_t* distLen);
uint64_t dynamicBits(const BlockCounts& c);
uint64_t storedBits(size_t rawLen, unsigned bitPos);

// Whether the block's pairs must be reshaped (window limit, strategy).
bool reshapes(const Tuning& tuning);

// The pairs the strategy and window allow for the raw bytes raw[0, rawLen)
// that the match finder's pairs[0, n) cover, appended to out: far matches
// become literals; Huffman-only keeps literals only; RLE codes runs of one
// byte as distance-1 matches and nothing else.
void reshapePairs(const LZ77Pair* pairs, int32_t n, const uint8_t* raw, size_t rawLen, const Tuning& tuning,
                  std::vector<LZ77Pair>& out);

enum class BlockChoice {
    Fixed,
    Dynamic,
    Stored
};

struct BlockPlan {
    BlockChoice choice;
    uint64_t bits;  // the block's exact size
};

// The smallest of the three codes (fixed before dynamic before stored on a tie).
BlockPlan chooseBlock(const BlockCounts& c, size_t rawLen, unsigned bitPos, const Tuning& tuning);

}  // namespace qomz::codec
