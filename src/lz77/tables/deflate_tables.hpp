// Code tables of RFC 1951 (section 3.2.5 and 3.2.6) shared by the encoder and
// the decoder, built at compile time.
#pragma once

#include <array>
#include <cstdint>

namespace qomdc::lz77::tables {

inline constexpr int kMinMatch = 3;
inline constexpr int kMaxMatch = 258;
inline constexpr int kWindowSize = 32768;
inline constexpr int kNumLitLenSymbols = 288;  // 286 and 287 never occur in valid data
inline constexpr int kNumDistSymbols = 32;     // 30 and 31 never occur in valid data
inline constexpr int kNumCodeLenSymbols = 19;
inline constexpr int kMaxCodeBits = 15;
inline constexpr int kMaxCodeLenBits = 7;
inline constexpr int kEndOfBlock = 256;

// Length codes 257..285: base length and extra bits.
inline constexpr std::array<uint16_t, 29> kLengthBase = {3,  4,  5,  6,   7,   8,   9,   10,  11, 13,
                                                         15, 17, 19, 23,  27,  31,  35,  43,  51, 59,
                                                         67, 83, 99, 115, 131, 163, 195, 227, 258};
inline constexpr std::array<uint8_t, 29> kLengthExtra = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                         2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};

// Distance codes 0..29: base distance and extra bits.
inline constexpr std::array<uint16_t, 30> kDistBase = {
    1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
    193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
inline constexpr std::array<uint8_t, 30> kDistExtra = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                                       6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

// Order in which code-length code lengths are transmitted.
inline constexpr std::array<uint8_t, 19> kCodeLenOrder = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                          11, 4,  12, 3, 13, 2, 14, 1, 15};

// Fixed literal/length code lengths (RFC 1951 section 3.2.6).
inline constexpr std::array<uint8_t, kNumLitLenSymbols> kFixedLitLenLengths = [] {
    std::array<uint8_t, kNumLitLenSymbols> a{};
    for (int i = 0; i < kNumLitLenSymbols; ++i) a[i] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
    return a;
}();

// Length 3..258 -> length code index 0..28.
inline constexpr std::array<uint8_t, kMaxMatch + 1> kLengthToCode = [] {
    std::array<uint8_t, kMaxMatch + 1> a{};
    for (int c = 0; c < 29; ++c) {
        int end = c == 28 ? kMaxMatch + 1 : kLengthBase[c + 1];
        if (c == 27) end = kMaxMatch;  // 258 has its own code
        for (int len = kLengthBase[c]; len < end; ++len) a[len] = static_cast<uint8_t>(c);
    }
    return a;
}();

// Distance 1..32768 -> distance code, via two 256-entry tables as zlib does:
// distances up to 256 index directly, larger ones by (distance-1) >> 7.
inline constexpr std::array<uint8_t, 512> kDistToCode = [] {
    std::array<uint8_t, 512> a{};
    for (int c = 0; c < 30; ++c) {
        int lo = kDistBase[c], hi = lo + (1 << kDistExtra[c]);  // [lo, hi)
        for (int d = lo; d < hi; ++d) {
            if (d <= 256)
                a[d - 1] = static_cast<uint8_t>(c);
            else
                a[256 + ((d - 1) >> 7)] = static_cast<uint8_t>(c);
        }
    }
    return a;
}();

constexpr int distanceCode(int distance) noexcept {
    return distance <= 256 ? kDistToCode[distance - 1] : kDistToCode[256 + ((distance - 1) >> 7)];
}

static_assert(kLengthToCode[3] == 0 && kLengthToCode[10] == 7 && kLengthToCode[11] == 8);
static_assert(kLengthToCode[257] == 27 && kLengthToCode[258] == 28);
static_assert(distanceCode(1) == 0 && distanceCode(5) == 4 && distanceCode(257) == 16);
static_assert(distanceCode(24577) == 29 && distanceCode(32768) == 29 && distanceCode(24576) == 28);

}  // namespace qomdc::lz77::tables
