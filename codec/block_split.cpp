// The cut is a shortest path over the points: the counts up to each point
// make any stretch's counts a difference, and the block strategy's exact
// sizes price each stretch as one block. Refined, each cut then moves
// between its neighbours to where the two blocks cost least.
#include "block_split.hpp"

#include <algorithm>
#include <cstring>

#include "block_strategy.hpp"

namespace qomz::codec {

namespace {

uint64_t sizeOf(const BlockCounts& c) { return std::min(dynamicBits(c), fixedBits(c)); }

// Tokens p[0, n) moved from one block's counts to the other's.
void movePairs(const LZ77Pair* p, int32_t n, BlockCounts& from, BlockCounts& to) {
    BlockCounts d;
    countPairs(p, n, d);
    for (int s = 0; s < 286; ++s) {
        if (s == 256) continue;  // each block keeps its end of block
        from.lit[s] -= d.lit[s];
        to.lit[s] += d.lit[s];
    }
    for (int s = 0; s < 30; ++s) {
        from.dist[s] -= d.dist[s];
        to.dist[s] += d.dist[s];
    }
    from.extraBits -= d.extraBits;
    to.extraBits += d.extraBits;
}

// Each cut between two blocks moves by halving steps, from the points'
// spacing down to 16 tokens, while the two blocks together get smaller;
// a block keeps at least kMin tokens. The points are coarse, and where the
// statistics change rarely falls on one.
void refineCuts(const LZ77Pair* t, int32_t* ends, int32_t k, int32_t spacing, int32_t kMin) {
    for (int32_t j = 0; j + 1 < k; ++j) {
        const int32_t lo = j ? ends[j - 1] : 0, hi = ends[j + 1];
        int32_t x = ends[j];
        BlockCounts a, b;
        countPairs(t + lo, x - lo, a);
        countPairs(t + x, hi - x, b);
        uint64_t best = sizeOf(a) + sizeOf(b);
        for (int32_t step = spacing; step >= 16; step /= 2) {
            for (bool moved = true; moved;) {
                moved = false;
                for (int32_t y : {x - step, x + step}) {
                    if (y - lo < kMin || hi - y < kMin) continue;
                    BlockCounts a2 = a, b2 = b;
                    if (y < x)
                        movePairs(t + y, step, a2, b2);
                    else
                        movePairs(t + x, step, b2, a2);
                    const uint64_t s = sizeOf(a2) + sizeOf(b2);
                    if (s < best) {
                        best = s;
                        x = y;
                        a = a2;
                        b = b2;
                        moved = true;
                        break;
                    }
                }
            }
        }
        ends[j] = x;
    }
}

}  // namespace

int32_t cutByCost(const LZ77Pair* t, int32_t n, int32_t parts, int32_t* ends, bool refine) {
    // Pieces shorter than this are not worth a code table.
    constexpr int32_t kMinTokens = 1024;
    parts = std::min({parts, kMaxBlockParts, n / kMinTokens});
    if (parts < 2) {
        ends[0] = n;
        return 1;
    }
    // The counts up to each point, so that any stretch's are a difference.
    int32_t at[kMaxBlockParts + 1];
    BlockCounts sum[kMaxBlockParts + 1];
    std::memset(&sum[0], 0, sizeof sum[0]);
    for (int32_t j = 0; j <= parts; ++j) at[j] = int32_t(int64_t(n) * j / parts);
    for (int32_t j = 0; j < parts; ++j) {
        BlockCounts piece;
        countPairs(t + at[j], at[j + 1] - at[j], piece);
        for (int s = 0; s < 286; ++s) sum[j + 1].lit[s] = sum[j].lit[s] + piece.lit[s];
        for (int s = 0; s < 30; ++s) sum[j + 1].dist[s] = sum[j].dist[s] + piece.dist[s];
        sum[j + 1].extraBits = sum[j].extraBits + piece.extraBits;
    }
    auto bits = [&sum](int32_t i, int32_t j) {
        BlockCounts c;
        for (int s = 0; s < 286; ++s) c.lit[s] = sum[j].lit[s] - sum[i].lit[s];
        for (int s = 0; s < 30; ++s) c.dist[s] = sum[j].dist[s] - sum[i].dist[s];
        c.lit[256] = 1;
        c.extraBits = sum[j].extraBits - sum[i].extraBits;
        return std::min(dynamicBits(c), fixedBits(c));
    };
    // Shortest path over the points: best[j] the smallest size of the tokens
    // up to point j, from[j] the point its last block starts at.
    uint64_t best[kMaxBlockParts + 1];
    int32_t from[kMaxBlockParts + 1];
    best[0] = 0;
    for (int32_t j = 1; j <= parts; ++j) {
        best[j] = UINT64_MAX;
        for (int32_t i = 0; i < j; ++i) {
            const uint64_t b = best[i] + bits(i, j);
            if (b < best[j]) {
                best[j] = b;
                from[j] = i;
            }
        }
    }
    int32_t k = 0;
    for (int32_t j = parts; j > 0; j = from[j]) ++k;
    int32_t e = k;
    for (int32_t j = parts; j > 0; j = from[j]) ends[--e] = at[j];
    if (refine) refineCuts(t, ends, k, at[1] - at[0], kMinTokens / 2);
    return k;
}

}  // namespace qomz::codec
