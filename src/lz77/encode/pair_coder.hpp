// Coding LZ77Pair tokens with a block's tables: the checks that keep every
// pair inside the code tables, and the hot loop that appends codes to the
// 64-bit bit buffer and stores it eight bytes at a time while room allows.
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

// pairsInRange, and every symbol has a code in `codes`.
inline bool pairsHaveCodes(const LZ77Pair* pairs, int32_t n, const BlockCodes& codes) noexcept {
    for (int32_t i = 0; i < n; ++i) {
        const uint32_t v = pairs[i].literalOrLength;
        const uint32_t d = pairs[i].distance;
        if (d == 0) {
            if (v > 255u || codes.lit[v] == 0) return false;
        } else {
            if (v - 3u > 255u || d - 1u > 32767u) return false;
            if (codes.lit[257 + tables::kLengthToCode[v]] == 0) return false;
            if (codes.dist[tables::distanceCode(static_cast<int>(d))] == 0) return false;
        }
    }
    return true;
}

struct BitSink {
    uint64_t acc;
    int cnt;
    void put(CodeEntry e) noexcept {
        acc |= uint64_t{entryBits(e)} << cnt;
        cnt += entryCount(e);
    }
    void put(uint64_t bits, int n) noexcept {
        acc |= bits << cnt;
        cnt += n;
    }
};

// Appends one pair: at most 48 bits.
inline void putPair(BitSink& b, LZ77Pair pair, const BlockCodes& codes) noexcept {
    const uint32_t v = pair.literalOrLength;
    const uint32_t d = pair.distance;
    if (d == 0) {
        b.put(codes.lit[v]);
        return;
    }
    b.put(codes.length[v - 3]);
    if (d <= 256) {
        b.put(codes.distance[d - 1]);
    } else {
        const int c = tables::kDistToCode[256 + ((d - 1) >> 7)];
        const CodeEntry e = codes.dist[c];
        b.put(entryBits(e) | (d - tables::kDistBase[c]) << entryCount(e),
              entryCount(e) + tables::kDistExtra[c]);
    }
}

// Codes pairs while room remains at the start of each; returns how many were
// consumed. Expects fewer than 8 pending bits and an empty queue when room > 0.
inline int32_t codePairs(EncoderState& s, Output& out, const LZ77Pair* pairs, int32_t n,
                         const BlockCodes& codes) noexcept {
    BitSink b{s.bitBuffer, s.bitCount};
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
            putPair(b, pairs[i++], codes);
            bytes::storeLE64(dst, b.acc);
            const int whole = b.cnt >> 3;
            dst += whole;
            b.acc >>= whole * 8;  // at most 56: fewer than 8 pending bits plus at most 48
            b.cnt &= 7;
        }
        room -= static_cast<int32_t>(dst - from);
    }
    while (i < n && room >= 8) {
        putPair(b, pairs[i++], codes);
        bytes::storeLE64(dst, b.acc);
        const int whole = b.cnt >> 3;
        dst += whole;
        room -= whole;
        b.acc >>= whole * 8;
        b.cnt &= 7;
    }
    while (i < n && room > 0) {
        putPair(b, pairs[i++], codes);
        while (b.cnt >= 8 && room > 0) {
            *dst++ = static_cast<uint8_t>(b.acc);
            b.acc >>= 8;
            b.cnt -= 8;
            --room;
        }
    }
    s.bitBuffer = b.acc;
    s.bitCount = b.cnt;
    out.dst = dst;
    out.room = room;
    return i;
}

}  // namespace qomdc::lz77::encode
