// CRC tables built at compile time: the eight slicing tables of the reflected
// CRC-32 and the byte tables of the non-reflected bzip2 CRC-32.
#pragma once

#include <array>
#include <cstdint>

namespace qomdc::checksum::tables {

// Slicing-by-8: T[0] is the byte table, T[k][i] the effect of byte i followed
// by k zero bytes.
constexpr std::array<std::array<uint32_t, 256>, 8> makeCrc32Slices() {
    std::array<std::array<uint32_t, 256>, 8> t{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int b = 0; b < 8; ++b) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
        t[0][i] = c;
    }
    for (int k = 1; k < 8; ++k)
        for (uint32_t i = 0; i < 256; ++i) t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 255];
    return t;
}

// Non-reflected slices for the bzip2 CRC: T[0] the byte table of 0x04C11DB7
// (most significant bit first), T[k][i] = (T[k-1][i] << 8) ^ T[0][T[k-1][i] >> 24].
constexpr std::array<std::array<uint32_t, 256>, 8> makeBzip2Slices() {
    std::array<std::array<uint32_t, 256>, 8> t{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i << 24;
        for (int b = 0; b < 8; ++b) c = (c & 0x80000000u) ? (c << 1) ^ 0x04C11DB7u : c << 1;
        t[0][i] = c;
    }
    for (int k = 1; k < 8; ++k)
        for (uint32_t i = 0; i < 256; ++i) t[k][i] = (t[k - 1][i] << 8) ^ t[0][t[k - 1][i] >> 24];
    return t;
}

inline constexpr auto kCrc32 = makeCrc32Slices();
inline constexpr auto kBzip2 = makeBzip2Slices();

static_assert(kCrc32[0][1] == 0x77073096u);
static_assert(kBzip2[0][1] == 0x04C11DB7u);

}  // namespace qomdc::checksum::tables
