// The near-optimal parse's state: a binary-tree match finder over the last
// 32 KiB, the matches of every position of the block being parsed, and the
// arrays of the shortest path through it.
#pragma once

#include <cstdint>
#include <memory>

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
    static constexpr int32_t kPerPos = 5;             // matches cached per position, on average at most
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
    // The stretch (at most `block` positions): position i's matches,
    // growing in length, are cache[first[i], first[i + 1]); at most
    // cacheCap are cached.
    int32_t block = 0;
    int32_t cacheCap = 0;
    std::unique_ptr<Match[]> cache;     // cacheCap + kPerPosMax
    std::unique_ptr<uint8_t[]> code;    // each cached match's distance code
    std::unique_ptr<uint32_t[]> first;  // block + 1
    // block + 1: the shortest path, each position's cost and the step that reaches it
    std::unique_ptr<uint64_t[]> best;
    std::unique_ptr<LZ77Pair[]> tokens;  // block: a pass's path
    std::unique_ptr<LZ77Pair[]> region;  // block: the whole stretch's path, before it is cut
    int32_t ends[kMaxBlockParts];        // the last parse's blocks: their ends, in tokens
    int32_t blocks = 0;                  // 0: one block
    Prices prices;                       // the pass's
    bool mixed = false;                  // the later entropy passes mix in the code lengths
    RelaxFn relax = chooseRelax();       // the shortest path's step, for this processor

    // The arrays for stretches of up to `positions`; false when memory is short.
    bool allocate(int32_t positions);
    void reset();
    void slide(int32_t delta);
    // Enters [from, to) as history; bytes up to end may be read.
    void insert(const uint8_t* win, int32_t from, int32_t to, int32_t end, int32_t nice, int32_t depth,
                int32_t maxDist);
};

}  // namespace qomz::codec
