// CRC-32 combination by multiplying with x^(8*lenB) modulo the reflected
// polynomial; Adler-32 combination by the sums' linearity (RFC 1950).
#include "checksum_combine.hpp"

namespace qomz::codec {
namespace {

constexpr uint32_t kPoly = 0xEDB88320u;  // reflected 0x04C11DB7

// a*b modulo the polynomial, both in reflected bit order (x^0 is bit 31).
uint32_t mulMod(uint32_t a, uint32_t b) noexcept {
    uint32_t m = 1u << 31, p = 0;
    for (;;) {
        if (a & m) {
            p ^= b;
            if ((a & (m - 1)) == 0) break;
        }
        m >>= 1;
        b = (b & 1) ? (b >> 1) ^ kPoly : b >> 1;
    }
    return p;
}

// x^(2^k) for k = 0..31, each the square of the one before.
struct PowTable {
    uint32_t v[32];
    constexpr PowTable() : v{} {
        uint32_t p = 1u << 30;  // x^1
        for (int k = 0; k < 32; ++k) {
            v[k] = p;
            // square p
            uint32_t a = p, b = p, m = 1u << 31, r = 0;
            for (;;) {
                if (a & m) {
                    r ^= b;
                    if ((a & (m - 1)) == 0) break;
                }
                m >>= 1;
                b = (b & 1) ? (b >> 1) ^ kPoly : b >> 1;
            }
            p = r;
        }
    }
};
constexpr PowTable kPow{};

// x^(8n) modulo the polynomial.
uint32_t xPow8n(uint64_t n) noexcept {
    uint32_t p = 1u << 31;  // x^0
    int k = 3;              // 8 = 2^3
    while (n) {
        if (n & 1) p = mulMod(kPow.v[k & 31], p);
        n >>= 1;
        ++k;
    }
    return p;
}

}  // namespace

uint32_t crc32Combine(uint32_t crcA, uint32_t crcB, uint64_t lenB) noexcept {
    return mulMod(xPow8n(lenB), crcA) ^ crcB;
}

uint32_t adler32Combine(uint32_t adlerA, uint32_t adlerB, uint64_t lenB) noexcept {
    constexpr uint32_t kBase = 65521;
    uint32_t rem = static_cast<uint32_t>(lenB % kBase);
    uint32_t s1 = adlerA & 0xFFFF;
    uint32_t s2 = (rem * s1) % kBase;
    s1 += (adlerB & 0xFFFF) + kBase - 1;
    s2 += ((adlerA >> 16) & 0xFFFF) + ((adlerB >> 16) & 0xFFFF) + kBase - rem;
    if (s1 >= kBase) s1 -= kBase;
    if (s1 >= kBase) s1 -= kBase;
    if (s2 >= (kBase << 1)) s2 -= (kBase << 1);
    if (s2 >= kBase) s2 -= kBase;
    return (s2 << 16) | s1;
}

}  // namespace qomz::codec
