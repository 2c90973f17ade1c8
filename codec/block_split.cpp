// The change test: the sum over the observation types of the difference
// between their shares in the new observations and in the block, scaled by
// both counts so that it stays in integers. A change of about 0.4 ends the
// block; short blocks must show a larger one, and long blocks a smaller,
// since a longer block has paid more for its codes' mismatch.
#include "block_split.hpp"

#include <algorithm>
#include <cstring>

#include "block_strategy.hpp"

namespace qomz::codec {

bool BlockSplitter::shouldEnd(int32_t blockLen) {
    if (seenCount_ > 0) {
        uint64_t delta = 0;
        for (int i = 0; i < kTypes; ++i) {
            const uint64_t expected = uint64_t(seen_[i]) * freshCount_;
            const uint64_t actual = uint64_t(fresh_[i]) * seenCount_;
            delta += actual > expected ? actual - expected : expected - actual;
        }
        const uint64_t items = uint64_t(seenCount_) + freshCount_;
        uint64_t cutoff = uint64_t(freshCount_) * 200 / 512 * seenCount_;
        if (blockLen < kMinBlock && items < 8192) cutoff += cutoff * (8192 - items) / 8192;
        if (delta + uint64_t(blockLen / 4096) * seenCount_ >= cutoff) return true;
    }
    for (int i = 0; i < kTypes; ++i) {
        seen_[i] += fresh_[i];
        fresh_[i] = 0;
    }
    seenCount_ += freshCount_;
    freshCount_ = 0;
    return false;
}

void BlockSplitter::clear() { *this = BlockSplitter{}; }

int32_t cutByChange(const LZ77Pair* t, int32_t n, int32_t rawLen, int32_t maxParts, int32_t* ends) {
    BlockSplitter split;
    int32_t k = 0, blockLen = 0, done = 0;
    for (int32_t i = 0; i < n && k + 1 < maxParts; ++i) {
        const int32_t len = t[i].distance ? t[i].literalOrLength : 1;
        if (t[i].distance)
            split.match(len);
        else
            split.literal(uint8_t(t[i].literalOrLength));
        blockLen += len;
        done += len;
        // Not so near the end that the last block would be too short.
        if (split.ready() && blockLen >= BlockSplitter::kMinBlock &&
            rawLen - done >= BlockSplitter::kMinBlock && split.shouldEnd(blockLen)) {
            ends[k++] = i + 1;
            split.clear();
            blockLen = 0;
        }
    }
    ends[k++] = n;
    return k;
}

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
