// Suffix sorting by induced sorting (SA-IS, after Nong, Zhang and Chan):
// the leftmost S-type (LMS) substrings are sorted by one induction round and
// named, the string of names is sorted recursively, and one more induction
// round from the sorted LMS suffixes places everything. Of the types only
// the LMS positions are kept, as a bitmap where the scratch has room: an
// entry's sign tells the induction scans whether its predecessor still has
// to be induced, and the reduced string, its suffix array and the LMS
// substring lengths share the suffix array itself.
#include "blocksort/induced_sort.hpp"

#include <algorithm>
#include <cstring>
#include <type_traits>

#include "core/bytes.hpp"

namespace qomdc::blocksort {
namespace {

// Slots ahead whose text bytes the induction scans ask for; the reads are
// random, and a slot this far on is nearly always filled already.
constexpr int32_t kAhead = 48;

// The column wanted from the final induction of the first level.
struct Column {
    uint8_t* column;
    int32_t target;
    int32_t row;
};

template <class Sa>
inline void clear(Sa* at, int32_t count) noexcept {
    if (count > 0) std::memset(at, 0, sizeof(Sa) * static_cast<uint32_t>(count));
}

template <class Char>
inline uint32_t sym(Char c) noexcept {
    return static_cast<uint32_t>(static_cast<std::make_unsigned_t<Char>>(c));
}

// One level of the recursion: the text, its alphabet size and the bucket
// tables (counts C and bounds B; the same table when room is short, and the
// counts are then taken again before each use).
template <class Sa, class Char, class Bkt>
struct Level {
    const Char* t;
    Sa* sa;
    int32_t n;
    uint32_t k;
    Bkt* C;
    Bkt* B;
    uint64_t* lms = nullptr;  // LMS positions, when there was room (markLms)
    bool masked = false;      // the induction scans select by masks (induceMasked)

    bool shared() const noexcept { return C == B; }

    void count() noexcept {
        std::memset(C, 0, sizeof(Bkt) * k);
        int32_t i = 0;
        if constexpr (sizeof(Char) == 1) {
            // Runs of one byte would chain every increment on the one
            // before; four tables split the chain.
            uint32_t part[3][256] = {};
            for (; i + 4 <= n; i += 4) {
                ++C[t[i]];
                ++part[0][t[i + 1]];
                ++part[1][t[i + 2]];
                ++part[2][t[i + 3]];
            }
            for (uint32_t c = 0; c < 256; ++c) C[c] += part[0][c] + part[1][c] + part[2][c];
        }
        for (; i < n; ++i) ++C[sym(t[i])];
    }
    void starts() noexcept {
        if (shared()) count();
        uint32_t sum = 0;
        for (uint32_t c = 0; c < k; ++c) {
            const uint32_t v = C[c];
            B[c] = static_cast<Bkt>(sum);
            sum += v;
        }
    }
    void ends() noexcept {
        if (shared()) count();
        uint32_t sum = 0;
        for (uint32_t c = 0; c < k; ++c) {
            sum += C[c];
            B[c] = static_cast<Bkt>(sum);
        }
    }

    // An entry's text position with its mark taken off (~j marks j).
    static int32_t plain(int32_t v) noexcept { return v ^ (v >> 31); }

    // Induces the L-type suffixes from left to right, then the S-type ones
    // from right to left. An entry stored as ~j has a predecessor that the
    // scan must not induce. With lmsOnly the pass serves the LMS substring
    // sort: the scans leave exactly the LMS entries negative and every
    // other entry non-negative, in sorted order of the substrings.
    //
    // withColumn serves the transform, which needs t[j - 1] (t[n - 1] for
    // j = 0) for the entry j of every slot, and the slot of `target`, but
    // not the suffix array itself. Each slot's final entry is read by one of
    // the scans: its byte is written there, in scan order, and entries done
    // with are cleared, so that the right-to-left scan meets as negative only
    // the LMS entries it placed itself. The target's slot is noted where its
    // entry is placed, which happens once in these scans.
    template <bool lmsOnly, bool withColumn>
    void induce(Column* out) noexcept {
        if (masked)
            induceMasked<lmsOnly, withColumn>(out);
        else
            induceBranchy<lmsOnly, withColumn>(out);
    }

