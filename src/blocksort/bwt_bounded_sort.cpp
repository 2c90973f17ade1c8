// Rotation sort with a guaranteed bound, for blocks that defeat the
// quicksort (long repeats). A periodic block is reduced to its primitive
// root; the root is turned to its least rotation, a Lyndon word, whose
// rotations sort exactly like its suffixes. Those are sorted by induced
// sorting (SA-IS) with the reduced problem solved by prefix doubling, all
// inside the caller's work buffer: O(n log^2 n) at worst.
#include <algorithm>
#include <cstring>
#include <limits>

#include "blocksort/blocksort_chain.hpp"
#include "blocksort/bwt_layout.hpp"

namespace qomdc::blocksort {

uint32_t smallestPeriod(const uint8_t* t, uint32_t n) noexcept {
    auto periodic = [&](uint32_t d) { return std::memcmp(t, t + d, n - d) == 0; };
    uint32_t root = 1;
    while (uint64_t{root + 1} * (root + 1) <= n) ++root;
    for (uint32_t d = 1; d <= root; ++d)
        if (n % d == 0 && d < n && periodic(d)) return d;
    for (uint32_t d = root; d >= 1; --d) {
        const uint32_t q = n / d;
        if (n % d == 0 && q > root && q < n && periodic(q)) return q;
    }
    return n;
}

namespace {

// Start of the least rotation of u (two-candidate scan, linear time).
uint32_t leastRotation(const uint8_t* u, uint32_t p) noexcept {
    uint32_t i = 0, j = 1, k = 0;
    auto at = [&](uint32_t x) { return u[x >= p ? x - p : x]; };
    while (i < p && j < p && k < p) {
        const uint8_t a = at(i + k);
        const uint8_t b = at(j + k);
        if (a == b) {
            ++k;
            continue;
        }
        if (a > b)
            i += k + 1;
        else
            j += k + 1;
        if (i == j) ++j;
        k = 0;
    }
    return std::min(i, j);
}

inline bool bit(const uint8_t* bits, uint32_t i) noexcept { return (bits[i >> 3] >> (i & 7)) & 1; }
inline void setBit(uint8_t* bits, uint32_t i) noexcept {
    bits[i >> 3] = static_cast<uint8_t>(bits[i >> 3] | (1u << (i & 7)));
}

// Suffix sorting of w$ ($ smaller than every byte, not stored).
template <class Index>
class LyndonSuffixSort {
public:
    static constexpr Index kEmpty = std::numeric_limits<Index>::max();

    LyndonSuffixSort(const uint8_t* w, uint32_t n, Index* sa, uint8_t* types, uint8_t* groups)
        : w_(w), n_(n), sa_(sa), types_(types), groups_(groups) {}

    void run() noexcept {
        classify();
        // Sort the LMS substrings by one induction round.
        fill(0, n_);
        uint32_t pos[256];
        std::memcpy(pos, end_, sizeof(pos));
        for (uint32_t i = 1; i < n_; ++i)
            if (lms(i)) sa_[--pos[w_[i]]] = static_cast<Index>(i);
        induce();

        uint32_t m = 0;
        for (uint32_t i = 0; i < n_; ++i) {
            const uint32_t j = sa_[i];
            if (lms(j)) sa_[m++] = static_cast<Index>(j);
        }
        // Name them; LMS positions are at least two apart, so slot m + j/2
        // is free and distinct for each. The slot first holds the position's
        // index in the reduced string, which replaces the position in the
        // sorted list: the list is then the reduced suffixes ordered by their
        // first name, and the group bits mark where a new name starts.
        fill(m, n_);
        uint32_t k = 0;
        for (uint32_t i = 1; i < n_; ++i)
            if (lms(i)) sa_[m + i / 2] = static_cast<Index>(k++);
        std::memset(groups_, 0, (m + 7) / 8);
        uint32_t names = 0;
        uint32_t prev = n_;
        for (uint32_t i = 0; i < m; ++i) {
            const uint32_t j = sa_[i];
            if (prev == n_ || !sameLms(j, prev)) {
                ++names;
                prev = j;
                setBit(groups_, i);
            }
            const uint32_t slot = m + j / 2;
            sa_[i] = sa_[slot];
            sa_[slot] = static_cast<Index>(names - 1);
        }
        // Names in text order at the right end: the reduced string.
        uint32_t out = n_;
        for (uint32_t i = n_; i > m; --i)
            if (sa_[i - 1] != kEmpty) sa_[--out] = sa_[i - 1];
        Index* reduced = sa_ + n_ - m;
        Index* order = sa_;
        // With distinct names the list is already the suffix order.
        if (names < m) prefixDoubling(order, reduced, m);
        // Reduced indices back to text positions.
        k = 0;
        for (uint32_t i = 1; i < n_; ++i)
            if (lms(i)) reduced[k++] = static_cast<Index>(i);
        for (uint32_t i = 0; i < m; ++i) order[i] = reduced[order[i]];

        // Final induction from the sorted LMS suffixes.
        fill(m, n_);
        std::memcpy(pos, end_, sizeof(pos));
        for (uint32_t i = m; i > 0; --i) {
            const uint32_t j = sa_[i - 1];
            sa_[i - 1] = kEmpty;
            sa_[--pos[w_[j]]] = static_cast<Index>(j);
        }
        induce();
    }

private:
    // types_[i]: bit 0 S-type, bit 1 LMS (S-type after an L-type).
    bool sType(uint32_t i) const noexcept { return types_[i] & 1; }
    // The virtual sentinel at n is LMS; anything else out of range is not.
    bool lms(uint32_t i) const noexcept { return i == n_ || (i < n_ && (types_[i] & 2)); }

