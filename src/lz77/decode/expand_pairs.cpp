// qomsDecodeLZ77_8u: LZ77 pairs to bytes (the last stage of the pairs
// route), with copies that reach back across calls through the history.
#include <algorithm>

#include "lz77/decode/arguments.hpp"
#include "lz77/decode/history.hpp"
#include "lz77/tables/deflate_tables.hpp"

namespace qomdc::lz77::decode {
namespace {

// Wide copies may write up to 32 bytes past a match; they run while the
// room holds that much.
inline constexpr ptrdiff_t kWideCopyOverrun = 32;

QomStatus expandPairs(const LZ77Pair*& p, const LZ77Pair* pend, uint8_t* const start, uint8_t*& out,
                      uint8_t* const end, LZ77DecoderState& s) noexcept {
    const size_t history = static_cast<size_t>(s.windowFill);
    if (s.pendingLength > 0) {
        const auto length = static_cast<size_t>(s.pendingLength);
        const auto distance = static_cast<size_t>(s.pendingDistance);
        const size_t n = std::min<size_t>(length, static_cast<size_t>(end - out));
        copyMatchExact(s, out, 0, n, distance);
        out += n;
        if (n < length) {
            s.pendingLength = static_cast<int32_t>(length - n);
            return qomStatusDstFull;
        }
        s.pendingLength = 0;
        s.pendingDistance = 0;
        if (p == pend) return s.streamEnded ? qomStatusStreamEnd : qomStatusOk;
        if (out == end) return qomStatusDstFull;
    }
    // While the room holds the longest match and its wide copy's overrun, no
    // pair tests the room.
    uint8_t* const fastEnd = end - (tables::kMaxMatch + kWideCopyOverrun) < out
                                 ? out
                                 : end - (tables::kMaxMatch + kWideCopyOverrun);
    while (p != pend && out < fastEnd) {
        const LZ77Pair pair = *p;
        if (pair.distance == 0) {
            *out++ = static_cast<uint8_t>(pair.literalOrLength);
            ++p;
            continue;
        }
        const uint32_t length = pair.literalOrLength;
        const uint32_t distance = pair.distance;
        const auto produced = static_cast<size_t>(out - start);
        if (length > tables::kMaxMatch || distance > tables::kWindowSize || distance > produced + history)
            [[unlikely]]
            return qomStatusBadSize;
        ++p;
        if (distance <= produced) [[likely]]
            copyMatchWide(out, length, distance);
        else
            copyFromHistoryWide(s, out, produced, length, distance);
        out += length;
    }
    while (p != pend) {
        const LZ77Pair pair = *p;
        if (pair.distance == 0) {
            *out++ = static_cast<uint8_t>(pair.literalOrLength);
            ++p;
        } else {
            const uint32_t length = pair.literalOrLength;
            const uint32_t distance = pair.distance;
            const auto produced = static_cast<size_t>(out - start);
            // Refuse what no deflate stream can hold: a copy longer than 258
            // or reaching before the first byte of this stream.
            if (length > tables::kMaxMatch || distance > tables::kWindowSize || distance > produced + history)
                return qomStatusBadSize;
            ++p;
            if (end - out >= static_cast<ptrdiff_t>(length) + kWideCopyOverrun) {
                if (distance <= produced)
                    copyMatchWide(out, length, distance);
                else
                    copyFromHistoryWide(s, out, produced, length, distance);
                out += length;
            } else {
                const size_t n = std::min<size_t>(length, static_cast<size_t>(end - out));
                copyMatchExact(s, out, produced, n, distance);
                out += n;
                if (n < length) {
                    s.pendingLength = static_cast<int32_t>(length - n);
                    s.pendingDistance = static_cast<int32_t>(distance);
                    return qomStatusDstFull;
                }
            }
        }
        if (out == end && p != pend) return qomStatusDstFull;
    }
    return s.streamEnded ? qomStatusStreamEnd : qomStatusOk;
}

QomStatus expand(const LZ77Pair** ppPairs, int32_t* pPairsLen, uint8_t** ppDst, int32_t* pDstLen,
                 LZ77DecoderState& s) noexcept {
    if (*pPairsLen == 0 && s.pendingLength == 0) return qomStatusOk;
    if (*pDstLen == 0) return qomStatusDstFull;
    const LZ77Pair* p = *ppPairs;
    uint8_t* out = *ppDst;
    const QomStatus st = expandPairs(p, p + *pPairsLen, *ppDst, out, *ppDst + *pDstLen, s);
    appendHistory(s, *ppDst, static_cast<size_t>(out - *ppDst));
    *pPairsLen -= static_cast<int32_t>(p - *ppPairs);
    *ppPairs = p;
    *pDstLen -= static_cast<int32_t>(out - *ppDst);
    *ppDst = out;
    return st;
}

}  // namespace
}  // namespace qomdc::lz77::decode

extern "C" QOMDC_API QomStatus qomsDecodeLZ77_8u(const LZ77Pair** ppPairs, int32_t* pPairsLen,
                                                 uint8_t** ppDst, int32_t* pDstLen, int32_t flush,
                                                 LZ77DecoderState* pState) {
    using namespace qomdc::lz77::decode;
    (void)flush;  // takes the pairs decoders' flush place; no effect here
    QOM_CHECK(qomdc::check::pointers(ppPairs, ppDst, pState, pPairsLen, pDstLen));
    QOM_CHECK(notNegative(*pDstLen));
    QOM_CHECK(notNegative(*pPairsLen));
    QOM_CHECK(usable(*ppPairs, *pPairsLen));
    QOM_CHECK(usable(*ppDst, *pDstLen));
    return expand(ppPairs, pPairsLen, ppDst, pDstLen, *pState);
}
