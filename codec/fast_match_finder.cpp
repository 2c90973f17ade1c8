// The fast finder: a bucket of a few recent positions per hash of 4..8 bytes,
// the longest of them taken greedily. Where nothing matches, the step grows,
// so incompressible stretches cost little; a match resets it. Bucket size
// and hash length are template arguments, so that a bucket's shift is a few
// moves and the hash a constant shift.
#include <algorithm>

#include "match_finder.hpp"
#include "match_finder_inline.hpp"

namespace qomz::codec {
namespace {

template <int Ways>
inline void enter(int32_t* b, int32_t pos) {
    for (int i = Ways - 1; i > 0; --i) b[i] = b[i - 1];
    b[0] = pos;
}

template <int Ways, int HashBytes>
int32_t parseFastT(int32_t* table, int32_t insertInside, int32_t maxDist, const uint8_t* win, int32_t* pos,
                   int32_t stop, int32_t end, LZ77Pair* out, int32_t room, BlockCounts& counts) {
    int32_t p = *pos;
    int32_t n = 0;
    uint32_t misses = 0;
    const int32_t minLen = std::max(shortestWorthwhile(win, p, stop), 4);
    // Positions from here on cannot be hashed or start a 4-byte match.
    const int32_t hashEnd = end - std::max(HashBytes, 4);
    auto bucket = [table](const uint8_t* at) {
        return table + size_t(fastHash(at, HashBytes, fastHashBits(Ways))) * Ways;
    };
    // The next position's bucket, fetched while this one is probed, and the
    // one after it prefetched (a literal run's buckets then arrive in time).
    int32_t* nextBucket = nullptr;
    int32_t nextPos = -1;
    while (p < stop && n < room) {
        if constexpr (Ways == 1) {
            // Literal runs in a tight loop: one load gives this position's
            // hash and the one two ahead (prefetched); a probe and a store a
            // position, until a candidate shares 4 bytes. That candidate is
            // probed again below, which takes or refuses the match.
            static_assert(HashBytes <= 6, "the hash two ahead comes from the same load");
            constexpr int kShift = 64 - 8 * HashBytes;
            constexpr int kBits = fastHashBits(1);
            auto slot = [table](uint64_t v) {
                return table + size_t(((v << kShift) * 0x9E3779B97F4A7C15ull) >> (64 - kBits));
            };
            while (p <= hashEnd && p < stop && n < room) {
                const uint64_t v = load64(win + p);
                int32_t* e = slot(v);
                if (p + 2 <= hashEnd) __builtin_prefetch(slot(v >> 16), 1);
                const int32_t c = *e;
                if (uint32_t(p - c - 1) < uint32_t(maxDist) && load32(win + c) == uint32_t(v)) break;
                *e = p;
                const int32_t step = 1 + int32_t(++misses >> 5);
                const int32_t until = std::min({p + step, stop, p + (room - n)});
                for (; p < until; ++p) {
                    out[n++] = LZ77Pair{win[p], 0};
                    countLiteral(counts, win[p]);
                }
            }
            if (p >= stop || n >= room) break;
        }
        if (p > hashEnd) {
            out[n++] = LZ77Pair{win[p], 0};
            countLiteral(counts, win[p]);
            ++p;
            continue;
        }
        int32_t* b = p == nextPos ? nextBucket : bucket(win + p);
        if (p < hashEnd) {
            nextBucket = bucket(win + p + 1);
            nextPos = p + 1;
            __builtin_prefetch(nextBucket, 1);
            if (p + 1 < hashEnd) __builtin_prefetch(bucket(win + p + 2), 1);
        }
        const uint32_t head = load32(win + p);
        const int32_t limit = std::min(kMaxMatch, end - p);
        int32_t bestLen = 0, bestDist = 0;
        for (int i = 0; i < Ways; ++i) {
            const int32_t c = b[i];
            const int32_t d = p - c;
            // One test for both ends: empty entries are out of reach too.
            if (uint32_t(d - 1) >= uint32_t(maxDist)) continue;
            if (load32(win + c) != head) continue;
            const int32_t len = 4 + matchLength(win + c + 4, win + p + 4, limit - 4);
            if (len > bestLen) {
                bestLen = len;
                bestDist = d;
                if (len == limit) break;
            }
        }
        enter<Ways>(b, p);
        if (bestLen >= minLen) {
            out[n++] = LZ77Pair{uint16_t(bestLen), uint16_t(bestDist)};
            countMatch(counts, bestLen, bestDist);
            const int32_t next = p + bestLen;
            if (insertInside) {
                const int32_t to = std::min(next, hashEnd + 1);
                const int32_t first = std::min(to, p + insertInside);
                for (int32_t q = p + 1; q < first; ++q) enter<Ways>(bucket(win + q), q);
                for (int32_t q = std::max(first, next - 3); q < to; ++q) enter<Ways>(bucket(win + q), q);
            } else if (next - 2 > p && next - 2 <= hashEnd) {
                // The match's last positions are the likeliest next sources.
                enter<Ways>(bucket(win + next - 2), next - 2);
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

// Priming a chunk's history: the same entries as the parse's, with the
// bucket size and hash length fixed at compile time.
template <int Ways, int HashBytes>
void insertFastT(int32_t* table, const uint8_t* win, int32_t from, int32_t to) {
    for (int32_t q = from; q < to; ++q)
        enter<Ways>(table + size_t(fastHash(win + q, HashBytes, fastHashBits(Ways))) * Ways, q);
}

}  // namespace

// The bucket shapes (ways, hash bytes) the levels use, each compiled on its own.
#define QOMZ_FAST_SHAPES(X) X(1, 4) X(1, 5) X(1, 6) X(2, 4) X(2, 5) X(2, 6) X(4, 4) X(4, 5) X(4, 6)

void MatchFinder::insertFast(const uint8_t* win, int32_t from, int32_t to) {
    int32_t* t = table_.get();
#define QOMZ_FAST(W, H) \
    if (p_.ways == W && p_.hashBytes == H) return insertFastT<W, H>(t, win, from, to);
    QOMZ_FAST_SHAPES(QOMZ_FAST)
#undef QOMZ_FAST
    for (int32_t q = from; q < to; ++q)  // not a level's
        fastInsert(t, p_.ways, fastHash(win + q, p_.hashBytes, fastHashBits(p_.ways)), q);
}

int32_t MatchFinder::parseFast(const uint8_t* win, int32_t* pos, int32_t stop, int32_t end, LZ77Pair* out,
                               int32_t room, BlockCounts& counts) {
    int32_t* t = table_.get();
    const int32_t in = p_.insertInside;
    const int32_t md = p_.maxDistance;
#define QOMZ_FAST(W, H)                    \
    if (p_.ways == W && p_.hashBytes == H) \
        return parseFastT<W, H>(t, in, md, win, pos, stop, end, out, room, counts);
    QOMZ_FAST_SHAPES(QOMZ_FAST)
#undef QOMZ_FAST
    return parseFastT<2, 5>(t, in, md, win, pos, stop, end, out, room, counts);  // not a level's
}
#undef QOMZ_FAST_SHAPES

}  // namespace qomz::codec
