// qomsDecodeLZ77_8u: LZ77 pairs to bytes (the last stage of the pairs
// route), with copies that reach back across calls through the history.
#include <algorithm>
#include <bit>

#include "arch/kernels.hpp"
#include "lz77/decode/arguments.hpp"
#include "lz77/decode/expand_loop.hpp"
#include "lz77/decode/history.hpp"

namespace qomdc::lz77::decode {
namespace {

// Expands LZ77 pairs into bytes, keeping enough state for a match to be split across calls. After
// the argument checks, a call first finishes the pending copy, then runs the fast loop on groups
// of sixteen pairs, then takes the remaining pairs singly. All three stages advance one shared
// cursor, from which the caller's pointers and lengths are updated at the end. The history ring
// stays unchanged until the expansion stops, since distances beyond this call's output are
// measured from its old end.
struct PortableIsa {};

// A group's literal bytes as two words, first byte lowest.
struct PortableGroup {
    using Isa = PortableIsa;
    struct Literals {
        uint64_t low, high;
    };
    static unsigned scan(const LZ77Pair* p, Literals& literals, unsigned& suspect) noexcept {
        uint64_t bytes[2] = {0, 0};
        unsigned matches = 0, outside = 0;
        for (unsigned i = 0; i < kExpandGroup; ++i) {
            // A match puts the low byte of its length here as well; that byte is scratch, which
            // the copied match overwrites. Pair 9 lands in the second word at bit 8.
            bytes[i / 8] |= uint64_t{static_cast<uint8_t>(p[i].literalOrLength)} << (8 * (i % 8));
            matches |= unsigned{p[i].distance != 0} << i;
            outside |=
                unsigned{p[i].literalOrLength > tables::kMaxMatch || p[i].distance > tables::kWindowSize}
                << i;
        }
        literals = {bytes[0], bytes[1]};
        // A literal pair with a value above 258 also sets its bit in outside; the mask drops it,
        // as only matches have limits to keep.
        suspect = matches & outside;
        return matches;
    }
    static void put(uint8_t* out, const Literals& literals, unsigned from) noexcept {
        // The 128-bit value shifted right by 8 * from bits, from 16 giving
        // scratch; (b << 1) << (63 - s) is b << (64 - s) also for s = 0.
        const uint64_t a = from < 8 ? literals.low : literals.high;
        const uint64_t b = from < 8 ? literals.high : 0;
        const unsigned s = 8 * (from % 8);
        // With from = 3, s is 24: the first word gets bytes 3 to 7 of low and then 0 to 2 of high,
        // and the second gets bytes 3 to 7 of high followed by zeros.
        bytes::storeLE64(out, a >> s | (b << 1) << (63 - s));
        bytes::storeLE64(out + 8, b >> s);
    }
    static void copyNear(uint8_t* out, uint32_t length, uint32_t distance) noexcept {
        copyMatchWide<Isa>(out, length, distance);
    }
};

// Chosen once for the running processor, from the kernel table.
FastExpandLoop bestFastLoop() noexcept {
    static const FastExpandLoop kBest = arch::chosen(arch::kLz77ExpandPairs);
    return kBest;
}

// The pending copy, then the fast loop while the room holds a whole step,
// then pair by pair with exact copies near the end of the room.
QomStatus expandPairs(ExpandCursor& c, LZ77DecoderState& s, FastExpandLoop fastLoop) noexcept {
    // These are references, so every return below leaves the progress made in the cursor for
    // expand() to report.
    const LZ77Pair*& p = c.p;
    uint8_t*& out = c.out;
    if (s.pendingLength > 0) {
        const auto length = static_cast<size_t>(s.pendingLength);
        const auto distance = static_cast<size_t>(s.pendingDistance);
        const size_t n = std::min<size_t>(length, static_cast<size_t>(c.end - out));
        // Nothing has been produced yet, so the copy starts in the ring. For distance 4 and n =
        // 10, four bytes come from the ring and the other six repeat this output.
        copyMatchExact(s, out, 0, n, distance);
        out += n;
        if (n < length) {
            // The distance stays as it is: expand() appends the n bytes just written to the ring,
            // so the source is equally far back next time.
            s.pendingLength = static_cast<int32_t>(length - n);
            return qomStatusDstFull;
        }
        s.pendingLength = 0;
        s.pendingDistance = 0;
        // With no pairs left the call is complete even if the room is exactly full;
        // qomStatusDstFull is for work that remains.
        if (p == c.pend) return s.streamEnded ? qomStatusStreamEnd : qomStatusOk;
        if (out == c.end) return qomStatusDstFull;
    }
    if (const QomStatus st = fastLoop(c); st != kExpandMore) return st;
    // Each pass starts with room for at least one byte: an empty buffer was turned away earlier,
    // the fast loop stops short of the end, and the test at the foot of this loop catches a full
    // one. The literal store relies on it.
    while (p != c.pend) {
        const LZ77Pair pair = *p;
        if (pair.distance == 0) {
            *out++ = static_cast<uint8_t>(pair.literalOrLength);
            ++p;
        } else {
            const uint32_t length = pair.literalOrLength;
            const uint32_t distance = pair.distance;
            const auto produced = static_cast<size_t>(out - c.start);
            // Tested before p advances, so the cursor stays on the refused pair. With 10 bytes
            // produced and 20 in the history, distance 30 is accepted and 31 is not.
            if (unreachable(length, distance, produced + c.history)) return qomStatusBadSize;
            ++p;
            // Wide copies need room for their overrun too: a match of 10 takes this path only with
            // 42 bytes left.
            if (c.end - out >= static_cast<ptrdiff_t>(length) + kExpandCopyOverrun) {
                if (distance <= produced)
                    copyMatchWide(out, length, distance);
                else
                    copyFromHistoryWide(s, out, produced, length, distance);
                out += length;
            } else {
                const size_t n = std::min<size_t>(length, static_cast<size_t>(c.end - out));
                copyMatchExact(s, out, produced, n, distance);
                out += n;
                if (n < length) {
                    // The pair is already consumed, so the state alone carries the rest: length
                    // 100 with room for 30 leaves 70 pending.
                    s.pendingLength = static_cast<int32_t>(length - n);
                    s.pendingDistance = static_cast<int32_t>(distance);
                    return qomStatusDstFull;
                }
            }
        }
        if (out == c.end && p != c.pend) return qomStatusDstFull;
    }
    return s.streamEnded ? qomStatusStreamEnd : qomStatusOk;
}

QomStatus expand(const LZ77Pair** ppPairs, int32_t* pPairsLen, uint8_t** ppDst, int32_t* pDstLen,
                 LZ77DecoderState& s, FastExpandLoop fastLoop) noexcept {
    // Tested before the room, so a call with nothing to do succeeds even with an empty output
    // buffer.
    if (*pPairsLen == 0 && s.pendingLength == 0) return qomStatusOk;
    if (*pDstLen == 0) return qomStatusDstFull;
    ExpandCursor c{*ppPairs,
                   *ppPairs + *pPairsLen,
                   *ppDst,
                   *ppDst,
                   *ppDst + *pDstLen,
                   s,
                   static_cast<size_t>(s.windowFill)};
    const QomStatus st = expandPairs(c, s, fastLoop);
    // Appending must wait until all copies are done, because it moves windowPos, and must come
    // before *ppDst is advanced, because it reads from the call's first output byte. It also runs
    // after qomStatusBadSize, so the ring matches the bytes reported as written.
    appendHistory(s, *ppDst, static_cast<size_t>(c.out - *ppDst));
    *pPairsLen -= static_cast<int32_t>(c.p - *ppPairs);
    *ppPairs = c.p;
    *pDstLen -= static_cast<int32_t>(c.out - *ppDst);
    *ppDst = c.out;
    return st;
}

QomStatus checked(const LZ77Pair** ppPairs, int32_t* pPairsLen, uint8_t** ppDst, int32_t* pDstLen,
                  LZ77DecoderState* pState, FastExpandLoop fastLoop) noexcept {
    QOM_CHECK(qomdc::check::pointers(ppPairs, ppDst, pState, pPairsLen, pDstLen));
    QOM_CHECK(notNegative(*pDstLen));
    QOM_CHECK(notNegative(*pPairsLen));
    QOM_CHECK(usable(*ppPairs, *pPairsLen));
    QOM_CHECK(usable(*ppDst, *pDstLen));
    return expand(ppPairs, pPairsLen, ppDst, pDstLen, *pState, fastLoop);
}

}  // namespace

QomStatus fastExpandPortable(ExpandCursor& c) noexcept { return fastExpand<PortableGroup>(c); }

QomStatus expandPairsWith(FastExpandLoop loop, const LZ77Pair** ppPairs, int32_t* pPairsLen, uint8_t** ppDst,
                          int32_t* pDstLen, LZ77DecoderState* pState) noexcept {
    return checked(ppPairs, pPairsLen, ppDst, pDstLen, pState, loop);
}

}  // namespace qomdc::lz77::decode

extern "C" QOMDC_API QomStatus qomsDecodeLZ77_8u(const LZ77Pair** ppPairs, int32_t* pPairsLen,
                                                 uint8_t** ppDst, int32_t* pDstLen, int32_t flush,
                                                 LZ77DecoderState* pState) {
    using namespace qomdc::lz77::decode;
    (void)flush;  // takes the pairs decoders' flush place; no effect here
    return checked(ppPairs, pPairsLen, ppDst, pDstLen, pState, bestFastLoop());
}
