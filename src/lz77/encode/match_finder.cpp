// The LZ77 match finder: greedy-chain and lazy-chain searches (the single
// probe of level 0 in single_probe.cpp) over a 32 KiB history, producing
// LZ77Pair tokens and the running checksum.
// Source bytes are copied into the window in chunks so that every search sees
// one contiguous buffer with the next 258 bytes behind the current position.
#include <cstddef>
#include <cstring>

#include "checksum/checksum.hpp"
#include "core/bytes.hpp"
#include "core/check.hpp"
#include "lz77/encode/chain_links.hpp"
#include "lz77/encode/encoder_state.hpp"
#include "lz77/encode/hash_tables.hpp"
#include "lz77/encode/match_length.hpp"
#include "lz77/encode/single_probe.hpp"

namespace qomdc::lz77::encode {
namespace {

constexpr int32_t kMaxMatch = 258;
constexpr int32_t kMaxDistance = 32767;
constexpr int64_t kHistory = 32768;
// Positions matched per window fill, and the look-ahead kept behind them
// (a search at p + 1 reads up to 266 bytes past p).
constexpr int64_t kChunk = 32256;
constexpr int64_t kMargin = 288;
constexpr int64_t kBufferSize = kWindowBytes + kWindowSlack;
// Level 0 keeps no chains: its window runs on over the chain table behind
// the window, so that it slides a third as often.
constexpr int64_t kSingleProbeBufferSize = kBufferSize + int64_t{sizeof(ChainTable)};
static_assert(offsetof(EncoderState, chains) == offsetof(EncoderState, window) + kBufferSize);

inline uint32_t hashChained(const uint8_t* p) noexcept {
    const HashTables& t = kHashTables;
    return static_cast<uint32_t>(t.t0[p[0]] ^ t.t1[p[1]] ^ t.t2[p[2]]);
}

// Everything one call works with; positions are 64-bit here and stored as
// 32-bit values in the hash tables.
struct Finder {
    uint8_t* buf;
    int64_t base;  // buffer offset of position 0
    int32_t* head;
    int32_t* prev;    // chain links at level 1: positions
    uint16_t* steps;  // and at level 2 (chain_links.hpp)
    uint16_t* highs;
    int64_t end;     // position after the call's last source byte
    int64_t minPos;  // lowest usable candidate (1 on the full-flush path)
    LZ77Pair* out;
    int32_t room;
    int32_t written;
    // Lazy level: match carried from the look-ahead of the previous step.
    int32_t carryLength;
    int64_t carryPos;
    bool search;

    const uint8_t* at(int64_t pos) const noexcept { return buf + (base + pos); }

    // A stored position is a candidate at p only if it lies before p, less
    // than 32768 positions back and not below minPos.
    template <bool Full>
    int64_t span(int64_t p) const noexcept {
        if (!Full) return kMaxDistance;  // minPos lies far below any position
        int64_t s = p - minPos;
        if (s > kMaxDistance) s = kMaxDistance;
        return s < 0 ? 0 : s;
    }
    static bool usable(int64_t c, int64_t p, int64_t span) noexcept {
        return static_cast<uint64_t>(p - 1 - c) < static_cast<uint64_t>(span);
    }

    void put(uint32_t literalOrLength, uint32_t distance) noexcept {
        const LZ77Pair pair{static_cast<uint16_t>(literalOrLength), static_cast<uint16_t>(distance)};
        std::memcpy(out + written, &pair, sizeof pair);  // one 4-byte store
        ++written;
    }
    void literal(int64_t p) noexcept { put(*at(p), 0); }
    void match(int32_t length, int64_t distance) noexcept {
        put(static_cast<uint32_t>(length), static_cast<uint32_t>(distance));
    }

    // Links position p to the chain's previous head c.
    void link(int64_t p, int64_t c) const noexcept {
        const ChainLink l = encodeLink(p, c);
        steps[p & (kHashSize - 1)] = l.step;
        highs[p & (kHashSize - 1)] = l.high;
    }
    void insertChained(int64_t p) noexcept {
        const uint32_t h = hashChained(at(p));
        link(p, head[h]);
        head[h] = static_cast<int32_t>(p);
    }

