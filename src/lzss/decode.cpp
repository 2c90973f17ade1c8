// The decoder call: tokens from a most-significant-bit-first stream into
// bytes, with a match cut short by a full destination carried to the next
// call and the 32 KiB output history kept in the state.
#include <algorithm>
#include <cstring>

#include "core/bytes.hpp"
#include "core/check.hpp"
#include "core/memory.hpp"
#include "lzss/args.hpp"
#include "lzss/state.hpp"

namespace qomdc::lzss {
namespace {

// Room the fast loop needs: the longest match plus the overshoot of its
// 8-byte copies.
constexpr int32_t kFastRoom = kMaxMatch + 8;

// Copies n bytes of a match distance bytes back into out[k..k+n), reading
// bytes before this call's output from the history. Distance 0 is never
// written by the encoder; it yields zero bytes.
void copyMatchExact(uint8_t* out, int32_t k, int32_t distance, int32_t n, const uint8_t* history) noexcept {
    if (distance == 0) {
        mem::zero(out + k, static_cast<std::size_t>(n));
        return;
    }
    const int32_t end = k + n;
    for (; k < end && distance > k; ++k) out[k] = history[kWindowSize - (distance - k)];
    for (; k < end; ++k) out[k] = out[k - distance];
}

struct Reader {
    uint64_t acc;  // held bits, left-aligned; bits below them are zero
    int32_t bits;
    const uint8_t* p;
    const uint8_t* end;

