// The near-optimal parse of the top levels. A binary-tree finder lists every
// position's matches (for each length the closest it meets), while the block
// splitter watches them for the point where the statistics change; there the
// block ends. Then a shortest path through the block, priced by a cost
// model, picks literals and matches of any length up to each match's. The
// first pass prices with the statistics of a parse that takes every longest
// match; each further pass with those of the path before, so the model
// follows the block; the smallest path of all the passes is kept.
#include "optimal_parse.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "block_split.hpp"
#include "block_strategy.hpp"
#include "deflate_symbols.hpp"
#include "match_finder_inline.hpp"

#include <cstdio>
#include <cstdlib>
namespace qomz::codec {
namespace {
int knob(const char* n, int d) {
    const char* v = getenv(n);
    return v ? atoi(v) : d;
}

using W = OptimalWork;

inline uint32_t hashOf3(const uint8_t* p) {
    return ((load32(p) & 0xFFFFFF) * 0x9E3779B1u) >> (32 - W::kHashBits);
}
inline uint32_t hashOf4(const uint8_t* p) { return (load32(p) * 0x9E3779B1u) >> (32 - W::kHashBits); }

// One position through the finder: the latest 3-byte match, then a walk down
// the 4-byte hash's tree that re-roots it at this position, splitting the
// old tree into the suffixes below and above this one. With kRecord each
// match longer than the ones before is written to out. maxLen (>= 4) bounds
// every comparison; nice (<= maxLen) ends the walk, and depth bounds it.
template <bool kRecord>
int32_t advance(W& w, const uint8_t* win, int32_t at, int32_t maxLen, int32_t nice, int32_t depth,
                int32_t maxDist, W::Match* out) {
    const uint8_t* cur = win + at;
    int32_t found = 0;
    const uint32_t h3 = hashOf3(cur);
    const int32_t c3 = w.head3[h3];
    w.head3[h3] = at;
    if (kRecord && c3 >= at - maxDist && (load32(win + c3) ^ load32(cur)) << 8 == 0)
        out[found++] = W::Match{3, uint16_t(at - c3)};
    const uint32_t h4 = hashOf4(cur);
    int32_t c = w.head4[h4];
    w.head4[h4] = at;
    // The slot of at - 32768 is this position's: that far a node is gone.
    const int32_t floor = at - std::min(maxDist, 32767);
    int32_t* lt = &w.child[2 * (at & 32767)];
    int32_t* gt = lt + 1;
    if (c < floor) {
        *lt = *gt = kNoPos;
        return found;
    }
    int32_t best = 3, bestLt = 0, bestGt = 0, len = 0;
    for (;;) {
        const uint8_t* q = win + c;
        if (q[len] == cur[len]) {
            len += 1 + matchLength(q + len + 1, cur + len + 1, maxLen - len - 1);
            if (!kRecord || len > best) {
                if (kRecord) {
                    best = len;
                    out[found++] = W::Match{uint16_t(len), uint16_t(at - c)};
                }
                if (len >= nice) {
                    *lt = w.child[2 * (c & 32767)];
                    *gt = w.child[2 * (c & 32767) + 1];
                    return found;
                }
            }
        }
        if (q[len] < cur[len]) {
            *lt = c;
            lt = &w.child[2 * (c & 32767) + 1];
            c = *lt;
            bestLt = len;
            len = std::min(len, bestGt);
        } else {
            *gt = c;
            gt = &w.child[2 * (c & 32767)];
            c = *gt;
            bestGt = len;
            len = std::min(len, bestLt);
        }
        if (c < floor || --depth == 0) {
            *lt = *gt = kNoPos;
            return found;
        }
    }
}

// Prices in sixteenths of a bit from a path's symbol frequencies: the
// entropy a dynamic code approaches. A symbol the path did not use is priced
// as a rare one, so that it stays possible.
void pricesFrom(const BlockCounts& c, Prices& p) {
    uint64_t litTotal = 0, distTotal = 0;
    for (uint32_t v : c.lit) litTotal += v;
    for (uint32_t v : c.dist) distTotal += v;
    auto price = [](uint32_t count, uint64_t total) {
        static const double pen = knob("QK_PEN", 20) / 10.0;
        const double b = std::log2(double(total + 1) / double(count ? count : 1)) + (count ? 0.0 : pen);
        return uint32_t(std::min(b, 20.0) * 16 + 0.5);
    };
    for (int i = 0; i < 256; ++i) p.lit[i] = price(c.lit[i], litTotal);
    for (int l = 3; l < 259; ++l) {
        const LengthSymbol s = kLengthSymbols.of[l];
        p.len[l] = price(c.lit[257 + s.code], litTotal) + 16u * s.extra;
    }
    for (int d = 0; d < 30; ++d) p.dist[d] = price(c.dist[d], distTotal) + 16u * kDistanceExtra[d];
}

// Prices from the code lengths the dynamic coder would give the counts; a
// symbol without a code is priced as a long one, so that it stays possible.
void pricesFromCodes(const BlockCounts& c, Prices& p) {
    uint8_t lit[286], dist[30];
    codeLengths(c, lit, dist);
    static const int nl = knob("QK_NOLIT", 13), nd = knob("QK_NODIST", 10);
    auto bits = [](uint8_t l, int none) { return 16u * (l ? l : unsigned(none)); };
    for (int i = 0; i < 256; ++i) p.lit[i] = bits(lit[i], nl);
    for (int l = 3; l < 259; ++l) {
        const LengthSymbol s = kLengthSymbols.of[l];
        p.len[l] = bits(lit[257 + s.code], nl) + 16u * s.extra;
    }
    for (int d = 0; d < 30; ++d) p.dist[d] = bits(dist[d], nd) + 16u * kDistanceExtra[d];
}

void setPrices(const BlockCounts& c, Prices& p, int pass) {
    static const int codes0 = knob("QK_CODES", 0);
    const int codes = codes0 == 3 ? pass & 1 : codes0 == 4 ? (pass % 3 == 2) : codes0;
    if (codes == 2) {
        Prices a;
        pricesFromCodes(c, a);
        pricesFrom(c, p);
        for (int i = 0; i < 256; ++i) p.lit[i] = (p.lit[i] + a.lit[i] + 1) / 2;
        for (int i = 3; i < 259; ++i) p.len[i] = (p.len[i] + a.len[i] + 1) / 2;
        for (int i = 0; i < 30; ++i) p.dist[i] = (p.dist[i] + a.dist[i] + 1) / 2;
    } else if (codes)
        pricesFromCodes(c, p);
    else
        pricesFrom(c, p);
}

// The statistics of taking, at each position of [a, b), its longest match;
// with allLiterals the literals are counted as if every byte were one, a
// start that leaves literals cheap where the longest matches are poor.
void greedyCounts(const W& w, const uint8_t* raw, int32_t a, int32_t b, bool allLiterals, BlockCounts& c) {
    std::memset(&c, 0, sizeof c);
    uint64_t extra = 0;
    for (int32_t i = a; i < b;) {
        const uint32_t f = w.first[i], e = w.first[i + 1];
        const int32_t l = f < e ? std::min<int32_t>(w.cache[e - 1].len, b - i) : 0;
        if (l >= 3) {
            const LengthSymbol s = kLengthSymbols.of[l];
            const unsigned dc = distanceCode(w.cache[e - 1].dist);
            ++c.lit[257 + s.code];
            ++c.dist[dc];
            extra += s.extra + kDistanceExtra[dc];
            i += l;
        } else {
            ++c.lit[raw[i]];
            ++i;
        }
    }
    if (allLiterals) {
        for (int k = 0; k < 256; ++k) c.lit[k] = 0;
        for (int32_t i = a; i < b; ++i) ++c.lit[raw[i]];
    }
    c.lit[256] = 1;
    c.extraBits = extra;
}

// The cheapest path through positions [a, b) under the prices, written to
// w.tokens; returns the token count.
int32_t shortestPath(W& w, const uint8_t* raw, int32_t a, int32_t b, const Prices& price) {
    const int32_t len = b - a;
    uint32_t* cost = w.price - a;  // indexed by position
    W::Match* step = w.step - a;
    std::fill(w.price + 1, w.price + len + 1, UINT32_MAX);
    w.price[0] = 0;
    uint16_t nearest[W::kPerPosMax];
    for (int32_t i = a; i < b; ++i) {
        const uint32_t base = cost[i];
        const uint32_t lit = base + price.lit[raw[i]];
        if (lit < cost[i + 1]) {
            cost[i + 1] = lit;
            step[i + 1] = W::Match{1, 0};
        }
        const W::Match* m = w.cache + w.first[i];
        const int32_t count = int32_t(w.first[i + 1] - w.first[i]);
        const int32_t room = b - i;
        if (count == 0 || room < 3) continue;
        // A length may take the closest of the matches at least that long.
        uint16_t d = UINT16_MAX;
        for (int32_t k = count - 1; k >= 0; --k) nearest[k] = d = std::min(d, m[k].dist);
        int32_t l = 3;
        for (int32_t k = 0; k < count && l <= room; ++k) {
            const uint32_t dc = base + price.dist[distanceCode(nearest[k])];
            const int32_t top = std::min<int32_t>(m[k].len, room);
            for (; l <= top; ++l) {
                const uint32_t c = dc + price.len[l];
                if (c < cost[i + l]) {
                    cost[i + l] = c;
                    step[i + l] = W::Match{uint16_t(l), nearest[k]};
                }
            }
        }
    }
    int32_t tokens = 0;
    for (int32_t i = b; i > a; i -= step[i].len) ++tokens;
    int32_t t = tokens;
    for (int32_t i = b; i > a; i -= step[i].len) {
        const W::Match s = step[i];
        w.tokens[--t] = s.dist ? LZ77Pair{s.len, s.dist} : LZ77Pair{raw[i - 1], 0};
    }
    return tokens;
}

uint64_t blockBits(const BlockCounts& c) { return std::min(dynamicBits(c), fixedBits(c)); }

// Passes over [a, b) from each starting count, the smallest path written to
// out; returns its token count and sets *bits to its size.
int32_t optimize(W& w, const uint8_t* raw, int32_t a, int32_t b, const BlockCounts* starts, int nStarts,
                 int passes, LZ77Pair* out, uint64_t* bits) {
    uint64_t bestBits = UINT64_MAX;
    int32_t n = 0;
    BlockCounts c;
    Prices& price = w.prices;
    for (int s = 0; s < nStarts; ++s) {
        setPrices(starts[s], price, 0);
        for (int pass = 0; pass < passes; ++pass) {
            const int32_t tokens = shortestPath(w, raw, a, b, price);
            countPairs(w.tokens, tokens, c);
            const uint64_t size = blockBits(c);
            if (size < bestBits) {
                bestBits = size;
                n = tokens;
                std::memcpy(out, w.tokens, sizeof(LZ77Pair) * size_t(tokens));
            }
            if (pass + 1 < passes) setPrices(c, price, pass + 1);
        }
    }
    *bits = bestBits;
    return n;
}

}  // namespace

void W::reset() {
    std::fill(std::begin(head3), std::end(head3), kNoPos);
    std::fill(std::begin(head4), std::end(head4), kNoPos);
    std::fill(std::begin(child), std::end(child), kNoPos);
    pricesValid = false;
}

void W::slide(int32_t delta) {
    auto down = [delta](int32_t* t, size_t n) {
        for (size_t i = 0; i < n; ++i) t[i] = t[i] >= delta ? t[i] - delta : kNoPos;
    };
    down(head3, std::size(head3));
    down(head4, std::size(head4));
    down(child, std::size(child));
}

void W::insert(const uint8_t* win, int32_t from, int32_t to, int32_t end, int32_t nice, int32_t depth,
               int32_t maxDist) {
    for (int32_t q = from; q < std::min(to, end - 3); ++q) {
        const int32_t maxLen = std::min(kMaxMatch, end - q);
        advance<false>(*this, win, q, maxLen, std::min(nice, maxLen), depth, maxDist, nullptr);
    }
}

int32_t MatchFinder::parseOptimal(const uint8_t* win, int32_t* pos, int32_t stop, int32_t end, LZ77Pair* out,
                                  int32_t room) {
    W& w = *opt_;
    const int32_t maxDist = p_.maxDistance;
    static const int kc = knob("QK_CHAIN", 0), kn = knob("QK_NICE", 0), kp = knob("QK_PASSES", 0);
    if (kc) p_.chain = kc;
    if (kn) p_.nice = kn;
    if (kp) p_.passes = kp;
    const int32_t p0 = *pos;
    static const int kb = knob("QK_BLOCK", W::kBlock), km = knob("QK_MIN", 10000);
    const int32_t blockMax = std::min({stop - p0, room, kb});
    // Gather every position's matches until the block is full or the
    // statistics change; inside a match of nice length the positions only
    // enter the tree.
    BlockSplitter split;
    uint32_t used = 0;
    int32_t skip = 0, nextLook = p0, len = 0;
    for (; len < blockMax; ++len) {
        const int32_t at = p0 + len;
        static const int nosplit = knob("QK_NOSPLIT", 0);
        if (!nosplit && skip == 0 && split.ready() && len >= km && blockMax - len >= km &&
            split.shouldEnd(len))
            break;
        if (used > uint32_t(W::kCache)) break;
        w.first[len] = used;
        const int32_t maxLen = std::min(kMaxMatch, end - at);
        if (maxLen < 4) {
            if (at >= nextLook) split.literal(win[at]), nextLook = at + 1;
            continue;
        }
        const int32_t nice = std::min(p_.nice, maxLen);
        if (skip > 0) {
            advance<false>(w, win, at, maxLen, nice, p_.chain, maxDist, nullptr);
            --skip;
            continue;
        }
        const int32_t n = advance<true>(w, win, at, maxLen, nice, p_.chain, maxDist, w.cache + used);
        used += uint32_t(n);
        const int32_t best = n ? w.cache[used - 1].len : 0;
        if (best >= nice) skip = best - 1;
        if (at >= nextLook) {
            // The observations follow a parse of longest matches.
            if (best >= 4) {
                split.match(best);
                nextLook = at + best;
            } else {
                split.literal(win[at]);
                nextLook = at + 1;
            }
        }
    }
    w.first[len] = used;
    const uint8_t* raw = win + p0;

    // The whole stretch, from the longest-match statistics and from the
    // literals' own.
    static const int seeds = knob("QK_SEEDS", 2), subPasses = knob("QK_SUB", 2), parts = knob("QK_PARTS", 24);
    BlockCounts starts[2];
    greedyCounts(w, raw, 0, len, true, starts[0]);
    greedyCounts(w, raw, 0, len, false, starts[1]);
    uint64_t bits = 0;
    int32_t n = optimize(w, raw, 0, len, starts, seeds, p_.passes, out, &bits);
    w.blocks = 0;
    if (parts > 1) {
        // Cut where the path's statistics change, then give each block a
        // path of its own.
        int32_t ends[kMaxBlockParts];
        const int32_t k = cutByCost(out, n, parts, ends);
        if (k > 1) {
            std::memcpy(w.region, out, sizeof(LZ77Pair) * size_t(n));
            int32_t at = 0, outN = 0;
            for (int32_t j = 0; j < k; ++j) {
                const int32_t t0 = j ? ends[j - 1] : 0, t1 = ends[j];
                const int32_t from = at;
                for (int32_t t = t0; t < t1; ++t)
                    at += w.region[t].distance ? w.region[t].literalOrLength : 1;
                BlockCounts c;
                countPairs(w.region + t0, t1 - t0, c);
                uint64_t sub = UINT64_MAX;
                int32_t got =
                    subPasses > 0 ? optimize(w, raw, from, at, &c, 1, subPasses, out + outN, &sub) : 0;
                if (sub > blockBits(c)) {
                    got = t1 - t0;
                    std::memcpy(out + outN, w.region + t0, sizeof(LZ77Pair) * size_t(got));
                }
                outN += got;
                w.ends[w.blocks++] = outN;
            }
            n = outN;
        }
    }
    *pos = p0 + len;
    static const int dbg = knob("QK_DBG", 0);
    if (dbg)
        fprintf(stderr, "block %d tokens %d bits %llu used %u parts %d\n", len, n, (unsigned long long)bits,
                used, w.blocks);
    return n;
}

int32_t MatchFinder::blockEnds(const int32_t** ends) const {
    if (!opt_) return 0;
    *ends = opt_->ends;
    return opt_->blocks;
}

}  // namespace qomz::codec