    void fill(uint32_t from, uint32_t to) noexcept {
        for (uint32_t i = from; i < to; ++i) sa_[i] = kEmpty;
    }

    void classify() noexcept {
        // w[n-1] is followed by $, so it is L; the rest from right to left.
        types_[n_ - 1] = 0;
        bool nextS = false;
        for (uint32_t i = n_ - 1; i-- > 0;) {
            const bool s = w_[i] < w_[i + 1] || (w_[i] == w_[i + 1] && nextS);
            types_[i] = s ? 1 : 0;
            if (!s && nextS) types_[i + 1] = 3;
            nextS = s;
        }
        uint32_t count[256] = {};
        for (uint32_t i = 0; i < n_; ++i) ++count[w_[i]];
        uint32_t sum = 0;
        for (int c = 0; c < 256; ++c) {
            start_[c] = sum;
            sum += count[c];
            end_[c] = sum;
        }
    }

    void induce() noexcept {
        uint32_t pos[256];
        std::memcpy(pos, start_, sizeof(pos));
        // $ is the smallest suffix, so its predecessor opens the L pass.
        sa_[pos[w_[n_ - 1]]++] = static_cast<Index>(n_ - 1);
        for (uint32_t i = 0; i < n_; ++i) {
            const Index j = sa_[i];
            if (j != kEmpty && j > 0 && !sType(j - 1u))
                sa_[pos[w_[j - 1u]]++] = static_cast<Index>(j - 1u);
        }
        std::memcpy(pos, end_, sizeof(pos));
        for (uint32_t i = n_; i-- > 0;) {
            const Index j = sa_[i];
            if (j != kEmpty && j > 0 && sType(j - 1u))
                sa_[--pos[w_[j - 1u]]] = static_cast<Index>(j - 1u);
        }
    }

    // Equal LMS substrings: same bytes and types up to the next LMS position.
    bool sameLms(uint32_t a, uint32_t b) const noexcept {
        for (uint32_t d = 0;; ++d) {
            if (a + d == n_ || b + d == n_) return false;
            if (w_[a + d] != w_[b + d] || sType(a + d) != sType(b + d)) return false;
            if (d > 0 && (lms(a + d) || lms(b + d))) return true;
        }
    }

    // Sorts the suffixes of the reduced string (length m, names as initial
    // ranks; the end sorts before every name) in order[], which arrives
    // sorted by name with a bit on the first slot of each group. Ranks are
    // group starts. Each round sorts the
    // groups by the rank h further on, reading ranks only, then renumbers.
    void prefixDoubling(Index* order, Index* rank, uint32_t m) noexcept {
        renumber(order, rank, m);
        // Boundaries found in a round go to a second bitmap, so the groups
        // of the round start stay known and only they are renumbered.
        const uint32_t bytes = (m + 7) / 8;
        uint8_t* fresh = groups_ + bytes;
        std::memset(fresh, 0, bytes);
        for (uint32_t h = 1;; h *= 2) {
            auto key = [&](Index x) -> uint32_t {
                return (uint32_t{x} + h < m) ? uint32_t{rank[x + h]} + 1 : 0;
            };
            auto nextGroup = [&](uint32_t a) {
                uint32_t b = a + 1;
                while (b < m && !bit(groups_, b)) ++b;
                return b;
            };
            bool open = false;
            for (uint32_t a = 0, b; a < m; a = b) {
                b = nextGroup(a);
                if (b - a < 2) continue;
                sortByKey(order + a, b - a, key);
                for (uint32_t i = a + 1; i < b; ++i) {
                    if (key(order[i]) != key(order[i - 1]))
                        setBit(fresh, i);
                    else
                        open = true;
                }
            }
            for (uint32_t a = 0, b; a < m; a = b) {
                b = nextGroup(a);
                if (b - a < 2) continue;
                uint32_t g = a;
                for (uint32_t i = a; i < b; ++i) {
                    if (bit(fresh, i)) g = i;
                    rank[order[i]] = static_cast<Index>(g);
                }
            }
            for (uint32_t i = 0; i < bytes; ++i) {
                groups_[i] = static_cast<uint8_t>(groups_[i] | fresh[i]);
                fresh[i] = 0;
            }
            if (!open || h >= m) break;
        }
    }

