// Forward Burrows-Wheeler transform over cyclic rotations (the bzip2 form):
// rotations whose next byte is not smaller are sorted per first byte by a
// multikey quicksort, the others are placed by one induction scan that also
// emits the last column. The quicksort runs under a work budget; a block that
// exhausts it (long repeats) is handed to the bounded sort, same result.
#include <algorithm>
#include <cstring>

#include "blocksort/blocksort_chain.hpp"
#include "blocksort/bwt_layout.hpp"

namespace qomdc::blocksort {
namespace {

// Quicksort work allowed per block byte before switching to the bounded
// sort; ordinary data stays far below it (see the transform benchmark).
constexpr uint64_t kBudgetPerByte = 24;
constexpr uint64_t kBudgetFloor = 1u << 16;
constexpr int kStackSize = 64;

inline uint64_t loadBigEndian64(const uint8_t* p) noexcept {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return __builtin_bswap64(v);
}

// Orders rotations a and b by the bytes at depths d..n-1 (<0, 0, >0) and adds
// the bytes looked at to the work count.
inline int compareFrom(const uint8_t* blk, uint32_t a, uint32_t b, uint32_t d, uint32_t n,
                       uint64_t& work) noexcept {
    const uint8_t* x = blk + a + d;
    const uint8_t* y = blk + b + d;
    uint32_t left = n - d;
    const uint32_t total = left;
    while (left >= 8) {
        const uint64_t u = loadBigEndian64(x);
        const uint64_t v = loadBigEndian64(y);
        if (u != v) {
            work += total - left + 8;
            return u < v ? -1 : 1;
        }
        x += 8;
        y += 8;
        left -= 8;
    }
    for (; left != 0; --left, ++x, ++y) {
        if (*x != *y) {
            work += total - left + 1;
            return *x < *y ? -1 : 1;
        }
    }
    work += total;
    return 0;
}

template <class Index>
struct Range {
    uint32_t lo, hi, depth;  // inclusive slot bounds
};

template <class Index>
inline void swapSlots(Index* rot, uint32_t i, uint32_t j) noexcept {
    const Index t = rot[i];
    rot[i] = rot[j];
    rot[j] = t;
}

// Exchanges the r slots starting at i with the r slots starting at j.
template <class Index>
inline void swapRuns(Index* rot, uint32_t i, uint32_t j, uint32_t r) noexcept {
    constexpr uint32_t kPerWord = 8 / sizeof(Index);
    if (r > 8 && (i + r <= j || j + r <= i)) {
        // Disjoint runs move a 64-bit word at a time.
        while (r >= kPerWord) {
            uint64_t a, b;
            std::memcpy(&a, rot + i, 8);
            std::memcpy(&b, rot + j, 8);
            std::memcpy(rot + i, &b, 8);
            std::memcpy(rot + j, &a, 8);
            i += kPerWord;
            j += kPerWord;
            r -= kPerWord;
        }
    }
    for (; r != 0; --r) swapSlots(rot, i++, j++);
}

// Sorts slots lo..hi (inclusive), whose rotations share their first `depth`
// bytes. Returns false once the work count passes the budget or the stack
// would overflow; the slots are then a permutation of what they held.
template <class Index>
bool multikeySort(Index* rot, const uint8_t* blk, uint32_t n, uint32_t first, uint32_t last,
                  uint64_t& work, uint64_t budget) noexcept {
    Range<Index> stack[kStackSize];
    int sp = 0;
    stack[sp++] = {first, last, 1};
    while (sp > 0) {
        const Range<Index> r = stack[--sp];
        const uint32_t lo = r.lo;
        const uint32_t hi = r.hi;
        const uint32_t d = r.depth;
        if (d >= n) continue;  // identical rotations
        if (hi - lo < 5) {
            for (uint32_t outer = hi; outer > lo; --outer) {
                for (uint32_t i = lo; i < outer; ++i) {
                    if (compareFrom(blk, rot[i], rot[i + 1], d, n, work) > 0)
                        swapSlots(rot, i, i + 1);
                }
            }
            if (work > budget) return false;
            continue;
        }
        work += hi - lo + 1;
        if (work > budget) return false;

        const uint8_t* key = blk + d;
        const uint32_t mid = lo + (hi - lo) / 2;
        Index x = rot[lo], y = rot[mid], z = rot[hi];
        if (key[x] > key[z]) std::swap(x, z);
        if (key[x] > key[y]) std::swap(x, y);
        if (key[y] > key[z]) std::swap(y, z);
        rot[lo] = x;
        rot[mid] = y;
        rot[hi] = z;
        const uint8_t v = key[y];

        // Split-end ternary partition: keys equal to the pivot gather at both
        // ends and are swapped into the middle afterwards.
        int64_t a = lo, b = lo, c = hi, e = hi;
        for (;;) {
            while (b <= c) {
                const uint8_t k = key[rot[b]];
                if (k > v) break;
                if (k == v) swapSlots(rot, static_cast<uint32_t>(a++), static_cast<uint32_t>(b));
                ++b;
            }
            while (c >= b) {
                const uint8_t k = key[rot[c]];
                if (k < v) break;
                if (k == v) swapSlots(rot, static_cast<uint32_t>(c), static_cast<uint32_t>(e--));
                --c;
            }
            if (b > c) break;
            swapSlots(rot, static_cast<uint32_t>(b++), static_cast<uint32_t>(c--));
        }
        const auto nLess = static_cast<uint32_t>(b - a);
        const auto nGreater = static_cast<uint32_t>(e - c);
        const auto r1 = static_cast<uint32_t>(std::min(a - lo, b - a));
        swapRuns(rot, lo, static_cast<uint32_t>(b) - r1, r1);
        const auto r2 = static_cast<uint32_t>(std::min(e - c, int64_t{hi} - e));
        swapRuns(rot, static_cast<uint32_t>(b), hi + 1 - r2, r2);

        if (sp + 3 > kStackSize) return false;
        const int base = sp;
        const uint32_t nEqual = (hi - lo + 1) - nLess - nGreater;
        if (nLess >= 2) stack[sp++] = {lo, lo + nLess - 1, d};
        if (nEqual >= 2) stack[sp++] = {lo + nLess, lo + nLess + nEqual - 1, d + 1};
        if (nGreater >= 2) stack[sp++] = {hi + 1 - nGreater, hi, d};
        // Largest part lowest, smallest on top: the smallest is sorted first,
        // which bounds the stack by the logarithm of the zone size.
        auto size = [&](int i) { return stack[i].hi - stack[i].lo; };
        if (sp - base >= 2) {
            if (size(base) < size(sp - 1)) std::swap(stack[base], stack[sp - 1]);
            for (int i = base; i + 1 < sp; ++i)
                if (size(i) < size(i + 1)) std::swap(stack[i], stack[i + 1]);
        }
    }
    return true;
}

}  // namespace

template <class Index>
int32_t bwtForward(const uint8_t* src, uint8_t* dst, uint32_t n, uint8_t* buffer) noexcept {
    if (n == 1) {
        dst[0] = src[0];
        return 0;
    }
    BwtLayout<Index> lay(buffer, n);
    uint8_t* blk = lay.block;
    Index* rot = lay.rot;
    std::memcpy(blk, src, n);
    std::memcpy(blk + n, src, n);

    uint32_t desc[256] = {};
    uint32_t asc[256] = {};
    for (uint32_t i = 0; i < n; ++i) {
        if (blk[i + 1] < blk[i])
            ++desc[blk[i]];
        else
            ++asc[blk[i]];
    }
    uint32_t start[256], end[256];
    uint32_t sum = 0;
    for (int c = 0; c < 256; ++c) {
        if (desc[c] + asc[c] == n) {
            // One byte value fills the block: every rotation is the block.
            std::memcpy(dst, src, n);
            return 0;
        }
        start[c] = sum;
        sum += desc[c] + asc[c];
        end[c] = sum;
    }
    for (uint32_t i = 0; i < n; ++i) {
        if (blk[i + 1] >= blk[i]) rot[--end[blk[i]]] = static_cast<Index>(i);
    }

    uint64_t work = 0;
    const uint64_t budget = kBudgetFloor + kBudgetPerByte * uint64_t{n};
    for (int c = 0; c < 256; ++c) {
        if (asc[c] < 2) continue;
        if (!multikeySort<Index>(rot, blk, n, end[c], end[c] + asc[c] - 1, work, budget))
            return bwtForwardBounded<Index>(src, dst, n, buffer);
    }

    // Induction scan: a descending rotation q = p - 1 sorts by its successor
    // p, which lies in a smaller bucket and is therefore already in place.
    int32_t primary = 0;
    for (uint32_t k = 0; k < n; ++k) {
        const uint32_t p = rot[k];
        const uint32_t q = (p == 0) ? n - 1 : p - 1;
        const uint8_t ch = blk[q];
        dst[k] = ch;
        if (p == 0) primary = static_cast<int32_t>(k);
        if (ch > blk[p]) rot[start[ch]++] = static_cast<Index>(q);
    }

    // Identical rotations exist only in a periodic block; report the first
    // row of rotation 0's group so that every sort gives the same index.
    if (primary > 0 && std::memcmp(blk + rot[primary - 1], blk, n) == 0) {
        const uint32_t period = smallestPeriod(src, n);
        while (primary > 0 && rot[primary - 1] % period == 0) --primary;
    }
    return primary;
}

template int32_t bwtForward<uint32_t>(const uint8_t*, uint8_t*, uint32_t, uint8_t*) noexcept;
template int32_t bwtForward<uint16_t>(const uint8_t*, uint8_t*, uint32_t, uint8_t*) noexcept;

}  // namespace qomdc::blocksort
