// Bit lengths of a deflate block's codes, so that inflate can say where in
// the input it stands (data_type, inflateMark, Z_TREES) from the pairs the
// decoder hands out: fixed codes, and a dynamic block's code description
// read here a second time from the bytes the decoder took for it.
#pragma once

#include <qomdc.h>

#include <cstddef>
#include <cstdint>

namespace qomdc_zlib {

struct CodeBits {
    uint8_t lit[288];  // code length of each literal/length symbol
    uint8_t dist[32];  // code length of each distance code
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

// Bits of one pair coded with c: a literal's code, or a length's and a
// distance's codes with their extra bits.
uint32_t pairBits(const CodeBits& c, const LZ77Pair& p);

}  // namespace qomdc_zlib