    void renumber(const Index* order, Index* rank, uint32_t m) noexcept {
        uint32_t g = 0;
        for (uint32_t i = 0; i < m; ++i) {
            if (bit(groups_, i)) g = i;
            rank[order[i]] = static_cast<Index>(g);
        }
    }

    // Three-way quicksort by key, smaller part first; a depth limit hands
    // degenerate partitions to the library sort, so the cost stays
    // O(g log g) and a group of mostly equal keys costs one pass.
    template <class Key>
    static void sortByKey(Index* v, uint32_t count, const Key& key) noexcept {
        struct Part {
            uint32_t lo, hi, limit;
        };
        Part stack[64];
        int sp = 0;
        uint32_t limit = 2;
        for (uint32_t c = count; c > 1; c >>= 1) limit += 2;
        stack[sp++] = {0, count, limit};
        while (sp > 0) {
            Part p = stack[--sp];
            for (;;) {
                const uint32_t len = p.hi - p.lo;
                if (len < 2) break;
                if (len < 12) {
                    for (uint32_t i = p.lo + 1; i < p.hi; ++i) {
                        const Index x = v[i];
                        const uint32_t kx = key(x);
                        uint32_t j = i;
                        while (j > p.lo && key(v[j - 1]) > kx) {
                            v[j] = v[j - 1];
                            --j;
                        }
                        v[j] = x;
                    }
                    break;
                }
                if (p.limit == 0) {
                    std::sort(v + p.lo, v + p.hi, [&](Index x, Index y) { return key(x) < key(y); });
                    break;
                }
                const uint32_t ka = key(v[p.lo]);
                const uint32_t kb = key(v[p.lo + len / 2]);
                const uint32_t kc = key(v[p.hi - 1]);
                const uint32_t pivot = std::max(std::min(ka, kb), std::min(std::max(ka, kb), kc));
                uint32_t lt = p.lo, i = p.lo, gt = p.hi;
                while (i < gt) {
                    const uint32_t k = key(v[i]);
                    if (k < pivot)
                        std::swap(v[lt++], v[i++]);
                    else if (k > pivot)
                        std::swap(v[i], v[--gt]);
                    else
                        ++i;
                }
                Part less{p.lo, lt, p.limit - 1};
                Part more{gt, p.hi, p.limit - 1};
                if (less.hi - less.lo > more.hi - more.lo) std::swap(less, more);
                if (more.hi - more.lo >= 2) stack[sp++] = more;
                p = less;
            }
        }
    }

    const uint8_t* w_;
    uint32_t n_;
    Index* sa_;
    uint8_t* types_;
    uint8_t* groups_;
    uint32_t start_[256];
    uint32_t end_[256];
};

}  // namespace

template <class Index>
int32_t bwtForwardBounded(const uint8_t* src, uint8_t* dst, uint32_t n, uint8_t* buffer) noexcept {
    const uint32_t p = smallestPeriod(src, n);
    if (p == 1) {
        std::memcpy(dst, src, n);
        return 0;
    }
    const uint32_t reps = n / p;
    BwtLayout<Index> lay(buffer, n);
    // The doubled-block area holds the root's least rotation and a type byte
    // per position; the rotation array holds the suffixes.
    uint8_t* w = lay.block;
    const uint32_t r = leastRotation(src, p);
    std::memcpy(w, src + r, p - r);
    std::memcpy(w + (p - r), src, r);
    uint8_t* types = w + p;
    // The two group bitmaps of the doubling stage (m/8 bytes each, m < n/2)
    // live in the destination, which is written only at the end.
    LyndonSuffixSort<Index>(w, p, lay.rot, types, dst).run();

    // Rotation s of w is rotation (r + s) mod p of the root; each stands for
    // `reps` identical rotations of the block, rotation 0 first in its group.
    const uint32_t target = (p - r) % p;
    int32_t primary = 0;
    const Index* sa = lay.rot;
    for (uint32_t j = 0; j < p; ++j) {
        const uint32_t s = sa[j];
        const uint8_t last = w[s == 0 ? p - 1 : s - 1];
        if (reps == 1)
            dst[j] = last;
        else
            std::memset(dst + std::size_t{j} * reps, last, reps);
        if (s == target) primary = static_cast<int32_t>(j * reps);
    }
    return primary;
}

template int32_t bwtForwardBounded<uint32_t>(const uint8_t*, uint8_t*, uint32_t, uint8_t*) noexcept;
template int32_t bwtForwardBounded<uint16_t>(const uint8_t*, uint8_t*, uint32_t, uint8_t*) noexcept;

}  // namespace qomdc::blocksort