    template <bool lmsOnly, bool withColumn>
    void induceBranchy(Column* out) noexcept {
        static_assert(!(lmsOnly && withColumn));
        auto place = [&](Sa* at, int32_t v) {
            *at = static_cast<Sa>(v);
            if constexpr (withColumn) {
                if (plain(v) == out->target) out->row = static_cast<int32_t>(at - sa);
            }
        };
        uint8_t* column = withColumn ? out->column : nullptr;
        starts();
        int32_t j = n - 1;
        // The end of the text is the smallest suffix; its predecessor n - 1
        // (always L-type) opens the scan.
        {
            const uint32_t c = sym(t[j]);
            place(sa + B[c]++, (j > 0 && sym(t[j - 1]) < c) ? ~j : j);
        }
        // Neighbouring slots often induce into one bucket; over bytes its
        // counter is kept in a register meanwhile (`cur`, of bucket `curC`),
        // so that the increments do not wait on each other through memory.
        // The next bucket's counter is read before the current one is stored
        // back. (Over names, measured, it does not pay.)
        constexpr bool cached = sizeof(Char) == 1;
        uint32_t curC = 0;
        uint32_t cur = B[0];
        auto take = [&](uint32_t c) {
            const uint32_t loaded = B[c];
            B[curC] = static_cast<Bkt>(cur);
            cur = c == curC ? cur : loaded;
            curC = c;
        };
        for (int32_t i = 0; i < n; ++i) {
            if (i + kAhead < n) __builtin_prefetch(t + plain(sa[i + kAhead]) - 1);
            j = sa[i];
            if (j > 0) {
                --j;
                const uint32_t c = sym(t[j]);
                const int32_t v = (j > 0 && sym(t[j - 1]) < c) ? ~j : j;
                if constexpr (cached) {
                    take(c);
                    place(sa + cur++, v);
                } else {
                    place(sa + B[c]++, v);
                }
                if constexpr (withColumn) column[i] = static_cast<uint8_t>(c);
                sa[i] = static_cast<Sa>((lmsOnly || withColumn) ? 0 : ~(j + 1));
            } else if (j < 0) {
                sa[i] = static_cast<Sa>(~j);
            } else {
                if constexpr (withColumn) column[i] = static_cast<uint8_t>(t[n - 1]);
                if constexpr (!lmsOnly && !withColumn) sa[i] = static_cast<Sa>(~j);
            }
        }
        if constexpr (cached) B[curC] = static_cast<Bkt>(cur);
        ends();
        curC = 0;
        cur = B[0];
        for (int32_t i = n - 1; i >= 0; --i) {
            if (i >= kAhead) __builtin_prefetch(t + plain(sa[i - kAhead]) - 1);
            j = sa[i];
            if (j > 0) {
                --j;
                const uint32_t c = sym(t[j]);
                const uint32_t before = sym(t[j > 0 ? j - 1 : n - 1]);
                // Position 0 has no predecessor; in the LMS round it is not
                // an LMS suffix, so it stays unmarked there.
                const bool mark = lmsOnly ? (j > 0 && before > c) : (j == 0 || before > c);
                if constexpr (cached) {
                    take(c);
                    place(sa + --cur, mark ? ~j : j);
                } else {
                    place(sa + --B[c], mark ? ~j : j);
                }
                if constexpr (withColumn) column[i] = static_cast<uint8_t>(c);
            } else if (j < 0) {
                if constexpr (withColumn) {
                    const int32_t p = ~j;
                    column[i] = static_cast<uint8_t>(t[p > 0 ? p - 1 : n - 1]);
                } else if constexpr (!lmsOnly) {
                    sa[i] = static_cast<Sa>(~j);
                }
            }
        }
    }

    template <bool lmsOnly, bool withColumn>
    void induceMasked(Column* out) noexcept {
        static_assert(!(lmsOnly && withColumn));
        uint8_t* column = withColumn ? out->column : nullptr;
        int32_t row = 0;
        const int32_t target = withColumn ? out->target : -1;
        starts();
        // The end of the text is the smallest suffix; its predecessor n - 1
        // (always L-type) opens the scan.
        {
            const int32_t j = n - 1;
            const uint32_t c = sym(t[j]);
            const int32_t at = static_cast<int32_t>(B[c]++);
            sa[at] = static_cast<Sa>((j > 0 && sym(t[j - 1]) < c) ? ~j : j);
            if (j == target) row = at;
        }
        // Whether a slot induces is a coin toss on most data, so the scans
        // do not branch on it, and the compiler is given no condition to
        // branch on: masks select. A slot that does not induce writes into
        // itself (rewritten right after) and leaves its bucket as it was;
        // its position reads as 0, whose predecessor's byte is t[0] itself.
        const auto last = static_cast<uint8_t>(t[n - 1]);
        for (int32_t i = 0; i < n; ++i) {
            if (i + kAhead < n) __builtin_prefetch(t + plain(sa[i + kAhead]) - 1);
            const int32_t v = sa[i];
            const int32_t m = ~((v - 1) >> 31);  // -1 when v > 0
            const int32_t j = (v - 1) & m;
            const uint32_t c = sym(t[j]);
            const uint32_t before = sym(t[(j - 1) & ~((j - 1) >> 31)]);
            const int32_t b = static_cast<int32_t>(B[c]);
            const int32_t at = (b & m) | (i & ~m);
            B[c] = static_cast<Bkt>(b - m);
            sa[at] = static_cast<Sa>(j ^ -static_cast<int32_t>(before < c));
            if constexpr (withColumn) {
                row = (j == target) & (m != 0) ? at : row;
                column[i] =
                    static_cast<uint8_t>((c & static_cast<uint32_t>(m)) | (last & ~static_cast<uint32_t>(m)));
            }
            // Done with: the L scan's own entries and the end's slot become
            // marked (plain pass) or cleared; marked ones lose their mark.
            if constexpr (lmsOnly || withColumn)
                sa[i] = static_cast<Sa>(~v & (v >> 31));
            else
                sa[i] = static_cast<Sa>(~v);
        }
        ends();
        for (int32_t i = n - 1; i >= 0; --i) {
            if (i >= kAhead) __builtin_prefetch(t + plain(sa[i - kAhead]) - 1);
            const int32_t v = sa[i];
            const int32_t m = ~((v - 1) >> 31);
            const int32_t j = (v - 1) & m;
            const uint32_t c = sym(t[j]);
            // Position 0 has no predecessor; in the LMS round it is not an
            // LMS suffix, so it stays unmarked there (t[0] against itself),
            // and in the last round it is marked (its byte is t[n - 1]).
            const int32_t jk = (j - 1) & ~((j - 1) >> 31);
            const uint32_t before = sym(t[lmsOnly ? jk : (j - 1) + (n & ((j - 1) >> 31))]);
            const bool mark = lmsOnly ? before > c : (before > c) | (j == 0);
            const int32_t b = static_cast<int32_t>(B[c]) - 1;
            const int32_t at = (b & m) | (i & ~m);
            B[c] = static_cast<Bkt>(b + 1 + m);
            sa[at] = static_cast<Sa>(j ^ -static_cast<int32_t>(mark));
            if constexpr (withColumn) {
                row = (j == target) & (m != 0) ? at : row;
                // A marked entry ends its chain here; its byte is the one
                // before it. Other slots keep the byte of the first scan.
                const int32_t neg = v >> 31;
                const int32_t q = (~v - 1) & neg;
                const auto own = sym(t[q + (n & (q >> 31))]);
                const uint32_t kept = column[i];
                const auto um = static_cast<uint32_t>(m), un = static_cast<uint32_t>(neg);
                column[i] = static_cast<uint8_t>((c & um) | (own & un) | (kept & ~(um | un)));
            } else if constexpr (lmsOnly) {
                sa[i] = static_cast<Sa>(v);
            } else {
                sa[i] = static_cast<Sa>(plain(v));
            }
        }
        if constexpr (withColumn) out->row = row;
    }

