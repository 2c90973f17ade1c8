// Choice between fixed and dynamic codes for the pending block: counts the
// block's symbols for the dynamic coder and estimates how evenly they spread.
#include "core/check.hpp"
#include "lz77/encode/huffman_block.hpp"
#include "lz77/encode/pair_coder.hpp"

namespace qomdc::lz77::encode {
namespace {

int32_t symbolOf(LZ77Pair p) noexcept {
    return p.distance == 0 ? p.literalOrLength : 257 + tables::kLengthToCode[p.literalOrLength];
}

QomStatus selectMode(const LZ77Pair* pairs, int32_t n, LZ77BlockMode* pMode, EncoderState& s) noexcept {
    // Outside a pending header, or once this block is counted: the block's
    // decision stands.
    if (s.blockStep != kStepHeaderPending || s.freqValid != 0) {
        *pMode = s.blockMode;
        return qomStatusOk;
    }
    if (!countPairs(s, pairs, n)) {
        s.freqValid = 0;
        return qomStatusBadSize;
    }

    LZ77BlockMode mode = LZ77BlockFixed;  // no pairs: nothing to estimate
    if (n > 0) {
        // Rank of each literal/length symbol by first appearance (1-based).
        int32_t rank[kNumLitLen] = {};
        int32_t byRank[kNumLitLen + 1];
        int32_t distinct = 0;
        for (int32_t i = 0; i < n; ++i) {
            const int32_t sym = symbolOf(pairs[i]);
            if (rank[sym] == 0) {
                rank[sym] = ++distinct;
                byRank[distinct] = sym;
            }
        }
        int64_t weighted = 0;
        int32_t largest = 0;
        for (int32_t r = 1; r <= distinct; ++r) {
            const int32_t c = s.litFreq[byRank[r]].count;
            weighted += int64_t{c} * r;
            if (c > largest) largest = c;
        }
        const int32_t meanRank = static_cast<int32_t>(weighted / n);
        const int32_t atMean = s.litFreq[byRank[meanRank]].count;
        mode = largest - atMean < n / 4 ? LZ77BlockFixed : LZ77BlockDynamic;
    }
    s.blockMode = mode;
    s.freqValid = 1;
    *pMode = mode;
    return qomStatusOk;
}

}  // namespace
}  // namespace qomdc::lz77::encode

using namespace qomdc;
using namespace qomdc::lz77;
using namespace qomdc::lz77::encode;

extern "C" QOMDC_API QomStatus qomsEncodeLZ77SelectHuffMode_8u(const LZ77Pair* pPairs, int32_t pairsLen,
                                                               LZ77BlockMode* pMode,
                                                               LZ77EncoderState* pState) {
    QOM_CHECK(check::pointers(pPairs, pMode, pState));
    if (pairsLen < 0) return qomStatusBadSize;
    return selectMode(pPairs, pairsLen, pMode, *state(pState));
}
