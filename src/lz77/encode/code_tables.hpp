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

// Tables the pair coder indexes with one load per symbol. An entry of a
// symbol whose code has length 0 is 0, so a pair that needs it shows as a
// zero bit count.
//   symbol[v] for a literal v, symbol[256 + len - 3] for a match length: the
//     code with the length's extra bits above it (the CodeEntry form);
//   distance[distanceIndex(d)]: the distance code in bits 9..31, the number
//     of bits before the extra value in bits 4..8 and the extra bit count in
//     bits 0..3. For d up to 256 the extra value is built in (count 0); above,
//     every code's base minus one is a multiple of 2^extra, so the extra
//     value is (d - 1) masked to the extra bits. distance[0] (literals) and
//     the unused or out-of-range slots are 0.
inline constexpr int kSymbolTableSize = 512;
inline constexpr int kDistanceTableSize = 514;

// 0 for a literal, d for 1..256, 257 + (d - 1) / 128 (259..512) above; out
// of range distances clamp to the empty slot 513.
constexpr uint32_t distanceIndex(uint32_t d) noexcept {
    if (d <= 256) return d;
    const uint32_t far = 257 + ((d - 1) >> 7);
    return far < 513 ? far : 513;
}

constexpr uint32_t distanceEntry(uint32_t bits, uint32_t shift, uint32_t extra) noexcept {
    return bits << 9 | shift << 4 | extra;
}

constexpr void buildSymbolTable(const CodeEntry* lit, CodeEntry* table) noexcept {
    for (int v = 0; v < 256; ++v) table[v] = lit[v];
    for (int len = 3; len <= 258; ++len) {
        const int c = tables::kLengthToCode[len];
        const CodeEntry e = lit[257 + c];
        const uint32_t extra = static_cast<uint32_t>(len - tables::kLengthBase[c]);
        table[256 + len - 3] =
            entryCount(e) == 0 ? 0u
                               : codeEntry(entryBits(e) | extra << entryCount(e),
                                           static_cast<uint32_t>(entryCount(e) + tables::kLengthExtra[c]));
    }
}

constexpr void buildDistanceTable(const CodeEntry* dist, uint32_t* table) noexcept {
    for (int i = 0; i < kDistanceTableSize; ++i) table[i] = 0;
    for (int d = 1; d <= 256; ++d) {
        const int c = tables::distanceCode(d);
        const CodeEntry e = dist[c];
        const uint32_t extra = static_cast<uint32_t>(d - tables::kDistBase[c]);
        if (entryCount(e) != 0)
            table[d] = distanceEntry(entryBits(e) | extra << entryCount(e),
                                     static_cast<uint32_t>(entryCount(e) + tables::kDistExtra[c]), 0);
    }
    for (int k = 2; k < 256; ++k) {
        const int c = tables::kDistToCode[256 + k];
        const CodeEntry e = dist[c];
        if (entryCount(e) != 0)
            table[257 + k] =
                distanceEntry(entryBits(e), static_cast<uint32_t>(entryCount(e)), tables::kDistExtra[c]);
    }
}

// The tables a block is coded with.
struct BlockCodes {
    const CodeEntry* lit;      // 286 literal/length symbols
    const CodeEntry* dist;     // 30 distance codes
    const CodeEntry* symbol;   // kSymbolTableSize
    const uint32_t* distance;  // kDistanceTableSize
};

struct FixedCodes {
    std::array<CodeEntry, kNumLitLen> lit;
    std::array<CodeEntry, kNumDist> dist;
    std::array<CodeEntry, kSymbolTableSize> symbol;
    std::array<uint32_t, kDistanceTableSize> distance;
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
    buildSymbolTable(f.lit.data(), f.symbol.data());
    buildDistanceTable(f.dist.data(), f.distance.data());
    return f;
}();

// RFC 1951 section 3.2.6: 'a' (0x61) is 0x91 in 8 bits; end-of-block is 7 zero bits.
static_assert(kFixedCodes.lit[0x61] == codeEntry(reverseBits(0x91, 8), 8));
static_assert(kFixedCodes.lit[256] == codeEntry(0, 7));
static_assert(kFixedCodes.lit[144] == codeEntry(reverseBits(0x190, 9), 9));
static_assert(kFixedCodes.lit[280] == codeEntry(reverseBits(0xC0, 8), 8));
// Length 258 is symbol 285 (8 bits, no extra); distance 32768 is code 29 with
// 13 extra bits.
static_assert(kFixedCodes.symbol[256 + 258 - 3] == codeEntry(reverseBits(0xC5, 8), 8));
static_assert(kFixedCodes.distance[distanceIndex(32768)] == distanceEntry(reverseBits(29, 5), 5, 13));
static_assert(kFixedCodes.distance[distanceIndex(5)] == distanceEntry(reverseBits(4, 5), 6, 0));

}  // namespace qomdc::lz77::encode
