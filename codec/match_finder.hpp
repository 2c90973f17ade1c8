// libqomz's own match finders: they turn a window of bytes into LZ77Pair
// tokens for the library's block coders. A fast one (a hash table of a few
// entries per bucket, greedy, skipping ahead where nothing matches) for the
// low levels; hash chains with lazy evaluation for the middle; binary trees
// with a near-optimal parse for the top.
#pragma once

#include <qomdc.h>

#include <cstddef>
#include <cstdint>
#include <memory>

namespace qomz::codec {

struct BlockCounts;

struct FinderParams {
    bool fast = false;
    // Fast finder: entries per bucket, bytes hashed, and how many of a
    // match's first positions are entered (its last three with them; 0:
    // only the one two before its end).
    int ways = 2;
    int hashBytes = 5;
    int insertInside = 0;
    // Chain finder (zlib's names): candidates visited, a match this long
    // quarters the look-ahead searches (otherwise halved), a match this long
    // ends a search, a match this long is taken without looking further
    // (0: greedy); lookahead: the positions after a match that are tried
    // for a better one (1 or 2).
    int chain = 32;
    int good = 8;
    int nice = 128;
    int lazy = 16;
    int lookahead = 1;
    int maxDistance = 32768;  // the farthest a match may reach, <= 32768
    // Near-optimal parse over a binary tree's matches (chain: its depth):
    // the passes of the cost model (0: lazy or greedy parse instead), the
    // starting counts tried (1..4) and the passes each gets before the best
    // goes on, the points where the path may be cut into blocks (1: not
    // cut), each block's own passes.
    int passes = 0;
    int starts = 1;
    int startPasses = 2;
    int cuts = 24;
    int blockPasses = 1;
    // The positions one near-optimal parse covers at most (its blocks never
    // span two), and the rounds of cutting into blocks and re-parsing them.
    int stretch = 1 << 18;
    int rounds = 1;
    // Whether the entropy passes after the first mix in the code lengths'
    // prices, and whether the block cuts move off their coarse points.
    bool mixedPrices = false;
    bool refineCuts = false;
};

struct OptimalWork;  // the near-optimal parse's finder and arrays

// The window: positions are indices into it; the encoder owns the bytes.
// The finder keeps the hash tables across calls and is told when the window
// slides.
class MatchFinder {
public:
    explicit MatchFinder(const FinderParams& p);
    ~MatchFinder();
    bool ok() const { return ok_; }

    // Forgets all history.
    void reset();
    // Enters positions [from, to) of the window as history without tokens;
    // bytes up to `end` may be read.
    void insert(const uint8_t* win, int32_t from, int32_t to, int32_t end);
    // Writes tokens for the bytes from *pos on, reading no byte at or past
    // `end`, until *pos reaches `stop` or `room` tokens are written; matches
    // may run past `stop`. Returns the tokens written and advances *pos.
    // With counts (and counts() true) the tokens' symbols and extra bits are
    // added to it as they are written, the end of block not included.
    int32_t parse(const uint8_t* win, int32_t* pos, int32_t stop, int32_t end, LZ77Pair* out, int32_t room,
                  BlockCounts* counts = nullptr);
    bool counts() const { return p_.passes == 0; }  // the near-optimal parse does not count
    // Where the last parse's tokens should be cut into blocks: *ends gets
    // their token counts from the start, the last the parse's count; 0 when
    // the finder leaves that to the caller. (The near-optimal parse's
    // matches stop at `stop`, so that its blocks end there.)
    int32_t blockEnds(const int32_t** ends) const;
    // The window's bytes moved down by delta (a multiple of 32768).
    void slide(int32_t delta);

private:
    int32_t parseFast(const uint8_t* win, int32_t* pos, int32_t stop, int32_t end, LZ77Pair* out,
                      int32_t room, BlockCounts& counts);
    // The fast finder's insert of positions [from, to), all of them hashable.
    void insertFast(const uint8_t* win, int32_t from, int32_t to);
    int32_t parseLazy(const uint8_t* win, int32_t* pos, int32_t stop, int32_t end, LZ77Pair* out,
                      int32_t room, BlockCounts& counts);
    int32_t parseOptimal(const uint8_t* win, int32_t* pos, int32_t stop, int32_t end, LZ77Pair* out,
                         int32_t room);

    FinderParams p_;
    bool ok_ = false;
    std::unique_ptr<int32_t[]> table_;  // fast: buckets; chains: heads
    std::unique_ptr<int32_t[]> prev_;   // chains: previous position with the hash, by position mod 32768
    std::unique_ptr<int32_t[]> head3_;  // chains: latest position of each 3-byte hash
    size_t tableSize_ = 0;
    std::unique_ptr<OptimalWork> opt_;  // the near-optimal parse's arrays
};

}  // namespace qomz::codec
