// The chain finder: every position enters a hash chain of 4-byte hashes and
// a one-entry table of 3-byte hashes; a search takes the 3-byte candidate,
// then walks the chain up to a candidate count and ends at a nice length.
// Lazy evaluation holds a match back while the next one or two positions
// start a better one, weighing length against the distance's bits.
#include <algorithm>

#include "match_finder.hpp"
#include "match_finder_inline.hpp"

namespace qomz::codec {
namespace {

// A 3-byte match far back costs more than three literals in most blocks.
constexpr int32_t kTooFar = 4096;
// Probes without a match before the lazy parse starts skipping positions.
constexpr uint32_t kDrought = 64;

struct Chains {
    int32_t* head;
    int32_t* prev;
    int32_t* head3;
    const uint8_t* win;
    int32_t maxDist;
    int32_t nice;
    // Whether 3-byte matches are wanted: blocks whose shortest worthwhile
    // match is longer neither keep nor consult the 3-byte table.
    bool threes;

    // Enters position at into both tables; returns the chain's previous head
    // and, in *c3, the previous holder of the 3-byte hash.
    int32_t enter(int32_t at, int32_t* c3) const {
        const uint8_t* p = win + at;
        const uint32_t h4 = chainHash(p);
        *c3 = kNoPos;
        if (threes) {
            const uint32_t h3 = hash3(p);
            *c3 = head3[h3];
            head3[h3] = at;
        }
        const int32_t c = head[h4];
        head[h4] = at;
        prev[at & 32767] = c;
        return c;
    }
    void enterOnly(int32_t at) const {
        const uint8_t* p = win + at;
        if (threes) head3[hash3(p)] = at;
        const uint32_t h4 = chainHash(p);
        prev[at & 32767] = head[h4];
        head[h4] = at;
    }

