// Dynamic-Huffman blocks (BTYPE 10): symbol counting, the block's codes and
// its header with the run-length coded code lengths (RFC 1951, section 3.2.7).
#include <array>

#include "core/check.hpp"
#include "lz77/encode/bit_writer.hpp"
#include "lz77/encode/code_builder.hpp"
#include "lz77/encode/code_tables.hpp"
#include "lz77/encode/huffman_block.hpp"
#include "lz77/encode/pair_coder.hpp"

namespace qomdc::lz77::encode {
namespace {

constexpr int32_t kNumCodeLen = 20;  // 0..18, and 19 which never occurs

// One run-length coded sequence element: symbol 0..18 and its extra bits.
struct LengthSymbol {
    uint8_t symbol;
    uint8_t extra;
};

// Run-length codes one sequence of code lengths; runs start afresh for each
// sequence. Returns the number of symbols written to out.
int32_t runLengthCode(const uint8_t* lengths, int32_t n, LengthSymbol* out) noexcept {
    int32_t k = 0;
    int32_t previous = -1;
    int32_t i = 0;
    while (i < n) {
        const int32_t l = lengths[i];
        if (l == 0) {
            int32_t run = 1;
            while (i + run < n && run < 138 && lengths[i + run] == 0) ++run;
            if (run < 3) {
                for (int32_t r = 0; r < run; ++r) out[k++] = {0, 0};
            } else if (run <= 10) {
                out[k++] = {17, static_cast<uint8_t>(run - 3)};
            } else {
                out[k++] = {18, static_cast<uint8_t>(run - 11)};
            }
            previous = 0;
            i += run;
        } else if (l == previous) {
            int32_t run = 1;
            while (i + run < n && run < 6 && lengths[i + run] == l) ++run;
            if (run < 3) {
                for (int32_t r = 0; r < run; ++r) out[k++] = {static_cast<uint8_t>(l), 0};
            } else {
                out[k++] = {16, static_cast<uint8_t>(run - 3)};
            }
            i += run;
        } else {
            out[k++] = {static_cast<uint8_t>(l), 0};
            previous = l;
            ++i;
        }
    }
    return k;
}

constexpr int kExtraBits[19] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 3, 7};

int32_t usedLength(const CodeEntry* codes, int32_t n) noexcept {
    while (n > 0 && entryCount(codes[n - 1]) == 0) --n;
    return n;
}

}  // namespace

// The counting slots of a pair, looked up without a branch as the pair coder
// looks up its codes: the literal/length symbol by literal, or by length + 253
// for a match (256..511); the distance code by distance up to 256, or by
// 257 + (distance - 1) / 128 above (259..512), and slot 0, for literals, the
// spare code 31.
struct CountSlots {
    std::array<uint16_t, 512> symbol;
    std::array<uint8_t, 513> distance;
};
constexpr CountSlots kCountSlots = [] {
    CountSlots t{};
    for (int v = 0; v < 256; ++v) t.symbol[v] = static_cast<uint16_t>(v);
    for (int len = 3; len <= 258; ++len)
        t.symbol[len + 253] = static_cast<uint16_t>(257 + tables::kLengthToCode[len]);
    t.distance[0] = 31;
    for (int d = 1; d <= 256; ++d) t.distance[d] = static_cast<uint8_t>(tables::distanceCode(d));
    for (int k = 2; k < 256; ++k) t.distance[257 + k] = tables::kDistToCode[256 + k];
    return t;
}();
static_assert(kCountSlots.symbol[258 + 253] == 285 && kCountSlots.distance[257 + 255] == 29);

bool countPairs(EncoderState& s, const LZ77Pair* pairs, int32_t n) noexcept {
    // The range check first, in a pass of its own that vectorizes; the
    // counting then needs no masks. Branch-free: literals and matches mix
    // unpredictably. Four histograms keep runs of one symbol from waiting on
    // their own increments; a literal counts into the spare distance slot 31.
    if (!pairsInRange(pairs, n)) return false;
    uint32_t lit[4][288] = {};
    uint32_t dist[4][32] = {};
    const auto count = [&](int k, LZ77Pair p) {
        const uint32_t v = p.literalOrLength;
        const uint32_t d = p.distance;
        const uint32_t isMatch = (d + 0xFFFFu) >> 16;  // as in the pair coder
        const uint32_t farMask = 0u - ((256u - d) >> 31);
        const uint32_t far = 257u + ((d - 1u) >> 7);
        ++lit[k][kCountSlots.symbol[v + (253u & (0u - isMatch))]];
        ++dist[k][kCountSlots.distance[d ^ ((d ^ far) & farMask)]];
    };
    // Where the pairs look like a run of literals (as the pair coder judges
    // them), four literals in a row count only their bytes.
    const bool literalRuns = looksLiteral(pairs, n);
    int32_t i = 0;
    for (; i + 4 <= n; i += 4) {
        if (literalRuns && (pairs[i].distance | pairs[i + 1].distance | pairs[i + 2].distance |
                            pairs[i + 3].distance) == 0) {
            ++lit[0][pairs[i].literalOrLength];
            ++lit[1][pairs[i + 1].literalOrLength];
            ++lit[2][pairs[i + 2].literalOrLength];
            ++lit[3][pairs[i + 3].literalOrLength];
            continue;
        }
        count(0, pairs[i]);
        count(1, pairs[i + 1]);
        count(2, pairs[i + 2]);
        count(3, pairs[i + 3]);
    }
    for (; i < n; ++i) count(0, pairs[i]);
    for (int32_t j = 0; j < kNumLitLen; ++j)
        s.litFreq[j] = {j, static_cast<int32_t>(lit[0][j] + lit[1][j] + lit[2][j] + lit[3][j])};
    for (int32_t j = 0; j < kNumDist; ++j)
        s.distFreq[j] = {j, static_cast<int32_t>(dist[0][j] + dist[1][j] + dist[2][j] + dist[3][j])};
    ++s.litFreq[tables::kEndOfBlock].count;
    return true;
}

