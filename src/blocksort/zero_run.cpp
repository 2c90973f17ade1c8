// Zero-run coding of move-to-front output into the bzip2 symbol alphabet:
// runs of zeros become RUNA/RUNB digits (bijective base 2, least significant
// first), any other byte c the symbol c + 1. Both directions are stateless.
#include <bit>
#include <cstring>

#include "blocksort/blocksort_chain.hpp"
#include "core/bytes.hpp"
#include "core/check.hpp"

namespace qomdc::blocksort {
namespace {

constexpr uint16_t kRunA = 0;
constexpr uint16_t kRunB = 1;

// Index of the first non-zero byte at or after i (n when none).
inline std::size_t skipZeros(const uint8_t* p, std::size_t i, std::size_t n) noexcept {
    while (i + 8 <= n) {
        const uint64_t w = bytes::loadLE64(p + i);
        if (w != 0) return i + static_cast<std::size_t>(std::countr_zero(w)) / 8;
        i += 8;
    }
    while (i < n && p[i] == 0) ++i;
    return i;
}

// Writes the k digits of a run of `zeros` zeros: the bits of zeros + 1 below
// its leading one, least significant first.
inline void writeRun(uint64_t zeros, uint32_t k, uint16_t* out, int32_t* freq) noexcept {
    const uint64_t v = zeros + 1;
    uint32_t runB = 0;
    for (uint32_t j = 0; j < k; ++j) {
        const auto d = static_cast<uint16_t>((v >> j) & 1);
        out[j] = d;
        runB += d;
    }
    freq[kRunA] += static_cast<int32_t>(k - runB);
    freq[kRunB] += static_cast<int32_t>(runB);
}

// Writes len zeros exactly. Runs are mostly short, where a library call
// costs more than the stores; up to 16 zeros take two overlapping stores.
inline void zeroFill(uint8_t* p, std::size_t len) noexcept {
    if (len > 16) {
        std::memset(p, 0, len);
    } else if (len >= 8) {
        const uint64_t z = 0;
        std::memcpy(p, &z, 8);
        std::memcpy(p + len - 8, &z, 8);
    } else if (len >= 4) {
        const uint32_t z = 0;
        std::memcpy(p, &z, 4);
        std::memcpy(p + len - 4, &z, 4);
    } else if (len > 0) {
        p[0] = 0;
        p[len / 2] = 0;
        p[len - 1] = 0;
    }
}

}  // namespace

QomStatus zeroRunEncode(const uint8_t** ppSrc, int32_t* pSrcLen, uint16_t* dst, int32_t* pDstLen,
                        int32_t* freq) noexcept {
    const uint8_t* src = *ppSrc;
    const auto n = static_cast<std::size_t>(*pSrcLen);
    const auto cap = static_cast<std::size_t>(*pDstLen);
    std::size_t i = 0;
    std::size_t o = 0;
    while (i < n) {
        const uint8_t c = src[i];
        if (c != 0) {
            if (o == cap) break;  // c stays unconsumed
            dst[o++] = static_cast<uint16_t>(c + 1);
            ++freq[c + 1];
            ++i;
            continue;
        }
        const std::size_t first = i;
        i = skipZeros(src, i, n);
        const uint64_t zeros = i - first;
        const auto k = static_cast<uint32_t>(std::bit_width(zeros + 1) - 1);
        const std::size_t room = cap - o;
        if (k > room) {
            // The largest run that fits is `room` RUNB digits; the remaining
            // zeros are left in the source for the next call.
            const uint64_t fit = (uint64_t{2} << room) - 2;
            writeRun(fit, static_cast<uint32_t>(room), dst + o, freq);
            o = cap;
            i = first + static_cast<std::size_t>(fit);
            break;
        }
        writeRun(zeros, k, dst + o, freq);
        o += k;
    }
    *ppSrc = src + i;
    *pSrcLen = static_cast<int32_t>(n - i);
    *pDstLen = static_cast<int32_t>(o);
    return (i < n) ? qomStatusDstFull : qomStatusOk;
}

QomStatus zeroRunDecode(const uint16_t** ppSrc, int32_t* pSrcLen, uint8_t* dst, int32_t* pDstLen) noexcept {
    const uint16_t* src = *ppSrc;
    const auto n = static_cast<std::size_t>(*pSrcLen);
    const auto cap = static_cast<std::size_t>(*pDstLen);
    std::size_t i = 0;
    std::size_t o = 0;
    QomStatus status = qomStatusOk;
    while (i < n) {
        const uint16_t s = src[i];
        if (s > kRunB) {
            if (s > 256) {
                status = qomStatusError;  // not a symbol of this alphabet
                break;
            }
            if (o == cap) {
                status = qomStatusDstFull;
                break;
            }
            dst[o++] = static_cast<uint8_t>(s - 1);
            ++i;
            continue;
        }
        // Digits beyond the 62nd make the run larger than any destination.
        const std::size_t first = i;
        uint64_t zeros = 0;
        uint32_t j = 0;
        for (; i < n && src[i] <= kRunB; ++i, ++j)
            if (j < 62) zeros += uint64_t{src[i] + 1u} << j;
        if (j >= 62 || zeros > cap - o) {
            i = first;
            status = qomStatusDstFull;
            break;
        }
        zeroFill(dst + o, static_cast<std::size_t>(zeros));
        o += static_cast<std::size_t>(zeros);
    }
    *ppSrc = src + i;
    *pSrcLen = static_cast<int32_t>(n - i);
    *pDstLen = static_cast<int32_t>(o);
    return status;
}

}  // namespace qomdc::blocksort

using namespace qomdc;

extern "C" {

QOMDC_API QomStatus qomsEncodeZ1Z2_BZ2_8u16u(const uint8_t** ppSrc, int32_t* pSrcLen, uint16_t* pDst,
                                             int32_t* pDstLen, int32_t* pFreq) {
    QOM_CHECK(check::pointers(ppSrc, pDst, pSrcLen, pDstLen));
    QOM_CHECK(check::pointers(*ppSrc, pFreq));
    QOM_CHECK(check::positive(*pSrcLen, *pDstLen));
    return blocksort::zeroRunEncode(ppSrc, pSrcLen, pDst, pDstLen, pFreq);
}

QOMDC_API QomStatus qomsDecodeZ1Z2_BZ2_16u8u(const uint16_t** ppSrc, int32_t* pSrcLen, uint8_t* pDst,
                                             int32_t* pDstLen) {
    QOM_CHECK(check::pointers(ppSrc, pDst, pSrcLen, pDstLen));
    QOM_CHECK(check::pointers(*ppSrc));
    QOM_CHECK(check::positive(*pSrcLen, *pDstLen));
    return blocksort::zeroRunDecode(ppSrc, pSrcLen, pDst, pDstLen);
}

}  // extern "C"
