// Bit lengths of a deflate block's codes, so that inflate can say where in
// the input it stands (data_type, inflateMark, Z_TREES) from the pairs the
// decoder hands out: fixed codes, and a dynamic block's code description
// read here a second time from the bytes the decoder took for it.
#pragma once

#include <qomdc.h>

#include <array>
#include <cstddef>
#include <cstdint>

namespace qomdc_zlib {

struct CodeBits {
    uint8_t lit[288];      // code length of each literal/length symbol
    uint8_t dist[32];      // code length of each distance code
    uint8_t lenBits[259];  // bits of a match length 3..258: code and extra bits
    uint8_t distBits[32];  // bits of a distance code: code and extra bits
};

void fixedCodeBits(CodeBits& c);

// Reads a dynamic block's code description (HLIT onwards) from bit `at` of
// buf up to bit `end`, RFC 1951 bit order. Ok: c holds the lengths and *bits the
// description's size. Otherwise *msg says what zlib calls the fault, or is
// nullptr when the bytes ran out first, and *bits then counts the fields
// read whole (zlib's units: the three counts, each length, each code length
// with its repeat bits).
bool readCodeBits(const uint8_t* buf, size_t end, size_t at, CodeBits& c, uint32_t* bits, const char** msg);

// Whether the bits of buf from `at` to `end` are whole codes (RFC 1951
// bit order) that end with the end-of-block code.
bool endsWithin(const CodeBits& c, const uint8_t* buf, size_t end, size_t at);

// Distance - 1 to its code (RFC 1951, 3.2.5): below 256 directly, above by
// (d - 1) >> 7.
inline constexpr std::array<uint8_t, 512> kDistCode = [] {
    constexpr uint16_t base[30] = {1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
                                   33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
                                   1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
    std::array<uint8_t, 512> t{};
    for (int c = 0; c < 30; ++c) {
        const int end = c == 29 ? 32769 : base[c + 1];
        for (int d = base[c]; d < end; ++d) {
            if (d <= 256) t[size_t(d - 1)] = uint8_t(c);
            t[size_t(256 + ((d - 1) >> 7))] = uint8_t(c);
        }
    }
    return t;
}();

// Bits of one pair coded with c: a literal's code, or a length's and a
// distance's codes with their extra bits.
inline uint32_t pairBits(const CodeBits& c, const LZ77Pair& p) {
    if (p.distance == 0) return c.lit[p.literalOrLength & 0xff];
    const unsigned d = p.distance - 1u;
    return uint32_t(c.lenBits[p.literalOrLength <= 258 ? p.literalOrLength : 258]) +
           c.distBits[kDistCode[d < 256 ? d : 256 + ((d >> 7) & 255)]];
}

}  // namespace qomdc_zlib
