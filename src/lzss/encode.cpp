// The encoder call: hash-chain match search over the history and the call's
// source, token output through the accumulator, and the history update.
#include <algorithm>
#include <bit>
#include <cstring>

#include "core/bytes.hpp"
#include "core/check.hpp"
#include "core/memory.hpp"
#include "lzss/args.hpp"
#include "lzss/bit_writer.hpp"
#include "lzss/hash_table.hpp"
#include "lzss/state.hpp"

namespace qomdc::lzss {
namespace {

// Positions are renormalised once they reach this value, long before the
// signed 32-bit position (plus one call's worth of source) could overflow.
constexpr int32_t kRenormalizeAt = int32_t{1} << 30;

// Length of the common prefix of a and b, at most limit; reads stay inside
// [0, limit) of both.
inline int32_t commonPrefix(const uint8_t* a, const uint8_t* b, int32_t limit) noexcept {
    int32_t l = 0;
    while (l + 8 <= limit) {
        const uint64_t x = bytes::loadLE64(a + l) ^ bytes::loadLE64(b + l);
        if (x != 0) return l + (std::countr_zero(x) >> 3);
        l += 8;
    }
    while (l < limit && a[l] == b[l]) ++l;
    return l;
}

// Shifts every stored position down by delta (a multiple of the window size,
// so chain slots keep their index); positions that fall far behind become
// the "no position" marker.
void renormalize(State& s, int32_t delta) noexcept {
    auto shift = [delta](int32_t& e) { e = std::max(e - delta, kNoPosition); };
    for (int32_t& e : s.area.chain) shift(e);
    for (int32_t& e : s.head) shift(e);
}

inline uint32_t literal(uint8_t b) noexcept { return 0x100u | b; }
inline uint32_t match(int32_t distance, int32_t length) noexcept {
    return (static_cast<uint32_t>(distance) << 8) | static_cast<uint32_t>(length - kMinMatch);
}

}  // namespace

QomStatus encode(const uint8_t** ppSrc, int32_t* pSrcLen, uint8_t** ppDst, int32_t* pDstLen,
                 State& s) noexcept {
    const uint8_t* const src = *ppSrc;
    const int32_t n = *pSrcLen;
    BitWriter w = BitWriter::load(s, *ppDst, *pDstLen);

    // Whole bytes left from a call that ran out of room go out before any new
    // token, so the accumulator never holds more than 7 + 24 bits.
    if (w.bits >= 8 && w.drain()) {
        w.store(s);
        *pDstLen -= static_cast<int32_t>(w.out - *ppDst);
        *ppDst = w.out;
        return qomStatusDstFull;
    }

    int32_t base = s.streamPosition;         // stream position of src[0]
    const int32_t at = s.windowBase + base;  // window index of src[0]
    uint8_t* const win = s.window;
    int32_t* const chain = s.area.chain;
    int32_t* const head = s.head;

    // The look-ahead lets a match that starts in the history run on into
    // this call's bytes.
    std::memcpy(win + at, src, static_cast<std::size_t>(std::min(n, kMaxMatch)));

    QomStatus status = qomStatusOk;
    int32_t i = 0;
    const int32_t searchEnd = n - 2;  // positions with three bytes left
    while (i < searchEnd) {
        int32_t g = base + i;
        if (g >= kRenormalizeAt) {
            const int32_t delta = (g & ~kWindowMask) - 2 * kWindowSize;
            renormalize(s, delta);
            base -= delta;
            g -= delta;
        }
        const uint8_t* const cur = src + i;
        const uint32_t h = hash3(cur);
        int32_t q = head[h];
        chain[g & kWindowMask] = q;
        head[h] = g;

        const int32_t limit = std::min(kMaxMatch, n - i - 2);
        int32_t best = 2;
        int32_t found = -1;
        if (g - q < kWindowSize && limit > 2) {
            for (int32_t tries = 1;; ++tries) {
                // History candidates sit before this call's first byte; the
                // difference q - base stays small even after renormalising.
                const uint8_t* cand = q < base ? win + at + (q - base) : src + (q - base);
                if (bytes::loadLE16(cand + best - 1) == bytes::loadLE16(cur + best - 1)) {
                    const int32_t l = commonPrefix(cand, cur, limit);
                    if (l > best) {
                        best = l;
                        found = q;
                        if (best >= limit) break;
                    }
                }
                if (tries == kMaxCandidates) break;
                q = chain[q & kWindowMask];
                if (g - q >= kWindowSize) break;
            }
        }

        if (found >= 0) {
            for (int32_t j = 1; j < best; ++j) {
                const uint32_t hj = hash3(cur + j);
                chain[(g + j) & kWindowMask] = head[hj];
                head[hj] = g + j;
            }
            w.put(match(g - found, best), kMatchBits);
            i += best;
        } else {
            w.put(literal(*cur), kLiteralBits);
            i += 1;
        }
        if (w.drain()) {
            status = qomStatusDstFull;
            break;
        }
    }
    if (status == qomStatusOk) {
        // The last two bytes of every call (all of a short one) are literals.
        while (i < n) {
            w.put(literal(src[i]), kLiteralBits);
            ++i;
            if (w.drain()) {
                status = qomStatusDstFull;
                break;
            }
        }
    }

    // Bring the history up to date with the c consumed bytes.
    const int32_t c = i;
    int32_t newAt;  // window index of the next call's first byte
    if (c >= kWindowSize) {
        std::memcpy(win, src + (c - kWindowSize), kWindowSize);
        newAt = kWindowSize;
    } else {
        int32_t start = at;  // window index of src[0] after any compaction
        if (at + c > kCompactLimit) {
            // The next look-ahead would not fit: keep the last 32768 bytes
            // before the new position (plus the look-ahead already in place).
            const int32_t from = at + c - kWindowSize;
            const int32_t keep = kWindowSize - c + std::min(c, kMaxMatch);
            std::memmove(win, win + from, static_cast<std::size_t>(keep));
            start = at - from;
        }
        if (c > kMaxMatch)
            std::memcpy(win + start + kMaxMatch, src + kMaxMatch, static_cast<std::size_t>(c - kMaxMatch));
        newAt = start + c;
    }
    s.streamPosition = base + c;
    s.windowBase = newAt - s.streamPosition;
    w.store(s);

    *ppSrc = src + c;
    *pSrcLen = n - c;
    *pDstLen -= static_cast<int32_t>(w.out - *ppDst);
    *ppDst = w.out;
    return status;
}

}  // namespace qomdc::lzss

using namespace qomdc;
using namespace qomdc::lzss;

extern "C" {

QOMDC_API QomStatus qomsEncodeLZSS_8u(const uint8_t** ppSrc, int32_t* pSrcLen, uint8_t** ppDst,
                                      int32_t* pDstLen, LZSSState* pState) {
    QOM_CHECK(check::pointers(ppSrc, pSrcLen, ppDst, pDstLen, pState));
    QOM_CHECK(args::buffers(*ppSrc, *pSrcLen, *ppDst, *pDstLen));
    QOM_CHECK(args::encoderRoom(*pDstLen));
    if (*pSrcLen <= 0) return qomStatusOk;
    return encode(ppSrc, pSrcLen, ppDst, pDstLen, *state(pState));
}

}  // extern "C"
