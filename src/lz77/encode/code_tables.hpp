// Canonical Huffman codes (RFC 1951, section 3.2.2) and the combined
// code-plus-extra-bits tables that let the block coders code each length and
// each distance up to 256 with one lookup. constexpr so the fixed code's
// tables are built at compile time from the same routines.
#pragma once

#include <array>
#include <cstdint>

#include "lz77/encode/encoder_state.hpp"
#include "lz77/tables/deflate_tables.hpp"

namespace qomdc::lz77::encode {

constexpr uint32_t reverseBits(uint32_t code, int length) noexcept {
    uint32_t r = 0;
    for (int i = 0; i < length; ++i) {
        r = (r << 1) | (code & 1u);
        code >>= 1;
    }
    return r;
}

// Codes for lengths[0..n): bit-reversed, length 0 for unused symbols.
constexpr void canonicalCodes(const uint8_t* lengths, int n, CodeEntry* out) noexcept {
    uint32_t count[16] = {};
    for (int i = 0; i < n; ++i) ++count[lengths[i]];
    count[0] = 0;
    uint32_t next[16] = {};
    uint32_t code = 0;
    for (int l = 1; l < 16; ++l) {
        code = (code + count[l - 1]) << 1;
        next[l] = code;
    }
    for (int i = 0; i < n; ++i) {
        const int l = lengths[i];
        out[i] = l == 0 ? 0u : codeEntry(reverseBits(next[l]++, l), static_cast<uint32_t>(l));
    }
}

constexpr uint32_t entryBits(CodeEntry e) noexcept { return e >> 8; }
constexpr int entryCount(CodeEntry e) noexcept { return static_cast<int>(e & 0xFF); }

// table[len - 3]: the length symbol's code with (len - base) above it.
constexpr void buildLengthTable(const CodeEntry* lit, CodeEntry* table) noexcept {
    for (int len = 3; len <= 258; ++len) {
        const int c = tables::kLengthToCode[len];
        const CodeEntry e = lit[257 + c];
        const uint32_t extra = static_cast<uint32_t>(len - tables::kLengthBase[c]);
        table[len - 3] = codeEntry(entryBits(e) | extra << entryCount(e),
                                   static_cast<uint32_t>(entryCount(e) + tables::kLengthExtra[c]));
    }
}

// table[d - 1] for the distances 1..256, same form.
constexpr void buildDistanceTable(const CodeEntry* dist, CodeEntry* table) noexcept {
    for (int d = 1; d <= 256; ++d) {
        const int c = tables::distanceCode(d);
        const CodeEntry e = dist[c];
        const uint32_t extra = static_cast<uint32_t>(d - tables::kDistBase[c]);
        table[d - 1] = codeEntry(entryBits(e) | extra << entryCount(e),
                                 static_cast<uint32_t>(entryCount(e) + tables::kDistExtra[c]));
    }
}

// The tables a block is coded with.
struct BlockCodes {
    const CodeEntry* lit;       // 286 literal/length symbols
    const CodeEntry* dist;      // 30 distance codes
    const CodeEntry* length;    // 256, by length - 3
    const CodeEntry* distance;  // 256, by distance - 1
};

struct FixedCodes {
    std::array<CodeEntry, kNumLitLen> lit;
    std::array<CodeEntry, kNumDist> dist;
    std::array<CodeEntry, 256> length;
    std::array<CodeEntry, 256> distance;
};

inline constexpr FixedCodes kFixedCodes = [] {
    FixedCodes f{};
    std::array<uint8_t, 288> litLengths{};
    for (int i = 0; i < 288; ++i) litLengths[i] = tables::kFixedLitLenLengths[i];
    std::array<CodeEntry, 288> lit{};
    canonicalCodes(litLengths.data(), 288, lit.data());
    for (int i = 0; i < kNumLitLen; ++i) f.lit[i] = lit[i];
    std::array<uint8_t, 32> distLengths{};
    for (auto& l : distLengths) l = 5;
    std::array<CodeEntry, 32> dist{};
    canonicalCodes(distLengths.data(), 32, dist.data());
    for (int i = 0; i < kNumDist; ++i) f.dist[i] = dist[i];
    buildLengthTable(f.lit.data(), f.length.data());
    buildDistanceTable(f.dist.data(), f.distance.data());
    return f;
}();

// RFC 1951 section 3.2.6: 'a' (0x61) is 0x91 in 8 bits; end-of-block is 7 zero bits.
static_assert(kFixedCodes.lit[0x61] == codeEntry(reverseBits(0x91, 8), 8));
static_assert(kFixedCodes.lit[256] == codeEntry(0, 7));
static_assert(kFixedCodes.lit[144] == codeEntry(reverseBits(0x190, 9), 9));
static_assert(kFixedCodes.lit[280] == codeEntry(reverseBits(0xC0, 8), 8));

}  // namespace qomdc::lz77::encode
