// Generic run-length code: a run of 2 .. 257 equal bytes is the byte twice
// and a count; each encoder call's output is a unit that one decoder call
// (repeated while its destination fills) takes as a whole, because the last
// one or two bytes of a unit are plain.
#include <cstring>

#include "core/bytes.hpp"
#include "core/check.hpp"
#include "qomdc.h"

namespace qomdc::rle {
namespace {

constexpr int32_t kMaxRun = 257;
constexpr uint64_t kBroadcast = 0x0101010101010101ull;

// Length of the run of p[0] within the first `limit` bytes (limit >= 1).
inline int32_t runLength(const uint8_t* p, int32_t limit) noexcept {
    const uint8_t b = p[0];
    if (limit < 2 || p[1] != b) return 1;
    int32_t r = 2;
    const uint64_t pattern = kBroadcast * b;
    while (r + 8 <= limit) {
        const uint64_t x = bytes::loadLE64(p + r) ^ pattern;
        if (x != 0) return r + (__builtin_ctzll(x) >> 3);
        r += 8;
    }
    while (r < limit && p[r] == b) ++r;
    return r;
}

// n copies of b, n >= 2; 8-byte stores that stay inside d .. d + n.
inline void fillRun(uint8_t* d, uint8_t b, int32_t n) noexcept {
    if (n < 8) {
        for (int32_t k = 0; k < n; ++k) d[k] = b;
        return;
    }
    const uint64_t pattern = kBroadcast * b;
    uint8_t* const e = d + n;
    bytes::store<uint64_t>(d, pattern);
    uint8_t* q = d + (8 - (reinterpret_cast<uintptr_t>(d) & 7));
    while (q + 8 <= e) {
        bytes::store<uint64_t>(q, pattern);
        q += 8;
    }
    bytes::store<uint64_t>(e - 8, pattern);
}

void encode(const uint8_t*& src, int32_t& srcLen, uint8_t* dst, int32_t& dstLen) noexcept {
    const uint8_t* p = src;
    const uint8_t* const end = src + srcLen;
    const int32_t cap = dstLen;
    int32_t j = 0;
    while (j < cap - 2 && p < end) {
        const int32_t left = static_cast<int32_t>(end - p);
        const int32_t r = runLength(p, left < kMaxRun ? left : kMaxRun);
        const uint8_t b = *p;
        dst[j++] = b;
        if (r >= 2) {
            dst[j++] = b;
            dst[j++] = static_cast<uint8_t>(r - 2);
        }
        p += r;
    }
    // At most two bytes of room: plain copies, which end the unit.
    while (p < end && j < cap) dst[j++] = *p++;
    srcLen -= static_cast<int32_t>(p - src);
    src = p;
    dstLen = j;
}

void decode(const uint8_t*& src, int32_t& srcLen, uint8_t* dst, int32_t& dstLen) noexcept {
    const uint8_t* const s = src;
    const int32_t len = srcLen;
    const int32_t cap = dstLen;
    int32_t i = 0;
    int32_t j = 0;
    while (i < len - 2 && j < cap) {
        const uint8_t b = s[i];
        if (s[i + 1] == b) {
            const int32_t n = s[i + 2] + 2;
            if (j + n > cap) break;  // runs are never split
            fillRun(dst + j, b, n);
            j += n;
            i += 3;
        } else {
            dst[j++] = b;
            ++i;
        }
    }
    // The last one or two bytes of a unit are plain.
    if (len - i < 3)
        while (i < len && j < cap) dst[j++] = s[i++];
    src = s + i;
    srcLen = len - i;
    dstLen = j;
}

}  // namespace
}  // namespace qomdc::rle

namespace {
QomStatus checkArguments(const uint8_t** ppSrc, const int32_t* pSrcLen, const uint8_t* pDst,
                         const int32_t* pDstLen) noexcept {
    QOM_CHECK(qomdc::check::pointers(ppSrc, pDst, pSrcLen, pDstLen));
    QOM_CHECK(qomdc::check::pointers(*ppSrc));
    QOM_CHECK(qomdc::check::positive(*pSrcLen));
    return qomdc::check::positive(*pDstLen);
}
}  // namespace

extern "C" {

QOMDC_API QomStatus qomsEncodeRLE_8u(const uint8_t** ppSrc, int32_t* pSrcLen, uint8_t* pDst,
                                     int32_t* pDstLen) {
    QOM_CHECK(checkArguments(ppSrc, pSrcLen, pDst, pDstLen));
    qomdc::rle::encode(*ppSrc, *pSrcLen, pDst, *pDstLen);
    return *pSrcLen > 0 ? qomStatusDstFull : qomStatusOk;
}

QOMDC_API QomStatus qomsDecodeRLE_8u(const uint8_t** ppSrc, int32_t* pSrcLen, uint8_t* pDst,
                                     int32_t* pDstLen) {
    QOM_CHECK(checkArguments(ppSrc, pSrcLen, pDst, pDstLen));
    qomdc::rle::decode(*ppSrc, *pSrcLen, pDst, *pDstLen);
    return *pSrcLen > 0 ? qomStatusDstFull : qomStatusOk;
}

}  // extern "C"
