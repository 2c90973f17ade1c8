// The block strategy: one count of the block's symbols gives the exact size
// of the fixed-code block, of the dynamic-code block (its code lengths built
// as the library's dynamic coder builds them, header run-length coded the
// same way) and of the stored block; the smallest is written.
#include "block_strategy.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "deflate_symbols.hpp"

#include <qomz.h>

namespace qomz::codec {
namespace {

constexpr size_t kStoredMax = 65535;

struct Freq {
    int32_t symbol;
    uint32_t count;
};

// Huffman code lengths limited to `limit` bits, as the library's dynamic
// coder builds them: the same partition, the same order of equal counts (by
// symbol), the same merge and the same depth limiting, so that the lengths,
// and therefore the header, are the ones it will write. Returns the highest
// participating symbol + 1.
int32_t buildLengths(Freq* e, int32_t n, int32_t limit, uint8_t* lengths) {
    for (int32_t i = 0; i < n; ++i) lengths[e[i].symbol] = 0;
    int32_t lo = 0, hi = n - 1;
    for (;;) {
        while (hi > lo && e[hi].count == 0) --hi;
        while (lo < hi && e[lo].count != 0) ++lo;
        if (lo >= hi) break;
        std::swap(e[lo], e[hi]);
    }
    int32_t used = 0;
    while (used < n && e[used].count != 0) ++used;
    if (used <= 2) {
        if (used < 2) e[0].count = 1;
        lengths[e[0].symbol] = 1;
        lengths[e[1].symbol] = 1;
        return std::max(e[0].symbol, e[1].symbol) + 1;
    }
    std::sort(e, e + used, [](const Freq& a, const Freq& b) {
        return a.count != b.count ? a.count < b.count : a.symbol < b.symbol;
    });
    constexpr int32_t kMax = 286;
    int32_t sorted[kMax], first[kMax], second[kMax], depth[kMax];
    Freq work[kMax];
    for (int32_t i = 0; i < used; ++i) {
        sorted[i] = e[i].symbol;
        work[i] = e[i];
    }
    for (int32_t k = 0; k + 1 < used; ++k) {
        const uint32_t sum = work[k].count + work[k + 1].count;
        first[k] = work[k].symbol;
        second[k] = work[k + 1].symbol;
        int32_t j = k + 1;
        while (j + 1 < used && work[j + 1].count <= sum) {
            work[j] = work[j + 1];
            ++j;
        }
        work[j] = Freq{second[k], sum};
    }
    depth[second[used - 2]] = 0;
    for (int32_t k = used - 2; k >= 0; --k) {
        const int32_t d = depth[second[k]] + 1;
        depth[first[k]] = d;
        depth[second[k]] = d;
    }
    int32_t count[kMax + 1] = {};
    int32_t maxDepth = 0;
    for (int32_t i = 0; i < used; ++i) {
        const int32_t d = depth[sorted[i]];
        ++count[d];
        maxDepth = std::max(maxDepth, d);
        lengths[sorted[i]] = uint8_t(d);
    }
    if (maxDepth > limit) {
        int32_t lowest = limit;
        for (int32_t d = maxDepth; d > limit; --d) {
            while (count[d] > 0) {
                int32_t m = limit - 1;
                while (count[m] == 0) --m;
                --count[m];
                count[m + 1] += 2;
                count[d] -= 2;
                count[d - 1] += 1;
                lowest = std::min(lowest, m);
            }
        }
        int32_t i = 0;
        for (int32_t l = limit; l >= lowest; --l)
            for (int32_t c = 0; c < count[l]; ++c) lengths[sorted[i++]] = uint8_t(l);
    }
    int32_t highest = 0;
    for (int32_t i = 0; i < used; ++i) highest = std::max(highest, e[i].symbol);
    return highest + 1;
}

// Runs of one code-length sequence (RFC 1951 3.2.7): symbols 16, 17, 18
// counted into clen, their extra bits into *extra.
void countRuns(const uint8_t* len, int32_t n, uint32_t* clen, uint64_t* extra) {
    int32_t prev = -1;
    for (int32_t i = 0; i < n;) {
        const int32_t l = len[i];
        int32_t run = 1;
        if (l == 0) {
            while (i + run < n && run < 138 && len[i + run] == 0) ++run;
            if (run < 3)
                clen[0] += uint32_t(run);
            else if (run <= 10)
                ++clen[17], *extra += 3;
            else
                ++clen[18], *extra += 7;
            prev = 0;
        } else if (l == prev) {
            while (i + run < n && run < 6 && len[i + run] == l) ++run;
            if (run < 3)
                clen[l] += uint32_t(run);
            else
                ++clen[16], *extra += 2;
        } else {
            ++clen[l];
            prev = l;
        }
        i += run;
    }
}

constexpr uint8_t kClenOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

}  // namespace

Tuning tuningForLevel(int userLevel, bool library, int windowBits, int strategy) {
    Tuning t;
    t.library = library;
    t.maxDistance = 1u << windowBits;
    t.strategy = strategy;
    if (userLevel <= 0) t.storeOnly = true;
    if (userLevel <= 3)
        t.level = LZ77LevelSingleProbe;
    else if (userLevel <= 6)
        t.level = LZ77LevelGreedy;
    else
        t.level = LZ77LevelLazy;
    // Own finders, each level placed by measurement on the corpus:
    // fast: ways, hashed bytes, a match's first positions entered; chains:
    // chain, good, nice, lazy, positions looked ahead.
    struct Row {
        bool fast;
        int a, b, c, d;
        int e = 1;
    };
    // Sizes and times over the corpus put each row on the frontier: the fast
    // finder (1 to 4 ways) beats greedy chains down to level 3; looking two
    // positions ahead beats longer chains from level 5 on. Level 1 enters
    // only a match's first two and last three positions: the one-entry
    // table takes them with stores alone, 10% faster than four for 0.4%.
    static constexpr Row kRows[13] = {
        {true, 2, 5, 0, 0},              // 0: stored; unused
        {true, 1, 5, 2, 0},              // 1: fast, 1 way, 5-byte hash
        {true, 2, 4, 4, 0},              // 2
        {true, 4, 5, 8, 0},              // 3
        {false, 12, 12, 24, 24, 1},      // 4: lazy chains
        {false, 16, 16, 32, 32, 2},      // 5
        {false, 24, 24, 48, 48, 2},      // 6
        {false, 36, 36, 72, 72, 2},      // 7
        {false, 100, 100, 258, 258, 2},  // 8
        {false, 400, 400, 258, 258, 2},  // 9
        {false, 24, 2, 128, 4},          // 10: near-optimal parse: tree depth, starts, nice, passes
        {false, 48, 2, 258, 5},          // 11
        {false, 300, 2, 258, 6},         // 12
    };
    const Row& r = kRows[userLevel < 0 ? 0 : userLevel > 12 ? 12 : userLevel];
    t.finder.fast = r.fast;
    if (r.fast) {
        t.finder.ways = r.a;
        t.finder.hashBytes = r.b;
        t.finder.insertInside = r.c;
    } else if (userLevel >= 10) {
        t.finder.chain = r.a;
        t.finder.starts = r.b;
        t.finder.nice = r.c;
        t.finder.passes = r.d;
        t.finder.blockPasses = userLevel == 12 ? 2 : 1;
        // Refined cuts cost level 10 3% of its speed (for 0.04%), which it
        // cannot spare.
        t.finder.refineCuts = userLevel >= 11;
        if (userLevel == 12) {
            // Stretches of 1 MiB, cut at up to 128 points, twice; mixed
            // prices (at -10 and -11 they made the corpus larger).
            t.finder.stretch = 1 << 20;
            t.finder.mixedPrices = true;
            t.finder.cuts = 128;
            t.finder.rounds = 2;
            t.finder.blockPasses = 3;
        }
    } else {
        t.finder.chain = r.a;
        t.finder.good = r.b;
        t.finder.nice = r.c;
        t.finder.lazy = r.d;
        t.finder.lookahead = r.e;
    }
    t.finder.maxDistance = int(t.maxDistance);
    // Blocks cut at the cheapest points where the parse is slow enough for
    // it to be worth it: levels 8 and 9 (8 points). On the lazy finders of
    // levels 6 and 7 the cut cost 12-17% of the speed for 0.07-0.17% in
    // size; at levels 1..5 it gained 0.02-0.14% for up to 19% of the speed.
    // The near-optimal parse cuts its own.
    t.blockCut = userLevel >= 8 && userLevel <= 9 ? 8 : 0;
    return t;
}

void countPairs(const LZ77Pair* p, int32_t n, BlockCounts& c) {
    std::memset(&c, 0, sizeof c);
    uint64_t extra = 0;
    for (int32_t i = 0; i < n; ++i) {
        const unsigned v = p[i].literalOrLength, d = p[i].distance;
        if (d == 0) {
            ++c.lit[v & 255];
        } else {
            const LengthSymbol& ls = kLengthSymbols.of[v < 259 ? v : 258];
            ++c.lit[257 + ls.code];
            const unsigned dc = distanceCode(d);
            ++c.dist[dc];
            extra += ls.extra + kDistanceExtra[dc];
        }
    }
    c.lit[256] = 1;
    c.extraBits = extra;
}

uint64_t fixedBits(const BlockCounts& c) {
    // RFC 1951 3.2.6: literals 0..143 8 bits, 144..255 9, 256..279 7, 280..287 8; distances 5.
    uint64_t bits = 3 + c.extraBits;
    for (int s = 0; s < 286; ++s) {
        const unsigned len = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
        bits += uint64_t(c.lit[s]) * len;
    }
    for (int s = 0; s < 30; ++s) bits += uint64_t(c.dist[s]) * 5;
    return bits;
}

void codeLengths(const BlockCounts& c, uint8_t* litLen, uint8_t* distLen) {
    Freq lf[286], df[30];
    for (int32_t s = 0; s < 286; ++s) lf[s] = Freq{s, c.lit[s]};
    for (int32_t s = 0; s < 30; ++s) df[s] = Freq{s, c.dist[s]};
    buildLengths(lf, 286, 15, litLen);
    buildLengths(df, 30, 15, distLen);
}

uint64_t dynamicBits(const BlockCounts& c) {
    Freq lf[286], df[30], cf[20];
    uint8_t litLen[286], distLen[30], clenLen[20];
    for (int32_t s = 0; s < 286; ++s) lf[s] = Freq{s, c.lit[s]};
    for (int32_t s = 0; s < 30; ++s) df[s] = Freq{s, c.dist[s]};
    const int32_t nlit = buildLengths(lf, 286, 15, litLen);
    const int32_t ndist = buildLengths(df, 30, 15, distLen);
    uint32_t clen[20] = {};
    uint64_t bits = 3 + 5 + 5 + 4 + c.extraBits;
    countRuns(litLen, nlit, clen, &bits);
    countRuns(distLen, ndist, clen, &bits);
    uint32_t clenCount[20];
    std::memcpy(clenCount, clen, sizeof clen);
    for (int32_t s = 0; s < 20; ++s) cf[s] = Freq{s, clen[s]};
    buildLengths(cf, 20, 7, clenLen);
    int32_t nclen = 19;
    while (nclen > 4 && clenLen[kClenOrder[nclen - 1]] == 0) --nclen;
    bits += 3u * unsigned(nclen);
    for (int32_t s = 0; s < 19; ++s) bits += uint64_t(clenCount[s]) * clenLen[s];
    for (int32_t s = 0; s < 286; ++s) bits += uint64_t(c.lit[s]) * litLen[s];
    for (int32_t s = 0; s < 30; ++s) bits += uint64_t(c.dist[s]) * distLen[s];
    return bits;
}

uint64_t storedBits(size_t rawLen, unsigned bitPos) {
    // Each block of at most 65535 bytes: 3 header bits, padding to a byte,
    // LEN and NLEN. The first block's padding depends on where it starts.
    const size_t blocks = rawLen == 0 ? 1 : (rawLen + kStoredMax - 1) / kStoredMax;
    const uint64_t firstPad = (8 - (bitPos + 3) % 8) % 8;
    return 8 * uint64_t(rawLen) + (3 + firstPad + 32) + (blocks - 1) * (3 + 5 + 32);
}

BlockPlan chooseBlock(const BlockCounts& c, size_t rawLen, unsigned bitPos, const Tuning& tuning) {
    const uint64_t stored = storedBits(rawLen, bitPos);
    if (tuning.storeOnly) return {BlockChoice::Stored, stored};
    BlockPlan best{BlockChoice::Fixed, fixedBits(c)};
    if (tuning.strategy == QOMZ_STRATEGY_FIXED) {
        // No dynamic codes: fixed, or stored when that is smaller.
        if (stored < best.bits) best = {BlockChoice::Stored, stored};
        return best;
    }
    const uint64_t dyn = dynamicBits(c);
    if (dyn < best.bits) best = {BlockChoice::Dynamic, dyn};
    if (stored < best.bits) best = {BlockChoice::Stored, stored};
    return best;
}

bool reshapes(const Tuning& tuning) {
    return tuning.maxDistance < 32768 || tuning.strategy == QOMZ_STRATEGY_HUFFMAN_ONLY ||
           tuning.strategy == QOMZ_STRATEGY_RLE;
}

void reshapePairs(const LZ77Pair* pairs, int32_t n, const uint8_t* raw, size_t rawLen, const Tuning& tuning,
                  std::vector<LZ77Pair>& out) {
    out.clear();
    auto literal = [&](size_t at) { out.push_back(LZ77Pair{raw[at], 0}); };
    if (tuning.strategy == QOMZ_STRATEGY_HUFFMAN_ONLY) {
        for (size_t i = 0; i < rawLen; ++i) literal(i);
        return;
    }
    if (tuning.strategy == QOMZ_STRATEGY_RLE) {
        // Runs within the block: the byte before a run is its source.
        size_t i = 0;
        while (i < rawLen) {
            size_t run = 0;
            if (i > 0)
                while (run < 258 && i + run < rawLen && raw[i + run] == raw[i - 1]) ++run;
            if (run >= 3) {
                out.push_back(LZ77Pair{uint16_t(run), 1});
                i += run;
            } else {
                literal(i++);
            }
        }
        return;
    }
    size_t at = 0;
    for (int32_t k = 0; k < n; ++k) {
        const LZ77Pair& p = pairs[k];
        if (p.distance == 0) {
            out.push_back(p);
            ++at;
        } else if (p.distance <= tuning.maxDistance) {
            out.push_back(p);
            at += p.literalOrLength;
        } else {
            for (size_t e = at + p.literalOrLength; at < e; ++at) literal(at);
        }
    }
}

}  // namespace qomz::codec
