// The near-optimal parse's state: a binary-tree match finder over the last
// 32 KiB, the matches of every position of the block being parsed, and the
// arrays of the shortest path through it.
#pragma once

#include <cstdint>

#include "block_split.hpp"
#include "match_finder.hpp"
#include "match_finder_inline.hpp"
#include "optimal_relax.hpp"

namespace qomz::codec {

struct Prices {
    uint32_t lit[256];
    uint32_t len[259];  // symbol and extra bits
    uint32_t dist[30];  // code and extra bits
};

struct OptimalWork {
    static constexpr int32_t kBlock = 1 << 18;        // positions per stretch at most
    static constexpr int32_t kCache = kBlock * 5;     // matches cached per stretch at most
    static constexpr int32_t kPerPosMax = kMaxMatch;  // one match per length, at most
    static constexpr int kHashBits = 16;
    struct Match {
        uint16_t len, dist;
    };
    // The finder: the latest position of each 3-byte hash, and the root of
    // each 4-byte hash's tree; every position's two children, by position
    // mod 32768. The trees order suffixes, so a walk from the root meets
    // matches of growing length.
    int32_t head3[1 << kHashBits];
    int32_t head4[1 << kHashBits];
    int32_t child[2 * 32768];
    // The stretch: position i's matches, growing in length, are
    // cache[first[i], first[i + 1]).
    Match cache[kCache + kPerPosMax];
    uint8_t code[kCache + kPerPosMax];  // each cached match's distance code
    uint32_t first[kBlock + 1];
    uint64_t best[kBlock + 1];      // the shortest path: each position's cost and the step that reaches it
    LZ77Pair tokens[kBlock];        // a pass's path
    LZ77Pair region[kBlock];        // the whole stretch's path, before it is cut
    int32_t ends[kMaxBlockParts];   // the last parse's blocks: their ends, in tokens
    int32_t blocks = 0;             // 0: one block
    Prices prices;                  // the pass's
    RelaxFn relax = chooseRelax();  // the shortest path's step, for this processor

    void reset();
    void slide(int32_t delta);
    // Enters [from, to) as history; bytes up to end may be read.
    void insert(const uint8_t* win, int32_t from, int32_t to, int32_t end, int32_t nice, int32_t depth,
                int32_t maxDist);
};

}  // namespace qomz::codec
