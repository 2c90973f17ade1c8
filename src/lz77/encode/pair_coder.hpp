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
// distance 1..32768.
inline bool pairsInRange(const LZ77Pair* pairs, int32_t n) noexcept {
    uint32_t bad = 0;
    for (int32_t i = 0; i < n; ++i) {
        const uint32_t v = pairs[i].literalOrLength;
        const uint32_t d = pairs[i].distance;
        bad |= d == 0 ? (v > 255u) : ((v - 3u > 255u) | (d - 1u > 32767u));
    }
    return bad == 0;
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
template <bool Check>
inline void putPair(BitSink& b, LZ77Pair pair, const BlockCodes& codes) noexcept {
    const uint32_t v = pair.literalOrLength;
    const uint32_t d = pair.distance;
    if (d == 0) {
        const CodeEntry e = codes.symbol[v & 255u];
        if (Check) b.bad |= (v > 255u) | (e == 0);
        b.acc |= uint64_t{entryBits(e)} << b.cnt;
        b.cnt += entryCount(e);
        return;
    }
    const CodeEntry e = codes.symbol[(v + 253u) & 511u];
    uint32_t bits;
    uint32_t count;
    if (d <= 256) {
        const CodeEntry n = codes.near[d];
        if (Check) b.bad |= n == 0;
        bits = entryBits(n);
        count = static_cast<uint32_t>(entryCount(n));
    } else {
        const uint32_t dm = d - 1;
        const CodeEntry f = codes.far[Check && dm >> 7 > 255u ? 256u : dm >> 7];
        if (Check) b.bad |= f == 0;
        const uint32_t len = f & 0xFFu;
        const uint32_t extra = (f >> 8) & 0xFFu;
        bits = (f >> 16) | (dm & ((1u << extra) - 1u)) << len;
        count = len + extra;
    }
    if (Check) b.bad |= (v - 3u > 255u) | (e == 0);
    const int n = entryCount(e);
    b.acc |= (uint64_t{entryBits(e)} | uint64_t{bits} << n) << b.cnt;
    b.cnt += n + static_cast<int>(count);
}

// Codes pairs while room remains at the start of each; returns how many were
// consumed, or (with Check) -1 when one of them is out of range or has no code (the state
// and the output are then as they were, though bytes past the output may have
// been written). Expects fewer than 8 pending bits and an empty queue when
// room > 0.
template <bool Check>
inline int32_t codePairs(EncoderState& s, Output& out, const LZ77Pair* pairs, int32_t n,
                         const BlockCodes& codes) noexcept {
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
            putPair<Check>(b, pairs[i++], codes);
            bytes::storeLE64(dst, b.acc);
            const int whole = b.cnt >> 3;
            dst += whole;
            b.acc >>= whole * 8;  // at most 56: fewer than 8 pending bits plus at most 48
            b.cnt &= 7;
        }
        room -= static_cast<int32_t>(dst - from);
    }
    while (i < n && room >= 8) {
        putPair<Check>(b, pairs[i++], codes);
        bytes::storeLE64(dst, b.acc);
        const int whole = b.cnt >> 3;
        dst += whole;
        room -= whole;
        b.acc >>= whole * 8;
        b.cnt &= 7;
    }
    while (i < n && room > 0) {
        putPair<Check>(b, pairs[i++], codes);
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

}  // namespace qomdc::lz77::encode
