// Huffman code lengths limited to 15 (or 7) bits: a tree over the symbols
// sorted by frequency, then, when it is too deep, leaf counts moved between
// depths so that the Kraft sum stays exactly 1 and the least frequent symbols
// take the longest codes.
#include "lz77/encode/code_builder.hpp"

#include <algorithm>

namespace qomdc::lz77::encode {

int32_t buildCodeLengths(FreqEntry* e, int32_t n, int32_t limit, uint8_t* lengths) noexcept {
    for (int32_t i = 0; i < n; ++i) lengths[e[i].symbol] = 0;

    // Used symbols to the front.
    int32_t lo = 0;
    int32_t hi = n - 1;
    for (;;) {
        while (hi > lo && e[hi].count == 0) --hi;
        while (lo < hi && e[lo].count != 0) ++lo;
        if (lo >= hi) break;
        std::swap(e[lo], e[hi]);
    }
    int32_t used = 0;
    while (used < n && e[used].count != 0) ++used;

    if (used <= 2) {
        // One used symbol (or none) still gets a partner: two 1-bit codes.
        if (used < 2) e[0].count = 1;
        lengths[e[0].symbol] = 1;
        lengths[e[1].symbol] = 1;
        return std::max(e[0].symbol, e[1].symbol) + 1;
    }

    std::sort(e, e + used, [](const FreqEntry& a, const FreqEntry& b) {
        return a.count != b.count ? a.count < b.count : a.symbol < b.symbol;
    });

    constexpr int32_t kMax = kNumLitLen;
    int32_t sortedSymbol[kMax];
    FreqEntry work[kMax];
    int32_t first[kMax];
    int32_t second[kMax];
    for (int32_t i = 0; i < used; ++i) {
        sortedSymbol[i] = e[i].symbol;
        work[i] = e[i];
    }

    // Merge the two lightest; the node carries the second member's symbol and
    // goes after every remaining entry that is not heavier.
    for (int32_t k = 0; k + 1 < used; ++k) {
        const int32_t sum = work[k].count + work[k + 1].count;
        first[k] = work[k].symbol;
        second[k] = work[k + 1].symbol;
        int32_t j = k + 1;
        while (j + 1 < used && work[j + 1].count <= sum) {
            work[j] = work[j + 1];
            ++j;
        }
        work[j] = FreqEntry{second[k], sum};
    }

    // Depths from the root down; a node's identity is its second member's
    // symbol, whose depth is raised in place.
    int32_t depth[kMax];
    depth[second[used - 2]] = 0;
    for (int32_t k = used - 2; k >= 0; --k) {
        const int32_t d = depth[second[k]] + 1;
        depth[first[k]] = d;
        depth[second[k]] = d;
    }
    int32_t count[kMax + 1] = {};
    int32_t maxDepth = 0;
    for (int32_t i = 0; i < used; ++i) {
        const int32_t d = depth[sortedSymbol[i]];
        ++count[d];
        maxDepth = std::max(maxDepth, d);
        lengths[sortedSymbol[i]] = static_cast<uint8_t>(d);
    }

    if (maxDepth > limit) {
        // Each pair of leaves below the limit becomes one leaf a level up;
        // the room is made by splitting the deepest leaf above the limit.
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
        // Least frequent symbols first take the longest lengths.
        int32_t i = 0;
        for (int32_t l = limit; l >= lowest; --l)
            for (int32_t c = 0; c < count[l]; ++c) lengths[sortedSymbol[i++]] = static_cast<uint8_t>(l);
    }

    int32_t highest = 0;
    for (int32_t i = 0; i < used; ++i) highest = std::max(highest, e[i].symbol);
    return highest + 1;
}

}  // namespace qomdc::lz77::encode