    // Marks the LMS positions in lms[] (one bit each): word w holds
    // positions 64w .. 64w + 63 from its top bit down. A position is S-type
    // when its symbol is below the next, or equal to it and the next is
    // S-type; in that order the rule is a carry running from bit to bit (less:
    // generate, equal: propagate), so one addition types 64 positions, and
    // the comparisons that feed it do not wait on each other.
    void markLms() noexcept {
        const int32_t words = (n + 63) >> 6;
        uint64_t above = 0;  // S bits of the word above, its LMS bits pending
        bool carry = false;  // n - 1 is L-type: the end sorts below every symbol
        for (int32_t w = words - 1; w >= 0; --w) {
            const int32_t base = w << 6;
            uint64_t lt = 0, eq = 0;
            if (base + 64 < n) {
                for (int32_t b = 0; b < 64; ++b) {
                    const uint32_t a = sym(t[base + 63 - b]), c = sym(t[base + 64 - b]);
                    lt |= static_cast<uint64_t>(a < c) << b;
                    eq |= static_cast<uint64_t>(a == c) << b;
                }
            } else {
                for (int32_t q = base; q + 1 < n; ++q) {
                    const uint32_t a = sym(t[q]), c = sym(t[q + 1]);
                    lt |= static_cast<uint64_t>(a < c) << (63 - (q - base));
                    eq |= static_cast<uint64_t>(a == c) << (63 - (q - base));
                }
            }
            const uint64_t x = lt | eq;
            uint64_t sum;
            const bool out = __builtin_add_overflow(x, lt, &sum) | __builtin_add_overflow(sum, carry, &sum);
            const uint64_t typeS = ((sum ^ x ^ lt) >> 1) | static_cast<uint64_t>(out) << 63;
            // LMS: S-type after an L-type, the position before being the
            // next bit down (this word's top bit for the word above).
            if (w + 1 < words) lms[w + 1] = above & ~((above >> 1) | (typeS & 1) << 63);
            above = typeS;
            carry = (typeS >> 63) != 0;
        }
        lms[0] = above & ~(above >> 1) & ~(uint64_t{1} << 63);  // position 0 is never LMS
    }

    // Calls f(p) for every LMS position p from left to right.
    template <class F>
    void forEachLms(F f) const noexcept {
        if (lms) {
            const int32_t words = (n + 63) >> 6;
            for (int32_t w = 0; w < words; ++w) {
                for (uint64_t word = lms[w]; word != 0;) {
                    const int lead = __builtin_clzll(word);
                    f((w << 6) + lead);
                    word ^= (uint64_t{1} << 63) >> lead;
                }
            }
            return;
        }
        // A run of equal symbols takes the type of its end, which the next
        // symbol decides (n - 1 is L-type); an S-run after an L-type symbol
        // starts at an LMS position.
        bool prevS = true;  // position 0 is never LMS
        for (int32_t i = 0; i < n;) {
            int32_t e = i;
            while (e + 1 < n && t[e + 1] == t[i]) ++e;
            const bool s = e + 1 < n && sym(t[e]) < sym(t[e + 1]);
            if (s && !prevS) f(i);
            prevS = s;
            i = e + 1;
        }
    }

    // The LMS position after p, or n for the last one (needs the bitmap).
    int32_t nextLms(int32_t p) const noexcept {
        const int32_t words = (n + 63) >> 6;
        int32_t w = (p + 1) >> 6;
        if (w >= words) return n;
        uint64_t word = lms[w] & (~uint64_t{0} >> ((p + 1) & 63));
        while (word == 0) {
            if (++w >= words) return n;
            word = lms[w];
        }
        return (w << 6) + __builtin_clzll(word);
    }

    // Orders the LMS substrings at p and q (< 0, 0, > 0) as their suffixes
    // are ordered where the substrings differ. One that is a proper prefix
    // of the other sorts after it: its closing LMS symbol is S-type where
    // the other's equal symbol is L-type (after it comes, so to speak, a
    // symbol above all). The last one runs to the end of the text, which
    // sorts below every symbol.
    int compareSubstrings(int32_t p, int32_t q, int32_t from = 0) const noexcept {
        const int32_t ep = nextLms(p), eq = nextLms(q);
        const int32_t lp = ep < n ? ep - p + 1 : n - p;
        const int32_t lq = eq < n ? eq - q + 1 : n - q;
        const int32_t afterP = ep < n ? 256 : -1, afterQ = eq < n ? 256 : -1;
        for (int32_t d = from;; ++d) {
            const int32_t a = d < lp ? static_cast<int32_t>(sym(t[p + d])) : afterP;
            const int32_t b = d < lq ? static_cast<int32_t>(sym(t[q + d])) : afterQ;
            if (a != b) return a < b ? -1 : 1;
            if (d >= lp) return 0;
        }
    }

