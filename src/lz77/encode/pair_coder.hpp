// Coding LZ77Pair tokens with a block's tables: one pass that checks every
// pair against the codes and appends its bits to the 64-bit bit buffer,
// stored eight bytes at a time while room allows.
#pragma once

#include <cstdint>

#include "lz77/encode/bit_writer.hpp"
#include "lz77/encode/code_tables.hpp"

namespace qomdc::lz77::encode {

// Pairs a call can consume with `room` bytes: every pair adds at least one
// bit, and a pair starts only while room remains.
inline int32_t reachablePairs(int32_t pairs, int32_t room) noexcept {
    const int64_t reach = int64_t{room} * 8 + 8;
    return reach < pairs ? static_cast<int32_t>(reach) : pairs;
}

// True when every pair is a literal 0..255 or a match of length 3..258 and
// distance 1..32768. One word per pair and no branch, so that the loop
// vectorizes: a match's length less 3, like a literal, must fit in 8 bits,
// and bit 16 of distance + 32767 is set exactly for distances above 32768.
inline bool pairsInRange(const LZ77Pair* pairs, int32_t n) noexcept {
    uint32_t any = 0;
    for (int32_t i = 0; i < n; ++i) {
        const uint32_t v = pairs[i].literalOrLength;
        const uint32_t d = pairs[i].distance;
        any |= (v - (d != 0 ? 3u : 0u)) | ((d + 32767u) & 0x10000u);
    }
    return any <= 255u;
}

struct BitSink {
    uint64_t acc;
    int cnt;
    uint32_t bad;  // nonzero once a pair outside the codes was appended
};

// Appends one pair, at most 48 bits. With Check, a pair out of range or
// without a code sets bad (its indices are masked or clamped into the
// tables, so it reads nothing outside them); without, the pairs are known to
// be in range and to have codes (the block was counted from them).
// Isa: a tag type of the including file's own (unnamed namespace), so that a
// file compiled for other instructions gets its own instances. LiteralRuns:
// the pairs are nearly all literals, which then take a short path of their
// own (its branch rarely mispredicts there).
template <class Isa, bool Check, bool LiteralRuns>
inline void putPair(BitSink& b, LZ77Pair pair, const BlockCodes& codes) noexcept {
    const uint32_t v = pair.literalOrLength;
    const uint32_t d = pair.distance;
    if (LiteralRuns && d == 0) {
        const CodeEntry e = codes.symbol[v & 255u];
        if (Check) b.bad |= (v > 255u) | (e == 0);
        b.acc |= uint64_t{entryBits(e)} << b.cnt;
        b.cnt += entryCount(e);
        return;
    }
    // Literals and matches, near and far distances mix unpredictably: no
    // branch. A literal reads the empty distance slot 0 and adds no bits.
    // Both choices are made with arithmetic, which compilers keep as it is
    // (a conditional they may turn into a branch): a distance is at most
    // 65535, so bit 16 of d + 65535 says d > 0, and bit 31 of 256 - d says
    // d > 256. Pairs known to be in range need no masks or clamps.
    const uint32_t isMatch = (d + 0xFFFFu) >> 16;
    const uint32_t symbol = v + (253u & (0u - isMatch));
    const CodeEntry e = codes.symbol[Check ? symbol & 511u : symbol];
    uint32_t far = 257u + ((d - 1u) >> 7);
    if (Check) far = far < 513u ? far : 513u;
    const uint32_t farMask = 0u - ((256u - d) >> 31);
    const uint32_t t = codes.distance[d ^ ((d ^ far) & farMask)];
    const uint32_t shift = (t >> 4) & 31u;
    const uint32_t extra = t & 15u;
    const uint32_t bits = (t >> 9) | ((d - 1u) & ((1u << extra) - 1u)) << shift;
    const uint32_t n = static_cast<uint32_t>(entryCount(e));
    if (Check) b.bad |= (v - (isMatch ? 3u : 0u) > 255u) | (e == 0) | (isMatch & (t == 0));
    b.acc |= (uint64_t{entryBits(e)} | uint64_t{bits} << n) << b.cnt;
    b.cnt += static_cast<int>(n + shift + extra);
}

template <class Isa, bool Check, bool LiteralRuns>
inline int32_t codePairs(EncoderState& s, Output& out, const LZ77Pair* pairs, int32_t n,
                         const BlockCodes& tables) noexcept {
    // A local copy: the byte stores below could otherwise alias the table
    // pointers, which would be reloaded for every pair.
    const BlockCodes codes = tables;
    BitSink b{s.bitBuffer, s.bitCount, 0};
    uint8_t* dst = out.dst;
    int32_t room = out.room;
    int32_t i = 0;
    // Fast path: an 8-byte store after each pair, advancing by its whole
    // bytes. A pair adds at most 6 whole bytes, so the room is looked at
    // once per stretch of pairs that surely fits.
    for (;;) {
        int64_t fit = (int64_t{room} - 8) / 6;
        if (fit <= 0 || i >= n) break;
        const int32_t stretch = static_cast<int32_t>(fit < n - i ? fit : n - i);
        uint8_t* const from = dst;
        for (const int32_t last = i + stretch; i < last;) {
            // In a run of literals two share a store: at most 30 bits, fewer
            // whole bytes than one match.
            if (LiteralRuns && i + 1 < last && (pairs[i].distance | pairs[i + 1].distance) == 0) {
                putPair<Isa, Check, LiteralRuns>(b, pairs[i], codes);
                putPair<Isa, Check, LiteralRuns>(b, pairs[i + 1], codes);
                i += 2;
            } else {
                putPair<Isa, Check, LiteralRuns>(b, pairs[i++], codes);
            }
            bytes::storeLE64(dst, b.acc);
            const int whole = b.cnt >> 3;
            dst += whole;
            b.acc >>= whole * 8;  // at most 56: fewer than 8 pending bits plus at most 48
            b.cnt &= 7;
        }
        room -= static_cast<int32_t>(dst - from);
    }
    while (i < n && room >= 8) {
        putPair<Isa, Check, LiteralRuns>(b, pairs[i++], codes);
        bytes::storeLE64(dst, b.acc);
        const int whole = b.cnt >> 3;
        dst += whole;
        room -= whole;
        b.acc >>= whole * 8;
        b.cnt &= 7;
    }
    while (i < n && room > 0) {
        putPair<Isa, Check, LiteralRuns>(b, pairs[i++], codes);
        while (b.cnt >= 8 && room > 0) {
            *dst++ = static_cast<uint8_t>(b.acc);
            b.acc >>= 8;
            b.cnt -= 8;
            --room;
        }
    }
    if (b.bad != 0) return -1;
    s.bitBuffer = b.acc;
    s.bitCount = b.cnt;
    out.dst = dst;
    out.room = room;
    return i;
}

// The pair coder as a kernel: check says whether the pairs still need
// checking (see codePairs).
using PairCoder = int32_t (*)(EncoderState& s, Output& out, const LZ77Pair* pairs, int32_t n,
                              const BlockCodes& codes, bool check) noexcept;

// Whether the pairs look like a run of literals: at most one match among the
// first 64 (incompressible data, or text the match finder found little in).
inline bool looksLiteral(const LZ77Pair* pairs, int32_t n) noexcept {
    const int32_t k = n < 64 ? n : 64;
    int32_t matches = 0;
    for (int32_t i = 0; i < k; ++i) matches += pairs[i].distance != 0;
    return matches <= 1;
}

template <class Isa>
int32_t codePairsWith(EncoderState& s, Output& out, const LZ77Pair* pairs, int32_t n, const BlockCodes& codes,
                      bool check) noexcept {
    if (looksLiteral(pairs, n))
        return check ? codePairs<Isa, true, true>(s, out, pairs, n, codes)
                     : codePairs<Isa, false, true>(s, out, pairs, n, codes);
    return check ? codePairs<Isa, true, false>(s, out, pairs, n, codes)
                 : codePairs<Isa, false, false>(s, out, pairs, n, codes);
}

// The portable kernel (huffman_block.cpp).
int32_t codePairsPortable(EncoderState& s, Output& out, const LZ77Pair* pairs, int32_t n,
                          const BlockCodes& codes, bool check) noexcept;

}  // namespace qomdc::lz77::encode
