// The near-optimal parse of the top levels: the chains list every position's
// matches once; then a shortest path through the segment, priced by a cost
// model, picks literals and matches (any length up to each match's). The
// first pass prices with the fixed codes; each further pass with the code
// lengths the previous path would get, so the model follows the data.
#include <algorithm>
#include <cmath>

#include "block_strategy.hpp"
#include "deflate_symbols.hpp"
#include "match_finder.hpp"
#include "match_finder_inline.hpp"

namespace qomz::codec {
namespace {

void fixedPrices(Prices& p) {
    for (int i = 0; i < 256; ++i) p.lit[i] = 16u * (i < 144 ? 8 : 9);
    for (int l = 3; l < 259; ++l) {
        const LengthSymbol s = kLengthSymbols.of[l];
        p.len[l] = 16u * ((257 + s.code < 280 ? 7u : 8u) + s.extra);
    }
    for (int d = 0; d < 30; ++d) p.dist[d] = 16u * (5u + kDistanceExtra[d]);
}

// Prices in sixteenths of a bit from the path's symbol frequencies: the
// entropy a dynamic code approaches. A symbol the path did not use is priced
// as a rare one, so that it stays possible.
void pricesFrom(const BlockCounts& c, Prices& p) {
    uint64_t litTotal = 0, distTotal = 0;
    for (uint32_t v : c.lit) litTotal += v;
    for (uint32_t v : c.dist) distTotal += v;
    auto price = [](uint32_t count, uint64_t total) {
        const double b = std::log2(double(total + 1) / double(count ? count : 1)) + (count ? 0.0 : 2.0);
        return uint32_t(std::min(b, 20.0) * 16 + 0.5);
    };
    for (int i = 0; i < 256; ++i) p.lit[i] = price(c.lit[i], litTotal);
    for (int l = 3; l < 259; ++l) {
        const LengthSymbol s = kLengthSymbols.of[l];
        p.len[l] = price(c.lit[257 + s.code], litTotal) + 16u * s.extra;
    }
    for (int d = 0; d < 30; ++d) p.dist[d] = price(c.dist[d], distTotal) + 16u * kDistanceExtra[d];
}

}  // namespace

int32_t MatchFinder::parseOptimal(const uint8_t* win, int32_t* pos, int32_t stop, int32_t end, LZ77Pair* out,
                                  int32_t room) {
    using W = OptimalWork;
    W& w = *opt_;
    int32_t* head = table_.get();
    int32_t* prev = prev_.get();
    const int32_t maxDist = p_.maxDistance;
    const int32_t hashEnd = end - 4;
    int32_t p = *pos;
    int32_t n = 0;
    Prices& price = w.prices;
    if (!w.pricesValid) {
        fixedPrices(price);
        w.pricesValid = true;
    }
    while (p < stop && room - n > 0) {
        const int32_t segLen = std::min({stop - p, room - n, W::kSegment});
        const int32_t segEnd = p + segLen;
        // Matches of every position; inside a match of nice length the
        // positions are only entered in the chains.
        int32_t skip = 0;
        for (int32_t i = 0; i < segLen; ++i) {
            const int32_t at = p + i;
            w.count[i] = 0;
            if (at > hashEnd) continue;
            const int32_t first = prev[at & 32767] = head[chainHash(win + at)];
            head[chainHash(win + at)] = at;
            // Matches stop at the segment's end, so that every path ends there.
            const int32_t limit = std::min(kMaxMatch, segEnd - at);
            if (skip > 0 || limit < 3) {
                head3_[hash3(win + at)] = at;
                skip -= skip > 0;
                continue;
            }
            const int32_t floor = std::max(at - maxDist, 0);
            const uint8_t* cur = win + at;
            int32_t best = 2;
            int32_t chain = p_.chain;
            W::Match* m = w.matches + size_t(i) * W::kPerPos;
            const uint32_t h3 = hash3(cur);
            const int32_t c3 = head3_[h3];
            head3_[h3] = at;
            // The prices decide whether a far 3-byte match pays.
            if (c3 >= floor && win[c3] == cur[0] && win[c3 + 1] == cur[1] && win[c3 + 2] == cur[2]) {
                const int32_t len = matchLength(win + c3, cur, limit);
                m[w.count[i]++] = W::Match{uint16_t(len), uint16_t(at - c3)};
                best = len;
            }
            for (int32_t c = first; c >= floor && chain-- > 0;) {
                const uint8_t* q = win + c;
                if (q[best] == cur[best] && q[0] == cur[0] && q[1] == cur[1]) {
                    const int32_t len = matchLength(q, cur, limit);
                    if (len > best) {
                        best = len;
                        if (w.count[i] == W::kPerPos) {
                            m[W::kPerPos - 1] = W::Match{uint16_t(len), uint16_t(at - c)};
                        } else {
                            m[w.count[i]++] = W::Match{uint16_t(len), uint16_t(at - c)};
                        }
                        if (len >= p_.nice || len == limit) break;
                    }
                }
                const int32_t next = prev[c & 32767];
                if (next >= c) break;
                c = next;
            }
            if (best >= p_.nice) skip = best - 1;
        }
        // Shortest paths, pass by pass; the first uses the last segment's prices.
        int32_t tokens = 0;
        for (int pass = 0; pass < p_.passes; ++pass) {
            std::fill(w.price + 1, w.price + segLen + 1, UINT32_MAX);
            w.price[0] = 0;
            for (int32_t i = 0; i < segLen; ++i) {
                const uint32_t base = w.price[i];
                const uint32_t lit = base + price.lit[win[p + i]];
                if (lit < w.price[i + 1]) {
                    w.price[i + 1] = lit;
                    w.from[i + 1] = W::Match{1, 0};
                }
                const W::Match* m = w.matches + size_t(i) * W::kPerPos;
                int32_t l = 3;
                for (int k = 0; k < w.count[i]; ++k) {
                    const uint32_t dc = base + price.dist[distanceCode(m[k].dist)];
                    for (; l <= m[k].len; ++l) {
                        const uint32_t c = dc + price.len[l];
                        if (c < w.price[i + l]) {
                            w.price[i + l] = c;
                            w.from[i + l] = W::Match{uint16_t(l), m[k].dist};
                        }
                    }
                }
            }
            // Walk back, storing the path's steps at their end positions'
            // tokens from the back of the room, then count them.
            tokens = 0;
            for (int32_t i = segLen; i > 0; i -= w.from[i].len) ++tokens;
            int32_t t = n + tokens;
            for (int32_t i = segLen; i > 0; i -= w.from[i].len) {
                const W::Match s = w.from[i];
                out[--t] = s.dist ? LZ77Pair{s.len, s.dist} : LZ77Pair{win[p + i - 1], 0};
            }
            BlockCounts c;
            countPairs(out + n, tokens, c);
            pricesFrom(c, price);
        }
        n += tokens;
        p = segEnd;
    }
    *pos = p;
    return n;
}

}  // namespace qomz::codec
