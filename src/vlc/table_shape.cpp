// Validation and sizing of decode tables: the used levels, the field widths
// and the entry count E, counted as the number of distinct code beginnings
// that need a sub-table of their own.
#include "vlc/table_shape.hpp"

#include <algorithm>
#include <limits>

#include "core/check.hpp"
#include "core/memory.hpp"

namespace qomdc::vlc {
namespace {

// Tables below this many entries are counted by sorting their codes; larger
// ones by looking for an earlier entry with the same beginning.
constexpr int32_t kSortedCountLimit = 1024;

int32_t bitsAbove(int64_t v) noexcept {  // smallest b >= 0 with 2^b > v
    int32_t b = 0;
    while ((int64_t{1} << b) <= v) ++b;
    return b;
}

// The first c bits of an entry's code (the entry is longer than c).
uint32_t beginning(const VLCCodeEntry& e, int32_t c) noexcept { return codeBits(e) >> (e.length - c); }

// D for level boundary c from codes left-aligned to Lmax bits and sorted:
// codes longer than c, less neighbours that share their first c bits.
int64_t countSorted(const VLCCodeEntry* table, int32_t n, const uint32_t* aligned, int32_t m,
                    int32_t maxLength, int32_t c) noexcept {
    int64_t longer = 0;
    for (int32_t i = 0; i < n; ++i)
        if (table[i].length > c) ++longer;
    const int32_t shift = maxLength - c;
    int64_t pairs = 0;
    for (int32_t j = 0; j + 1 < m; ++j)
        if ((aligned[j] >> shift) == (aligned[j + 1] >> shift)) ++pairs;
    // Only a table that is not a prefix code can have more pairs than codes.
    return longer > pairs ? longer - pairs : 0;
}

// D for level boundary c without memory beyond the stack: a code longer
// than c counts unless an earlier such entry has the same first c bits. The
// entries are taken in chunks whose beginnings are sorted, and each earlier
// entry is looked up in the chunk.
int64_t countDistinct(const VLCCodeEntry* table, int32_t n, int32_t c) noexcept {
    constexpr int32_t kChunk = 1024;
    uint32_t begins[kChunk];
    bool earlier[kChunk];
    int64_t total = 0;
    int32_t start = 0;
    while (start < n) {
        int32_t m = 0;
        int32_t end = start;
        for (; end < n && m < kChunk; ++end)
            if (table[end].length > c) begins[m++] = beginning(table[end], c);
        std::sort(begins, begins + m);
        m = static_cast<int32_t>(std::unique(begins, begins + m) - begins);
        std::fill(earlier, earlier + m, false);
        for (int32_t i = 0; i < start; ++i) {
            if (table[i].length <= c) continue;
            const uint32_t b = beginning(table[i], c);
            const uint32_t* at = std::lower_bound(begins, begins + m, b);
            if (at != begins + m && *at == b) earlier[at - begins] = true;
        }
        for (int32_t j = 0; j < m; ++j)
            if (!earlier[j]) ++total;
        start = end;
    }
    return total;
}

}  // namespace

QomStatus measureLevels(const VLCCodeEntry* table, int32_t n, const int32_t* sizes, int32_t nSizes,
                        TableShape* shape) noexcept {
    int32_t maxLength = 0;
    for (int32_t i = 0; i < n; ++i) maxLength = std::max(maxLength, table[i].length);
    if (maxLength < 1 || maxLength > 32) return qomStatusVLCBadTable;
    int32_t sum = 0;
    int32_t levels = 0;
    int32_t largest = 0;
    for (int32_t i = 0; i < nSizes && sum < maxLength; ++i) {
        if (sizes[i] <= 0) return qomStatusVLCBadTable;
        // Cut the size that reaches the longest code (int64: sizes may be huge).
        const int32_t s = static_cast<int32_t>(std::min<int64_t>(sizes[i], maxLength - sum));
        shape->sizes[levels++] = s;
        sum += s;
        largest = std::max(largest, s);
    }
    if (sum < maxLength) return qomStatusVLCBadTable;
    shape->maxLength = maxLength;
    shape->levels = levels;
    shape->lengthBits = bitsAbove(largest);
    return qomStatusOk;
}

void countEntries(const VLCCodeEntry* table, int32_t n, TableShape* shape) noexcept {
    const int32_t maxLength = shape->maxLength;
    uint32_t aligned[kSortedCountLimit];
    int32_t m = 0;
    if (n < kSortedCountLimit) {
        for (int32_t i = 0; i < n; ++i)
            if (usable(table[i])) aligned[m++] = codeBits(table[i]) << (maxLength - table[i].length);
        // Equal first bits stay neighbours in signed order too, since they
        // share the top bit.
        if (m > 0) qomSortInt32(reinterpret_cast<int32_t*>(aligned), m);
    }
    int64_t entries = (int64_t{1} << shape->sizes[0]) + 1;
    int32_t c = 0;
    for (int32_t i = 0; i + 1 < shape->levels; ++i) {
        c += shape->sizes[i];
        const int64_t d = n < kSortedCountLimit ? countSorted(table, n, aligned, m, maxLength, c)
                                                : countDistinct(table, n, c);
        entries += d * ((int64_t{1} << shape->sizes[i + 1]) + 1);
    }
    shape->entries = entries;
    // k >= 1 with 2^k - 1 >= E + 1, so that no link equals the empty marker.
    int32_t k = 1;
    while ((int64_t{1} << k) - 1 < entries + 1) ++k;
    shape->linkBits = k + 1;
}

int32_t valueBits(const VLCCodeEntry* table, int32_t n) noexcept {
    int64_t largest = 0;
    for (int32_t i = 0; i < n; ++i) {
        if (!usable(table[i])) continue;
        const int64_t v = table[i].value;
        largest = std::max(largest, v < 0 ? -v : v);
    }
    return bitsAbove(largest) + 1;
}

int32_t entryBits(int32_t leafBits, int32_t linkBits) noexcept {
    if (leafBits > 32) return 0;
    if (leafBits <= 8 && linkBits <= 8) return 8;
    if (leafBits <= 16 && linkBits <= 16) return 16;
    return 32;
}

int64_t blockSize(int64_t base, const TableShape& shape, int32_t bits) noexcept {
    if (shape.linkBits > 32) return -1;
    const int64_t size = base + shape.entries * (bits / 8);
    return size > std::numeric_limits<int32_t>::max() ? -1 : size;
}

QomStatus planDecodeTable(const VLCCodeEntry* table, int32_t n, const int32_t* sizes, int32_t nSizes,
                          int64_t payloadBits, int32_t windowExtra, int64_t sizeBase,
                          DecodePlan* plan) noexcept {
    QOM_CHECK(measureLevels(table, n, sizes, nSizes, &plan->shape));
    const int64_t leafBits = plan->shape.lengthBits + payloadBits + 1;
    if (leafBits > 32) return qomStatusBadArgument;
    if (int64_t{plan->shape.maxLength} + windowExtra > 32) return qomStatusBadArgument;
    countEntries(table, n, &plan->shape);
    plan->entryBits = entryBits(static_cast<int32_t>(leafBits), plan->shape.linkBits);
    const int64_t size = blockSize(sizeBase, plan->shape, plan->entryBits);
    if (size < 0) return qomStatusBadSize;
    plan->size = static_cast<int32_t>(size);
    return qomStatusOk;
}

}  // namespace qomdc::vlc
