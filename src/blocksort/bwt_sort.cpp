// Forward Burrows-Wheeler transform over cyclic rotations (the bzip2 form):
// rotations whose next byte is not smaller are sorted per first byte by a
// multikey quicksort, the others are placed by one induction scan that also
// emits the last column. The quicksort runs under a work budget; a block that
// exhausts it (long repeats) is handed to the induced sort, same result.
// Larger blocks go to the induced sort directly.
#include <algorithm>
#include <cstddef>
#include <cstring>

#include "blocksort/blocksort_chain.hpp"
#include "blocksort/bwt_layout.hpp"
#include "core/bytes.hpp"

namespace qomdc::blocksort {
namespace {

// Quicksort work (key reads and compared words) allowed per rotation sorted,
// plus a slack per block byte, before switching to the induced sort;
// ordinary data stays below it (see the transform benchmark).
constexpr uint64_t kBudgetPerRotation = 24;
constexpr uint64_t kBudgetSlack = 2;
constexpr uint64_t kBudgetFloor = 1u << 16;
constexpr int kStackSize = 64;
// Ranges of up to this many rotations plus one skip the partitioning.
constexpr uint32_t kSmallRange = 10;
// Prefetch distance of the partition scans, in slots.
constexpr int64_t kAhead = 12;
constexpr uint32_t kScanAhead = 16;
// Blocks from this size place rotations by two bytes, with the counters in
// the destination buffer (65536 32-bit counters and alignment slack).
constexpr uint32_t kPairBucketMin = 65536 * 4 + 4;
// Blocks from this size go to the induced sort: below it the quicksort is
// the faster on most corpus blocks, above it the induced sort on most and
// in total (bench/bwt_blocks_bench.cpp, blocks of 4096, 6144 and 8192 bytes).
template <class Index>
constexpr uint32_t kInducedMin = sizeof(Index) == 4 ? 6144 : 4096;

// Orders rotations a and b by the bytes at depths d..n-1 (<0, 0, >0) and adds
// the words looked at to the work count.
inline int compareFrom(const uint8_t* blk, uint32_t a, uint32_t b, uint32_t d, uint32_t n,
                       uint64_t& work) noexcept {
    const uint8_t* x = blk + a + d;
    const uint8_t* y = blk + b + d;
    uint32_t left = n - d;
    const uint32_t total = left;
    while (left >= 8) {
        const uint64_t u = bytes::loadBE64(x);
        const uint64_t v = bytes::loadBE64(y);
        if (u != v) {
            work += (total - left + 8) / 8;
            return u < v ? -1 : 1;
        }
        x += 8;
        y += 8;
        left -= 8;
    }
    for (; left != 0; --left, ++x, ++y) {
        if (*x != *y) {
            work += (total - left + 8) / 8;
            return *x < *y ? -1 : 1;
        }
    }
    work += (total + 7) / 8;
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

struct KeyedRotation {
    uint64_t key;
    uint64_t rot;
};

struct Parts {
    uint32_t less, greater;
};

// Ternary partition of slots lo..hi around the median of the first, middle
// and last key; the less part ends up first, the greater part last.
template <class Index, class KeyFn, class PrefetchFn>
inline Parts ternaryPartition(Index* rot, uint32_t lo, uint32_t hi, KeyFn key, PrefetchFn prefetch) noexcept {
    const uint32_t mid = lo + (hi - lo) / 2;
    Index x = rot[lo], y = rot[mid], z = rot[hi];
    if (key(x) > key(z)) std::swap(x, z);
    if (key(x) > key(y)) std::swap(x, y);
    if (key(y) > key(z)) std::swap(y, z);
    rot[lo] = x;
    rot[mid] = y;
    rot[hi] = z;
    const auto v = key(y);
    // Split-end scheme: keys equal to the pivot gather at both ends and are
    // swapped into the middle afterwards.
    int64_t a = lo, b = lo, c = hi, e = hi;
    for (;;) {
        while (b <= c) {
            // The keys are random reads into the block; ask for them a few
            // slots ahead of both scans.
            if (b + kAhead <= c) prefetch(rot[b + kAhead]);
            const auto k = key(rot[b]);
            if (k > v) break;
            if (k == v) swapSlots(rot, static_cast<uint32_t>(a++), static_cast<uint32_t>(b));
            ++b;
        }
        while (c >= b) {
            if (c - kAhead >= b) prefetch(rot[c - kAhead]);
            const auto k = key(rot[c]);
            if (k < v) break;
            if (k == v) swapSlots(rot, static_cast<uint32_t>(c), static_cast<uint32_t>(e--));
            --c;
        }
        if (b > c) break;
        swapSlots(rot, static_cast<uint32_t>(b++), static_cast<uint32_t>(c--));
    }
    const auto r1 = static_cast<uint32_t>(std::min(a - lo, b - a));
    swapRuns(rot, lo, static_cast<uint32_t>(b) - r1, r1);
    const auto r2 = static_cast<uint32_t>(std::min(e - c, int64_t{hi} - e));
    swapRuns(rot, static_cast<uint32_t>(b), hi + 1 - r2, r2);
    return {static_cast<uint32_t>(b - a), static_cast<uint32_t>(e - c)};
}

// Sorts slots first..last (inclusive), whose rotations share their first
// `depth` bytes. Returns false once the work count passes the budget or the stack
// would overflow; the slots are then a permutation of what they held.
template <class Index>
bool multikeySort(Index* rot, const uint8_t* blk, uint32_t n, uint32_t first, uint32_t last, uint32_t depth,
                  uint64_t& work, uint64_t budget) noexcept {
    Range<Index> stack[kStackSize];
    int sp = 0;
    stack[sp++] = {first, last, depth};
    while (sp > 0) {
        const Range<Index> r = stack[--sp];
        const uint32_t lo = r.lo;
        const uint32_t hi = r.hi;
        const uint32_t d = r.depth;
        if (d >= n) continue;  // identical rotations
        if (hi - lo < kSmallRange) {
            // Short ranges: insertion by whole-rotation comparison, which
            // reads each rotation sequentially from depth d.
            for (uint32_t i = lo; i <= hi; ++i) __builtin_prefetch(blk + rot[i] + d);
            for (uint32_t i = lo + 1; i <= hi; ++i) {
                const Index x = rot[i];
                uint32_t j = i;
                while (j > lo && compareFrom(blk, rot[j - 1], x, d, n, work) > 0) {
                    rot[j] = rot[j - 1];
                    --j;
                }
                rot[j] = x;
            }
            if (work > budget) return false;
            continue;
        }
        work += hi - lo + 1;
        if (work > budget) return false;

        // Eight bytes per key while they lie inside the rotation; the last
        // few depths go byte by byte, so no key reads past the doubled block.
        Parts parts;
        uint32_t step;
        if (d + 8 <= n) {
            const uint8_t* base = blk + d;
            parts = ternaryPartition(
                rot, lo, hi, [base](Index p) { return bytes::loadBE64(base + p); },
                [base](Index p) { __builtin_prefetch(base + p); });
            step = 8;
        } else {
            const uint8_t* base = blk + d;
            parts = ternaryPartition(
                rot, lo, hi, [base](Index p) { return base[p]; },
                [base](Index p) { __builtin_prefetch(base + p); });
            step = 1;
        }
        const uint32_t nLess = parts.less;
        const uint32_t nGreater = parts.greater;

        if (sp + 3 > kStackSize) return false;
        const int base = sp;
        const uint32_t nEqual = (hi - lo + 1) - nLess - nGreater;
        if (nLess >= 2) stack[sp++] = {lo, lo + nLess - 1, d};
        if (nEqual >= 2) stack[sp++] = {lo + nLess, lo + nLess + nEqual - 1, d + step};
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
int32_t bwtForwardQuicksort(const uint8_t* src, uint8_t* dst, uint32_t n, uint8_t* buffer) noexcept {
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
    uint32_t start[256], end[256], limit[256];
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
        limit[c] = sum;
    }
    // A periodic block has identical rotations that the quicksort can only
    // separate at full depth; the induced sort handles it through its root.
    if (smallestPeriod(src, n) < n) return bwtForwardInduced<Index>(src, dst, n, buffer);

    uint64_t work = 0;
    uint64_t sorted = 0;
    // Run rotations induced from the left in the final scan (pair mode only).
    uint32_t runLeft[256] = {};
    uint32_t leftFill[256] = {};
    uint32_t leftEnd[256] = {};
    // The budget grows with the rotations sorted so far, so a block whose
    // first buckets are already costly switches before much work is lost.
    auto budgetFor = [&](uint32_t count) {
        sorted += count;
        return kBudgetFloor + kBudgetSlack * uint64_t{n} + kBudgetPerRotation * sorted;
    };
    if (n < kPairBucketMin) {
        for (uint32_t i = 0; i < n; ++i) {
            if (blk[i + 1] >= blk[i]) rot[--end[blk[i]]] = static_cast<Index>(i);
        }
        for (int c = 0; c < 256; ++c) {
            if (asc[c] < 2) continue;
            if (!multikeySort<Index>(rot, blk, n, end[c], end[c] + asc[c] - 1, 1, work, budgetFor(asc[c])))
                return bwtForwardInduced<Index>(src, dst, n, buffer);
        }
    } else {
        // Large blocks place the ascending rotations by their first two bytes
        // (the destination, not yet written, holds the 65536 counters), so
        // the quicksort starts at depth 2 on small buckets.
        auto* pair =
            reinterpret_cast<uint32_t*>((reinterpret_cast<std::uintptr_t>(dst) + 3) & ~std::uintptr_t{3});
        // The rest of the destination holds keyed copies of one bucket.
        const auto keyedAt = (reinterpret_cast<std::uintptr_t>(pair + 65536) + 15) & ~std::uintptr_t{15};
        auto* keyed = reinterpret_cast<KeyedRotation*>(keyedAt);
        const std::size_t keyedRoom = reinterpret_cast<std::uintptr_t>(dst) + n > keyedAt
                                          ? reinterpret_cast<std::uintptr_t>(dst) + n - keyedAt
                                          : 0;
        const auto keyedCapacity = static_cast<uint32_t>(keyedRoom / sizeof(KeyedRotation));
        std::memset(pair, 0, 65536 * sizeof(uint32_t));
        for (uint32_t i = 0; i < n; ++i) {
            if (blk[i + 1] >= blk[i]) ++pair[(uint32_t{blk[i]} << 8) | blk[i + 1]];
        }
        for (uint32_t c = 0; c < 256; ++c) {
            uint32_t pos = start[c] + desc[c];
            for (uint32_t c2 = 0; c2 < 256; ++c2) {
                pos += pair[(c << 8) | c2];
                pair[(c << 8) | c2] = pos;
            }
        }
        for (uint32_t i = n; i-- > 0;) {
            if (blk[i + 1] >= blk[i])
                rot[--pair[(uint32_t{blk[i]} << 8) | blk[i + 1]]] = static_cast<Index>(i);
        }
        // A run of one byte is induced, not sorted: the rotations of bucket
        // (c, c) order like their successors, so those in runs ended by a
        // larger byte are copied from the sorted buckets above them (right to
        // left, before the final scan) and those in runs ended by a smaller
        // byte from the descending rotations (left to right, in the scan).
        {
            uint32_t j = 0;
            while (blk[j] == blk[n - 1]) ++j;
            bool endsSmaller = blk[j] < blk[n - 1];
            for (uint32_t i = n; i-- > 0;) {
                if (blk[i + 1] != blk[i])
                    endsSmaller = blk[i + 1] < blk[i];
                else if (endsSmaller)
                    ++runLeft[blk[i]];
            }
        }
        for (uint32_t c = 0; c < 256; ++c) {
            if (asc[c] == 0) continue;
            const uint32_t zoneEnd = start[c] + desc[c] + asc[c];
            for (uint32_t c2 = c + 1; c2 < 256; ++c2) {
                const uint32_t lo = pair[(c << 8) | c2];
                const uint32_t hi = (c2 < 255) ? pair[(c << 8) | (c2 + 1)] : zoneEnd;
                if (hi - lo < 2) continue;
                const uint64_t budget = budgetFor(hi - lo);
                if (hi - lo <= keyedCapacity && hi - lo > kSmallRange + 1) {
                    // The first eight bytes after the pair, read in rotation
                    // order (ascending addresses), sorted in the scratch; only
                    // ties go on to the quicksort, at depth 10.
                    for (uint32_t j = lo; j < hi; ++j)
                        keyed[j - lo] = {bytes::loadBE64(blk + rot[j] + 2), static_cast<uint64_t>(rot[j])};
                    std::sort(keyed, keyed + (hi - lo),
                              [](const KeyedRotation& a, const KeyedRotation& b) { return a.key < b.key; });
                    work += hi - lo;
                    for (uint32_t j = lo; j < hi; ++j) rot[j] = static_cast<Index>(keyed[j - lo].rot);
                    for (uint32_t a = lo; a < hi;) {
                        uint32_t b = a + 1;
                        while (b < hi && keyed[b - lo].key == keyed[a - lo].key) ++b;
                        if (b - a >= 2 && !multikeySort<Index>(rot, blk, n, a, b - 1, 10, work, budget))
                            return bwtForwardInduced<Index>(src, dst, n, buffer);
                        a = b;
                    }
                    continue;
                }
                if (!multikeySort<Index>(rot, blk, n, lo, hi - 1, 2, work, budget))
                    return bwtForwardInduced<Index>(src, dst, n, buffer);
            }
            const uint32_t runLo = pair[(c << 8) | c];
            const uint32_t runHi = (c < 255) ? pair[(c << 8) | (c + 1)] : zoneEnd;
            leftFill[c] = runLo;
            leftEnd[c] = runLo + runLeft[c];
            int64_t fill = int64_t{runHi} - 1;
            const int64_t stop = leftEnd[c];
            for (int64_t j = int64_t{zoneEnd} - 1; fill >= stop && j > fill; --j) {
                const uint32_t p = rot[j];
                const uint32_t q = (p == 0) ? n - 1 : p - 1;
                if (blk[q] == c) rot[fill--] = static_cast<Index>(q);
            }
        }
    }

    // Induction scan: a descending rotation q = p - 1 sorts by its successor
    // p, which lies in a smaller bucket and is therefore already in place.
    int32_t primary = 0;
    // Slots ahead are prefetched once they are known to be filled: always in
    // an ascending zone, and in a descending zone once the scan has reached
    // its bucket (its rotations come from smaller buckets).
    uint32_t bucketEnd = 0;
    uint32_t bucket = 0;
    for (uint32_t k = 0; k < n; ++k) {
        while (bucketEnd <= k) bucketEnd = limit[bucket++];
        if (k + kScanAhead < bucketEnd) __builtin_prefetch(blk + rot[k + kScanAhead] - 1);
        const uint32_t p = rot[k];
        const uint32_t q = (p == 0) ? n - 1 : p - 1;
        const uint8_t ch = blk[q];
        dst[k] = ch;
        if (p == 0) primary = static_cast<int32_t>(k);
        if (ch > blk[p])
            rot[start[ch]++] = static_cast<Index>(q);
        else if (ch == blk[p] && k < leftEnd[ch])
            rot[leftFill[ch]++] = static_cast<Index>(q);
    }

    // Identical rotations exist only in periodic blocks, which took the
    // induced sort above, so rotation 0's row is unambiguous here.
    return primary;
}

template int32_t bwtForwardQuicksort<uint32_t>(const uint8_t*, uint8_t*, uint32_t, uint8_t*) noexcept;
template int32_t bwtForwardQuicksort<uint16_t>(const uint8_t*, uint8_t*, uint32_t, uint8_t*) noexcept;

template <class Index>
int32_t bwtForward(const uint8_t* src, uint8_t* dst, uint32_t n, uint8_t* buffer) noexcept {
    if (n >= kInducedMin<Index>) return bwtForwardInduced<Index>(src, dst, n, buffer);
    return bwtForwardQuicksort<Index>(src, dst, n, buffer);
}

template int32_t bwtForward<uint32_t>(const uint8_t*, uint8_t*, uint32_t, uint8_t*) noexcept;
template int32_t bwtForward<uint16_t>(const uint8_t*, uint8_t*, uint32_t, uint8_t*) noexcept;

}  // namespace qomdc::blocksort
