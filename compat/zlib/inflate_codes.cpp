// Code lengths and sizes of deflate codes (RFC 1951, 3.2.5 to 3.2.7).
#include "inflate_codes.hpp"

#include <array>
#include <cstring>

namespace qomdc_zlib {
namespace {

// Works out what each symbol of a deflate block costs in bits, and walks coded bits without
// producing output. The tables feed kLenSym and sumBits, which turn code lengths into whole costs
// per match length and distance code. readCodeBits parses a dynamic block's description through
// Bits and a Canon built for the 19 code length symbols, checks both resulting sets with usable,
// and only then fills the caller's CodeBits; fixedCodeBits fills one without input. endsWithin
// builds its decoders from a CodeBits that is already filled.
constexpr uint16_t kLenBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                   31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr uint8_t kLenExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                   2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr uint16_t kDistBase[30] = {1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
                                    33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
                                    1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr uint8_t kDistExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                    6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
constexpr uint8_t kOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// Length 0..258 to its length symbol's index (0..28).
constexpr std::array<uint8_t, 259> kLenSym = [] {
    // Lengths 0 to 2 belong to no symbol and keep index 0.
    std::array<uint8_t, 259> t{};
    for (int s = 0; s < 29; ++s)
        for (int l = kLenBase[s]; l < kLenBase[s] + (1 << kLenExtra[s]) && l <= 258; ++l)
            t[size_t(l)] = uint8_t(s);
    // Index 27 starts at 227 and with its 5 extra bits reaches 258, yet 258 has a symbol of its
    // own, index 28 without extra bits.
    t[258] = 28;
    return t;
}();

struct Bits {
    const uint8_t* buf;
    size_t end, at;  // in bits
    // Takes k bits, lowest first. When fewer than k remain it returns false and leaves the
    // position and *v untouched; k = 0 succeeds with 0.
    bool get(unsigned k, uint32_t* v) {
        if (at + k > end) return false;
        uint32_t r = 0;
        for (unsigned i = 0; i < k; ++i, ++at) r |= uint32_t(buf[at >> 3] >> (at & 7) & 1) << i;
        *v = r;
        return true;
    }
};

// A canonical code decoded bit by bit: counts per length and the symbols
// in code order.
template <int N>
struct Canon {
    uint16_t count[16] = {};
    uint16_t symbol[N] = {};
    // 0: complete, 1: incomplete, -1: over-subscribed
    int build(const uint8_t* len, int n) {
        // The counts add up, so build needs a fresh object, and each length must be below 16.
        for (int i = 0; i < n; ++i) ++count[len[i]];
        int left = 1;
        for (int l = 1; l < 16; ++l) {
            // left is the number of codes of length l still free. Lengths 1, 2, 2 give 2 - 1 = 1,
            // then 2 - 2 = 0, a complete set.
            left = 2 * left - count[l];
            if (left < 0) return -1;
        }
        uint16_t offs[16] = {};
        for (int l = 1; l < 15; ++l) offs[l + 1] = uint16_t(offs[l] + count[l]);
        // Rising symbol order keeps symbols of equal length sorted, as a canonical code requires.
        for (int i = 0; i < n; ++i)
            if (len[i]) symbol[offs[len[i]]++] = uint16_t(i);
        return left > 0 ? 1 : 0;
    }
    // -1: out of bits, -2: no such code
    int decode(Bits& b) const {
        int code = 0, first = 0, index = 0;
        for (int l = 1; l < 16; ++l) {
            uint32_t bit;
            if (!b.get(1, &bit)) return -1;
            code |= int(bit);
            const int c = count[l];
            // first is the lowest code of length l, index the number of shorter codes. With
            // lengths 1, 2, 2 the bits 1, 1 miss at l = 1, which leaves first = 2 and index = 1;
            // then code 3 picks symbol[1 + 1].
            if (code - c < first) return symbol[index + (code - first)];
            index += c;
            first = (first + c) << 1;
            code <<= 1;
        }
        return -2;
    }
};

// zlib's verdict on a set of code lengths: an incomplete set is taken only
// when its codes are at most one bit long (one code of length 1, or none).
bool usable(const uint8_t* len, int n) {
    int count[16] = {}, max = 0;
    for (int i = 0; i < n; ++i) {
        ++count[len[i]];
        if (len[i] > max) max = len[i];
    }
    int left = 1;
    for (int l = 1; l < 16; ++l) {
        left = 2 * left - count[l];
        if (left < 0) return false;
    }
    return left == 0 || max <= 1;
}

// The bits of whole lengths and distance codes, from the code lengths.
void sumBits(CodeBits& c) {
    for (int l = 0; l <= 258; ++l) {
        const unsigned s = kLenSym[size_t(l)];
        c.lenBits[l] = uint8_t(c.lit[257 + s] + kLenExtra[s]);
    }
    // Distance codes 30 and 31 have a length in the fixed code but no entry in kDistExtra.
    for (int d = 0; d < 32; ++d) c.distBits[d] = uint8_t(c.dist[d] + (d < 30 ? kDistExtra[d] : 0));
}

}  // namespace

void fixedCodeBits(CodeBits& c) {
    for (int i = 0; i < 288; ++i) c.lit[i] = uint8_t(i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8);
    std::memset(c.dist, 5, sizeof c.dist);
    sumBits(c);
}

bool readCodeBits(const uint8_t* buf, size_t end, size_t at, CodeBits& c, uint32_t* bits, const char** msg) {
    *msg = nullptr;
    *bits = 0;
    Bits b{buf, end, at};
    uint32_t hlit, hdist, hclen;
    if (!b.get(5, &hlit) || !b.get(5, &hdist) || !b.get(4, &hclen)) return false;
    *bits = 14;
    const int nlen = int(hlit) + 257, ndist = int(hdist) + 1;
    // At most 286 + 30 = 316 lengths pass, which fits lens.
    if (nlen > 286 || ndist > 30) {
        *msg = "too many length or distance symbols";
        return false;
    }
    uint8_t clen[19] = {};
    for (uint32_t i = 0; i < hclen + 4; ++i) {
        uint32_t v;
        if (!b.get(3, &v)) return false;
        clen[kOrder[i]] = uint8_t(v);
        *bits += 3;
    }
    Canon<19> cl;
    // Stricter than usable: even a lone one-bit code is refused here.
    if (cl.build(clen, 19) != 0) {
        *msg = "invalid code lengths set";
        return false;
    }
    uint8_t lens[320] = {};
    for (int i = 0; i < nlen + ndist;) {
        const int sym = cl.decode(b);
        // *msg is still null, which tells the caller that the bytes ran out, and *bits stays at
        // the last whole field.
        if (sym == -1) return false;
        if (sym < 0) {
            *msg = "invalid code lengths set";
            return false;
        }
        if (sym < 16) {
            lens[i++] = uint8_t(sym);
            *bits = uint32_t(b.at - at);
            continue;
        }
        uint32_t r;
        uint8_t v = 0;
        int times;
        if (sym == 16) {
            if (i == 0) {
                *msg = "invalid bit length repeat";
                return false;
            }
            if (!b.get(2, &r)) return false;
            // Literal and distance lengths form one sequence, so a repeat may run on from the last
            // literal length into the distances.
            v = lens[i - 1];
            times = 3 + int(r);
        } else if (sym == 17) {
            if (!b.get(3, &r)) return false;
            times = 3 + int(r);
        } else {
            if (!b.get(7, &r)) return false;
            times = 11 + int(r);
        }
        if (i + times > nlen + ndist) {
            *msg = "invalid bit length repeat";
            return false;
        }
        while (times--) lens[i++] = v;
        *bits = uint32_t(b.at - at);
    }
    if (lens[256] == 0) {
        *msg = "invalid code -- missing end-of-block";
        return false;
    }
    if (!usable(lens, nlen)) {
        *msg = "invalid literal/lengths set";
        return false;
    }
    if (!usable(lens + nlen, ndist)) {
        *msg = "invalid distances set";
        return false;
    }
    // c is written only after the checks have passed, so a failure leaves it as it was. The zeros
    // mark symbols past nlen and ndist as unused.
    std::memset(&c, 0, sizeof c);
    std::memcpy(c.lit, lens, size_t(nlen));
    std::memcpy(c.dist, lens + nlen, size_t(ndist));
    sumBits(c);
    *bits = uint32_t(b.at - at);
    return true;
}

bool endsWithin(const CodeBits& c, const uint8_t* buf, size_t end, size_t at) {
    Canon<288> lit;
    Canon<32> dist;
    lit.build(c.lit, 288);
    dist.build(c.dist, 32);
    Bits b{buf, end, at};
    for (;;) {
        const int sym = lit.decode(b);
        // The fixed code also gives lengths to 286 and 287, which would index past the end of
        // kLenExtra.
        if (sym < 0 || sym > 285) return false;
        if (sym == 256) return true;
        if (sym < 256) continue;
        uint32_t v;
        const int d = (b.get(kLenExtra[sym - 257], &v) ? dist.decode(b) : -1);
        if (d < 0 || d > 29 || !b.get(kDistExtra[d], &v)) return false;
    }
}

}  // namespace qomdc_zlib
