// The cut is a shortest path over the points: the counts up to each point
// make any stretch's counts a difference, and the block strategy's exact
// sizes price each stretch as one block.
#include "block_split.hpp"

#include <algorithm>
#include <cstring>

#include "block_strategy.hpp"

namespace qomz::codec {

int32_t cutByCost(const LZ77Pair* t, int32_t n, int32_t parts, int32_t* ends) {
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
    return k;
}

}  // namespace qomz::codec