    bool sameSubstring(int32_t p, int32_t q, int32_t len) const noexcept {
        if constexpr (sizeof(Char) == 1) {
            // Most substrings are a few bytes long: eight at a time, the
            // last word masked, where the words lie inside the text.
            if (len > 0 && std::max(p, q) + ((len + 7) & ~7) <= n) {
                int32_t d = 0;
                for (; d + 8 < len; d += 8)
                    if (bytes::loadLE64(t + p + d) != bytes::loadLE64(t + q + d)) return false;
                const uint64_t x = bytes::loadLE64(t + p + d) ^ bytes::loadLE64(t + q + d);
                return (x << (64 - 8 * (len - d))) == 0;
            }
            return std::memcmp(t + p, t + q, static_cast<std::size_t>(len)) == 0;
        } else {
            for (int32_t d = 0; d < len; ++d)
                if (t[p + d] != t[q + d]) return false;
            return true;
        }
    }
};

// Which way the induction scans go is decided per slot by the type of the
// suffix before the slot's; a branch on it costs where a predictor misses
// often, masks cost a little everywhere. The share of misses (in 1/1024) is
// estimated on a sample: suffixes lie sorted by their first two bytes, and
// within such a group whether the byte before is the smaller is taken as a
// coin toss with the group's odds. Random data and DNA come out near a
// quarter, text and binaries near a tenth, pixel rows near none; measured,
// the masks win on the first kind, at every level, and lose a little on the
// others. Counts live in the free suffix array, which needs 2^17 entries.
constexpr uint32_t kMaskedFrom = 164;

template <class Sa>
uint32_t missEstimate(const uint8_t* t, int32_t n, Sa* room) noexcept {
    if constexpr (sizeof(Sa) < 4) {
        return 0;
    } else {
        constexpr int32_t kPairs = 1 << 16;
        if (n < 2 * kPairs) return 0;
        auto* total = reinterpret_cast<uint32_t*>(room);
        uint32_t* smaller = total + kPairs;
        std::memset(total, 0, sizeof(uint32_t) * 2 * kPairs);
        for (int32_t p = 1; p + 1 < n; p += 4) {
            const uint32_t key = uint32_t{t[p]} << 8 | t[p + 1];
            ++total[key];
            smaller[key] += t[p - 1] < t[p] ? 1 : 0;
        }
        uint64_t miss = 0, all = 0;
        for (int32_t key = 0; key < kPairs; ++key) {
            miss += std::min(smaller[key], total[key] - smaller[key]);
            all += total[key];
        }
        return static_cast<uint32_t>(miss * 1024 / all);
    }
}

template <class Sa, class Char>
void sortLevel(const Char* t, Sa* sa, int32_t n, uint32_t k, Sa* scratch, std::size_t scratchLen, Column* out,
               Scans scans) noexcept;

// Levels with fewer LMS positions than n / kSparseFrom sort them by
// comparison: the induction rounds cost a pass over the whole level however
// few they are (pixel rows give long runs of one name, 1 LMS position in 90).
constexpr int32_t kSparseFrom = 16;

// Whether the suffix at a sorts before the one at b (a != b) in t[0..n), the
// end sorting first. Eight bytes at a time; `spent` counts the words read.
template <class Char>
inline bool suffixLess(const Char* t, int32_t n, int32_t a, int32_t b, int64_t& spent) noexcept {
    constexpr int32_t per = 8 / sizeof(Char);
    const int32_t both = n - std::max(a, b);
    int32_t d = 0;
    for (; d + per <= both; d += per) {
        ++spent;
        if constexpr (sizeof(Char) == 1) {
            const uint64_t x = bytes::loadBE64(t + a + d), y = bytes::loadBE64(t + b + d);
            if (x != y) return x < y;
        } else {
            // Little-endian words: the lowest differing bits lie in the
            // first differing symbol.
            const uint64_t x = bytes::loadLE64(t + a + d), y = bytes::loadLE64(t + b + d);
            if (x != y) {
                const int32_t k = d + __builtin_ctzll(x ^ y) / (8 * static_cast<int32_t>(sizeof(Char)));
                return sym(t[a + k]) < sym(t[b + k]);
            }
        }
    }
    for (; d < both; ++d)
        if (t[a + d] != t[b + d]) return sym(t[a + d]) < sym(t[b + d]);
    return a > b;  // the later one reaches the end first
}

// Sorts the m suffixes listed in sa[0..m) by comparing them. Gives up
// (false, sa[0..m) some permutation) once the words read pass four per
// symbol of the level, about the cost of the induction round it saves, as
// on text repeated at long distance.
template <class Sa, class Char>
bool sortSuffixesDirectly(const Char* t, int32_t n, Sa* sa, int32_t m) noexcept {
    int64_t spent = 0;
    const int64_t budget = 4 * int64_t{n};
    // Past the budget every pair compares equal, which ends each scan of the
    // sort at once instead of leaving it an inconsistent order to run on.
    std::sort(sa, sa + m, [&](Sa x, Sa y) {
        if (spent > budget) return false;
        spent += 4;  // a comparison's own cost, in words
        return suffixLess(t, n, x, y, spent);
    });
    return spent <= budget;
}

// Runs of equal first names up to this length are ordered by insertion,
// longer ones by the sort's own comparisons.
constexpr int32_t kMaxTie = 16;

// Orders the runs of equal first names in order[0..m), a list of reduced
// suffixes sorted by first name, by the names that follow (a suffix that
// ends first is the smaller). Gives up, leaving some permutation, once the
// comparisons pass a budget linear in m.
template <class Sa>
bool sortFewTies(Sa* order, const Sa* name, int32_t m) noexcept {
    int64_t budget = 2 * int64_t{m} + 1024;
    auto less = [&](int32_t x, int32_t y) {
        for (int32_t d = 1;; ++d) {
            if (x + d == m) return true;
            if (y + d == m) return false;
            if (name[x + d] != name[y + d]) return name[x + d] < name[y + d];
            --budget;
        }
    };
    for (int32_t a = 0, b; a < m; a = b) {
        b = a + 1;
        while (b < m && name[order[b]] == name[order[a]]) ++b;
        if (b - a > kMaxTie) {
            // A frequent substring: too many for insertion.
            int64_t spent = 0;
            std::sort(order + a, order + b, [&](Sa x, Sa y) {
                if (spent > budget) return false;  // all equal: ends each scan
                spent += 4;
                return suffixLess(name, m, x, y, spent);
            });
            budget -= spent;
            if (budget < 0) return false;
            continue;
        }
        for (int32_t i = a + 1; i < b; ++i) {
            const Sa x = order[i];
            int32_t j = i;
            while (j > a && less(x, order[j - 1])) {
                order[j] = order[j - 1];
                --j;
            }
            order[j] = x;
            if (--budget < 0) return false;
        }
    }
    return true;
}

// Byte levels of blocks up to 2^21 bytes sort their LMS substrings without
// an induction round: each gets a 43-bit key, its first five bytes and a
// mark of its length, over its position, and a radix sort of 11 bits a pass
// orders them; only substrings of six bytes or more (and the last) that
// share a key are compared. Bytes past a substring's end count as 255 and
// the mark (6 - length, 0 from six on) makes the longer of two that agree
// the smaller, as compareSubstrings has it; the last one's bytes past the
// end count as 0, with mark 0, which keeps it below what it is a prefix of.
constexpr int kKeyShift = 21;
constexpr uint64_t kPosMask = (uint64_t{1} << kKeyShift) - 1;

inline uint64_t load64(const void* at) noexcept {
    uint64_t v;
    std::memcpy(&v, at, 8);
    return v;
}
inline void store64(void* at, uint64_t v) noexcept { std::memcpy(at, &v, 8); }

// One long LMS substring of a run that shares a key: the key at the depth
// reached, its length (high half of info), whether it is the last (bit 31),
// whether it equals the one before (bit 30, kSame) and its position.
struct RunEntry {
    uint64_t key;
    uint64_t info;
};
// In RunEntry::info: the substring equals the one before it in the run.
constexpr uint64_t kSame = uint64_t{1} << 30;

// Orders run[0..r), substrings that agree on their first `depth` bytes, by
// the next seven and a mark: 0 for the last substring once it has ended
// (the end of the text sorts below everything), 1 for one that goes on,
// 9 - remaining bytes for one that ends within them (the longer of two that
// agree is the smaller). Equal keys that go on are ordered deeper; past a
// depth cap, by comparing them in full.
template <class Level>
void refineRun(const Level& L, RunEntry* run, int32_t r, int32_t depth, int level) noexcept {
    const uint8_t* t = reinterpret_cast<const uint8_t*>(L.t);
    for (int32_t i = 0; i < r; ++i) {
        const int32_t p = static_cast<int32_t>(run[i].info & kPosMask);
        const auto len = static_cast<int32_t>(run[i].info >> 32);
        const bool last = (run[i].info >> 31 & 1) != 0;
        const int32_t rem = len - depth;
        uint64_t head = 0;
        const int32_t from = p + depth;
        if (rem >= 8) {
            head = bytes::loadBE64(t + from) >> 8;
        } else {
            for (int32_t d = 0; d < 7; ++d) head = head << 8 | (d < rem ? t[from + d] : (last ? 0u : 255u));
        }
        const uint64_t mark = rem > 7 ? 1 : (last ? 0 : static_cast<uint64_t>(9 - rem));
        run[i].key = head << 8 | mark;
    }
    std::sort(run, run + r, [](const RunEntry& u, const RunEntry& v) { return u.key < v.key; });
    auto pos = [](const RunEntry& e) { return static_cast<int32_t>(e.info & kPosMask); };
    for (int32_t x = 0; x < r;) {
        int32_t y = x + 1;
        while (y < r && run[y].key == run[x].key) ++y;
        run[x].info &= ~kSame;
        if (y - x > 1 && (run[x].key & 255) != 1) {
            // Ended alike: the same substring (mark 0, the last one, is unique).
            for (int32_t i = x + 1; i < y; ++i) run[i].info |= kSame;
        } else if (y - x > 1 && level < 64) {
            refineRun(L, run + x, y - x, depth + 7, level + 1);
        } else if (y - x > 1) {
            std::sort(run + x, run + y, [&](const RunEntry& u, const RunEntry& v) {
                return L.compareSubstrings(pos(u), pos(v)) < 0;
            });
            for (int32_t i = x + 1; i < y; ++i) {
                const bool same = L.compareSubstrings(pos(run[i - 1]), pos(run[i])) == 0;
                run[i].info = (run[i].info & ~kSame) | (same ? kSame : 0);
            }
        }
        x = y;
    }
}

// Writes to sa[0..m) the LMS positions in sorted order of their substrings,
// the top bit set where a substring differs from the one before (the first
// one's too). False, and nothing sorted, when the block is too long or the
// two buffers of 8 * m bytes do not fit into the suffix array and the
// scratch below the bitmap (contiguous, as the transform lays them out).
template <class Sa, class Char, class Bkt>
bool sortLmsByKeys(const Level<Sa, Char, Bkt>& L, int32_t m, const Sa* scratch, std::size_t inner) noexcept {
    if constexpr (sizeof(Char) != 1 || sizeof(Sa) != 4) {
        return false;
    } else {
        const int32_t n = L.n;
        const uint8_t* t = reinterpret_cast<const uint8_t*>(L.t);
        Sa* sa = L.sa;
        if (L.lms == nullptr || n > (1 << kKeyShift) || scratch != sa + n) return false;
        if (reinterpret_cast<std::uintptr_t>(sa) % alignof(uint64_t) != 0) return false;
        if (16 * static_cast<std::size_t>(m) > (static_cast<std::size_t>(n) + inner) * sizeof(Sa))
            return false;
        auto* const a = reinterpret_cast<uint8_t*>(sa);
        uint8_t* const b = a + 8 * static_cast<std::size_t>(m);
        uint32_t hist[4][2048] = {};
        int32_t count = 0, prev = -1;
        auto put = [&](int32_t p, int32_t next) {
            uint64_t head;
            if (p + 8 <= n) {
                head = bytes::loadBE64(t + p) >> 24;
            } else {
                head = 0;
                for (int32_t d = 0; d < 5; ++d) head = head << 8 | (p + d < n ? t[p + d] : 0u);
            }
            uint64_t mark = 0;
            const int32_t len = next - p + 1;
            if (next < n && len <= 5) {
                head |= (uint64_t{1} << (8 * (5 - len))) - 1;
                mark = static_cast<uint64_t>(6 - len);
            }
            const uint64_t k = head << 3 | mark;
            ++hist[0][k & 2047];
            ++hist[1][(k >> 11) & 2047];
            ++hist[2][(k >> 22) & 2047];
            ++hist[3][k >> 33];
            store64(a + 8 * static_cast<std::size_t>(count++), k << kKeyShift | static_cast<uint64_t>(p));
        };
        L.forEachLms([&](int32_t p) {
            if (prev >= 0) put(prev, p);
            prev = p;
        });
        put(prev, n);
        // Four passes, from the lowest digit: a to b and back, twice.
        for (int pass = 0; pass < 4; ++pass) {
            const uint8_t* from = pass % 2 == 0 ? a : b;
            uint8_t* to = pass % 2 == 0 ? b : a;
            uint32_t sum = 0;
            for (uint32_t& h : hist[pass]) {
                const uint32_t v = h;
                h = sum;
                sum += v;
            }
            const int shift = kKeyShift + 11 * pass;
            for (int32_t i = 0; i < m; ++i) {
                const uint64_t v = load64(from + 8 * static_cast<std::size_t>(i));
                store64(to + 8 * static_cast<std::size_t>(hist[pass][(v >> shift) & 2047]++), v);
            }
        }
        auto at = [&](int32_t i) { return load64(a + 8 * static_cast<std::size_t>(i)); };
        auto pos = [](uint64_t v) { return static_cast<int32_t>(v & kPosMask); };
        // Within a run, the distinct substrings take turns at the key and at
        // the key with mark 7, which no substring has: the naming below then
        // needs only to compare neighbouring keys (the keys before the run
        // are smaller, those after it at most key + 3).
        auto tell = [](uint64_t k, uint32_t group) { return (group & 1) != 0 ? k | 7 : k; };
        // Runs of one key of long substrings: ordered by seven more bytes
        // at a time (refineRun) where the free buffer (8 * m bytes) holds
        // the run's 16-byte entries, else by comparing them in full.
        for (int32_t x = 0; x < m;) {
            const uint64_t k = at(x) >> kKeyShift;
            int32_t y = x + 1;
            while (y < m && at(y) >> kKeyShift == k) ++y;
            const int32_t r = y - x;
            if ((k & 7) == 0 && r > 1 && 2 * static_cast<int64_t>(r) <= m) {
                auto* run = reinterpret_cast<RunEntry*>(b);
                for (int32_t i = 0; i < r; ++i) {
                    const int32_t p = pos(at(x + i));
                    const int32_t e = L.nextLms(p);
                    run[i] = {0, static_cast<uint64_t>(e < n ? e - p + 1 : n - p) << 32 |
                                     (e < n ? 0 : uint64_t{1} << 31) | static_cast<uint64_t>(p)};
                }
                refineRun(L, run, r, 5, 0);
                uint32_t group = 0;
                for (int32_t i = 0; i < r; ++i) {
                    group += i > 0 && (run[i].info & kSame) == 0 ? 1 : 0;
                    store64(a + 8 * static_cast<std::size_t>(x + i),
                            tell(k, group) << kKeyShift | (run[i].info & kPosMask));
                }
            } else if ((k & 7) == 0 && r > 1) {
                auto* run = reinterpret_cast<uint64_t*>(b);
                for (int32_t i = 0; i < r; ++i) run[i] = at(x + i);
                std::sort(run, run + r,
                          [&](uint64_t u, uint64_t v) { return L.compareSubstrings(pos(u), pos(v), 5) < 0; });
                uint32_t group = 0;
                for (int32_t i = 0; i < r; ++i) {
                    group += i > 0 && L.compareSubstrings(pos(run[i - 1]), pos(run[i]), 5) != 0 ? 1 : 0;
                    store64(a + 8 * static_cast<std::size_t>(x + i),
                            tell(k, group) << kKeyShift | pos(run[i]));
                }
            }
            x = y;
        }
        // Positions in place (slot i lies in words already read), marked
        // where a new substring starts.
        uint64_t prevKey = ~uint64_t{0};
        for (int32_t i = 0; i < m; ++i) {
            const uint64_t v = at(i);
            const uint64_t k = v >> kKeyShift;
            const int32_t p = pos(v);
            const bool fresh = k != prevKey;
            sa[i] = static_cast<Sa>(static_cast<uint32_t>(p) | (fresh ? 0x80000000u : 0u));
            prevKey = k;
        }
        return true;
    }
}

template <class Sa, class Char, class Bkt>
void sortWith(Level<Sa, Char, Bkt> L, Sa* scratch, std::size_t scratchLen, Column* out) noexcept {
    const Char* t = L.t;
    Sa* sa = L.sa;
    const int32_t n = L.n;
    // The tables of this level lie at the start of the scratch, the LMS
    // bitmap (when it fits) at its end; the recursion gets what lies
    // between, or all of it when it needs that, and the bitmap is then
    // marked again.
    const std::size_t tables = sizeof(Char) == 1 ? 0 : (L.shared() ? L.k : 2 * std::size_t{L.k});
    std::size_t inner = scratchLen;
    {
        const std::size_t words = (static_cast<std::size_t>(n) + 63) / 64;
        const auto end = reinterpret_cast<std::uintptr_t>(scratch + scratchLen) & ~std::uintptr_t{7};
        const auto at = end - 8 * words;
        const auto from = reinterpret_cast<std::uintptr_t>(scratch + tables);
        if (end > 8 * words && at >= from) {
            L.lms = reinterpret_cast<uint64_t*>(at);
            inner = (at - reinterpret_cast<std::uintptr_t>(scratch)) / sizeof(Sa);
            L.markLms();
        }
    }

    // Few LMS positions: sorted by comparing them, if that is cheap.
    int32_t m = 0;
    if (L.lms) {
        for (int32_t w = 0, words = (n + 63) >> 6; w < words; ++w) m += __builtin_popcountll(L.lms[w]);
    } else {
        L.forEachLms([&](int32_t) { ++m; });
    }
    bool direct = false;
    if (m > 1 && m < n / kSparseFrom) {
        int32_t r = 0;
        L.forEachLms([&](int32_t p) { sa[r++] = static_cast<Sa>(p); });
        direct = sortSuffixesDirectly(t, n, sa, m);
    }

    // Round one: the LMS suffixes at their bucket ends, induced into the
    // order of their LMS substrings.
    if (direct) {
    } else if (m > 1) {
        const bool keyed = sortLmsByKeys(L, m, scratch, inner);
        if (!keyed) {
            L.ends();
            clear(sa, n);
            L.forEachLms([&](int32_t p) { sa[--L.B[sym(t[p])]] = static_cast<Sa>(p); });
            L.template induce<true, false>(nullptr);
            int32_t got = 0;
            for (int32_t i = 0; i < n; ++i) {
                const int32_t v = sa[i];
                sa[got] = static_cast<Sa>(~v);
                got += v < 0 ? 1 : 0;
            }
        }

        // Names: LMS positions are at least two apart, so slot m + p / 2 is
        // free and distinct for each. It ends up holding the substring's
        // name + 1.
        clear(sa + m, n - m);
        int32_t names = 0;
        if (keyed) {
            for (int32_t i = 0; i < m; ++i) {
                const int32_t v = sa[i];
                names += v < 0 ? 1 : 0;
                const int32_t p = v & 0x7fffffff;
                sa[i] = static_cast<Sa>(p);
                sa[m + (p >> 1)] = static_cast<Sa>(names);
            }
        } else {
            // The slot first holds the length of the substring up to and
            // including the next LMS symbol (the rightmost one reaches the
            // end, which makes it unique).
            int32_t prev = -1;
            L.forEachLms([&](int32_t p) {
                if (prev >= 0) sa[m + (prev >> 1)] = static_cast<Sa>(p - prev + 1);
                prev = p;
            });
            sa[m + (prev >> 1)] = static_cast<Sa>(n - prev + 1);
            int32_t q = n, qlen = 0;
            for (int32_t i = 0; i < m; ++i) {
                const int32_t p = sa[i];
                const int32_t plen = sa[m + (p >> 1)];
                const bool same =
                    plen == qlen && p + plen <= n && q + plen <= n && L.sameSubstring(p, q, plen);
                if (!same) {
                    ++names;
                    q = p;
                    qlen = plen;
                }
                sa[m + (p >> 1)] = static_cast<Sa>(names);
            }
        }
        Sa* reduced = sa + n - m;
        Sa* spare = scratch + tables;
        bool sorted = false;
        if (names < m && names >= m - m / 4 && inner - tables >= static_cast<std::size_t>(m)) {
            // Mostly distinct names: the reduced string goes to the spare
            // scratch, the sorted list turns into reduced indices, and only
            // the runs of equal names need ordering.
            int32_t r = 0;
            L.forEachLms([&](int32_t p) {
                spare[r] = static_cast<Sa>(sa[m + (p >> 1)] - 1);
                sa[m + (p >> 1)] = static_cast<Sa>(r++);
            });
            for (int32_t i = 0; i < m; ++i) sa[i] = sa[m + (sa[i] >> 1)];
            sorted = sortFewTies(sa, spare, m);
            if (!sorted) std::memcpy(reduced, spare, sizeof(Sa) * static_cast<std::size_t>(m));
        } else {
            // The names in text order at the right end: the reduced string.
            // Without a branch: an empty slot's value goes where the next
            // name will, a slot already read (or sa[m - 1] at the last, which
            // is free by now).
            for (int32_t i = n - 1, j = n - 1; i >= m; --i) {
                const int32_t v = sa[i];
                sa[j] = static_cast<Sa>(v - 1);
                j -= v != 0 ? 1 : 0;
            }
        }
        if (sorted) {
        } else if (names < m) {
            // The names need a table of `names` entries at the least.
            const bool room = inner >= static_cast<std::size_t>(names);
            sortLevel<Sa, Sa>(reduced, sa, m, static_cast<uint32_t>(names), scratch,
                              room ? inner : scratchLen, nullptr, L.masked ? Scans::masks : Scans::branches);
            if (!room && L.lms) L.markLms();
        } else {
            for (int32_t i = 0; i < m; ++i) sa[reduced[i]] = static_cast<Sa>(i);
        }
        // Reduced suffixes back to text positions.
        int32_t j = n - m;
        L.forEachLms([&](int32_t p) { sa[j++] = static_cast<Sa>(p); });
        for (int32_t i = 0; i < m; ++i) sa[i] = reduced[sa[i]];
        // The recursion used the scratch, where these counts lived.
        if constexpr (sizeof(Char) != 1) L.count();
    } else if (m == 1) {
        // The single LMS suffix is sorted by itself; find it again.
        int32_t only = 0;
        L.forEachLms([&](int32_t p) { only = p; });
        sa[0] = static_cast<Sa>(only);
    }

    // Round two: the sorted LMS suffixes at their bucket ends, largest first
    // (each lands at or after its own slot), then one induction.
    L.ends();
    clear(sa + m, n - m);
    for (int32_t i = m - 1; i >= 0; --i) {
        const int32_t p = sa[i];
        sa[i] = 0;
        sa[--L.B[sym(t[p])]] = static_cast<Sa>(p);
    }
    if (out)
        L.template induce<false, true>(out);
    else
        L.template induce<false, false>(nullptr);
}

template <class Sa, class Char>
void sortLevel(const Char* t, Sa* sa, int32_t n, uint32_t k, Sa* scratch, std::size_t scratchLen, Column* out,
               Scans scans) noexcept {
    using Bkt = std::make_unsigned_t<Sa>;
    if (n == 1) {
        sa[0] = 0;
        if (out) {
            out->column[0] = static_cast<uint8_t>(t[0]);
            out->row = 0;
        }
        return;
    }
    if constexpr (sizeof(Char) == 1) {
        // Bytes: both tables of 256 entries stay on the stack and in cache.
        uint32_t C[256], B[256];
        Level<Sa, Char, uint32_t> L{t, sa, n, 256, C, B};
        L.masked = scans == Scans::chosen ? missEstimate(t, n, sa) >= kMaskedFrom : scans == Scans::masks;
        L.count();
        sortWith(L, scratch, scratchLen, out);
    } else {
        // Names: the tables in the scratch, apart when there is room. The
        // recursion below reuses the scratch, so counts are taken afresh.
        Bkt* C = reinterpret_cast<Bkt*>(scratch);
        Bkt* B = (2 * std::size_t{k} <= scratchLen) ? C + k : C;
        Level<Sa, Char, Bkt> L{t, sa, n, k, C, B};
        L.masked = scans == Scans::masks;
        L.count();
        sortWith(L, scratch, scratchLen, out);
    }
}

}  // namespace

template <class Sa>
void inducedSuffixSort(const uint8_t* t, Sa* sa, uint32_t n, Sa* scratch, std::size_t scratchLen,
                       Scans scans) noexcept {
    sortLevel<Sa, uint8_t>(t, sa, static_cast<int32_t>(n), 256, scratch, scratchLen, nullptr, scans);
}

template <class Sa>
uint32_t inducedSortColumn(const uint8_t* t, Sa* sa, uint32_t n, Sa* scratch, std::size_t scratchLen,
                           uint8_t* column, uint32_t target, Scans scans) noexcept {
    Column out{column, static_cast<int32_t>(target), 0};
    sortLevel<Sa, uint8_t>(t, sa, static_cast<int32_t>(n), 256, scratch, scratchLen, &out, scans);
    return static_cast<uint32_t>(out.row);
}

template void inducedSuffixSort<int32_t>(const uint8_t*, int32_t*, uint32_t, int32_t*, std::size_t,
                                         Scans) noexcept;
template void inducedSuffixSort<int16_t>(const uint8_t*, int16_t*, uint32_t, int16_t*, std::size_t,
                                         Scans) noexcept;
template uint32_t inducedSortColumn<int32_t>(const uint8_t*, int32_t*, uint32_t, int32_t*, std::size_t,
                                             uint8_t*, uint32_t, Scans) noexcept;
template uint32_t inducedSortColumn<int16_t>(const uint8_t*, int16_t*, uint32_t, int16_t*, std::size_t,
                                             uint8_t*, uint32_t, Scans) noexcept;

}  // namespace qomdc::blocksort
