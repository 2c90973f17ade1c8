// Byte Huffman encoder: state set-up, the 32-bit word stream, its tail, the
// single-value call at any bit offset and the length-table query.
#include "core/bytes.hpp"
#include "core/check.hpp"
#include "core/memory.hpp"
#include "core/state_alloc.hpp"
#include "huffman/huffman.hpp"

namespace qomdc::huffman {
namespace {

// The pending bits live right-aligned in a 64-bit accumulator during a call:
// at most 31 pending plus 32 new bits fit, and when codes are at most 16 bits
// two values fit before a word is due.
int32_t encodeBytes(const uint8_t* src, int32_t n, uint8_t* dst, EncodeState& s) noexcept {
    int pending = s.pendingBits;
    uint64_t acc = static_cast<uint64_t>(s.accumulator) >> (32 - pending);
    uint8_t* out = dst;
    const int32_t* len = s.lengths;
    const uint32_t* code = s.codes;
    int32_t i = 0;
    if (s.maxLength <= 16) {
        for (; i + 1 < n; i += 2) {
            const uint8_t a = src[i];
            const uint8_t b = src[i + 1];
            acc = (acc << len[a]) | code[a];
            acc = (acc << len[b]) | code[b];
            pending += len[a] + len[b];
            if (pending >= 32) {
                pending -= 32;
                bytes::storeBE32(out, static_cast<uint32_t>(acc >> pending));
                out += 4;
            }
        }
    }
    for (; i < n; ++i) {
        const uint8_t a = src[i];
        acc = (acc << len[a]) | code[a];
        pending += len[a];
        if (pending >= 32) {
            pending -= 32;
            bytes::storeBE32(out, static_cast<uint32_t>(acc >> pending));
            out += 4;
        }
    }
    s.pendingBits = pending;
    s.accumulator = static_cast<uint32_t>(acc << (32 - pending));
    return static_cast<int32_t>(out - dst);
}

QomStatus initState(const int32_t* pFreqTable, EncodeState* s) noexcept {
    QOM_CHECK(check::pointers(pFreqTable, s));
    return buildCode(pFreqTable, *s);
}

}  // namespace
}  // namespace qomdc::huffman

using namespace qomdc;
using qomdc::huffman::EncodeState;

namespace {
inline EncodeState* view(HuffEncodeState* p) noexcept { return reinterpret_cast<EncodeState*>(p); }
inline const EncodeState* view(const HuffEncodeState* p) noexcept {
    return reinterpret_cast<const EncodeState*>(p);
}
}  // namespace

extern "C" {

QOMDC_API QomStatus qomsHuffGetSize_8u(int32_t* pSize) {
    QOM_CHECK(check::pointers(pSize));
    *pSize = huffman::kStateSize;
    return qomStatusOk;
}

QOMDC_API QomStatus qomsEncodeHuffInit_8u(const int32_t* pFreqTable, HuffEncodeState* pState) {
    return huffman::initState(pFreqTable, view(pState));
}

QOMDC_API QomStatus qomsEncodeHuffInitAlloc_8u(const int32_t* pFreqTable, HuffEncodeState** ppState) {
    QOM_CHECK(check::pointers(ppState));
    // A null table would leave an allocated block behind a failed call; no
    // block is taken for it, and *ppState is null as after a failed
    // allocation.
    if (pFreqTable == nullptr) {
        *ppState = nullptr;
        return qomStatusNullPointer;
    }
    return heap::allocInit(huffman::kStateSize, heap::kNullPointerClearOut, ppState,
                           [&](HuffEncodeState* s) { return huffman::initState(pFreqTable, view(s)); });
}

QOMDC_API QomStatus qomsEncodeHuffOne_8u(uint8_t src, uint8_t* pDst, int32_t dstOffset,
                                         const HuffEncodeState* pState) {
    QOM_CHECK(check::pointers(pDst, pState));
    if (dstOffset < 0 || dstOffset > 7) return qomStatusBadSize;
    const EncodeState* s = view(pState);
    const int32_t len = s->lengths[src];
    if (len <= 0 || len > huffman::kMaxLength) return qomStatusBadCodeLength;
    // The code left-aligned at the offset in a 64-bit word; the first byte is
    // OR-ed, the following ones overwritten.
    const uint64_t bits = (static_cast<uint64_t>(s->codes[src]) << (64 - len)) >> dstOffset;
    const int bytes = (dstOffset + len + 7) / 8;
    pDst[0] = static_cast<uint8_t>(pDst[0] | (bits >> 56));
    for (int k = 1; k < bytes; ++k) pDst[k] = static_cast<uint8_t>(bits >> (56 - 8 * k));
    return qomStatusOk;
}

QOMDC_API QomStatus qomsEncodeHuff_8u(const uint8_t* pSrc, int32_t srcLen, uint8_t* pDst, int32_t* pDstLen,
                                      HuffEncodeState* pState) {
    QOM_CHECK(check::pointers(pSrc, pDst, pDstLen, pState));
    QOM_CHECK(check::positive(srcLen));
    *pDstLen = huffman::encodeBytes(pSrc, srcLen, pDst, *view(pState));
    return qomStatusOk;
}

QOMDC_API QomStatus qomsEncodeHuffFinal_8u(uint8_t* pDst, int32_t* pDstLen, const HuffEncodeState* pState) {
    QOM_CHECK(check::pointers(pDst, pDstLen, pState));
    const EncodeState* s = view(pState);
    const int pending = s->pendingBits;
    const int bytes = (pending + 7) / 8;
    // The accumulator keeps zeros below its pending bits.
    for (int k = 0; k < bytes; ++k) pDst[k] = static_cast<uint8_t>(s->accumulator >> (24 - 8 * k));
    *pDstLen = bytes;
    return qomStatusOk;
}

QOMDC_API QomStatus qomsHuffGetLenCodeTable_8u(int32_t* pCodeLenTable, const void* pState) {
    QOM_CHECK(check::pointers(pCodeLenTable, pState));
    return qomCopyBytes(pState, pCodeLenTable, huffman::kSymbols * 4);
}

}  // extern "C"
