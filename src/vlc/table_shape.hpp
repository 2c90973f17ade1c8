// The shape of a decode table (levels, field widths, entry count E) worked
// out from a code table and a sub-table size list; shared by the plain and
// the tuple decoder.
#pragma once

#include <cstdint>

#include "qomdc.h"

namespace qomdc::vlc {

inline constexpr int32_t kMaxLevels = 32;

// Entries whose length lies outside 1..32 stand for no code: they are left
// out of the longest code, the value width, the count and the build.
constexpr bool usable(const VLCCodeEntry& e) noexcept { return e.length >= 1 && e.length <= 32; }

// The low `length` bits of an entry's code.
constexpr uint32_t codeBits(const VLCCodeEntry& e) noexcept {
    const uint32_t code = static_cast<uint32_t>(e.code);
    return e.length >= 32 ? code : code & ((uint32_t{1} << e.length) - 1);
}

struct TableShape {
    int32_t maxLength;          // Lmax
    int32_t levels;             // number of used sub-table sizes
    int32_t sizes[kMaxLevels];  // used sizes, the last one cut to reach Lmax
    int32_t lengthBits;         // A
    int64_t entries;            // E
    int32_t linkBits;           // k + 1
};

struct DecodePlan {
    TableShape shape;
    int32_t entryBits;  // W
    int32_t size;       // bytes of the block
};

// Everything initialisation needs, with the statuses in their order:
// qomStatusVLCBadTable for the levels, qomStatusBadArgument when a leaf of
// A + payloadBits + 1 bits or a window of Lmax + windowExtra bits exceeds 32
// bits, qomStatusBadSize when the block size does not fit a signed 32-bit
// count.
QomStatus planDecodeTable(const VLCCodeEntry* table, int32_t n, const int32_t* sizes, int32_t nSizes,
                          int64_t payloadBits, int32_t windowExtra, int64_t sizeBase,
                          DecodePlan* plan) noexcept;

// Lmax, the used sizes and A; qomStatusVLCBadTable when they cannot be built.
QomStatus measureLevels(const VLCCodeEntry* table, int32_t n, const int32_t* sizes, int32_t nSizes,
                        TableShape* shape) noexcept;

// E of a measured shape, and the link width that follows from it.
void countEntries(const VLCCodeEntry* table, int32_t n, TableShape* shape) noexcept;

// V: bits that hold every value of the table as a signed number (up to 33).
int32_t valueBits(const VLCCodeEntry* table, int32_t n) noexcept;

// W for leaves of leafBits bits, or 0 when leaves need more than 32 bits.
// A link width beyond 32 can only come with an E whose size is refused.
int32_t entryBits(int32_t leafBits, int32_t linkBits) noexcept;

// The block size for a header part `base`, or -1 when it does not fit a
// signed 32-bit count.
int64_t blockSize(int64_t base, const TableShape& shape, int32_t entryBits) noexcept;

}  // namespace qomdc::vlc
