// The change test: the sum over the observation types of the difference
// between their shares in the new observations and in the block, scaled by
// both counts so that it stays in integers. A change of about 0.4 ends the
// block; short blocks must show a larger one, and long blocks a smaller,
// since a longer block has paid more for its codes' mismatch.
#include "block_split.hpp"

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

}  // namespace qomz::codec
