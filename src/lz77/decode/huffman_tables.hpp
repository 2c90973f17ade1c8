// Decode-table entries and the canonical-code table builder (RFC 1951
// section 3.2.2), constexpr so that the fixed-code tables are built by the
// compiler with the same code that builds a dynamic block's tables.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "lz77/decode/decoder_state.hpp"
#include "lz77/tables/deflate_tables.hpp"

namespace qomdc::lz77::decode {

// Entry layout (32 bits). Literal entries, told by a non-zero count:
//   bits 0..4   bits to drop: the codes of every literal in the entry
//   bits 6..7   literals in the entry, 1..3 (several only in a root table,
//               when their codes fit into its index together)
//   bits 8..31  the literal bytes, first lowest
// Every other entry (count 0):
//   bits 0..4   bits to drop for this entry: code bits at this level plus,
//               for lengths and distances, the extra bits, so that one shift
//               consumes both
//   bits 8..11  code bits at this level (for a link: the sub-table's width)
//   bit 12      clear, except in the entries below
//   bits 13..15 exceptional kinds below; none set: a length, distance or
//               precode symbol
//   bits 16..30 base length, base distance, precode symbol, or for a link
//               the sub-table position from the table's start
// A literal followed by a length code, both with the length's extra bits
// inside a root table's index (bit 12 set, count 0, no exceptional kind):
//   bits 0..4   bits to drop: both codes and the extra bits
//   bits 16..23 the literal
//   bits 24..31 the match length minus 3, extra bits included
// Bit 5 is always clear: the drop is the entry's low byte modulo 64.
inline constexpr uint32_t kLink = 1u << 13;
inline constexpr uint32_t kEndOfBlock = 1u << 14;
inline constexpr uint32_t kInvalid = 1u << 15;
inline constexpr uint32_t kExceptional = kLink | kEndOfBlock | kInvalid;
inline constexpr uint32_t kLiteralCount = 3u << 6;
inline constexpr uint32_t kLiteralThenLength = 1u << 12;
inline constexpr unsigned kMaxLiteralsPerEntry = 3;

constexpr uint32_t makeEntry(uint32_t value, uint32_t flags, uint32_t codeBits, uint32_t extraBits) noexcept {
    return value << 16 | flags | codeBits << 8 | (codeBits + extraBits);
}
constexpr uint32_t makeLiteral(uint32_t byte, uint32_t codeBits) noexcept {
    return byte << 8 | 1u << 6 | codeBits;
}
constexpr bool isLiteral(uint32_t e) noexcept { return (e & kLiteralCount) != 0; }
constexpr bool isLiteralThenLength(uint32_t e) noexcept {
    return (e & (kLiteralCount | kLiteralThenLength | kExceptional)) == kLiteralThenLength;
}
constexpr unsigned literalCount(uint32_t e) noexcept { return (e >> 6) & 3u; }
constexpr unsigned firstLiteral(uint32_t e) noexcept { return (e >> 8) & 0xFFu; }
// The literal of a literal-then-length entry, and its match length.
constexpr unsigned leadingLiteral(uint32_t e) noexcept { return (e >> 16) & 0xFFu; }
constexpr unsigned trailingLength(uint32_t e) noexcept { return (e >> 24) + 3; }
constexpr unsigned entryDrop(uint32_t e) noexcept { return e & 31u; }
constexpr unsigned entryCodeBits(uint32_t e) noexcept { return (e >> 8) & 15u; }
constexpr unsigned entryExtraBits(uint32_t e) noexcept { return entryDrop(e) - entryCodeBits(e); }
constexpr uint32_t entryValue(uint32_t e) noexcept { return (e >> 16) & 0x7FFFu; }

// An index that no code reaches (incomplete or empty codes): recognised
// whatever bits follow, so it needs no bits.
inline constexpr uint32_t kUnreached = makeEntry(0, kInvalid, 0, 0);

enum class CodeKind {
    Precode,
    LiteralLength,
    Distance
};

constexpr uint32_t symbolEntry(CodeKind kind, unsigned symbol, unsigned codeBits) noexcept {
    using namespace qomdc::lz77::tables;
    switch (kind) {
        case CodeKind::Precode: return makeEntry(symbol, 0, codeBits, 0);
        case CodeKind::LiteralLength:
            if (symbol < 256) return makeLiteral(symbol, codeBits);
            if (symbol == 256) return makeEntry(0, kEndOfBlock, codeBits, 0);
            if (symbol <= 285)
                return makeEntry(kLengthBase[symbol - 257], 0, codeBits, kLengthExtra[symbol - 257]);
            return makeEntry(0, kInvalid, codeBits, 0);  // 286, 287
        case CodeKind::Distance:
            if (symbol < 30) return makeEntry(kDistBase[symbol], 0, codeBits, kDistExtra[symbol]);
            return makeEntry(0, kInvalid, codeBits, 0);  // 30, 31
    }
    return kUnreached;
}

// A literal's or length's code with its bits in the order the decoder's
// index holds them.
struct LiteralCode {
    uint16_t reversed;
    uint16_t symbol;
    uint8_t length;
};

// Root entries holding two or three literals, wherever the codes of the
// following literals fit into the root index after the first one's (as
// ISA-L's inflate does). Each pair and triple of codes writes the indexes
// that start with it; the codes come in increasing length, so every loop
// stops at the first code that no longer fits. A triple overwrites entries
// its pair has just written.
constexpr void addLiteralRuns(uint32_t* table, unsigned rootBits, const LiteralCode* lit,
                              unsigned n) noexcept {
    const uint32_t rootSize = 1u << rootBits;
    const unsigned shortest = lit[0].length;
    for (unsigned a = 0; a < n && lit[a].length + shortest <= rootBits; ++a) {
        for (unsigned b = 0; b < n; ++b) {
            const unsigned len2 = lit[a].length + lit[b].length;
            if (len2 > rootBits) break;
            const uint32_t at2 = lit[a].reversed | uint32_t{lit[b].reversed} << lit[a].length;
            const uint32_t two =
                uint32_t{lit[b].symbol} << 16 | uint32_t{lit[a].symbol} << 8 | 2u << 6 | len2;
            for (uint32_t i = at2; i < rootSize; i += 1u << len2) table[i] = two;
            for (unsigned c = 0; c < n; ++c) {
                const unsigned len3 = len2 + lit[c].length;
                if (len3 > rootBits) break;
                const uint32_t three = uint32_t{lit[c].symbol} << 24 | (two & 0xFFFF00u) | 3u << 6 | len3;
                for (uint32_t i = at2 | uint32_t{lit[c].reversed} << len2; i < rootSize; i += 1u << len3)
                    table[i] = three;
            }
        }
    }
}

// Root entries holding a literal and the match length after it, wherever
// the literal's code, the length's code and its extra bits fit into the root
// index together: one lookup instead of two before the distance.
constexpr void addLiteralThenLength(uint32_t* table, unsigned rootBits, const LiteralCode* lit, unsigned nLit,
                                    const LiteralCode* len, unsigned nLen) noexcept {
    using namespace qomdc::lz77::tables;
    const uint32_t rootSize = 1u << rootBits;
    if (nLen == 0) return;
    const unsigned shortest = len[0].length;
    // Per length code: its code and extra bits together, and its entry
    // with no literal yet (length minus 3 in bits 24..31).
    unsigned withExtra[29];  // only the first nLen are written and read
    uint32_t base[29];
    for (unsigned b = 0; b < nLen; ++b) {
        const unsigned k = len[b].symbol - 257u;
        withExtra[b] = len[b].length + kLengthExtra[k];
        base[b] = uint32_t{kLengthBase[k] - 3u} << 24 | kLiteralThenLength;
    }
    for (unsigned a = 0; a < nLit && lit[a].length + shortest <= rootBits; ++a) {
        const uint32_t literal = uint32_t{lit[a].symbol} << 16;
        for (unsigned b = 0; b < nLen; ++b) {
            const unsigned codes = lit[a].length + len[b].length;
            if (codes > rootBits) break;
            const unsigned total = lit[a].length + withExtra[b];
            if (total > rootBits) continue;
            // One pass over the indexes that start with both codes: the
            // extra bits are the low bits of what follows the codes.
            const uint32_t at = lit[a].reversed | uint32_t{len[b].reversed} << lit[a].length;
            const uint32_t first = base[b] | literal | total;
            const uint32_t extraMask = (1u << (total - codes)) - 1;
            for (uint32_t z = 0; (at | z << codes) < rootSize; ++z)
                table[at | z << codes] = first + ((z & extraMask) << 24);
        }
    }
}

// Builds the table for `n` code lengths (0..15 each) with a root of rootBits
// index bits at `table`, sub-tables following the root. Returns the entries
// used, or 0 when the lengths do not form a usable code: over-subscribed;
// incomplete (accepted only for one used symbol, except in the precode);
// empty (accepted only for distances, every entry then invalid); or more
// entries than `capacity`. `sorted` receives the symbols in code order, the
// unused ones after them.
constexpr uint32_t buildTable(const uint16_t* lengths, unsigned n, CodeKind kind, unsigned rootBits,
                              uint32_t* table, uint32_t capacity, uint16_t* sorted) noexcept {
    // The symbols in four quarters, each with its own histogram and later
    // its own sort offsets, so that runs of equal lengths do not wait on one
    // counter's increments. The last quarter takes the rest.
    const unsigned quarter = n / 4;
    const unsigned from[4] = {0, quarter, 2 * quarter, 3 * quarter};
    unsigned part[4][16] = {};
    for (unsigned i = 0; i < quarter; ++i)
        for (unsigned q = 0; q < 4; ++q) ++part[q][lengths[from[q] + i] & 15u];
    for (unsigned t = 4 * quarter; t < n; ++t) ++part[3][lengths[t] & 15u];
    unsigned count[16] = {};
    for (unsigned len = 1; len < 16; ++len)
        count[len] = part[0][len] + part[1][len] + part[2][len] + part[3][len];
    unsigned maxLen = 15;
    while (maxLen > 0 && count[maxLen] == 0) --maxLen;
    const uint32_t rootSize = 1u << rootBits;
    if (rootSize > capacity) return 0;
    if (maxLen == 0) {
        if (kind != CodeKind::Distance) return 0;
        for (uint32_t i = 0; i < rootSize; ++i) table[i] = kUnreached;
        return rootSize;
    }
    int left = 1;
    unsigned used = 0;
    for (unsigned len = 1; len <= 15; ++len) {
        left = 2 * left - static_cast<int>(count[len]);
        if (left < 0) return 0;  // over-subscribed
        used += count[len];
    }
    if (left > 0 && (kind == CodeKind::Precode || used != 1)) return 0;  // incomplete

    // Unused symbols go after the used ones, so that the sort needs no test.
    // Within a length, each quarter's symbols follow the previous quarter's.
    unsigned offset[4][16] = {};
    offset[0][0] = used;
    for (unsigned len = 1; len < 15; ++len) offset[0][len + 1] = offset[0][len] + count[len];
    for (unsigned q = 1; q < 4; ++q)
        for (unsigned len = 0; len < 16; ++len) offset[q][len] = offset[q - 1][len] + part[q - 1][len];
    for (unsigned i = 0; i < quarter; ++i)
        for (unsigned q = 0; q < 4; ++q) {
            const unsigned sym = from[q] + i;
            sorted[offset[q][lengths[sym] & 15u]++] = static_cast<uint16_t>(sym);
        }
    for (unsigned t = 4 * quarter; t < n; ++t)
        sorted[offset[3][lengths[t] & 15u]++] = static_cast<uint16_t>(t);

    unsigned remaining[16] = {};
    for (unsigned len = 0; len < 16; ++len) remaining[len] = count[len];
    // The root grows from two entries, doubling before each longer length,
    // so that a code of length len is stored once and the copies spread it
    // to every index that starts with it. Indexes no code reaches keep the
    // unreached entry set here.
    table[0] = kUnreached;
    table[1] = kUnreached;
    uint32_t filled = 2;
    uint32_t next = rootSize;
    uint32_t subRoot = ~0u, subBase = 0, subBits = 0;
    // Only the codes collected are read: no need to clear the rest per block.
    LiteralCode literals[256];
    unsigned literalCodes = 0;
    LiteralCode lengthCodes[29];
    unsigned lengthCodeCount = 0;
    // rev: the next code of the current length with its bits reversed, the
    // order in which the decoder's index holds them. Appending a zero bit for
    // the next length leaves it unchanged.
    unsigned rev = 0, k = 0;
    for (unsigned len = 1; len <= maxLen || filled < rootSize; ++len) {
        if (len <= rootBits && (1u << len) > filled) {
            if (std::is_constant_evaluated())
                for (uint32_t i = 0; i < filled; ++i) table[filled + i] = table[i];
            else
                std::memcpy(table + filled, table, filled * sizeof(uint32_t));
            filled *= 2;
        }
        for (unsigned j = 0; j < count[len]; ++j, --remaining[len]) {
            const unsigned symbol = sorted[k++];
            if (len <= rootBits) {
                table[rev] = symbolEntry(kind, symbol, len);
                if (kind == CodeKind::LiteralLength && len < rootBits) {
                    const LiteralCode c{static_cast<uint16_t>(rev), static_cast<uint16_t>(symbol),
                                        static_cast<uint8_t>(len)};
                    if (symbol < 256)
                        literals[literalCodes++] = c;
                    else if (symbol >= 257 && symbol <= 285)
                        lengthCodes[lengthCodeCount++] = c;
                }
            } else {
                const uint32_t index = rev & (rootSize - 1);
                if (index != subRoot) {
                    // Widen the sub-table while the codes still to place at
                    // the following lengths leave part of it unfilled.
                    unsigned width = len - rootBits;
                    int room = 1 << width;
                    while (width + rootBits < maxLen) {
                        room -= static_cast<int>(remaining[width + rootBits]);
                        if (room <= 0) break;
                        ++width;
                        room <<= 1;
                    }
                    if (next + (1u << width) > capacity) return 0;
                    for (uint32_t i = 0; i < (1u << width); ++i) table[next + i] = kUnreached;
                    table[index] = makeEntry(next, kLink, width, rootBits - width);
                    subRoot = index;
                    subBase = next;
                    subBits = width;
                    next += 1u << width;
                }
                const uint32_t e = symbolEntry(kind, symbol, len - rootBits);
                for (uint32_t i = rev >> rootBits; i < (1u << subBits); i += 1u << (len - rootBits))
                    table[subBase + i] = e;
            }
            // The following code of this length, reversed: clear the
            // trailing ones of the code and set the zero above them, found
            // as the highest clear bit of rev's len bits (none after the
            // last code, which leaves rev as it is).
            const unsigned bit = std::bit_floor(~rev & ((1u << len) - 1));
            rev = (rev & (bit - 1)) | bit;
        }
    }
    if (literalCodes > 0) {
        addLiteralThenLength(table, rootBits, literals, literalCodes, lengthCodes, lengthCodeCount);
        addLiteralRuns(table, rootBits, literals, literalCodes);
    }
    return next;
}

// Fixed literal/length and distance tables (RFC 1951 section 3.2.6), in the
// same form, root widths and relative places as a dynamic block's tables.
inline constexpr std::array<uint32_t, kDistFromLit + (1u << kDistRootBits)> kFixedTables = [] {
    std::array<uint32_t, kDistFromLit + (1u << kDistRootBits)> t{};
    uint16_t lengths[288] = {};
    uint16_t sorted[288] = {};
    for (unsigned s = 0; s < 288; ++s) lengths[s] = qomdc::lz77::tables::kFixedLitLenLengths[s];
    buildTable(lengths, 288, CodeKind::LiteralLength, kLitLenRootBits, t.data(), 1u << kLitLenRootBits,
               sorted);
    for (unsigned s = 0; s < 32; ++s) lengths[s] = 5;
    buildTable(lengths, 32, CodeKind::Distance, kDistRootBits, t.data() + kDistFromLit, 1u << kDistRootBits,
               sorted);
    return t;
}();
inline constexpr const uint32_t* kFixedLitLenTable = kFixedTables.data();
inline constexpr const uint32_t* kFixedDistTable = kFixedTables.data() + kDistFromLit;

static_assert(kFixedTables[0] == makeEntry(0, kEndOfBlock, 7, 0), "code 0000000 ends a block");
static_assert(kFixedTables[0x0C] == makeLiteral(0, 8), "code 00110000 is literal 0");
static_assert(kFixedTables[kDistFromLit] == makeEntry(1, 0, 5, 0), "code 00000 is distance 1");

}  // namespace qomdc::lz77::decode
