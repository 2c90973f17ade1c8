// qomsDecodeLZ77FixedHuffFull_8u and qomsDecodeLZ77DynamicHuffFull_8u:
// Huffman blocks straight to bytes (direct route).
#include <algorithm>

#include "lz77/decode/arguments.hpp"
#include "lz77/decode/block_decoder.hpp"
#include "lz77/decode/history.hpp"

namespace qomdc::lz77::decode {
namespace {

// A fast round writes up to three literals, then a match: wide copies when
// the room holds the match and the copy's overrun (32 bytes), else exact
// ones, cut by the room like the careful steps.
inline constexpr ptrdiff_t kFastOutputMargin = 4;
inline constexpr ptrdiff_t kWideCopyOverrun = 32;

struct BytesSink {
    LZ77DecoderState& s;
    uint8_t* out;
    uint8_t* const start;
    uint8_t* const end;

    size_t produced() const noexcept { return static_cast<size_t>(out - start); }
    // Matches may reach back over this call's output and the history, which
    // holds only bytes of this stream: nothing before its start.
    bool reaches(uint32_t distance) const noexcept {
        return distance <= produced() + static_cast<size_t>(s.windowFill);
    }
    bool roomForFast() const noexcept { return end - out >= kFastOutputMargin; }
    struct Fast {
        LZ77DecoderState& s;
        uint8_t* out;
        uint8_t* const start;
        uint8_t* const end;
        const size_t history;
        bool room() const noexcept { return end - out >= kFastOutputMargin; }
        void literal(uint32_t value) noexcept { *out++ = static_cast<uint8_t>(value); }
        QomStatus match(uint32_t length, uint32_t distance) noexcept {
            const auto produced = static_cast<size_t>(out - start);
            if (end - out >= static_cast<ptrdiff_t>(length) + kWideCopyOverrun) {
                if (distance <= produced) {
                    copyMatchWide(out, length, distance);
                } else {
                    if (distance > produced + history) return qomStatusBadSize;
                    copyFromHistoryWide(s, out, produced, length, distance);
                }
                out += length;
                return qomStatusOk;
            }
            // Near the end of the room: exact, and what does not fit waits.
            if (distance > produced + history) return qomStatusBadSize;
            const auto n = static_cast<uint32_t>(std::min<ptrdiff_t>(length, end - out));
            copyMatchExact(s, out, produced, n, distance);
            out += n;
            if (n < length) {
                s.pendingLength = static_cast<int32_t>(length - n);
                s.pendingDistance = static_cast<int32_t>(distance);
                return qomStatusDstFull;
            }
            return out == end ? qomStatusDstFull : qomStatusOk;
        }
    };
    Fast fast() const noexcept { return {s, out, start, end, static_cast<size_t>(s.windowFill)}; }
    void commit(const Fast& f) noexcept { out = f.out; }
    bool full() const noexcept { return out == end; }
    void literal(uint32_t value) noexcept { *out++ = static_cast<uint8_t>(value); }
    QomStatus match(uint32_t length, uint32_t distance) noexcept {
        if (!reaches(distance)) return qomStatusBadSize;
        const uint32_t n = static_cast<uint32_t>(std::min<ptrdiff_t>(length, end - out));
        copyMatchExact(s, out, produced(), n, distance);
        out += n;
        if (n < length) {
            s.pendingLength = static_cast<int32_t>(length - n);
            s.pendingDistance = static_cast<int32_t>(distance);
            return qomStatusDstFull;
        }
        return full() ? qomStatusDstFull : qomStatusOk;
    }
};

QomStatus decodeToBytes(const uint8_t** ppSrc, int32_t* pSrcLen, uint8_t** ppDst,
                        int32_t* pDstLen, LZ77DecoderState& s, Codes codes) noexcept {
    BitReader br(*ppSrc, *pSrcLen, s);
    BytesSink sink{s, *ppDst, *ppDst, *ppDst + *pDstLen};
    QomStatus st = qomStatusOk;
    bool refused = false;
    if (s.pendingLength > 0) {
        // The rest of a match cut short by the previous call's room; match()
        // records what still does not fit.
        const auto length = static_cast<uint32_t>(s.pendingLength);
        const auto distance = static_cast<uint32_t>(s.pendingDistance);
        s.pendingLength = 0;
        s.pendingDistance = 0;
        st = sink.match(length, distance);
    }
    if (st == qomStatusOk) {
        st = decodeHuffmanBlock(s, br, sink, codes, refused);
    }
    if (st != qomStatusSrcEmpty && st != qomStatusStreamEnd && !refused) br.giveBackWholeBytes();
    br.save(s);
    appendHistory(s, sink.start, sink.produced());
    *ppSrc = br.in;
    *pSrcLen = br.left();
    *ppDst = sink.out;
    *pDstLen -= static_cast<int32_t>(sink.produced());
    return st;
}

QomStatus checked(const uint8_t** ppSrc, int32_t* pSrcLen, uint8_t** ppDst, int32_t* pDstLen,
                  LZ77DecoderState* pState, Codes codes) noexcept {
    QOM_CHECK(check::pointers(ppSrc, ppDst, pState, pSrcLen, pDstLen));
    QOM_CHECK(notNegative(*pSrcLen, *pDstLen));
    if (*pDstLen == 0) return qomStatusDstFull;
    QOM_CHECK(usable(*ppSrc, *pSrcLen));
    QOM_CHECK(usable(*ppDst, *pDstLen));
    return decodeToBytes(ppSrc, pSrcLen, ppDst, pDstLen, *pState, codes);
}

}  // namespace
}  // namespace qomdc::lz77::decode

using qomdc::lz77::decode::Codes;

extern "C" {

QOMDC_API QomStatus qomsDecodeLZ77FixedHuffFull_8u(const uint8_t** ppSrc, int32_t* pSrcLen,
                                                   uint8_t** ppDst, int32_t* pDstLen,
                                                   int32_t flush, LZ77DecoderState* pState) {
    (void)flush;  // no marker scan on this route
    return qomdc::lz77::decode::checked(ppSrc, pSrcLen, ppDst, pDstLen, pState, Codes::Fixed);
}

QOMDC_API QomStatus qomsDecodeLZ77DynamicHuffFull_8u(const uint8_t** ppSrc, int32_t* pSrcLen,
                                                     uint8_t** ppDst, int32_t* pDstLen,
                                                     int32_t flush, LZ77DecoderState* pState) {
    (void)flush;
    return qomdc::lz77::decode::checked(ppSrc, pSrcLen, ppDst, pDstLen, pState, Codes::Dynamic);
}

}  // extern "C"
