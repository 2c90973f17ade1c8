// Decode-table building: each code is placed level by level, creating a
// sub-table for every new beginning, and ends in a run of leaf slots that
// covers every bit pattern continuing it.
#include "vlc/table_builder.hpp"

#include <algorithm>

namespace qomdc::vlc {
namespace {

constexpr uint64_t lowBits(int32_t n) noexcept { return (uint64_t{1} << n) - 1; }

template <typename Entry>
QomStatus build(Entry* t, const DecodePlan& plan, const VLCCodeEntry* codes, int32_t n) noexcept {
    const TableShape& s = plan.shape;
    const Entry empty = static_cast<Entry>(~Entry{1});
    const uint64_t count = static_cast<uint64_t>(s.entries);
    const uint32_t valueShift = static_cast<uint32_t>(s.lengthBits) + 1;
    std::fill_n(t, count, empty);
    t[0] = static_cast<Entry>(s.sizes[0]);
    uint64_t next = (uint64_t{1} << s.sizes[0]) + 1;
    for (int32_t i = 0; i < n; ++i) {
        const VLCCodeEntry& c = codes[i];
        if (!usable(c)) continue;
        const int32_t length = c.length;
        const uint64_t bits = codeBits(c);
        uint64_t h = 0;      // header index of the current sub-table
        int32_t before = 0;  // code bits taken by the levels above
        for (int32_t level = 0;; ++level) {
            const int32_t size = s.sizes[level];
            const int32_t reach = before + size;
            if (length <= reach) {
                const uint64_t first = (bits & lowBits(length - before)) << (reach - length);
                const Entry leaf = static_cast<Entry>((static_cast<uint32_t>(c.value) << valueShift) |
                                                      (static_cast<uint32_t>(length - before) << 1) | 1u);
                std::fill_n(t + h + 1 + first, uint64_t{1} << (reach - length), leaf);
                break;
            }
            const uint64_t slot = h + 1 + ((bits >> (length - reach)) & lowBits(size));
            const Entry e = t[slot];
            if (e == empty) {
                const int32_t nextSize = s.sizes[level + 1];
                const uint64_t span = (uint64_t{1} << nextSize) + 1;
                // Only a table that is not a prefix code can ask for more
                // sub-tables than were counted.
                if (next + span > count) return qomStatusVLCBadTable;
                t[slot] = static_cast<Entry>(2 * next);
                t[next] = static_cast<Entry>(nextSize);
                h = next;
                next += span;
            } else if ((e & 1) != 0 || (e >> 1) >= count) {
                return qomStatusVLCBadTable;
            } else {
                h = e >> 1;
            }
            before = reach;
        }
    }
    return qomStatusOk;
}

}  // namespace

QomStatus buildTable(void* table, const DecodePlan& plan, const VLCCodeEntry* codes, int32_t n) noexcept {
    switch (plan.entryBits) {
        case 8: return build(static_cast<uint8_t*>(table), plan, codes, n);
        case 16: return build(static_cast<uint16_t*>(table), plan, codes, n);
        default: return build(static_cast<uint32_t*>(table), plan, codes, n);
    }
}

}  // namespace qomdc::vlc
