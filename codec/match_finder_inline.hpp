// Hashes, table updates and match extension shared by the match finders.
#pragma once

#include <cstdint>
#include <cstring>

#include "block_strategy.hpp"
#include "deflate_symbols.hpp"

namespace qomz::codec {

constexpr int32_t kNoPos = -0x40000000;  // never within reach of a real position
// One-entry buckets get twice as many: a store alone enters a position, so
// the larger table costs no reads, and fewer collisions find more matches.
constexpr int fastHashBits(int ways) { return ways == 1 ? 16 : 15; }
constexpr int kChainHashBits = 16;
constexpr int32_t kMaxMatch = 258;

inline uint64_t load64(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}
inline uint32_t load32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// Multiplicative hash of the first `bytes` bytes (4..8; the window keeps 8
// readable bytes past every hashed position) to `bits` bits.
inline uint32_t fastHash(const uint8_t* p, int bytes, int bits) {
    const uint64_t v = load64(p) << (64 - 8 * bytes);
    return uint32_t((v * 0x9E3779B97F4A7C15ull) >> (64 - bits));
}

// Chains over 4 bytes: candidates that share only 3 are rarely worth their visit.
inline uint32_t chainHash(const uint8_t* p) { return (load32(p) * 0x9E3779B1u) >> (32 - kChainHashBits); }

// The near-optimal parse also looks up the latest 3-byte match, which the
// 4-byte chains miss.
constexpr int kHash3Bits = 15;
inline uint32_t hash3(const uint8_t* p) {
    return ((load32(p) & 0xFFFFFF) * 0x9E3779B1u) >> (32 - kHash3Bits);
}

// Newest first; the oldest entry falls out.
inline void fastInsert(int32_t* table, int ways, uint32_t h, int32_t pos) {
    int32_t* b = table + size_t(h) * size_t(ways);
    switch (ways) {  // constant moves, not a call to memmove
        case 4:
            b[3] = b[2];
            b[2] = b[1];
            [[fallthrough]];
        case 2: b[1] = b[0]; [[fallthrough]];
        case 1: break;
        default:
            for (int i = ways - 1; i > 0; --i) b[i] = b[i - 1];
    }
    b[0] = pos;
}

inline void chainInsert(int32_t* head, int32_t* prev, const uint8_t* p, int32_t pos) {
    const uint32_t h = chainHash(p);
    prev[pos & 32767] = head[h];
    head[h] = pos;
}

// Length of the common prefix of a and b, at most limit; 8 bytes a step.
inline int32_t matchLength(const uint8_t* a, const uint8_t* b, int32_t limit) {
    int32_t n = 0;
    while (n + 8 <= limit) {
        const uint64_t x = load64(a + n) ^ load64(b + n);
        if (x) return n + (__builtin_ctzll(x) >> 3);
        n += 8;
    }
    while (n < limit && a[n] == b[n]) ++n;
    return n;
}

// The shortest match worth taking in the bytes [from, to) of the window.
int32_t shortestWorthwhile(const uint8_t* win, int32_t from, int32_t to);

// The block strategy's counts, kept by the parses as they write tokens (the
// branch between literal and match is already taken there).
inline void countLiteral(BlockCounts& c, uint8_t b) { ++c.lit[b]; }
inline void countMatch(BlockCounts& c, int32_t len, int32_t dist) {
    const LengthSymbol ls = kLengthSymbols.of[len];
    const unsigned dc = distanceCode(unsigned(dist));
    ++c.lit[257 + ls.code];
    ++c.dist[dc];
    c.extraBits += ls.extra + kDistanceExtra[dc];
}

inline uint32_t load24(const uint8_t* p) { return load32(p) & 0xFFFFFF; }

// Bit length of a distance: the lazy parses weigh a length against it.
inline int32_t distanceBits(int32_t d) { return 31 - __builtin_clz(uint32_t(d)); }

}  // namespace qomz::codec
