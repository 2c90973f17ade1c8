// The near-optimal parse of the top levels. A binary-tree finder lists every
// position's matches (for each length the closest it meets) over a stretch
// (256 KiB; 1 MiB at level 12). A shortest path through the stretch, priced
// by a cost model, picks literals and matches of any length up to each
// match's; each pass prices with the path before it, alternately by the
// entropy of its symbols and by the code lengths the dynamic coder would give
// them, and the smallest path of all passes is kept. The path is then cut
// into blocks where the exact coded size is smallest, and each block gets
// passes of its own, priced by its own statistics; the cut and the blocks'
// passes may be repeated.
#include "optimal_parse.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "block_split.hpp"
#include "block_strategy.hpp"
#include "deflate_symbols.hpp"
#include "match_finder_inline.hpp"
#include "optimal_relax.hpp"

namespace qomz::codec {
namespace {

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
    // The next position's buckets are wanted next; their loads start now.
    __builtin_prefetch(&w.head3[hashOf3(cur + 1)]);
    __builtin_prefetch(&w.head4[hashOf4(cur + 1)]);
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

// Prices from the code lengths the dynamic coder would give the counts; a
// symbol without a code is priced as a long one, so that it stays possible.
void pricesFromCodes(const BlockCounts& c, Prices& p) {
    uint8_t lit[286], dist[30];
    codeLengths(c, lit, dist);
    constexpr int nl = 13, nd = 10;
    auto bits = [](uint8_t l, int none) { return 16u * (l ? l : unsigned(none)); };
    for (int i = 0; i < 256; ++i) p.lit[i] = bits(lit[i], nl);
    for (int l = 3; l < 259; ++l) {
        const LengthSymbol s = kLengthSymbols.of[l];
        p.len[l] = bits(lit[257 + s.code], nl) + 16u * s.extra;
    }
    for (int d = 0; d < 30; ++d) p.dist[d] = bits(dist[d], nd) + 16u * kDistanceExtra[d];
}

// The two models in turn: entropy prices are smooth and let a path find
// its way, code-length prices are the sizes the block will really have.
// With `mixed`, the entropy passes after the first take the mean of both:
// on a small alphabet (DNA's four bases) the two models pull the path
// between two kinds of parse and the mean damps that swing.
void setPrices(const BlockCounts& c, Prices& p, int pass, bool mixed) {
    if (pass & 1) {
        pricesFromCodes(c, p);
        return;
    }
    pricesFrom(c, p);
    if (!mixed || pass == 0) return;
    Prices q;
    pricesFromCodes(c, q);
    for (int i = 0; i < 256; ++i) p.lit[i] = (p.lit[i] + q.lit[i]) / 2;
    for (int i = 3; i < 259; ++i) p.len[i] = (p.len[i] + q.len[i]) / 2;
    for (int i = 0; i < 30; ++i) p.dist[i] = (p.dist[i] + q.dist[i]) / 2;
}

// The statistics of taking, at each position of [a, b), its longest match.
// With a margin, only where the match (margin bits for its two symbols, and
// its extra bits) costs less than its bytes at the bytes' entropy: where
// only short far matches are found, a parse full of them is no guide. With
// allLiterals the literals are counted as if every byte were one, a start
// that leaves literals cheap.
void greedyCounts(const W& w, const uint8_t* raw, int32_t a, int32_t b, bool allLiterals, BlockCounts& c,
                  int margin) {
    const bool thresh = margin > 0;
    std::memset(&c, 0, sizeof c);
    uint64_t extra = 0;
    // A literal's cost in sixteenths of a bit, from the bytes' entropy.
    uint32_t litCost = 8 * 16;
    if (thresh) {
        uint32_t byteCount[256] = {};
        for (int32_t i = a; i < b; ++i) ++byteCount[raw[i]];
        double h = 0;
        for (uint32_t v : byteCount)
            if (v) h -= double(v) / (b - a) * std::log2(double(v) / (b - a));
        litCost = uint32_t(h * 16 + 0.5);
    }
    for (int32_t i = a; i < b;) {
        const uint32_t f = w.first[i], e = w.first[i + 1];
        int32_t l = f < e ? std::min<int32_t>(w.cache[e - 1].len, b - i) : 0;
        if (thresh && l >= 3) {
            const unsigned dc = distanceCode(w.cache[e - 1].dist);
            const uint32_t matchCost = 16u * (margin + kDistanceExtra[dc] + kLengthSymbols.of[l].extra);
            if (uint32_t(l) * litCost <= matchCost) l = 0;
        }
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
    // Each position's best way in, packed so that one comparison picks it:
    // the cost, then 65535 less the step's length (a tie goes to the longer
    // step, the fewer tokens), then its distance (0: a literal).
    const int32_t len = b - a;
    uint64_t* best = w.best.get() - a;  // indexed by position
    std::fill(w.best.get() + 1, w.best.get() + len + 1, UINT64_MAX);
    w.best[0] = 0;
    uint64_t lenTerm[259];
    for (int32_t l = 3; l < 259; ++l) lenTerm[l] = uint64_t(price.len[l]) << 32 | uint64_t(0xFFFF - l) << 16;
    uint16_t nearest[W::kPerPosMax];
    uint32_t dprice[W::kPerPosMax];
    // Held in locals: the step through a function pointer would make the
    // compiler reload them from w at every position.
    const uint32_t* first = w.first.get();
    const W::Match* cache = w.cache.get();
    const uint8_t* code = w.code.get();
    const RelaxFn relax = w.relax;
    for (int32_t i = a; i < b; ++i) {
        const uint32_t base = uint32_t(best[i] >> 32);
        const uint64_t lit = uint64_t(base + price.lit[raw[i]]) << 32 | 0xFFFEu << 16;
        best[i + 1] = std::min(best[i + 1], lit);
        const W::Match* m = cache + first[i];
        const uint8_t* codes = code + first[i];
        const int32_t count = int32_t(first[i + 1] - first[i]);
        const int32_t room = b - i;
        if (count == 0 || room < 3) continue;
        // A length may take the cheapest distance of the matches at least
        // that long.
        uint32_t dp = UINT32_MAX;
        uint16_t d = 0;
        for (int32_t k = count - 1; k >= 0; --k) {
            const uint32_t p = price.dist[codes[k]];
            if (p < dp || (p == dp && m[k].dist < d)) dp = p, d = m[k].dist;
            nearest[k] = d;
            dprice[k] = dp;
        }
        int32_t l = 3;
        for (int32_t k = 0; k < count && l <= room; ++k) {
            const uint64_t dc = uint64_t(base + dprice[k]) << 32 | nearest[k];
            const int32_t top = std::min<int32_t>(m[k].len, room);
            uint64_t* to = best + i;
            // Short runs stay inline; long ones go to the wide variant.
            if (top - l >= 3) {
                relax(to, lenTerm, dc, l, top);
                l = top + 1;
            }
            for (; l <= top; ++l) to[l] = std::min(to[l], dc + lenTerm[l]);
        }
    }
    auto stepLen = [best](int32_t i) { return 0xFFFF - int32_t(best[i] >> 16 & 0xFFFF); };
    // One walk back from the end, the tokens written from the array's end
    // down (there are at most b - a), then moved to its start: the walk's
    // loads depend on each other and miss the cache, so it is made once.
    int32_t t = w.block;
    for (int32_t i = b; i > a;) {
        const int32_t l = stepLen(i);
        const uint16_t dist = uint16_t(best[i] & 0xFFFF);
        w.tokens[--t] = dist ? LZ77Pair{uint16_t(l), dist} : LZ77Pair{raw[i - 1], 0};
        i -= l;
    }
    const int32_t tokens = w.block - t;
    std::memmove(w.tokens.get(), w.tokens.get() + t, sizeof(LZ77Pair) * size_t(tokens));
    return tokens;
}

uint64_t blockBits(const BlockCounts& c) { return std::min(dynamicBits(c), fixedBits(c)); }

// Passes over [a, b), the smallest path written to out; returns its token
// count and sets *bits to its size. With several starting counts each gets
// startPasses passes and the rest follow the best.
int32_t optimize(W& w, const uint8_t* raw, int32_t a, int32_t b, const BlockCounts* starts, int nStarts,
                 int startPasses, int passes, LZ77Pair* out, uint64_t* bits) {
    uint64_t bestBits = UINT64_MAX;
    int32_t n = 0;
    BlockCounts c;
    Prices& price = w.prices;
    // Returns the smallest size of these passes; leaves the last counts in c.
    auto run = [&](const BlockCounts& from, int count, int firstPass) {
        uint64_t least = UINT64_MAX;
        setPrices(from, price, firstPass, w.mixed);
        for (int pass = 0; pass < count; ++pass) {
            const int32_t tokens = shortestPath(w, raw, a, b, price);
            countPairs(w.tokens.get(), tokens, c);
            const uint64_t size = blockBits(c);
            if (size < bestBits) {
                bestBits = size;
                n = tokens;
                std::memcpy(out, w.tokens.get(), sizeof(LZ77Pair) * size_t(tokens));
            }
            least = std::min(least, size);
            if (pass + 1 < count) setPrices(c, price, firstPass + pass + 1, w.mixed);
        }
        return least;
    };
    if (nStarts == 1 || passes <= startPasses) {
        run(starts[0], passes, 0);
    } else {
        BlockCounts next = starts[0];
        uint64_t least = UINT64_MAX;
        for (int s = 0; s < nStarts; ++s) {
            const uint64_t got = run(starts[s], startPasses, 0);
            if (got < least) least = got, next = c;
        }
        run(next, passes - startPasses, startPasses);
    }
    *bits = bestBits;
    return n;
}

}  // namespace

bool W::allocate(int32_t positions) {
    block = positions;
    cacheCap = positions * kPerPos;
    const size_t cached = size_t(cacheCap) + kPerPosMax, n = size_t(positions);
    cache.reset(new (std::nothrow) Match[cached]);
    code.reset(new (std::nothrow) uint8_t[cached]);
    first.reset(new (std::nothrow) uint32_t[n + 1]);
    best.reset(new (std::nothrow) uint64_t[n + 1]);
    tokens.reset(new (std::nothrow) LZ77Pair[n]);
    region.reset(new (std::nothrow) LZ77Pair[n]);
    return cache && code && first && best && tokens && region;
}

void W::reset() {
    std::fill(std::begin(head3), std::end(head3), kNoPos);
    std::fill(std::begin(head4), std::end(head4), kNoPos);
    std::fill(std::begin(child), std::end(child), kNoPos);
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
    w.mixed = p_.mixedPrices;
    const int32_t maxDist = p_.maxDistance;
    const int32_t p0 = *pos;
    const int32_t most = std::min({stop - p0, room, w.block});
    // Every position's matches, until the stretch or the cache is full;
    // inside a match of nice length the positions only enter the tree.
    uint32_t used = 0;
    int32_t skip = 0, len = 0;
    for (; len < most && used <= uint32_t(w.cacheCap); ++len) {
        const int32_t at = p0 + len;
        w.first[len] = used;
        const int32_t maxLen = std::min(kMaxMatch, end - at);
        if (maxLen < 4) continue;
        const int32_t nice = std::min(p_.nice, maxLen);
        if (skip > 0) {
            advance<false>(w, win, at, maxLen, nice, p_.chain, maxDist, nullptr);
            --skip;
            continue;
        }
        const int32_t n = advance<true>(w, win, at, maxLen, nice, p_.chain, maxDist, w.cache.get() + used);
        // A match priced as the next longer one (the same distance code) is
        // never cheaper for the lengths they share: only the longer is kept.
        uint32_t kept = used;
        for (uint32_t k = used; k < used + uint32_t(n); ++k) {
            const uint8_t code = uint8_t(distanceCode(w.cache[k].dist));
            if (kept > used && w.code[kept - 1] == code) --kept;
            w.cache[kept] = w.cache[k];
            w.code[kept++] = code;
        }
        used = kept;
        if (n > 0 && w.cache[used - 1].len >= nice) skip = w.cache[used - 1].len - 1;
    }
    w.first[len] = used;
    *pos = p0 + len;
    const uint8_t* raw = win + p0;

    // The whole stretch, from one or more starting counts: longest matches
    // where they beat the bytes' entropy by a margin, the literals alone,
    // a larger margin, every longest match. Stretches differ in which start
    // leads to the smallest path.
    BlockCounts starts[4];
    static constexpr int kMargin[4] = {4, 0, 8, 0};
    const int nStarts = std::clamp(p_.starts, 1, 4);
    for (int s = 0; s < nStarts; ++s) greedyCounts(w, raw, 0, len, s == 1, starts[s], kMargin[s]);
    uint64_t bits = 0;
    int32_t n = optimize(w, raw, 0, len, starts, nStarts, p_.startPasses, p_.passes, out, &bits);

    // Cut the path into blocks, then give each block passes of its own from
    // its own counts, kept where they make it smaller. Each further round
    // cuts the result again: the blocks' own passes move the best cuts.
    w.blocks = 0;
    for (int round = 0; round < std::max(p_.rounds, 1); ++round) {
        int32_t ends[kMaxBlockParts];
        const int32_t k = p_.cuts > 1 ? cutByCost(out, n, p_.cuts, ends, p_.refineCuts) : 1;
        if (k == 1) {
            w.blocks = 0;
            break;
        }
        std::memcpy(w.region.get(), out, sizeof(LZ77Pair) * size_t(n));
        int32_t at = 0;
        n = 0;
        w.blocks = 0;
        for (int32_t j = 0; j < k; ++j) {
            const int32_t t0 = j ? ends[j - 1] : 0, t1 = ends[j], from = at;
            for (int32_t t = t0; t < t1; ++t) at += w.region[t].distance ? w.region[t].literalOrLength : 1;
            BlockCounts c;
            countPairs(w.region.get() + t0, t1 - t0, c);
            uint64_t own = UINT64_MAX;
            int32_t got =
                p_.blockPasses > 0 ? optimize(w, raw, from, at, &c, 1, 1, p_.blockPasses, out + n, &own) : 0;
            if (own > blockBits(c)) {
                got = t1 - t0;
                std::memcpy(out + n, w.region.get() + t0, sizeof(LZ77Pair) * size_t(got));
            }
            n += got;
            w.ends[w.blocks++] = n;
        }
    }
    return n;
}

int32_t MatchFinder::blockEnds(const int32_t** ends) const {
    if (!opt_) return 0;
    *ends = opt_->ends;
    return opt_->blocks;
}

}  // namespace qomz::codec