void buildDynamicCodes(EncoderState& s) noexcept {
    uint8_t litLengths[kNumLitLen];
    uint8_t distLengths[kNumDist];
    buildCodeLengths(s.litFreq, kNumLitLen, tables::kMaxCodeBits, litLengths);
    buildCodeLengths(s.distFreq, kNumDist, tables::kMaxCodeBits, distLengths);
    canonicalCodes(litLengths, kNumLitLen, s.litCodes);
    canonicalCodes(distLengths, kNumDist, s.distCodes);
    buildSymbolTable(s.litCodes, s.symbolTable);
    buildDistanceTable(s.distCodes, s.distanceTable);
}

void appendDynamicHeader(EncoderState& s, bool final) noexcept {
    const int32_t nlit = usedLength(s.litCodes, kNumLitLen);
    const int32_t ndist = usedLength(s.distCodes, kNumDist);
    uint8_t lengths[kNumLitLen + kNumDist];
    for (int32_t i = 0; i < nlit; ++i) lengths[i] = static_cast<uint8_t>(entryCount(s.litCodes[i]));
    for (int32_t i = 0; i < ndist; ++i) lengths[nlit + i] = static_cast<uint8_t>(entryCount(s.distCodes[i]));

    LengthSymbol symbols[kNumLitLen + kNumDist];
    int32_t count = runLengthCode(lengths, nlit, symbols);
    count += runLengthCode(lengths + nlit, ndist, symbols + count);

    FreqEntry freq[kNumCodeLen];
    for (int32_t i = 0; i < kNumCodeLen; ++i) freq[i] = {i, 0};
    for (int32_t i = 0; i < count; ++i) ++freq[symbols[i].symbol].count;
    uint8_t clLengths[kNumCodeLen];
    buildCodeLengths(freq, kNumCodeLen, tables::kMaxCodeLenBits, clLengths);
    CodeEntry clCodes[kNumCodeLen];
    canonicalCodes(clLengths, kNumCodeLen, clCodes);

    int32_t nclen = tables::kNumCodeLenSymbols;
    while (nclen > 4 && clLengths[tables::kCodeLenOrder[nclen - 1]] == 0) --nclen;

    appendBits(s, final ? 5u : 4u, 3);
    appendBits(s,
               static_cast<uint64_t>(nlit - 257) | static_cast<uint64_t>(ndist - 1) << 5 |
                   static_cast<uint64_t>(nclen - 4) << 10,
               14);
    for (int32_t i = 0; i < nclen; ++i) appendBits(s, clLengths[tables::kCodeLenOrder[i]], 3);
    for (int32_t i = 0; i < count; ++i) {
        const CodeEntry e = clCodes[symbols[i].symbol];
        const int extra = kExtraBits[symbols[i].symbol];
        appendBits(s, entryBits(e) | static_cast<uint64_t>(symbols[i].extra) << entryCount(e),
                   entryCount(e) + extra);
    }
}

}  // namespace qomdc::lz77::encode

using namespace qomdc;
using namespace qomdc::lz77;
using namespace qomdc::lz77::encode;

extern "C" QOMDC_API QomStatus qomsEncodeLZ77DynamicHuff_8u(const LZ77Pair** ppPairs, int32_t* pPairsLen,
                                                            uint8_t** ppDst, int32_t* pDstLen,
                                                            LZ77Flush flush, LZ77EncoderState* pState) {
    QOM_CHECK(check::pointers(ppPairs, ppDst, pPairsLen, pDstLen));
    QOM_CHECK(check::pointers(*ppPairs, *ppDst, pState));
    if (*pDstLen < 0 || *pPairsLen < 0) return qomStatusBadSize;
    return codeHuffmanBlock(ppPairs, pPairsLen, ppDst, pDstLen, flush, *state(pState), BlockKind::Dynamic);
}
