// Huffman code construction for the byte coder: a fixed quicksort, a merge
// list and canonical codes in which the longest codes take the smallest
// values. Every step is deterministic, because ties decide the lengths and
// stored streams depend on them.
#include "core/memory.hpp"
#include "huffman/huffman.hpp"

namespace qomdc::huffman {
namespace {

struct Pair {
    int32_t value;
    int32_t freq;
};

inline void swapPairs(Pair* p, int a, int b) noexcept {
    const Pair t = p[a];
    p[a] = p[b];
    p[b] = t;
}

// Ranges of at most 9 pairs: selection sort, the first pair of greatest
// frequency goes to the end.
void selectionSort(Pair* p, int lo, int hi) noexcept {
    for (int end = hi; end > lo; --end) {
        int best = lo;
        for (int k = lo + 1; k <= end; ++k)
            if (p[k].freq > p[best].freq) best = k;
        swapPairs(p, best, end);
    }
}

// In-place quicksort by increasing frequency with an explicit stack; the
// smaller part is sorted first, so 32 pending ranges are far more than 256
// pairs can need.
void sortByFrequency(Pair* p, int count) noexcept {
    struct Range {
        int lo, hi;
    };
    Range stack[32];
    int top = 0;
    int lo = 0;
    int hi = count - 1;
    for (;;) {
        const int n = hi - lo + 1;
        if (n > 9) {
            const int mid = lo + n / 2;
            if (p[lo].freq > p[mid].freq) swapPairs(p, lo, mid);
            if (p[lo].freq > p[hi].freq) swapPairs(p, lo, hi);
            if (p[mid].freq > p[hi].freq) swapPairs(p, mid, hi);
            const int32_t pivot = p[mid].freq;
            int i = lo + 1;
            int j = hi;
            for (;;) {
                while (i <= hi && p[i].freq <= pivot) ++i;
                while (p[j].freq > pivot) --j;  // stops at lo at the latest
                if (i >= j) break;
                swapPairs(p, i, j);
            }
            // Left: lo .. i - 1 (all <= pivot) less its trailing pivot copies,
            // which are already in place; right: i .. hi (all > pivot).
            int leftHi = i - 1;
            while (leftHi >= lo && p[leftHi].freq == pivot) --leftHi;
            const int leftN = leftHi - lo + 1;
            const int rightN = hi - i + 1;
            Range small{lo, leftHi}, large{i, hi};
            if (leftN > rightN) {
                small = Range{i, hi};
                large = Range{lo, leftHi};
            }
            if (large.hi - large.lo + 1 > 1 && top < 32) stack[top++] = large;
            if (small.hi - small.lo + 1 > 1) {
                lo = small.lo;
                hi = small.hi;
                continue;
            }
        } else if (n > 1) {
            selectionSort(p, lo, hi);
        }
        if (top == 0) return;
        --top;
        lo = stack[top].lo;
        hi = stack[top].hi;
    }
}

}  // namespace

QomStatus buildCode(const int32_t* freq, EncodeState& s) noexcept {
    mem::zero(s.lengths, sizeof s.lengths);
    mem::zero(s.codes, sizeof s.codes);
    s.maxLength = 0;
    s.accumulator = 0;
    s.pendingBits = 0;

    Pair pairs[kSymbols];
    int count = 0;
    // Frequencies and running totals OR-ed together: bit 31 set means a
    // negative frequency or a total of 2^31 or more. The total is unsigned, so
    // it cannot overflow before bit 31 shows.
    uint32_t combined = 0;
    uint32_t total = 0;
    for (int v = 0; v < kSymbols; ++v) {
        if (freq[v] == 0) continue;
        total += static_cast<uint32_t>(freq[v]);
        combined |= static_cast<uint32_t>(freq[v]) | total;
        pairs[count++] = Pair{v, freq[v]};
    }
    if (count == 0 || (combined & 0x80000000u) != 0) return qomStatusBadFrequencies;

    sortByFrequency(pairs, count);

    // The sorted array is the priority list: merge its two first entries and
    // insert the node after every entry of smaller or equal frequency. The
    // node carries the value of its first leaf as identifier.
    struct Merge {
        uint8_t a, b;
    };
    Merge merges[kSymbols];
    for (int k = 1; k < count; ++k) {
        merges[k - 1] = Merge{static_cast<uint8_t>(pairs[k - 1].value), static_cast<uint8_t>(pairs[k].value)};
        const Pair node{pairs[k - 1].value, pairs[k - 1].freq + pairs[k].freq};
        int pos = k;
        while (pos + 1 < count && pairs[pos + 1].freq <= node.freq) {
            pairs[pos] = pairs[pos + 1];
            ++pos;
        }
        pairs[pos] = node;
    }

    // Lengths from the root down: a merge splits its identifier's leaf.
    int32_t len[kSymbols] = {};
    int32_t maxLen = 1;
    if (count == 1) {
        len[pairs[0].value] = 1;
    } else {
        for (int m = count - 2; m >= 0; --m) {
            len[merges[m].a] += 1;
            len[merges[m].b] = len[merges[m].a];
            if (len[merges[m].a] > maxLen) maxLen = len[merges[m].a];
        }
    }
    if (maxLen > kMaxLength) return qomStatusCodeTooLong;

    // Canonical codes: from the longest length down, values in decreasing
    // order take consecutive codes starting from 0; halve between lengths.
    uint32_t g = 0;
    for (int L = maxLen; L >= 1; --L) {
        for (int v = kSymbols - 1; v >= 0; --v)
            if (len[v] == L) s.codes[v] = g++;
        g >>= 1;
    }
    for (int v = 0; v < kSymbols; ++v) s.lengths[v] = len[v];
    s.maxLength = maxLen;
    return qomStatusOk;
}

}  // namespace qomdc::huffman
