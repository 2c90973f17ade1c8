// Deflate blocks decoded into 16-bit symbols (see marker_inflate.hpp). The
// input is read 64 bits at a time from any bit offset; the zero bytes after
// it make that safe, and a token is taken only when all of its bits lie
// inside the input, so a stretch ends at the same token as a decoder that is
// given the input piece by piece.
#include "marker_inflate.hpp"

#include <cstring>

namespace qomz::codec {
namespace {

constexpr uint16_t kLenBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                   31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr uint8_t kLenExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                   2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr uint16_t kDistBase[30] = {1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
                                    33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
                                    1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr uint8_t kDistExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                    6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
constexpr uint64_t kSearchBits = uint64_t(512) << 13;
constexpr uint8_t kOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

inline uint64_t bitsAt(const uint8_t* d, uint64_t pos) {
    uint64_t v;
    std::memcpy(&v, d + (pos >> 3), 8);
    return v >> (pos & 7);
}

enum class Kind {
    Precode,
    LiteralLength,
    Distance
};

// A canonical Huffman code: a 10-bit table for short codes, the counts and
// sorted symbols for the rest (and for codes that no index reaches).
struct Huff {
    static constexpr unsigned kFast = 10;
    uint32_t fast[1u << kFast];  // symbol << 8 | length; 0: look slowly
    uint16_t count[16];
    uint16_t symbols[288];

    // The same acceptance as the single-thread route: over-subscribed codes
    // are refused; incomplete ones only pass with one used symbol (never in
    // the precode); an empty code only for distances.
    bool build(const uint8_t* len, unsigned n, Kind kind) {
        std::memset(count, 0, sizeof count);
        for (unsigned s = 0; s < n; ++s) ++count[len[s]];
        count[0] = 0;
        unsigned used = 0;
        int left = 1;
        for (unsigned l = 1; l <= 15; ++l) {
            left = 2 * left - count[l];
            if (left < 0) return false;
            used += count[l];
        }
        std::memset(fast, 0, sizeof fast);
        if (used == 0) return kind == Kind::Distance;
        if (left > 0 && (kind == Kind::Precode || used != 1)) return false;
        uint16_t offs[16];
        offs[1] = 0;
        for (unsigned l = 1; l < 15; ++l) offs[l + 1] = uint16_t(offs[l] + count[l]);
        uint32_t next[16];
        uint32_t code = 0;
        for (unsigned l = 1; l <= 15; ++l) {
            code = (code + (l > 1 ? count[l - 1] : 0u)) << 1;
            next[l] = code;  // the first code of length l (RFC 1951, 3.2.2)
        }
        for (unsigned s = 0; s < n; ++s) {
            const unsigned l = len[s];
            if (l == 0) continue;
            symbols[offs[l]++] = uint16_t(s);
            const uint32_t c = next[l]++;
            if (l > kFast) continue;
            uint32_t r = 0;
            for (unsigned i = 0; i < l; ++i) r |= ((c >> i) & 1u) << (l - 1 - i);
            for (uint32_t i = r; i < (1u << kFast); i += 1u << l) fast[i] = uint32_t(s) << 8 | l;
        }
        return true;
    }

    // Symbol for the next bits (next bit lowest), -1 for a code that no
    // symbol has.
    int decode(uint64_t bits, unsigned* used) const {
        const uint32_t e = fast[bits & ((1u << kFast) - 1)];
        if (e != 0) {
            *used = e & 0xFF;
            return int(e >> 8);
        }
        int code = 0, first = 0, index = 0;
        for (unsigned l = 1; l <= 15; ++l) {
            code |= int(bits & 1);
            bits >>= 1;
            const int c = count[l];
            if (code - c < first) {
                *used = l;
                return symbols[index + (code - first)];
            }
            index += c;
            first += c;
            first <<= 1;
            code <<= 1;
        }
        *used = 15;
        return -1;
    }
};

enum class Head {
    Ok,
    Bad,
    Short
};

struct Decoder {
    const uint8_t* d;
    uint64_t bitsLen;
    uint64_t pos;
    Huff lit, dist;
    bool fixedBuilt = false;

    // A fault found after reading past the end is a short input, not a fault.
    Head fault() const { return pos > bitsLen ? Head::Short : Head::Bad; }

    // HLIT, HDIST, HCLEN, the code-length code and the code lengths; with
    // `plausible`, also the counts that no encoder writes are refused.
    Head dynamicHeader(bool plausible) {
        uint64_t b = bitsAt(d, pos);
        const unsigned nlit = 257 + unsigned(b & 31), ndist = 1 + unsigned((b >> 5) & 31),
                       ncode = 4 + unsigned((b >> 10) & 15);
        pos += 14;
        if (plausible && (nlit > 286 || ndist > 30)) return Head::Bad;
        uint8_t len[320] = {};
        uint8_t pre[19] = {};
        b = bitsAt(d, pos);
        for (unsigned i = 0; i < ncode; ++i) pre[kOrder[i]] = uint8_t((b >> (3 * i)) & 7);
        pos += 3 * ncode;
        Huff& pc = dist;  // the precode's table is free until the distances come
        if (!pc.build(pre, 19, Kind::Precode)) return fault();
        const unsigned total = nlit + ndist;
        unsigned n = 0;
        while (n < total) {
            if (pos > bitsLen) return Head::Short;
            b = bitsAt(d, pos);
            unsigned used;
            const int s = pc.decode(b, &used);
            if (s < 0) return fault();
            if (s < 16) {
                pos += used;
                len[n++] = uint8_t(s);
                continue;
            }
            unsigned extra = s == 16 ? 2 : s == 17 ? 3 : 7;
            unsigned r = unsigned(b >> used) & ((1u << extra) - 1);
            uint8_t v = 0;
            unsigned k;
            if (s == 16) {
                if (n == 0) return fault();
                v = len[n - 1];
                k = 3 + r;
            } else {
                k = (s == 17 ? 3 : 11) + r;
            }
            pos += used + extra;
            if (k > total - n) return fault();
            for (unsigned i = 0; i < k; ++i) len[n++] = v;
        }
        if (pos > bitsLen) return Head::Short;
        if (len[256] == 0) return Head::Bad;
        if (!lit.build(len, nlit, Kind::LiteralLength)) return Head::Bad;
        if (!dist.build(len + nlit, ndist, Kind::Distance)) return Head::Bad;
        fixedBuilt = false;
        return Head::Ok;
    }

    void fixedTables() {
        if (fixedBuilt) return;
        uint8_t len[320];
        for (unsigned i = 0; i < 144; ++i) len[i] = 8;
        for (unsigned i = 144; i < 256; ++i) len[i] = 9;
        for (unsigned i = 256; i < 280; ++i) len[i] = 7;
        for (unsigned i = 280; i < 288; ++i) len[i] = 8;
        for (unsigned i = 0; i < 30; ++i) len[288 + i] = 5;
        len[318] = len[319] = 5;
        lit.build(len, 288, Kind::LiteralLength);
        dist.build(len + 288, 32, Kind::Distance);
        fixedBuilt = true;
    }
};

}  // namespace

void inflateStretch(const uint8_t* data, size_t len, uint64_t start, uint64_t stop, size_t cap,
                    Stretch* out) {
    Decoder dec{data, uint64_t(len) * 8, start, {}, {}, false};
    out->start = start;
    out->end = start;
    const size_t limit = kWindow + cap;
    if (out->sym.size() < limit + 300) out->sym.resize(limit + 300);
    uint16_t* const o = out->sym.data();
    for (size_t i = 0; i < kWindow; ++i) o[i] = uint16_t(256 + i);
    size_t n = kWindow;
    out->whole = n;
    auto finish = [&](StretchEnd how) {
        out->how = how;
        if (how == StretchEnd::Cap) n = out->whole;
        out->count = n;
    };
    for (;;) {
        if (dec.pos + 3 > dec.bitsLen) return finish(StretchEnd::InputEnd);
        const unsigned h = unsigned(bitsAt(data, dec.pos) & 7);
        const bool final = h & 1;
        const unsigned type = h >> 1;
        dec.pos += 3;
        if (type == 3) return finish(StretchEnd::BadType);
        if (type == 0) {
            dec.pos = (dec.pos + 7) & ~uint64_t(7);
            if (dec.pos + 32 > dec.bitsLen) return finish(StretchEnd::InputEnd);
            const uint8_t* p = data + (dec.pos >> 3);
            const unsigned l = unsigned(p[0] | p[1] << 8), nl = unsigned(p[2] | p[3] << 8);
            if (l != (nl ^ 0xFFFFu)) return finish(StretchEnd::Bad);
            dec.pos += 32;
            if (n + l > limit) return finish(StretchEnd::Cap);
            const uint64_t have = (dec.bitsLen - dec.pos) >> 3;
            const size_t take = have < l ? size_t(have) : l;
            p += 4;
            for (size_t i = 0; i < take; ++i) o[n + i] = p[i];
            n += take;
            dec.pos += uint64_t(take) * 8;
            if (take < l) return finish(StretchEnd::InputEnd);
        } else {
            if (type == 2) {
                Head r = dec.dynamicHeader(false);
                if (r == Head::Short) return finish(StretchEnd::InputEnd);
                if (r == Head::Bad) return finish(StretchEnd::Bad);
            } else {
                dec.fixedTables();
            }
            const Huff& lit = dec.lit;
            const Huff& dist = dec.dist;
            for (;;) {
                if (n + 258 > limit) return finish(StretchEnd::Cap);
                const uint64_t b = bitsAt(data, dec.pos);
                unsigned used;
                const int s = lit.decode(b, &used);
                if (s < 0) return finish(dec.pos + 15 > dec.bitsLen ? StretchEnd::InputEnd : StretchEnd::Bad);
                if (s < 256) {
                    if (dec.pos + used > dec.bitsLen) return finish(StretchEnd::InputEnd);
                    dec.pos += used;
                    o[n++] = uint16_t(s);
                    continue;
                }
                if (s == 256) {
                    if (dec.pos + used > dec.bitsLen) return finish(StretchEnd::InputEnd);
                    dec.pos += used;
                    break;
                }
                if (s > 285)
                    return finish(dec.pos + used > dec.bitsLen ? StretchEnd::InputEnd : StretchEnd::Bad);
                const unsigned li = unsigned(s - 257);
                unsigned at = used;
                const unsigned length = kLenBase[li] + (unsigned(b >> at) & ((1u << kLenExtra[li]) - 1));
                at += kLenExtra[li];
                unsigned dused;
                const int ds = dist.decode(b >> at, &dused);
                if (ds < 0 || ds >= 30)
                    return finish(dec.pos + at + 15 > dec.bitsLen ? StretchEnd::InputEnd : StretchEnd::Bad);
                at += dused;
                const unsigned distance = kDistBase[ds] + (unsigned(b >> at) & ((1u << kDistExtra[ds]) - 1));
                at += kDistExtra[ds];
                if (dec.pos + at > dec.bitsLen) return finish(StretchEnd::InputEnd);
                dec.pos += at;
                // Window slots make every distance up to 32768 land inside
                // the buffer; whether the bytes there exist is decided when
                // the markers are resolved.
                // Eight symbols at a time where the distance allows it; the
                // slack after the cap takes what runs past the length.
                uint16_t* dst = o + n;
                const uint16_t* src = dst - distance;
                if (distance >= 8) {
                    for (unsigned i = 0; i < length; i += 8) std::memcpy(dst + i, src + i, 16);
                } else {
                    for (unsigned i = 0; i < length; ++i) dst[i] = src[i];
                }
                n += length;
            }
        }
        out->whole = n;
        out->end = dec.pos;
        if (final) return finish(StretchEnd::Final);
        if (dec.pos >= stop) return finish(StretchEnd::AtStop);
    }
}

uint64_t findBlockStart(const uint8_t* data, size_t len, uint64_t from, uint64_t to, Stretch* scratch) {
    Decoder dec{data, uint64_t(len) * 8, 0, {}, {}, false};
    // Blocks of stored or fixed data can fill a chunk: the search gives up
    // after 512 KiB, and the chunk before decodes on through them.
    const uint64_t last = to - from > kSearchBits ? from + kSearchBits : to;
    for (uint64_t b = from; b < last; ++b) {
        const uint64_t x = bitsAt(data, b);
        if (((x >> 1) & 3) != 2) continue;
        if (((x >> 3) & 31) > 29 || ((x >> 8) & 31) > 29) continue;
        // The code-length code must be complete: a cheap test that almost
        // every false position fails.
        const unsigned ncode = 4 + unsigned((x >> 13) & 15);
        const uint64_t pre = bitsAt(data, b + 17);
        int left = 0;  // in units of 2^-7
        for (unsigned i = 0; i < ncode; ++i) {
            const unsigned l = unsigned(pre >> (3 * i)) & 7;
            if (l) left += 1 << (7 - l);
        }
        if (left != 128) continue;
        dec.pos = b + 3;
        if (dec.dynamicHeader(true) != Head::Ok) continue;
        // The whole first block must decode, and what follows it must be a
        // block header of a known type.
        inflateStretch(data, len, b, b + 1, size_t(1) << 20, scratch);
        if (scratch->how == StretchEnd::Final || scratch->how == StretchEnd::InputEnd ||
            scratch->how == StretchEnd::Cap)
            return b;
        if (scratch->how == StretchEnd::AtStop) {
            if (scratch->end + 3 > uint64_t(len) * 8) return b;
            if (((bitsAt(data, scratch->end) >> 1) & 3) != 3) return b;
        }
    }
    return to;
}

}  // namespace qomz::codec
