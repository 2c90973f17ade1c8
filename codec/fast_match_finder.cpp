// The fast finder: a bucket of a few recent positions per hash of 4..8 bytes,
// the longest of them taken greedily. Where nothing matches, the step grows,
// so incompressible stretches cost little; a match resets it.
#include <algorithm>

#include "match_finder.hpp"
#include "match_finder_inline.hpp"

namespace qomz::codec {

int32_t MatchFinder::parseFast(const uint8_t* win, int32_t* pos, int32_t stop, int32_t end, LZ77Pair* out,
                               int32_t room, BlockCounts& counts) {
    const int hb = p_.hashBytes;
    const int ways = p_.ways;
    const int32_t maxDist = p_.maxDistance;
    int32_t* table = table_.get();
    int32_t p = *pos;
    int32_t n = 0;
    uint32_t misses = 0;
    // Positions from here on cannot be hashed or start a 4-byte match.
    const int32_t hashEnd = end - std::max(hb, 4);
    while (p < stop && n < room) {
        if (p > hashEnd) {
            out[n++] = LZ77Pair{win[p], 0};
            countLiteral(counts, win[p]);
            ++p;
            continue;
        }
        const uint32_t h = fastHash(win + p, hb);
        const int32_t* b = table + size_t(h) * size_t(ways);
        const uint32_t head = load32(win + p);
        const int32_t limit = std::min(kMaxMatch, end - p);
        int32_t bestLen = 0, bestDist = 0;
        for (int i = 0; i < ways; ++i) {
            const int32_t c = b[i];
            const int32_t d = p - c;
            if (d <= 0 || d > maxDist) continue;  // empty entries are out of reach too
            if (load32(win + c) != head) continue;
            const int32_t len = 4 + matchLength(win + c + 4, win + p + 4, limit - 4);
            if (len > bestLen) {
                bestLen = len;
                bestDist = d;
                if (len == limit) break;
            }
        }
        fastInsert(table, ways, h, p);
        if (bestLen >= 4) {
            out[n++] = LZ77Pair{uint16_t(bestLen), uint16_t(bestDist)};
            countMatch(counts, bestLen, bestDist);
            const int32_t next = p + bestLen;
            if (p_.insertInside) {
                for (int32_t q = p + 1; q < next && q <= hashEnd; ++q)
                    fastInsert(table, ways, fastHash(win + q, hb), q);
            } else if (next - 2 > p && next - 2 <= hashEnd) {
                // The match's last positions are the likeliest next sources.
                fastInsert(table, ways, fastHash(win + next - 2, hb), next - 2);
            }
            p = next;
            misses = 0;
            continue;
        }
        // No match: one literal, then more between probes the longer the drought.
        const int32_t step = 1 + int32_t(++misses >> 5);
        const int32_t until = std::min({p + step, stop, p + (room - n)});
        for (; p < until; ++p) {
            out[n++] = LZ77Pair{win[p], 0};
            countLiteral(counts, win[p]);
        }
    }
    *pos = p;
    return n;
}

}  // namespace qomz::codec
