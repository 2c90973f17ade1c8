// Carry-less-multiply folding of CRC-32 (polynomial 0x04C11DB7): the
// multipliers that move a 16-byte chunk of the message a given number of bits
// towards its end, computed at compile time from x^n mod P.
//
// A chunk C followed by d more message bits contributes C * x^d to the message
// polynomial, and C * x^d = F * x^(64+d) + S * x^d for its first and second
// 8-byte halves F and S. Each half times (x^k mod P) fits in 128 bits, so two
// carry-less products of 64 x 32 bits replace the chunk by a congruent one
// aligned with the chunk that ends the message.
#pragma once

#include <array>
#include <cstdint>

namespace qomdc::checksum::fold {

inline constexpr uint32_t kPoly = 0x04C11DB7u;

// x^n mod P, bit i holding the coefficient of x^i.
constexpr uint32_t xPowMod(unsigned n) {
    uint32_t r = 1;
    while (n--) r = (r & 0x80000000u) ? (r << 1) ^ kPoly : r << 1;
    return r;
}

constexpr uint32_t reflect32(uint32_t v) {
    uint32_t r = 0;
    for (int i = 0; i < 32; ++i) r |= ((v >> i) & 1u) << (31 - i);
    return r;
}

// The two multipliers of one distance, in the order a 128-bit register holds
// them: q0 multiplies the register's low 8 bytes, q1 its high 8 bytes.
struct alignas(16) Multipliers {
    uint64_t q0, q1;
};

// The longest distance in chunks, which the widest loop folds by.
inline constexpr unsigned kMaxChunks = 32;

// Distances 128 * i bits, i = 1..kMaxChunks (entry 0 unused).
//
// Reflected CRC-32 (bytes least significant bit first): a register loaded
// little-endian holds bit k as the coefficient of x^(127-k), so its low half
// is F. A reflected 64-bit integer a stands for sum a_i x^(63-i); the product
// of two such is the 128-bit reflected product times x, and a reflected
// 32-bit multiplier Q in the low bits of a qword stands for Q * x^32. Hence
// F is multiplied by x^(d+31) mod P and S by x^(d-33) mod P, both reflected.
constexpr std::array<Multipliers, kMaxChunks + 1> makeReflected() {
    std::array<Multipliers, kMaxChunks + 1> t{};
    for (unsigned i = 1; i <= kMaxChunks; ++i) {
        const unsigned d = 128 * i;
        t[i] = {reflect32(xPowMod(d + 31)), reflect32(xPowMod(d - 33))};
    }
    return t;
}

// Non-reflected CRC (bzip2; bytes most significant bit first): a register
// loaded big-endian holds bit k as the coefficient of x^k, F in its high half;
// carry-less products are exact, so S takes x^d mod P and F x^(64+d) mod P.
constexpr std::array<Multipliers, kMaxChunks + 1> makeNatural() {
    std::array<Multipliers, kMaxChunks + 1> t{};
    for (unsigned i = 1; i <= kMaxChunks; ++i) {
        const unsigned d = 128 * i;
        t[i] = {xPowMod(d), xPowMod(d + 64)};
    }
    return t;
}

inline constexpr std::array<Multipliers, kMaxChunks + 1> kReflected = makeReflected();
inline constexpr std::array<Multipliers, kMaxChunks + 1> kNatural = makeNatural();

}  // namespace qomdc::checksum::fold
