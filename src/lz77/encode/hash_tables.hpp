// The three constant tables of the chained match finder's hash: the hash of
// the bytes b0 b1 b2 is T0[b0] ^ T1[b1] ^ T2[b2] (15 bits). Entries are fixed
// pseudo-random values; the first four of each table are given explicitly.
#pragma once

#include <array>
#include <cstdint>

namespace qomdc::lz77::encode {

struct HashTables {
    std::array<int16_t, 256> t0;
    std::array<int16_t, 256> t1;
    std::array<int16_t, 256> t2;
};

namespace detail {
// splitmix64: a fixed, well-mixed sequence for the entries after the first four.
constexpr uint64_t mix(uint64_t& x) noexcept {
    uint64_t z = (x += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

constexpr std::array<int16_t, 256> table(uint64_t seed, int16_t a, int16_t b, int16_t c, int16_t d) noexcept {
    std::array<int16_t, 256> t{};
    t[0] = a;
    t[1] = b;
    t[2] = c;
    t[3] = d;
    for (int i = 4; i < 256; ++i) t[i] = static_cast<int16_t>(mix(seed) & 32767);
    return t;
}
}  // namespace detail

inline constexpr HashTables kHashTables = {
    detail::table(0x51ED2701u, 18845, 15810, 11527, 28763),
    detail::table(0x2545F491u, 23403, 25964, 7330, 5756),
    detail::table(0x9E3779B9u, 23616, 7640, 29028, 30668),
};

}  // namespace qomdc::lz77::encode