    // The longest match at `at` longer than best (from the chain starting at
    // c and the 3-byte candidate c3), visiting at most depth candidates;
    // 0 if none. limit: the bytes that may match (at least 4).
    int32_t longest(int32_t at, int32_t c, int32_t c3, int32_t best, int32_t limit, int32_t depth,
                    int32_t* dist) const {
        const int32_t floor = std::max(at - maxDist, 0);
        const uint8_t* cur = win + at;
        const uint32_t seq4 = load32(cur);
        const int32_t niceLen = std::min(nice, limit);
        int32_t found = 0;
        if (best < 3 && c3 >= floor && load24(win + c3) == (seq4 & 0xFFFFFF)) {
            best = found = 3;
            *dist = at - c3;
        }
        if (best < 4) {
            // The first candidate whose 4 bytes match.
            for (;;) {
                if (c < floor || depth-- <= 0) return found;
                if (load32(win + c) == seq4) break;
                const int32_t next = prev[c & 32767];
                if (next >= c) return found;  // the slot was taken by a newer position
                c = next;
            }
            best = found = 4 + matchLength(win + c + 4, cur + 4, limit - 4);
            *dist = at - c;
            if (best >= niceLen) return found;
            const int32_t next = prev[c & 32767];
            if (next >= c) return found;
            c = next;
        }
        if (best >= limit) return found;
        // A candidate must match the 4 bytes that end at best (the byte that
        // would make it longer among them) and the first 4.
        uint32_t tail = load32(cur + best - 3);
        while (c >= floor && depth-- > 0) {
            const uint8_t* m = win + c;
            if (load32(m + best - 3) == tail && load32(m) == seq4) {
                const int32_t len = 4 + matchLength(m + 4, cur + 4, limit - 4);
                if (len > best) {
                    best = found = len;
                    *dist = at - c;
                    if (len >= niceLen || len >= limit) break;
                    tail = load32(cur + best - 3);
                }
            }
            const int32_t next = prev[c & 32767];
            if (next >= c) break;
            c = next;
        }
        return found;
    }
};

// Whether a match of len2 at distance d2 a step later beats len1 at d1 by
// more than margin (quarter bytes against distance bits).
inline bool better(int32_t len2, int32_t d2, int32_t len1, int32_t d1, int32_t margin) {
    return len2 >= len1 && 4 * (len2 - len1) + distanceBits(d1) - distanceBits(d2) > margin;
}

}  // namespace

int32_t MatchFinder::parseLazy(const uint8_t* win, int32_t* pos, int32_t stop, int32_t end, LZ77Pair* out,
                               int32_t room, BlockCounts& counts) {
    const int32_t minLen = shortestWorthwhile(win, *pos, stop);
    const Chains ch{table_.get(), prev_.get(), head3_.get(), win, p_.maxDistance, p_.nice, minLen <= 3};
    const bool lazy = p_.lazy > 0;
    const bool twoAhead = p_.lookahead >= 2;
    const int32_t hashEnd = end - 4;  // last position whose 4 bytes may be read
    int32_t p = *pos;
    int32_t n = 0;
    uint32_t misses = 0;  // positions in a row without a match
    auto literal = [&](int32_t at) {
        out[n++] = LZ77Pair{win[at], 0};
        countLiteral(counts, win[at]);
    };
    // Writes the match at `at` and enters its positions from `from` on.
    auto match = [&](int32_t at, int32_t len, int32_t dist, int32_t from) {
        out[n++] = LZ77Pair{uint16_t(len), uint16_t(dist)};
        countMatch(counts, len, dist);
        const int32_t to = std::min(at + len, hashEnd + 1);
        for (int32_t q = from; q < to; ++q) ch.enterOnly(q);
        p = at + len;
    };
    auto usable = [minLen](int32_t len, int32_t dist) {
        return len >= minLen && (len >= 4 || dist <= kTooFar);
    };
    // Each step writes at most three tokens.
    while (p < stop && n + 3 <= room) {
        if (p > hashEnd) {
            literal(p++);
            continue;
        }
        int32_t c3;
        int32_t c = ch.enter(p, &c3);
        int32_t dist = 0;
        int32_t len = ch.longest(p, c, c3, minLen - 1, std::min(kMaxMatch, end - p), p_.chain, &dist);
        if (!usable(len, dist)) {
            // After a long drought, probe less often (incompressible data).
            const int32_t step = ++misses > kDrought ? 1 + int32_t((misses - kDrought) >> 4) : 1;
            const int32_t until = std::min({p + step, stop, p + (room - n) - 2});
            literal(p++);
            while (p < until) literal(p++);
            continue;
        }
        misses = 0;
        // A match at p in hand: look one (or two) positions further while
        // that is allowed and within the block.
        for (;;) {
            if (!lazy || len >= p_.lazy || len >= p_.nice || n + 3 > room || p + 1 >= stop ||
                p + 1 > hashEnd) {
                match(p, len, dist, p + 1);
                break;
            }
            const int32_t depth = len >= p_.good ? p_.chain >> 2 : p_.chain >> 1;
            int32_t d1 = 0;
            c = ch.enter(p + 1, &c3);
            const int32_t len1 = ch.longest(p + 1, c, c3, len, std::min(kMaxMatch, end - p - 1), depth, &d1);
            if (len1 > 0 && better(len1, d1, len, dist, 2)) {
                literal(p++);
                len = len1;
                dist = d1;
                continue;
            }
            if (!twoAhead || p + 2 >= stop || p + 2 > hashEnd) {
                match(p, len, dist, p + 2);
                break;
            }
            int32_t d2 = 0;
            c = ch.enter(p + 2, &c3);
            const int32_t len2 =
                ch.longest(p + 2, c, c3, len - 1, std::min(kMaxMatch, end - p - 2), depth >> 1, &d2);
            if (len2 > 0 && better(len2, d2, len, dist, 6)) {
                literal(p);
                literal(p + 1);
                p += 2;
                len = len2;
                dist = d2;
                continue;
            }
            match(p, len, dist, p + 3);
            break;
        }
    }
    *pos = p;
    return n;
}

}  // namespace qomz::codec
