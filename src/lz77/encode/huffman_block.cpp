// The Huffman block coder behind qomsEncodeLZ77FixedHuff_8u and
// qomsEncodeLZ77DynamicHuff_8u: resumable at any output byte, with the block
// closed by an end-of-block code and, per flush kind, an empty stored block
// (sync, full) or zero bits to the byte boundary (final).
#include "lz77/encode/huffman_block.hpp"

#include <cstring>

#include "arch/kernels.hpp"
#include "lz77/encode/bit_writer.hpp"
#include "lz77/encode/pair_coder.hpp"

namespace qomdc::lz77::encode {
namespace {

struct PortableIsa {};

BlockCodes codesFor(const EncoderState& s, BlockKind kind) noexcept {
    if (kind == BlockKind::Fixed)
        return {kFixedCodes.lit.data(), kFixedCodes.dist.data(), kFixedCodes.symbol.data(),
                kFixedCodes.distance.data()};
    return {s.litCodes, s.distCodes, s.symbolTable, s.distanceTable};
}

// What a call changes in the state before its pairs are coded: enough to
// take the call back when a pair is refused. Queued bytes are copied only
// when there are any (after a full destination), as the queue restarts at
// its front once drained.
struct Undo {
    uint64_t bitBuffer;
    int32_t bitCount, pendingLength, pendingPosition, blockStep, blockOpen;
    uint8_t queued[kPendingBytes];
    explicit Undo(const EncoderState& s) noexcept
        : bitBuffer(s.bitBuffer),
          bitCount(s.bitCount),
          pendingLength(s.pendingLength),
          pendingPosition(s.pendingPosition),
          blockStep(s.blockStep),
          blockOpen(s.blockOpen) {
        if (pendingPosition < pendingLength)
            std::memcpy(queued, s.pending + pendingPosition,
                        static_cast<std::size_t>(pendingLength - pendingPosition));
    }
    void restore(EncoderState& s) const noexcept {
        s.bitBuffer = bitBuffer;
        s.bitCount = bitCount;
        s.pendingLength = pendingLength;
        s.pendingPosition = pendingPosition;
        if (pendingPosition < pendingLength)
            std::memcpy(s.pending + pendingPosition, queued,
                        static_cast<std::size_t>(pendingLength - pendingPosition));
        s.blockStep = blockStep;
        s.blockOpen = blockOpen;
    }
};

bool isSync(LZ77Flush flush) noexcept { return flush == LZ77FlushSync || flush == LZ77FlushFull; }

// A call without pairs only finishes earlier output.
QomStatus finishWithoutPairs(EncoderState& s, Output& out, LZ77Flush flush) noexcept {
    if (wholeBytesPending(s)) return qomStatusDstFull;
    if (flush == LZ77FlushFinal) {
        if (s.bitCount > 0) {
            if (out.room == 0) return qomStatusDstFull;
            *out.dst++ = static_cast<uint8_t>(s.bitBuffer);
            --out.room;
            s.bitBuffer = 0;
            s.bitCount = 0;
        }
        s.blockStep = kStepStreamClosed;
        return s.srcRemaining == 0 ? qomStatusStreamEnd : qomStatusOk;
    }
    // A header still pending stays pending for the block's first pairs.
    if (s.blockStep != kStepHeaderPending) s.blockStep = kStepBlockClosed;
    return qomStatusOk;
}

QomStatus closeBlock(EncoderState& s, Output& out, LZ77Flush flush, const BlockCodes& codes) noexcept {
    const bool final = flush == LZ77FlushFinal && s.srcRemaining == 0;
    const CodeEntry eob = codes.lit[tables::kEndOfBlock];
    appendBits(s, entryBits(eob), entryCount(eob));
    s.blockOpen = 0;
    if (isSync(flush)) {
        appendBits(s, 0, 3);  // empty stored block, BFINAL 0
        alignBits(s);
        appendBits(s, 0xFFFF0000u, 32);  // LEN 0000, NLEN FFFF
    } else if (final) {
        alignBits(s);
    }
    if (out.room == 0) {
        s.blockStep = kStepInBlock;
        return qomStatusDstFull;
    }
    drain(s, out);
    if (isSync(flush) || final) {
        if (wholeBytesPending(s)) {
            s.blockStep = kStepInBlock;
            return qomStatusDstFull;
        }
        s.blockStep = final ? kStepStreamClosed : kStepBlockClosed;
        return final ? qomStatusStreamEnd : qomStatusOk;
    }
    s.blockStep = kStepBlockClosed;
    return qomStatusOk;
}

}  // namespace

int32_t codePairsPortable(EncoderState& s, Output& out, const LZ77Pair* pairs, int32_t n,
                          const BlockCodes& codes, bool check) noexcept {
    return codePairsWith<PortableIsa>(s, out, pairs, n, codes, check);
}

QomStatus codeHuffmanBlock(const LZ77Pair** ppPairs, int32_t* pPairsLen, uint8_t** ppDst, int32_t* pDstLen,
                           LZ77Flush flush, EncoderState& s, BlockKind kind) noexcept {
    if (*pDstLen == 0) return qomStatusDstFull;
    const LZ77Pair* pairs = *ppPairs;
    const int32_t n = *pPairsLen;
    Output out{*ppDst, *pDstLen};
    const BlockCodes codes = codesFor(s, kind);
    const int32_t reach = reachablePairs(n, out.room);
    const bool final = flush == LZ77FlushFinal && s.srcRemaining == 0;
    // A final call on a pending header opens a block even without pairs: the
    // stream needs its final block.
    const bool open = s.blockStep == kStepHeaderPending && (n > 0 || final);

    // A pair out of range or without a code refuses the call with nothing
    // changed. The dynamic coder counting its own block checks every pair as
    // it counts; a selected block's pairs are range-checked before its codes
    // are built; all others are checked as they are coded, and the call is
    // then undone.
    bool checked = false;  // every pair this call codes is known good
    if (kind == BlockKind::Dynamic && open) {
        const bool selected = s.freqValid != 0;
        if (selected ? !pairsInRange(pairs, n) : !countPairs(s, pairs, n)) return qomStatusBadSize;
        checked = !selected;
        s.freqValid = 0;
        buildDynamicCodes(s);
    }
    const Undo undo(s);

    drain(s, out);
    QomStatus status = qomStatusOk;
    int32_t consumed = 0;
    if (open && wholeBytesPending(s)) {
        // Earlier output still waits for room: the header waits too, which
        // keeps the pending output bounded whatever the caller does. (Codes
        // built from a selection are rebuilt from the same pairs next time.)
        status = qomStatusDstFull;
    } else if (!open && n == 0 && !s.blockOpen) {
        status = finishWithoutPairs(s, out, flush);
    } else {
        if (open) {
            s.blockStep = kStepInBlock;
            s.blockOpen = 1;
            if (kind == BlockKind::Dynamic) {
                appendDynamicHeader(s, final);
                queueWholeBytes(s);
                drain(s, out);
            } else {
                appendBits(s, final ? 3u : 2u, 3);
            }
        }
        if (kind == BlockKind::Dynamic && open && (wholeBytesPending(s) || out.room == 0)) {
            status = qomStatusDstFull;  // the header waits; no pair consumed
        } else {
            static const PairCoder kCoder = arch::chosen(arch::kLz77CodePairs);
            consumed = kCoder(s, out, pairs, reach, codes, !checked);
            if (consumed < 0) {
                undo.restore(s);
                return qomStatusBadSize;
            }
            if (consumed < n) {
                s.blockStep = kStepInBlock;
                status = qomStatusDstFull;
            } else {
                status = closeBlock(s, out, flush, codes);
            }
        }
    }
    *ppPairs = pairs + consumed;
    *pPairsLen = n - consumed;
    *ppDst = out.dst;
    *pDstLen = out.room;
    return status;
}

}  // namespace qomdc::lz77::encode
