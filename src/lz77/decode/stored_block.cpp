// qomsDecodeLZ77StoredBlock_8u: stored blocks (RFC 1951 section 3.2.4) on
// both routes. Their bytes also enter the history, as far as later blocks
// can copy from them.
#include <algorithm>
#include <cstring>

#include "core/bytes.hpp"
#include "lz77/decode/arguments.hpp"
#include "lz77/decode/bit_reader.hpp"
#include "lz77/decode/history.hpp"

namespace qomdc::lz77::decode {
namespace {

QomStatus blockEnded(const LZ77DecoderState& s) noexcept {
    return s.finalBlock ? qomStatusStreamEnd : qomStatusOk;
}

// How many of the n bytes just copied, ending at `next` in the source, a
// later block can still copy from. Bytes that at least 32 KiB of stored data
// follow are overwritten in the history before any Huffman block can reach
// them: the rest of this block, then the stored blocks that the source area
// shows right after it (each header checked as its decoder will check it).
// A final block ends the run (the stream ends there), but its own bytes
// still enter the history: a caller may go on decoding blocks on the state.
size_t stillReachable(const LZ77DecoderState& s, const uint8_t* next, const uint8_t* srcEnd,
                      size_t n) noexcept {
    size_t following = static_cast<size_t>(s.symbolValue);
    if (!s.finalBlock && following < kHistorySize && static_cast<size_t>(srcEnd - next) >= following) {
        const uint8_t* at = next + following;
        while (following < kHistorySize && srcEnd - at >= 5 && (at[0] & 6u) == 0) {
            const uint32_t len = bytes::loadLE16(at + 1);
            if (len != (bytes::loadLE16(at + 3) ^ 0xFFFFu)) break;
            following += len;
            if ((at[0] & 1u) || static_cast<size_t>(srcEnd - at - 5) < len) break;
            at += 5 + len;
        }
    }
    return following >= kHistorySize ? 0 : std::min(n, kHistorySize - following);
}

QomStatus storedSteps(BitReader& br, uint8_t*& out, uint8_t* outEnd, LZ77DecoderState& s) noexcept {
    if (s.decodeStep == kStepBoundary) {
        if (br.count < 3 && !br.takeByte()) return qomStatusSrcEmpty;
        const unsigned header = br.peek(3);
        if (header > 1) return qomStatusError;  // not stored; the bits stay held
        s.blockMode = LZ77BlockStored;
        if (header) s.finalBlock = 1;
        br.drop(3);
        s.decodeStep = kStepCounts;
    }
    if (s.decodeStep == kStepCounts) {
        br.dropToByte();
        const uint64_t heldBits = br.bits;
        const unsigned heldCount = br.count;
        while (br.count < 32)
            if (!br.takeByte()) return qomStatusSrcEmpty;
        const auto len = static_cast<uint32_t>(br.bits & 0xFFFF);
        const auto nlen = static_cast<uint32_t>((br.bits >> 16) & 0xFFFF);
        if (len != (nlen ^ 0xFFFFu)) {
            br.bits = heldBits;
            br.count = heldCount;
            return qomStatusBadSize;
        }
        // Anything held beyond LEN and NLEN belongs to the block's data.
        br.drop(32);
        br.giveBackWholeBytes();
        br.bits = 0;
        br.count = 0;
        s.symbolValue = static_cast<int32_t>(len);
        if (len == 0) {
            s.decodeStep = kStepBoundary;
            return blockEnded(s);
        }
        s.decodeStep = kStepSymbol;
    }
    if (br.in == br.end) return qomStatusSrcEmpty;
    size_t n = static_cast<size_t>(s.symbolValue);
    QomStatus st = qomStatusOk;
    if (n > static_cast<size_t>(br.end - br.in)) {
        n = static_cast<size_t>(br.end - br.in);
        st = qomStatusSrcEmpty;
    }
    if (n > static_cast<size_t>(outEnd - out)) {
        n = static_cast<size_t>(outEnd - out);
        st = qomStatusDstFull;
    }
    // memmove: an output area may lie over the source, ahead of it.
    std::memmove(out, br.in, n);
    out += n;
    br.in += n;
    s.symbolValue -= static_cast<int32_t>(n);
    appendHistoryTail(s, out - n, n, stillReachable(s, br.in, br.end, n));
    if (s.symbolValue == 0) {
        s.decodeStep = kStepBoundary;
        st = blockEnded(s);
    }
    return st;
}

QomStatus decodeStored(const uint8_t** ppSrc, int32_t* pSrcLen, uint8_t** ppDst, int32_t* pDstLen,
                       LZ77DecoderState& s) noexcept {
    const int32_t step = s.decodeStep;
    if (step != kStepBoundary &&
        (s.blockMode != LZ77BlockStored || (step != kStepCounts && step != kStepSymbol)))
        return qomStatusError;  // inside a Huffman block: refuse rather than misread
    BitReader br(*ppSrc, *pSrcLen, s);
    uint8_t* out = *ppDst;
    const QomStatus st = storedSteps(br, out, out + *pDstLen, s);
    br.save(s);
    *ppSrc = br.in;
    *pSrcLen = br.left();
    *pDstLen -= static_cast<int32_t>(out - *ppDst);
    *ppDst = out;
    return st;
}

}  // namespace
}  // namespace qomdc::lz77::decode

extern "C" QOMDC_API QomStatus qomsDecodeLZ77StoredBlock_8u(const uint8_t** ppSrc, int32_t* pSrcLen,
                                                            uint8_t** ppDst, int32_t* pDstLen,
                                                            LZ77DecoderState* pState) {
    using namespace qomdc::lz77::decode;
    QOM_CHECK(qomdc::check::pointers(ppSrc, ppDst, pSrcLen, pDstLen));
    QOM_CHECK(qomdc::check::pointers(*ppSrc, *ppDst, pState));
    QOM_CHECK(notNegative(*pDstLen, *pSrcLen));
    return decodeStored(ppSrc, pSrcLen, ppDst, pDstLen, *pState);
}
