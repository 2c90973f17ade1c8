// The initial run-length stage of the bzip2 format: four equal bytes are
// followed by a count (0..255) of further copies. The encoder streams with
// its open run kept in the caller's state; the decoder is one stateless call.
#include <cstring>

#include "blocksort/blocksort_chain.hpp"
#include "core/check.hpp"
#include "core/memory.hpp"
#include "core/state_alloc.hpp"

namespace qomdc::blocksort {

void rleInit(RLEState_BZ2* s) noexcept {
    mem::zero(s->inUse, sizeof(s->inUse));
    s->lastByte = -1;
    s->runCount = 0;
}

QomStatus rleEncode(const uint8_t** ppSrc, int32_t* pSrcLen, uint8_t* dst, int32_t* pDstLen,
                    RLEState_BZ2* s) noexcept {
    const uint8_t* src = *ppSrc;
    const std::size_t len = static_cast<std::size_t>(*pSrcLen);
    const std::size_t cap = static_cast<std::size_t>(*pDstLen);
    uint8_t* inUse = s->inUse;
    int32_t e = s->lastByte;
    // A state not made by Init is outside the contract; clamping the count
    // keeps the count byte, and so the in-use index, within 0..255.
    int32_t c = s->runCount < 0 ? 0 : (s->runCount > 259 ? 259 : s->runCount);
    std::size_t i = 0;
    std::size_t o = 0;
    for (;;) {
        if (c < 4) {
            while (o < cap && i < len) {
                const uint8_t g = src[i++];
                c = (g == e) ? c + 1 : 1;
                dst[o++] = g;
                inUse[g] = 1;
                e = g;
                if (c == 4) break;
            }
        }
        if (o == cap || i == len) break;
        // Extend the run without writing; it never grows beyond 259 bytes.
        const std::size_t room = static_cast<std::size_t>(259 - c);
        const std::size_t limit = (len - i < room) ? len : i + room;
        const std::size_t start = i;
        while (i < limit && src[i] == static_cast<uint8_t>(e)) ++i;
        c += static_cast<int32_t>(i - start);
        if (i == len) break;
        const uint8_t count = static_cast<uint8_t>(c - 4);
        dst[o++] = count;
        inUse[count] = 1;
        c = 0;
    }
    s->lastByte = e;
    s->runCount = c;
    *ppSrc = src + i;
    *pSrcLen = static_cast<int32_t>(len - i);
    *pDstLen = static_cast<int32_t>(o);
    return (i < len) ? qomStatusDstFull : qomStatusOk;
}

void rleFlush(uint8_t* dst, int32_t* pDstLen, RLEState_BZ2* s) noexcept {
    *pDstLen = 0;
    if (s->runCount >= 4) {
        const int32_t c = s->runCount > 259 ? 259 : s->runCount;
        const uint8_t count = static_cast<uint8_t>(c - 4);
        dst[0] = count;
        s->inUse[count] = 1;
        s->runCount = 0;
        *pDstLen = 1;
    }
}

// The decoder keeps no state, so when the destination fills it reports only
// what ends at a point where decoding can restart: after a count byte, or
// before a byte that differs from its predecessor. A repeated call with the
// rest of the source then continues exactly.
QomStatus rleDecode(const uint8_t** ppSrc, int32_t* pSrcLen, uint8_t* dst,
                    int32_t* pDstLen) noexcept {
    const uint8_t* src = *ppSrc;
    const std::size_t len = static_cast<std::size_t>(*pSrcLen);
    const std::size_t cap = static_cast<std::size_t>(*pDstLen);
    std::size_t i = 0;
    std::size_t o = 0;
    int p = -1;      // previous byte, none at the start
    std::size_t n = 0;  // equal bytes since the start or the last count byte
    QomStatus status = qomStatusOk;
    for (;;) {
        while (i < len && o < cap) {
            const uint8_t g = src[i++];
            dst[o++] = g;
            n = (g == p) ? n + 1 : 1;
            p = g;
            if (n == 4) break;
        }
        if (i == len) break;
        if (n < 4) {
            // Destination full in the middle of literals.
            if (src[i] == p) {
                i -= n;
                o -= n;
            }
            status = qomStatusDstFull;
            break;
        }
        const std::size_t k = src[i];
        if (k > cap - o) {
            i -= 4;
            o -= 4;
            status = qomStatusDstFull;
            break;
        }
        if (k < 15) {
            for (std::size_t j = 0; j < k; ++j) dst[o + j] = static_cast<uint8_t>(p);
        } else {
            std::memset(dst + o, p, k);
        }
        o += k;
        ++i;
        n = 0;
    }
    *ppSrc = src + i;
    *pSrcLen = static_cast<int32_t>(len - i);
    *pDstLen = static_cast<int32_t>(o);
    return status;
}

}  // namespace qomdc::blocksort

using namespace qomdc;

extern "C" {

QOMDC_API QomStatus qomsRLEGetSize_BZ2_8u(int32_t* pSize) {
    QOM_CHECK(check::pointers(pSize));
    *pSize = blocksort::kRleStateSize;
    return qomStatusOk;
}

QOMDC_API QomStatus qomsEncodeRLEInit_BZ2_8u(RLEState_BZ2* pState) {
    QOM_CHECK(check::pointers(pState));
    blocksort::rleInit(pState);
    return qomStatusOk;
}

QOMDC_API QomStatus qomsEncodeRLEInitAlloc_BZ2_8u(RLEState_BZ2** ppState) {
    QOM_CHECK(check::pointers(ppState));
    return heap::allocInit(blocksort::kRleStateSize, heap::kNullPointerClearOut, ppState,
                           qomsEncodeRLEInit_BZ2_8u);
}

QOMDC_API QomStatus qomsEncodeRLE_BZ2_8u(const uint8_t** ppSrc, int32_t* pSrcLen, uint8_t* pDst,
                                         int32_t* pDstLen, RLEState_BZ2* pState) {
    QOM_CHECK(check::pointers(ppSrc, pDst, pSrcLen, pDstLen));
    QOM_CHECK(check::pointers(*ppSrc, pState));
    QOM_CHECK(check::positive(*pSrcLen, *pDstLen));
    return blocksort::rleEncode(ppSrc, pSrcLen, pDst, pDstLen, pState);
}

QOMDC_API QomStatus qomsEncodeRLEFlush_BZ2_8u(uint8_t* pDst, int32_t* pDstLen,
                                              RLEState_BZ2* pState) {
    QOM_CHECK(check::pointers(pDst, pDstLen, pState));
    QOM_CHECK(check::positive(*pDstLen));
    blocksort::rleFlush(pDst, pDstLen, pState);
    return qomStatusOk;
}

QOMDC_API QomStatus qomsDecodeRLE_BZ2_8u(const uint8_t** ppSrc, int32_t* pSrcLen, uint8_t* pDst,
                                         int32_t* pDstLen) {
    QOM_CHECK(check::pointers(ppSrc, pDst, pSrcLen, pDstLen));
    QOM_CHECK(check::pointers(*ppSrc));
    QOM_CHECK(check::positive(*pDstLen));
    if (*pSrcLen < 0) return qomStatusBadSize;
    if (*pSrcLen == 0) {
        *pDstLen = 0;
        return qomStatusOk;
    }
    return blocksort::rleDecode(ppSrc, pSrcLen, pDst, pDstLen);
}

}  // extern "C"
