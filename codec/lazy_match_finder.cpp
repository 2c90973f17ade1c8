// The chain finder: every position enters a hash chain of 3-byte hashes; the
// search walks the chain up to a candidate count, quartered once a good
// match is in hand and ended by a nice one. With lazy evaluation a match is
// held back one byte to see whether the next position starts a longer one.
#include <algorithm>

#include "match_finder.hpp"
#include "match_finder_inline.hpp"

namespace qomz::codec {
namespace {

// A 3-byte match far back costs more than three literals in most blocks.
constexpr int32_t kTooFar = 4096;

}  // namespace

int32_t MatchFinder::parseLazy(const uint8_t* win, int32_t* pos, int32_t stop, int32_t end, LZ77Pair* out,
                               int32_t room) {
    int32_t* head = table_.get();
    int32_t* prev = prev_.get();
    const int32_t maxDist = p_.maxDistance;
    const bool lazy = p_.lazy > 0;
    const int32_t hashEnd = end - 4;  // last position whose hash may be read
    int32_t p = *pos;
    int32_t n = 0;
    auto search = [&](int32_t at, int32_t prevLen, int32_t* dist) -> int32_t {
        const int32_t limit = std::min(kMaxMatch, end - at);
        int32_t best = std::max(prevLen, 2);
        if (best >= limit) return 0;
        int32_t chain = p_.chain;
        if (prevLen >= p_.good) chain >>= 2;
        const int32_t nice = std::min(p_.nice, limit);
        const int32_t floor = std::max(at - maxDist, 0);
        const uint8_t* cur = win + at;
        int32_t found = 0;
        for (int32_t c = prev[at & 32767]; c >= floor && chain-- > 0;) {
            const uint8_t* m = win + c;
            // The byte that would make the match longer first, then the start.
            if (m[best] == cur[best] && m[0] == cur[0] && m[1] == cur[1]) {
                const int32_t len = matchLength(m, cur, limit);
                if (len > best) {
                    best = len;
                    found = len;
                    *dist = at - c;
                    if (len >= nice) break;
                }
            }
            const int32_t next = prev[c & 32767];
            if (next >= c) break;  // the entry was overwritten by a newer position
            c = next;
        }
        if (found == 3 && *dist > kTooFar) return 0;
        return found;
    };

    auto insertRun = [&](int32_t from, int32_t to) {
        for (int32_t q = from; q < to && q <= hashEnd; ++q) chainInsert(head, prev, win + q, q);
    };

    // held: the result for p - 1 not yet written (0 none, 1 a literal, >= 3 a match).
    int32_t held = 0, heldDist = 0;
    while (p < stop && n + 2 <= room) {
        int32_t len = 0, dist = 0;
        if (p <= hashEnd) {
            chainInsert(head, prev, win + p, p);
            if (!lazy || held < p_.lazy) len = search(p, lazy && held >= 3 ? held : 0, &dist);
        }
        if (!lazy) {
            if (len >= 3) {
                out[n++] = LZ77Pair{uint16_t(len), uint16_t(dist)};
                insertRun(p + 1, p + len);
                p += len;
            } else {
                out[n++] = LZ77Pair{win[p], 0};
                ++p;
            }
            continue;
        }
        if (held >= 3 && len <= held) {
            // The match held back from p - 1 stands.
            out[n++] = LZ77Pair{uint16_t(held), uint16_t(heldDist)};
            insertRun(p + 1, p - 1 + held);
            p += held - 1;
            held = 0;
            continue;
        }
        if (held) out[n++] = LZ77Pair{win[p - 1], 0};
        held = len >= 3 ? len : 1;
        heldDist = dist;
        ++p;
    }
    // Tokens cover whole bytes at the end of a call: the held result is written.
    if (held >= 3) {
        out[n++] = LZ77Pair{uint16_t(held), uint16_t(heldDist)};
        insertRun(p + 1, p - 1 + held);
        p += held - 1;
    } else if (held) {
        out[n++] = LZ77Pair{win[p - 1], 0};
    }
    *pos = p;
    return n;
}

}  // namespace qomz::codec