    // One chain walk: the best match at p starting from candidate c, only
    // matches longer than `floor` counting (the result is floor when none
    // is). A candidate can only beat the best so far if it agrees at every
    // offset up to best, so the walk visits the same candidates and picks the
    // same one as a search from length 2 whenever a longer match exists. The
    // check before measuring a candidate is one 32-bit load: the four bytes
    // ending at offset best (offsets 0 .. 2 while best is 2), which lets
    // fewer candidates through to fail in the measurement than the two bytes
    // at best - 1 and best alone would, at the same cost. A walk advances a
    // candidate at a time so that two walks can overlap their memory
    // accesses; everything a step needs is kept ready in the walk.
    //
    // How a walk of the lazy level follows a link (level 1 walks its
    // table of positions in greedySearch):
    //  ownSteps:  the split form while every position belongs to the current
    //             numbering: the next candidate lies a step back;
    //  decoded:   the split form after a full flush: stale candidates may
    //             reach slots that others wrote, so links are decoded in full.
    enum class Links {
        ownSteps,
        decoded
    };
    template <Links Form>
    struct Walk {
        const uint8_t* win;    // buffer address of position 0
        const uint8_t* ip;     // the bytes at p
        const uint8_t* probe;  // win + max(best - 3, 0): where a candidate's checked bytes lie
        const uint16_t* steps;
        const uint16_t* highs;
        int64_t last;  // p - 1
        int64_t span;
        int64_t c;
        int64_t bestPos;
        int32_t best;
        int32_t maxLen;
        int32_t chain;
        uint32_t tail;  // the checked bytes of p
        uint32_t mask;  // all four bytes, or the first three while best is 2
        bool live;

        // Measures candidate c if its checked bytes agree; false when the
        // match reaches the longest allowed.
        bool examine() noexcept {
            if (((bytes::loadLE32(probe + c) ^ tail) & mask) == 0) {
                const int32_t len = matchLength(ip, win + c, maxLen);
                if (len > best) {
                    best = len;
                    bestPos = c;
                    if (len >= maxLen) return false;
                    tail = bytes::loadLE32(ip + len - 3);  // len is at least 3
                    probe = win + (len - 3);
                    mask = ~0u;
                }
            }
            return true;
        }
        // Moves to the next candidate on the chain; false when it is not usable.
        bool advance() noexcept {
            const uint32_t slot = static_cast<uint32_t>(c & (kHashSize - 1));
            if constexpr (Form == Links::decoded)
                c = decodeLink(slot, steps[slot], highs[slot]);
            else
                c -= steps[slot];  // c is the slot's own writer; a far step leaves the reach
            return static_cast<uint64_t>(last - c) < static_cast<uint64_t>(span);
        }
        // Examines candidate c and moves to the next; false when the walk ends.
        bool step() noexcept { return examine() && --chain != 0 && advance(); }
        void finish() noexcept {
            if (live)
                while (step()) {
                }
            live = false;
        }
    };

    template <bool Full, Links Form>
    Walk<Form> startWalk(int64_t p, int64_t c, int32_t maxLen, int32_t chain,
                         int32_t floor = 2) const noexcept {
        Walk<Form> w;
        w.win = buf + base;
        w.ip = at(p);
        const int32_t from = floor >= 3 ? floor - 3 : 0;
        w.probe = w.win + from;
        w.mask = floor >= 3 ? ~0u : 0x00FFFFFFu;
        w.steps = steps;
        w.highs = highs;
        w.last = p - 1;
        w.span = span<Full>(p);
        w.c = c;
        w.bestPos = 0;
        w.best = floor;
        w.maxLen = maxLen;
        w.chain = chain;
        w.live = usable(c, p, w.span) && maxLen > floor;
        w.tail = w.live ? bytes::loadLE32(w.ip + from) & w.mask : 0;
        return w;
    }

    template <bool Full, Links Form>
    int32_t searchChain(int64_t p, int64_t c, int32_t maxLen, int32_t chain, int32_t floor,
                        int64_t& bestPos) const noexcept {
        Walk<Form> w = startWalk<Full, Form>(p, c, maxLen, chain, floor);
        w.finish();
        bestPos = w.bestPos;
        return w.best;
    }

