// The initial run-length stage of the bzip2 format: four equal bytes are
// followed by a count (0..255) of further copies. The encoder streams with
// its open run kept in the caller's state; the decoder is one stateless call.
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

namespace {

// Copies len bytes, 4 <= len <= 19, with overlapping word moves.
inline void copyShort(uint8_t* d, const uint8_t* s, std::size_t len) noexcept {
    if (len >= 16) {
        uint8_t t[16], u[16];
        std::memcpy(t, s, 16);
        std::memcpy(u, s + len - 16, 16);
        std::memcpy(d, t, 16);
        std::memcpy(d + len - 16, u, 16);
    } else if (len >= 8) {
        uint64_t t, u;
        std::memcpy(&t, s, 8);
        std::memcpy(&u, s + len - 8, 8);
        std::memcpy(d, &t, 8);
        std::memcpy(d + len - 8, &u, 8);
    } else {
        uint32_t t, u;
        std::memcpy(&t, s, 4);
        std::memcpy(&u, s + len - 4, 4);
        std::memcpy(d, &t, 4);
        std::memcpy(d + len - 4, &u, 4);
    }
}

// Writes k copies of v exactly.
inline void fillRun(uint8_t* d, uint8_t v, std::size_t k) noexcept {
    if (k >= 15) {
        std::memset(d, v, k);
    } else if (k >= 8) {
        const uint64_t w = 0x0101010101010101ull * v;
        std::memcpy(d, &w, 8);
        std::memcpy(d + k - 8, &w, 8);
    } else if (k >= 4) {
        const uint32_t w = 0x01010101u * v;
        std::memcpy(d, &w, 4);
        std::memcpy(d + k - 4, &w, 4);
    } else {
        for (std::size_t j = 0; j < k; ++j) d[j] = v;
    }
}

// Whole literal stretches and their runs, sixteen bytes of literals per
// step, while source and room are plentiful. Every stretch starts with no
// equal bytes counted (at the start and after each count byte), and the
// stretch ends at the first four equal bytes. Stops at the start of a
// stretch that would not fit, or inside one near the ends of source and
// room, leaving the byte loop the state it would have had; returns false
// when the source ended after four equal bytes.
#if defined(__SSE2__)
inline bool rleDecodeWide(const uint8_t* src, std::size_t len, std::size_t& i, uint8_t* dst, std::size_t cap,
                          std::size_t& o, int& p, std::size_t& n) noexcept {
    std::size_t stretch = o;  // where the current stretch began
    while (i + 19 <= len && cap - o >= 16) {
        const uint8_t* s = src + i;
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 1));
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 2));
        const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 3));
        const __m128i eq =
            _mm_and_si128(_mm_cmpeq_epi8(a, b), _mm_and_si128(_mm_cmpeq_epi8(a, c), _mm_cmpeq_epi8(a, d)));
        const auto mask = static_cast<uint32_t>(_mm_movemask_epi8(eq));
        if (mask == 0) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + o), a);
            i += 16;
            o += 16;
            continue;
        }
        const std::size_t lit = static_cast<std::size_t>(__builtin_ctz(mask)) + 4;
        if (lit > cap - o) break;
        if (i + lit == len) {
            copyShort(dst + o, s, lit);
            i += lit;
            o += lit;
            return false;
        }
        const std::size_t k = s[lit];
        if (lit + k > cap - o) break;
        copyShort(dst + o, s, lit);
        fillRun(dst + o + lit, s[lit - 1], k);
        i += lit + 1;
        o += lit + k;
        stretch = o;
    }
    // Inside a stretch, the byte loop goes on with its last byte and the
    // count of equal bytes that end it (at most three).
    if (o > stretch) {
        p = dst[o - 1];
        n = 1;
        while (n < 3 && n < o - stretch && dst[o - 1 - n] == p) ++n;
    }
    return true;
}
#endif

}  // namespace

// The decoder keeps no state, so when the destination fills it reports only
// what ends at a point where decoding can restart: after a count byte, or
// before a byte that differs from its predecessor. A repeated call with the
// rest of the source then continues exactly.
QomStatus rleDecode(const uint8_t** ppSrc, int32_t* pSrcLen, uint8_t* dst, int32_t* pDstLen) noexcept {
    const uint8_t* src = *ppSrc;
    const std::size_t len = static_cast<std::size_t>(*pSrcLen);
    const std::size_t cap = static_cast<std::size_t>(*pDstLen);
    std::size_t i = 0;
    std::size_t o = 0;
    int p = -1;         // previous byte, none at the start
    std::size_t n = 0;  // equal bytes since the start or the last count byte
    QomStatus status = qomStatusOk;
    for (;;) {
#if defined(__SSE2__)
        // n is 0 here: at the start and after every count byte.
        if (!rleDecodeWide(src, len, i, dst, cap, o, p, n)) break;
#endif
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
        fillRun(dst + o, static_cast<uint8_t>(p), k);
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

QOMDC_API QomStatus qomsEncodeRLEFlush_BZ2_8u(uint8_t* pDst, int32_t* pDstLen, RLEState_BZ2* pState) {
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