    // Byte-wise refill up to `need` bits, as far as the source goes.
    void fill(int32_t need) noexcept {
        while (bits < need && p < end) {
            acc |= static_cast<uint64_t>(*p++) << (56 - bits);
            bits += 8;
        }
    }
};

}  // namespace

QomStatus decode(const uint8_t** ppSrc, int32_t* pSrcLen, uint8_t** ppDst, int32_t* pDstLen,
                 State& s) noexcept {
    const uint8_t* const src = *ppSrc;
    const int32_t srcLen = *pSrcLen;
    uint8_t* const out = *ppDst;
    const int32_t room = *pDstLen;
    const uint8_t* const history = s.area.history;

    int32_t k = 0;  // bytes produced by this call
    QomStatus status = qomStatusOk;
    int32_t pendingDistance = 0;
    int32_t pendingLength = 0;
    // The library writes these fields only within their ranges; clamping keeps
    // even a damaged block from steering a copy outside the buffers.
    const int32_t heldBits = std::clamp(s.bitCount, 0, 32);
    const int32_t owedLength = std::clamp(s.pendingLength, 0, kMaxMatch);
    const int32_t owedDistance = s.pendingDistance & kWindowMask;
    const uint64_t heldMask = heldBits == 0 ? 0 : ~uint64_t{0} << (64 - heldBits);
    Reader r{(static_cast<uint64_t>(s.bitsHigh) << 32) & heldMask, heldBits, src, src + srcLen};

    if (owedLength != 0) {
        const int32_t n = std::min(owedLength, room);
        copyMatchExact(out, 0, owedDistance, n, history);
        k = n;
        if (n < owedLength) {
            pendingDistance = owedDistance;
            pendingLength = owedLength - n;
        }
        if (k == room) status = qomStatusDstFull;
    }

    if (status == qomStatusOk) {
        for (;;) {
            // Fast path: whole words of source and room for any match. A refill
            // gives at least 56 bits, enough for two tokens of any kind.
            if (r.end - r.p >= 8 && room - k >= kFastRoom) {
                if (r.bits < kMatchBits) {
                    // Whole bytes only, so the bits below the held ones stay zero.
                    const int32_t whole = (63 - r.bits) >> 3;
                    const int32_t drop = 64 - 8 * whole;
                    r.acc |= (bytes::loadBE64(r.p) >> drop << drop) >> r.bits;
                    r.p += whole;
                    r.bits += 8 * whole;
                }
                if (r.acc >> 63) {
                    out[k++] = static_cast<uint8_t>(r.acc >> 55);
                    r.acc <<= kLiteralBits;
                    r.bits -= kLiteralBits;
                    continue;
                }
                const int32_t distance = static_cast<int32_t>(r.acc >> 48) & kWindowMask;
                const int32_t length = static_cast<int32_t>((r.acc >> 40) & 0xFF) + kMinMatch;
                r.acc <<= kMatchBits;
                r.bits -= kMatchBits;
                if (distance >= 8 && distance <= k) {
                    uint8_t* d = out + k;
                    const uint8_t* from = d - distance;
                    uint8_t* const stop = d + length;
                    do {
                        std::memcpy(d, from, 8);
                        d += 8;
                        from += 8;
                    } while (d < stop);
                } else if (distance == 1 && k >= 1) {
                    std::memset(out + k, out[k - 1], static_cast<std::size_t>(length));
                } else {
                    copyMatchExact(out, k, distance, length, history);
                }
                k += length;
                continue;
            }

            // Exact path: bytes are loaded only as a token needs them.
            r.fill(kLiteralBits);
            if (r.bits == 0) break;
            if (r.acc >> 63) {
                if (r.bits < kLiteralBits) break;
                out[k++] = static_cast<uint8_t>(r.acc >> 55);
                r.acc <<= kLiteralBits;
                r.bits -= kLiteralBits;
            } else {
                r.fill(kMatchBits);
                if (r.bits < kMatchBits) break;
                const int32_t distance = static_cast<int32_t>(r.acc >> 48) & kWindowMask;
                int32_t length = static_cast<int32_t>((r.acc >> 40) & 0xFF) + kMinMatch;
                r.acc <<= kMatchBits;
                r.bits -= kMatchBits;
                if (length > room - k) {
                    pendingDistance = distance;
                    pendingLength = length - (room - k);
                    length = room - k;
                }
                copyMatchExact(out, k, distance, length, history);
                k += length;
            }
            if (k == room) {
                status = qomStatusDstFull;
                break;
            }
        }
    }

    // A stop on a full destination reports only the source bytes the tokens
    // so far needed; whole bytes the fast path read ahead go back.
    if (status == qomStatusDstFull) {
        const int32_t loaded = static_cast<int32_t>(r.p - src);
        const int32_t back = std::min(loaded, r.bits >> 3);
        r.p -= back;
        r.bits -= back * 8;
    }
    r.acc = r.bits == 0 ? 0 : r.acc & (~uint64_t{0} << (64 - r.bits));

    // History: the last 32768 bytes of output, oldest first.
    uint8_t* const hist = s.area.history;
    if (k >= kWindowSize) {
        mem::copy(out + (k - kWindowSize), hist, kWindowSize);
    } else if (k > 0) {
        qomMoveBytes(hist + k, hist, kWindowSize - k);
        mem::copy(out, hist + (kWindowSize - k), static_cast<std::size_t>(k));
    }

    s.bitCount = r.bits;
    s.bitsHigh = static_cast<uint32_t>(r.acc >> 32);
    s.pendingDistance = pendingDistance;
    s.pendingLength = pendingLength;
    *ppSrc = r.p;
    *pSrcLen = srcLen - static_cast<int32_t>(r.p - src);
    *ppDst = out + k;
    *pDstLen = room - k;
    return status;
}

}  // namespace qomdc::lzss

using namespace qomdc;
using namespace qomdc::lzss;

extern "C" {

QOMDC_API QomStatus qomsDecodeLZSS_8u(const uint8_t** ppSrc, int32_t* pSrcLen, uint8_t** ppDst,
                                      int32_t* pDstLen, LZSSState* pState) {
    QOM_CHECK(check::pointers(ppSrc, pSrcLen, ppDst, pDstLen, pState));
    QOM_CHECK(args::buffers(*ppSrc, *pSrcLen, *ppDst, *pDstLen));
    QOM_CHECK(check::positive(*pDstLen));
    QOM_CHECK(args::notNegative(*pSrcLen));
    return decode(ppSrc, pSrcLen, ppDst, pDstLen, *state(pState));
}

}  // extern "C"
