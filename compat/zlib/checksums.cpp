// zlib's checksum functions on libqomdc's Adler-32 and CRC-32, and the
// combination of two pieces' checksums (the CRC by powers of x modulo the
// polynomial, so combining costs O(log n), as in zlib).
#include <qomdc.h>

#include <array>
#include <climits>
#include <cstdint>

#include "export.hpp"

namespace {

constexpr uint32_t kPoly = 0xedb88320u;  // reflected CRC-32 polynomial
constexpr uint32_t kAdlerBase = 65521u;
constexpr int32_t kPiece = 1 << 30;  // libqomdc takes 32-bit lengths

constexpr std::array<z_crc_t, 256> makeCrcTable() {
    std::array<z_crc_t, 256> t{};
    for (uint32_t n = 0; n < 256; ++n) {
        uint32_t c = n;
        for (int k = 0; k < 8; ++k) c = c & 1 ? (c >> 1) ^ kPoly : c >> 1;
        t[n] = c;
    }
    return t;
}
constexpr std::array<z_crc_t, 256> kCrcTable = makeCrcTable();

// a(x) * b(x) modulo the polynomial, in reflected bit order (x^0 is the top bit).
uint32_t multModP(uint32_t a, uint32_t b) {
    uint32_t m = 1u << 31, p = 0;
    for (;;) {
        if (a & m) {
            p ^= b;
            if ((a & (m - 1)) == 0) break;
        }
        m >>= 1;
        b = b & 1 ? (b >> 1) ^ kPoly : b >> 1;
    }
    return p;
}

// x^(8n) modulo the polynomial: the operator that appends n zero bytes.
uint32_t x8nModP(uint64_t n) {
    uint32_t p = 1u << 31;   // x^0
    uint32_t sq = 1u << 23;  // x^8
    while (n) {
        if (n & 1) p = multModP(sq, p);
        sq = multModP(sq, sq);
        n >>= 1;
    }
    return p;
}

uint32_t adlerCombine(uint32_t a1, uint32_t a2, int64_t len2) {
    if (len2 < 0) return 0xffffffffu;  // zlib's answer for a negative length
    const uint32_t rem = uint32_t(len2 % kAdlerBase);
    uint32_t sum1 = a1 & 0xffff;
    uint32_t sum2 = (rem * sum1) % kAdlerBase;
    sum1 += (a2 & 0xffff) + kAdlerBase - 1;
    sum2 += ((a1 >> 16) & 0xffff) + ((a2 >> 16) & 0xffff) + kAdlerBase - rem;
    if (sum1 >= kAdlerBase) sum1 -= kAdlerBase;
    if (sum1 >= kAdlerBase) sum1 -= kAdlerBase;
    if (sum2 >= (kAdlerBase << 1)) sum2 -= (kAdlerBase << 1);
    if (sum2 >= kAdlerBase) sum2 -= kAdlerBase;
    return sum1 | (sum2 << 16);
}

}  // namespace

ZEXPORT_QOMDC uLong adler32_z(uLong adler, const Bytef* buf, z_size_t len) {
    if (buf == nullptr) return 1;  // zlib: the initial value
    uint32_t a = uint32_t(adler);
    while (len > 0) {
        const int32_t n = len > size_t(kPiece) ? kPiece : int32_t(len);
        qomsAdler32_8u(buf, n, &a);
        buf += n;
        len -= size_t(n);
    }
    return a;
}

ZEXPORT_QOMDC uLong adler32(uLong adler, const Bytef* buf, uInt len) { return adler32_z(adler, buf, len); }

ZEXPORT_QOMDC uLong crc32_z(uLong crc, const Bytef* buf, z_size_t len) {
    if (buf == nullptr) return 0;
    uint32_t c = uint32_t(crc);
    while (len > 0) {
        const int32_t n = len > size_t(kPiece) ? kPiece : int32_t(len);
        qomsCRC32_8u(buf, n, &c);
        buf += n;
        len -= size_t(n);
    }
    return c;
}

ZEXPORT_QOMDC uLong crc32(uLong crc, const Bytef* buf, uInt len) { return crc32_z(crc, buf, len); }

ZEXPORT_QOMDC uLong adler32_combine(uLong a1, uLong a2, z_off_t len2) {
    return adlerCombine(uint32_t(a1), uint32_t(a2), len2);
}
ZEXPORT_QOMDC uLong adler32_combine64(uLong a1, uLong a2, z_off64_t len2) {
    return adlerCombine(uint32_t(a1), uint32_t(a2), len2);
}

ZEXPORT_QOMDC uLong crc32_combine_gen64(z_off64_t len2) { return len2 < 0 ? 0 : x8nModP(uint64_t(len2)); }
ZEXPORT_QOMDC uLong crc32_combine_gen(z_off_t len2) { return crc32_combine_gen64(len2); }
ZEXPORT_QOMDC uLong crc32_combine_op(uLong crc1, uLong crc2, uLong op) {
    return multModP(uint32_t(op), uint32_t(crc1)) ^ uint32_t(crc2);
}
ZEXPORT_QOMDC uLong crc32_combine64(uLong crc1, uLong crc2, z_off64_t len2) {
    return crc32_combine_op(crc1, crc2, crc32_combine_gen64(len2));
}
ZEXPORT_QOMDC uLong crc32_combine(uLong crc1, uLong crc2, z_off_t len2) {
    return crc32_combine64(crc1, crc2, len2);
}

ZEXPORT_QOMDC const z_crc_t* get_crc_table(void) { return kCrcTable.data(); }