    // Steps two walks in turn until either ends. They examine candidates in
    // lockstep, so one count serves both while they run together.
    template <Links Form>
    static void walkTogether(Walk<Form>& a, Walk<Form>& b) noexcept {
        if (!a.live || !b.live) return;
        const int32_t n = a.chain < b.chain ? a.chain : b.chain;
        for (int32_t k = 1;; ++k) {
            if (!a.examine()) {  // b has examined k - 1 candidates
                a.live = false;
                b.chain -= k - 1;
                return;
            }
            if (!b.examine()) {  // a has examined k and not moved on
                b.live = false;
                a.chain -= k;
                a.live = a.chain != 0 && a.advance();
                return;
            }
            if (k == n) {
                a.chain -= n;
                b.chain -= n;
                a.live = a.chain != 0 && a.advance();
                b.live = b.chain != 0 && b.advance();
                return;
            }
            const bool la = a.advance();
            const bool lb = b.advance();
            if (!(la && lb)) {
                a.chain -= k;
                b.chain -= k;
                a.live = la;
                b.live = lb;
                return;
            }
        }
    }
};

inline int32_t boundedLength(int64_t end, int64_t p, int64_t reserve) noexcept {
    const int64_t n = end - p - reserve;
    return n < kMaxMatch ? static_cast<int32_t>(n) : kMaxMatch;
}

// Level 1's chain walk over its table of positions: the rules of
// Finder::Walk for one search alone (at most 16 candidates). The
// link to the next candidate is loaded before the current one's bytes are
// checked, so that a check that passes (and is mispredicted) does not hold
// the next load back.
template <bool Full>
int32_t greedySearch(const Finder& f, int64_t p, int64_t c, int32_t maxLen, int64_t& bestPos) noexcept {
    const int64_t last = p - 1;
    const int64_t span = f.span<Full>(p);
    if (!Finder::usable(c, p, span) || maxLen <= 2) return 2;
    const uint8_t* const win = f.buf + f.base;
    const uint8_t* const ip = win + p;
    const int32_t* const prev = f.prev;
    const uint8_t* probe = win;
    uint32_t mask = 0x00FFFFFFu;  // the first three bytes while best is 2
    uint32_t tail = bytes::loadLE32(ip) & mask;
    int32_t best = 2;
    for (int32_t chain = 16;;) {
        int64_t next = prev[c & (kHashSize - 1)];
        asm("" : "+r"(next));  // issued here, ahead of the check's branch
        if (((bytes::loadLE32(probe + c) ^ tail) & mask) == 0) {
            const int32_t len = matchLength(ip, win + c, maxLen);
            if (len > best) {
                best = len;
                bestPos = c;
                if (len >= maxLen) break;
                tail = bytes::loadLE32(ip + len - 3);
                probe = win + (len - 3);
                mask = ~0u;
            }
        }
        if (--chain == 0) break;
        c = next;
        if (static_cast<uint64_t>(last - c) >= static_cast<uint64_t>(span)) break;
    }
    return best;
}

// Level 1: up to 16 chain candidates, greedy.
//
// The next step's first candidate is known before this step's search ends:
// after a literal it is the head for p + 1 (p inserted), after a match the
// head for p + length, read before the match's positions go in and replaced
// by the last of them that shares its hash. Its chain link and bytes are
// fetched while this step works, which takes two memory latencies off the
// start of each search.
template <bool Full>
int64_t runGreedy(Finder& state, int64_t p, int64_t stop) noexcept {
    Finder f = state;  // a local copy: table stores cannot alias its fields
    const uint8_t* const win = f.buf + f.base;
    const auto fetch = [&](int64_t c) {
        __builtin_prefetch(f.prev + (c & (kHashSize - 1)));
        // Only addresses inside the buffer: the empty mark lies far before it.
        const int64_t at = f.base + c;
        __builtin_prefetch(f.buf + (at >= 0 && at < kBufferSize ? at : 0));
    };
    uint32_t h = hashChained(win + p);
    int64_t c = f.head[h];
    while (p < stop && f.written < f.room) {
        const uint8_t* ip = win + p;
        f.prev[p & (kHashSize - 1)] = static_cast<int32_t>(c);
        f.head[h] = static_cast<int32_t>(p);
        const uint32_t hNext = hashChained(ip + 1);
        const int64_t cNext = f.head[hNext];
        fetch(cNext);
        int64_t bestPos = 0;
        const int32_t best = greedySearch<Full>(f, p, c, boundedLength(f.end, p, 2), bestPos);
        if (best >= 3) {
            f.match(best, p - bestPos);
            // The bytes hashed for p + best lie inside the buffer even when
            // the loop ends here.
            const uint32_t hAfter = hashChained(ip + best);
            int64_t cAfter = f.head[hAfter];
            fetch(cAfter);
            for (int64_t q = p + 1; q < p + best; ++q) {
                const uint32_t hq = hashChained(win + q);
                f.prev[q & (kHashSize - 1)] = f.head[hq];
                f.head[hq] = static_cast<int32_t>(q);
                cAfter = hq == hAfter ? q : cAfter;
            }
            p += best;
            h = hAfter;
            c = cAfter;
        } else {
            f.literal(p);
            ++p;
            h = hNext;
            c = cNext;
        }
    }
    state = f;
    return p;
}

// Level 2: up to 512 chain candidates at p and at p + 1, one-step lazy.
//
// Every position before the one the loop stops at is inserted, in order,
// whatever the choices, so the search at a position depends only on the
// position. After a literal only the search at p + 1 is new; while it runs,
// the search at p + 2 runs beside it (p + 1 inserted first, as the next step
// or the match would insert it), so that two chains are walked at once. It
// is kept for the next step if p becomes a literal and dropped as soon as
// the search at p + 1 decides for the match at p.
template <bool Full, bool Stale>
int64_t runLazy(Finder& state, int64_t p, int64_t stop) noexcept {
    constexpr Finder::Links Form = Stale ? Finder::Links::decoded : Finder::Links::ownSteps;
    Finder f = state;  // a local copy: table stores cannot alias its fields
    constexpr int32_t kChain = 512;
    constexpr int64_t kTooFar = 4096;
    // The next step's search at p + 1 is done (aheadLength, aheadPos) and
    // p is inserted already.
    bool ahead = false;
    int32_t aheadLength = 2;
    int64_t aheadPos = 0;
    while (p < stop && f.written < f.room) {
        const uint8_t* ip = f.at(p);
        int64_t nextPos = 0;
        int32_t nextLength = 2;
        int64_t inserted = p + 1;  // positions below this are in the tables
        if (ahead) {
            nextLength = aheadLength;
            nextPos = aheadPos;
            ahead = false;
        } else {
            const uint32_t h = hashChained(ip);
            const int64_t c = f.head[h];
            f.link(p, c);
            f.head[h] = static_cast<int32_t>(p);
            const int64_t next = f.head[hashChained(ip + 1)];
            if (f.search) {
                // Both searches are needed: run their chains side by side.
                Finder::Walk<Form> a = f.startWalk<Full, Form>(p, c, boundedLength(f.end, p, 3), kChain);
                Finder::Walk<Form> b =
                    f.startWalk<Full, Form>(p + 1, next, boundedLength(f.end, p + 1, 3), kChain);
                Finder::walkTogether(a, b);
                a.finish();
                b.finish();
                f.carryLength = a.best;
                f.carryPos = a.bestPos;
                nextLength = b.best;
                nextPos = b.bestPos;
            } else {
                const int32_t len = f.carryLength;
                // The match at p is emitted unless the one at p + 1 is longer, so
                // when it qualifies only longer matches at p + 1 need looking for.
                const bool qualifies = len >= 4 || (len == 3 && p - f.carryPos <= kTooFar);
                const int32_t floor = qualifies ? len : 2;
                const int32_t max1 = boundedLength(f.end, p + 1, 3);
                if (p + 1 < stop && f.written + 1 < f.room) {
                    // p + 1 is inserted whatever this step chooses: the next
                    // step runs (a literal) or the match covers it.
                    f.insertChained(p + 1);
                    inserted = p + 2;
                    const int64_t next2 = f.head[hashChained(ip + 2)];
                    Finder::Walk<Form> a = f.startWalk<Full, Form>(p + 1, next, max1, kChain, floor);
                    Finder::Walk<Form> b =
                        f.startWalk<Full, Form>(p + 2, next2, boundedLength(f.end, p + 2, 3), kChain);
                    Finder::walkTogether(a, b);
                    a.finish();
                    nextLength = a.best;
                    nextPos = a.bestPos;
                    if (!(len >= nextLength && qualifies)) {
                        b.finish();
                        ahead = true;
                        aheadLength = b.best;
                        aheadPos = b.bestPos;
                    }
                } else {
                    nextLength = f.searchChain<Full, Form>(p + 1, next, max1, kChain, floor, nextPos);
                }
            }
        }
        const int32_t len = f.carryLength;
        const bool qualifies = len >= 4 || (len == 3 && p - f.carryPos <= kTooFar);
        if (len >= nextLength && qualifies) {
            f.match(len, p - f.carryPos);
            for (int64_t q = inserted; q < p + len; ++q) f.insertChained(q);
            f.search = true;
            p += len;
        } else {
            f.literal(p);
            f.carryLength = nextLength;
            f.carryPos = nextPos;
            f.search = false;
            ++p;
        }
    }
    state = f;
    return p;
}

// Renumbers every stored position by delta (a multiple of 32768, so chain
// slots keep their index). Positions that fall more than 32768 below zero were
// out of reach anyway and become the empty mark.
void renumber(int32_t* table, int64_t delta) noexcept {
    for (int32_t i = 0; i < kHashSize; ++i) {
        const int64_t v = int64_t{table[i]} - delta;
        table[i] = v < kEmptyPosition ? kEmptyPosition : static_cast<int32_t>(v);
    }
}

// The same for the chain links: delta is a multiple of 32768, so a link
// keeps its step and only its high bits move, unless the linked position
// falls off.
void renumberLinks(EncoderState& s, int64_t delta) noexcept {
    const ChainLink empty = farLink(kEmptyPosition);
    for (uint32_t i = 0; i < kHashSize; ++i) {
        const int64_t linked = decodeLink(i, s.chains.split.step[i], s.chains.split.high[i]) - delta;
        if (linked < kEmptyPosition) {
            s.chains.split.step[i] = empty.step;
            s.chains.split.high[i] = empty.high;
        } else {
            s.chains.split.high[i] = static_cast<uint16_t>(s.chains.split.high[i] - (delta >> 15));
        }
    }
}

QomStatus findMatches(const uint8_t** ppSrc, int32_t* pSrcLen, LZ77Pair** ppDst, int32_t* pDstLen,
                      LZ77Flush flush, EncoderState& s) noexcept {
    s.srcRemaining = *pSrcLen;
    if (*pDstLen == 0) return qomStatusDstFull;
    if (*pSrcLen == 0) return qomStatusOk;

    const uint8_t* src = *ppSrc;
    const int32_t srcLen = *pSrcLen;
    const bool fullPath = flush == LZ77FlushFull || s.lastFlush == LZ77FlushFull;
    s.lastFlush = flush;
    if (fullPath) s.staleChains = 1;
    const bool stale = s.staleChains != 0;

    Finder f{};
    f.buf = s.window;
    f.base = s.windowBase;
    f.head = s.hashHead;
    f.prev = s.chains.positions;
    f.steps = s.chains.split.step;
    f.highs = s.chains.split.high;
    f.out = *ppDst;
    f.room = *pDstLen;
    f.written = 0;
    f.search = true;
    f.carryLength = 2;
    f.carryPos = 0;

    int64_t start = s.windowCount;
    int64_t p = start;
    f.end = start + srcLen;
    f.minPos = fullPath ? 1 : -(int64_t{1} << 40);
    const int64_t reserve = s.level == LZ77LevelLazy ? 3 : 2;
    int64_t loopEnd = f.end - reserve;
    int64_t fill = start;
    const int64_t bufferSize = s.level == LZ77LevelSingleProbe ? kSingleProbeBufferSize : kBufferSize;

    for (;;) {
        const int64_t delta = (p & ~(kHistory - 1)) - 2 * kHistory;
        if (p >= s.renumberAt && delta > 0) {
            renumber(s.hashHead, delta);
            if (s.level == LZ77LevelGreedy) renumber(s.chains.positions, delta);
            if (s.level == LZ77LevelLazy) renumberLinks(s, delta);
            p -= delta;
            start -= delta;
            fill -= delta;
            loopEnd -= delta;
            f.end -= delta;
            f.minPos -= delta;
            f.carryPos -= delta;
            f.base += delta;
        }
        const int64_t need = f.end < p + kChunk + kMargin ? f.end : p + kChunk + kMargin;
        if (f.base + need + 8 > bufferSize) {
            // Keep the last 32768 positions before p at the start of the buffer.
            const int64_t from = f.base + p - kHistory;
            std::memmove(f.buf, f.buf + from, static_cast<std::size_t>(fill - (p - kHistory)));
            f.base = kHistory - p;
        }
        if (need > fill) {
            // A cached copy: the searches read these bytes right away.
            std::memcpy(f.buf + (f.base + fill), src + (fill - start), static_cast<std::size_t>(need - fill));
            fill = need;
        }
        int64_t stop = need == f.end ? loopEnd : need - kMargin;
        if (stop > loopEnd) stop = loopEnd;
        switch (s.level) {
            case LZ77LevelSingleProbe: {
                ProbeRun run{f.buf, f.base, f.end, f.minPos, f.head, f.out, f.room, f.written};
                p = findSingleProbe(run, p, stop, fullPath);
                f.written = run.written;
                break;
            }
            case LZ77LevelLazy:
                p = fullPath ? runLazy<true, true>(f, p, stop)
                             : (stale ? runLazy<false, true>(f, p, stop) : runLazy<false, false>(f, p, stop));
                break;
            default: p = fullPath ? runGreedy<true>(f, p, stop) : runGreedy<false>(f, p, stop); break;
        }
        if (f.written >= f.room || p >= loopEnd) break;
    }
    // The last two (three at the lazy level) bytes are always literals.
    while (p < f.end && f.written < f.room) {
        f.literal(p);
        ++p;
    }

    const int32_t taken = static_cast<int32_t>(p - start);
    if (fullPath) {
        s.windowCount = 0;
        s.windowBase = 0;
    } else {
        s.windowCount = static_cast<int32_t>(p);
        s.windowBase = f.base;
    }
    if (s.header.checksumKind == LZ77ChecksumAdler32)
        s.header.checksum = checksum::adler32(s.header.checksum, src, static_cast<std::size_t>(taken));
    else if (s.header.checksumKind == LZ77ChecksumCRC32)
        s.header.checksum = checksum::crc32(s.header.checksum, src, static_cast<std::size_t>(taken));
    s.totalIn += static_cast<uint32_t>(taken);

    *ppSrc = src + taken;
    *pSrcLen = srcLen - taken;
    *ppDst = f.out + f.written;
    *pDstLen = f.room - f.written;
    s.srcRemaining -= taken;
    return taken < srcLen ? qomStatusDstFull : qomStatusOk;
}

}  // namespace
}  // namespace qomdc::lz77::encode

using namespace qomdc;
using namespace qomdc::lz77;
using namespace qomdc::lz77::encode;

extern "C" QOMDC_API QomStatus qomsEncodeLZ77_8u(const uint8_t** ppSrc, int32_t* pSrcLen, LZ77Pair** ppDst,
                                                 int32_t* pDstLen, LZ77Flush flush,
                                                 LZ77EncoderState* pState) {
    QOM_CHECK(check::pointers(ppSrc, ppDst, pSrcLen, pDstLen));
    QOM_CHECK(check::pointers(*ppSrc, *ppDst, pState));
    if (*pDstLen < 0 || *pSrcLen < 0) return qomStatusBadSize;
    return findMatches(ppSrc, pSrcLen, ppDst, pDstLen, flush, *state(pState));
}
