// Deflate blocks decoded into 16-bit symbols or bytes (see marker_inflate.hpp).
// Codes are looked up in tables of whole entries (kind, value, code length,
// extra bits), up to three literals per 64-bit read; a token is taken only
// when all of its bits lie inside the input, so a stretch ends at the same
// token as a decoder that is given the input piece by piece. Reads never go
// past data[len): the fast loop runs only while 16 bytes of input remain
// ahead, the careful one assembles its last words.
#include "marker_inflate.hpp"

#include <algorithm>
#include <cstdlib>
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
// A candidate's first block must decode without fault to its end or this
// many elements (then the job decodes it again in full).
constexpr size_t kVerify = size_t(32) << 10;
constexpr uint8_t kOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// Table entries: value << 16 | kind << 12 | extra bits << 8 | code length.
// A subtable link holds the subtable's offset and index width instead.
enum Kind : uint32_t {
    kLit = 0,
    kLen = 1,
    kEnd = 2,
    kSub = 3,
    kBad = 4,
    kDist = 5,
};
constexpr unsigned kLitBits = 11, kDistBits = 8, kPreBits = 7;
constexpr size_t kLitSize = (size_t(1) << kLitBits) + 288 * (size_t(1) << (15 - kLitBits));
constexpr size_t kDistSize = (size_t(1) << kDistBits) + 32 * (size_t(1) << (15 - kDistBits));
constexpr size_t kPreSize = size_t(1) << kPreBits;

constexpr uint32_t entry(uint32_t value, Kind kind, unsigned extra, unsigned len) {
    return value << 16 | uint32_t(kind) << 12 | uint32_t(extra) << 8 | len;
}
inline Kind kindOf(uint32_t e) { return Kind((e >> 12) & 15); }
inline unsigned lenOf(uint32_t e) { return e & 0xFF; }
inline unsigned extraOf(uint32_t e) { return (e >> 8) & 15; }
inline unsigned valueOf(uint32_t e) { return e >> 16; }

inline uint64_t load64(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

enum class Role {
    Precode,
    LiteralLength,
    Distance
};

uint32_t symbolEntry(Role role, unsigned s, unsigned len) {
    switch (role) {
        case Role::Precode: return entry(s, kLit, 0, len);
        case Role::LiteralLength:
            if (s < 256) return entry(s, kLit, 0, len);
            if (s == 256) return entry(0, kEnd, 0, len);
            if (s <= 285) return entry(kLenBase[s - 257], kLen, kLenExtra[s - 257], len);
            return entry(0, kBad, 0, len);
        case Role::Distance:
            if (s < 30) return entry(kDistBase[s], kDist, kDistExtra[s], len);
            return entry(0, kBad, 0, 15);
    }
    return 0;
}

// A canonical Huffman code as a root table of `bits` index bits and
// subtables for longer codes. The same acceptance as the single-thread
// route: over-subscribed codes are refused; incomplete ones only pass with
// one used symbol (never in the precode); an empty code only for distances.
// Codes that no symbol has decode to kBad.
bool buildTable(const uint8_t* len, unsigned n, Role role, unsigned bits, uint32_t* table) {
    uint16_t count[16] = {};
    for (unsigned s = 0; s < n; ++s) ++count[len[s]];
    count[0] = 0;
    unsigned used = 0, maxLen = 0;
    int left = 1;
    for (unsigned l = 1; l <= 15; ++l) {
        left = 2 * left - count[l];
        if (left < 0) return false;
        used += count[l];
        if (count[l]) maxLen = l;
    }
    if (used == 0 && role != Role::Distance) return false;
    if (used > 0 && left > 0 && (role == Role::Precode || used != 1)) return false;
    const uint32_t bad = entry(0, kBad, 0, 15);
    const size_t rootSize = size_t(1) << bits;
    for (size_t i = 0; i < rootSize; ++i) table[i] = bad;
    if (used == 0) return true;
    uint32_t next[16];
    uint32_t code = 0;
    for (unsigned l = 1; l <= 15; ++l) {
        code = (code + (l > 1 ? count[l - 1] : 0u)) << 1;
        next[l] = code;  // the first code of length l (RFC 1951, 3.2.2)
    }
    const unsigned subBits = maxLen > bits ? maxLen - bits : 0;
    size_t subNext = rootSize;
    for (unsigned s = 0; s < n; ++s) {
        const unsigned l = len[s];
        if (l == 0) continue;
        const uint32_t c = next[l]++;
        uint32_t r = 0;
        for (unsigned i = 0; i < l; ++i) r |= ((c >> i) & 1u) << (l - 1 - i);
        const uint32_t e = symbolEntry(role, s, l);
        if (l <= bits) {
            for (uint32_t i = r; i < rootSize; i += 1u << l) table[i] = e;
            continue;
        }
        const uint32_t prefix = r & uint32_t(rootSize - 1);
        if (kindOf(table[prefix]) != kSub) {
            table[prefix] = entry(uint32_t(subNext), kSub, subBits, bits);
            for (size_t i = 0; i < (size_t(1) << subBits); ++i) table[subNext + i] = bad;
            subNext += size_t(1) << subBits;
        }
        uint32_t* sub = table + valueOf(table[prefix]);
        for (uint32_t i = r >> bits; i < (1u << subBits); i += 1u << (l - bits)) sub[i] = e;
    }
    return true;
}

// The entry for the next bits (next bit lowest).
inline uint32_t lookup(const uint32_t* t, unsigned bits, uint64_t b) {
    uint32_t e = t[b & ((uint64_t(1) << bits) - 1)];
    if (kindOf(e) == kSub) e = t[valueOf(e) + ((b >> bits) & ((uint64_t(1) << extraOf(e)) - 1))];
    return e;
}

enum class Head {
    Ok,
    Bad,
    Short
};

enum class Body {
    End,
    Switch,
    Cap,
    InputEnd,
    Bad
};

struct Decoder {
    const uint8_t* d;
    size_t len;
    uint64_t bitsLen;
    uint64_t pos;
    uint32_t* lit;
    uint32_t* dist;
    bool fixedBuilt = false;

    // 64 bits from any bit offset; past the input they read as zeros.
    uint64_t peek(uint64_t at) const {
        const size_t byte = size_t(at >> 3);
        if (byte + 8 <= len) return load64(d + byte) >> (at & 7);
        uint8_t tmp[8] = {};
        if (byte < len) std::memcpy(tmp, d + byte, len - byte);
        return load64(tmp) >> (at & 7);
    }

    // A fault found after reading past the end is a short input, not a fault.
    Head fault() const { return pos > bitsLen ? Head::Short : Head::Bad; }

    // HLIT, HDIST, HCLEN, the code-length code and the code lengths; with
    // `plausible`, also the counts that no encoder writes are refused.
    Head dynamicHeader(bool plausible) {
        uint64_t b = peek(pos);
        const unsigned nlit = 257 + unsigned(b & 31), ndist = 1 + unsigned((b >> 5) & 31),
                       ncode = 4 + unsigned((b >> 10) & 15);
        pos += 14;
        if (plausible && (nlit > 286 || ndist > 30)) return Head::Bad;
        uint8_t lens[320] = {};
        uint8_t pre[19] = {};
        b = peek(pos);
        for (unsigned i = 0; i < ncode; ++i) pre[kOrder[i]] = uint8_t((b >> (3 * i)) & 7);
        pos += 3 * ncode;
        uint32_t* pc = dist;  // the precode's table is free until the distances come
        if (!buildTable(pre, 19, Role::Precode, kPreBits, pc)) return fault();
        const unsigned total = nlit + ndist;
        unsigned n = 0;
        while (n < total) {
            if (pos > bitsLen) return Head::Short;
            b = peek(pos);
            const uint32_t e = pc[b & (kPreSize - 1)];
            const unsigned used = lenOf(e), s = valueOf(e);
            if (s < 16) {
                pos += used;
                lens[n++] = uint8_t(s);
                continue;
            }
            const unsigned extra = s == 16 ? 2 : s == 17 ? 3 : 7;
            const unsigned r = unsigned(b >> used) & ((1u << extra) - 1);
            uint8_t v = 0;
            unsigned k;
            if (s == 16) {
                if (n == 0) return fault();
                v = lens[n - 1];
                k = 3 + r;
            } else {
                k = (s == 17 ? 3 : 11) + r;
            }
            pos += used + extra;
            if (k > total - n) return fault();
            for (unsigned i = 0; i < k; ++i) lens[n++] = v;
        }
        if (pos > bitsLen) return Head::Short;
        if (lens[256] == 0) return Head::Bad;
        if (!buildTable(lens, nlit, Role::LiteralLength, kLitBits, lit)) return Head::Bad;
        if (!buildTable(lens + nlit, ndist, Role::Distance, kDistBits, dist)) return Head::Bad;
        fixedBuilt = false;
        return Head::Ok;
    }

    void fixedTables() {
        if (fixedBuilt) return;
        uint8_t lens[320];
        for (unsigned i = 0; i < 144; ++i) lens[i] = 8;
        for (unsigned i = 144; i < 256; ++i) lens[i] = 9;
        for (unsigned i = 256; i < 280; ++i) lens[i] = 7;
        for (unsigned i = 280; i < 288; ++i) lens[i] = 8;
        for (unsigned i = 0; i < 32; ++i) lens[288 + i] = 5;
        buildTable(lens, 288, Role::LiteralLength, kLitBits, lit);
        buildTable(lens + 288, 32, Role::Distance, kDistBits, dist);
        fixedBuilt = true;
    }

    // A match of `length` at distance `distance` from o[n]; the room after
    // the cap takes what the 16-byte steps write past the length.
    template <class T>
    static void copyMatch(T* o, size_t n, unsigned length, unsigned distance) {
        T* dst = o + n;
        const T* src = dst - distance;
        constexpr unsigned kStep = 16 / sizeof(T);
        if (distance >= kStep) {
            // Two moves for the common lengths, without a loop test; each
            // load ends at or before the start of its own store, so it reads
            // only elements already final.
            std::memcpy(dst, src, 16);
            std::memcpy(dst + kStep, src + kStep, 16);
            for (unsigned i = 2 * kStep; i < length; i += kStep) std::memcpy(dst + i, src + i, 16);
        } else if (distance == 1) {
            const T v = src[0];
            for (unsigned i = 0; i < length; ++i) dst[i] = v;
        } else {
            for (unsigned i = 0; i < length; ++i) dst[i] = src[i];
        }
    }

    // Whether a match copied a marker: only one whose source starts at or
    // before the last marker can.
    // lastMarker moves to the last one it copied.
    static void markers(const uint16_t* o, size_t n, unsigned length, size_t& lastMarker) {
        uint16_t any = 0;
        for (unsigned i = 0; i < length; ++i) any = uint16_t(any | o[n + i]);
        if (any < 256) return;
        size_t i = n + length - 1;
        while (o[i] < 256) --i;
        lastMarker = i;
    }
    template <class T>
    static void markers(const T*, size_t, unsigned, size_t&) {}

    // One block's codes from pos into o[n..limit). Markers: the output is
    // 16-bit and o[lastMarker] is its last marker (or a window slot).
    // Bytes: a match may not reach before o[base].
    template <class T, bool kMarkers>
    Body body(T* o, size_t& nOut, size_t limit, size_t& lastOut, size_t base) {
        // Locals, written back on every return: a store through a byte
        // pointer may alias anything, so members and references would be
        // reloaded after every literal.
        size_t n = nOut, lastMarker = lastOut;
        struct WriteBack {
            size_t &from1, &to1, &from2, &to2;
            ~WriteBack() {
                to1 = from1;
                to2 = from2;
            }
        } writeBack{n, nOut, lastMarker, lastOut};
        const uint32_t* const litT = lit;
        const uint32_t* const distT = dist;
        const uint8_t* const data = d;
        // Fast: two 64-bit reads per token stay 16 bytes inside the input
        // (at + 128 <= bitsLen).
        const uint64_t fastEnd = bitsLen >= 128 ? bitsLen - 127 : 0;
        uint64_t at = pos;
        while (at < fastEnd) {
            if (n + 258 > limit) {
                pos = at;
                return Body::Cap;
            }
            if constexpr (kMarkers) {
                if (n - lastMarker > kWindow) {
                    pos = at;
                    return Body::Switch;
                }
            }
            uint64_t b = load64(data + (at >> 3)) >> (at & 7);
            uint32_t e = litT[b & ((1u << kLitBits) - 1)];
            if (kindOf(e) == kLit) {
                o[n++] = T(valueOf(e));
                b >>= lenOf(e);
                at += lenOf(e);
                e = litT[b & ((1u << kLitBits) - 1)];
                if (kindOf(e) == kLit) {
                    o[n++] = T(valueOf(e));
                    b >>= lenOf(e);
                    at += lenOf(e);
                    e = litT[b & ((1u << kLitBits) - 1)];
                    if (kindOf(e) == kLit) {
                        o[n++] = T(valueOf(e));
                        at += lenOf(e);
                        continue;
                    }
                }
                // A match needs up to 48 bits: read afresh.
                b = load64(data + (at >> 3)) >> (at & 7);
            }
            if (kindOf(e) == kSub) e = litT[valueOf(e) + ((b >> kLitBits) & ((1u << extraOf(e)) - 1))];
            const Kind k = kindOf(e);
            if (k == kLit) {
                o[n++] = T(valueOf(e));
                at += lenOf(e);
                continue;
            }
            if (k == kEnd) {
                pos = at + lenOf(e);
                return Body::End;
            }
            if (k != kLen) {
                pos = at;
                return Body::Bad;
            }
            b >>= lenOf(e);
            const unsigned length = valueOf(e) + unsigned(b & ((1u << extraOf(e)) - 1));
            b >>= extraOf(e);
            unsigned used = lenOf(e) + extraOf(e);
            const uint32_t de = lookup(distT, kDistBits, b);
            if (kindOf(de) != kDist) {
                pos = at;
                return Body::Bad;
            }
            b >>= lenOf(de);
            const unsigned distance = valueOf(de) + unsigned(b & ((1u << extraOf(de)) - 1));
            used += lenOf(de) + extraOf(de);
            if constexpr (!kMarkers) {
                if (distance > n - base) {
                    pos = at;
                    return Body::Bad;
                }
            }
            at += used;
            copyMatch(o, n, length, distance);
            if constexpr (kMarkers) {
                if (n - distance <= lastMarker) markers(o, n, length, lastMarker);
            }
            n += length;
        }
        pos = at;
        // Careful: every token's bits checked against the end of the input.
        for (;;) {
            if (n + 258 > limit) return Body::Cap;
            if constexpr (kMarkers) {
                if (n - lastMarker > kWindow) return Body::Switch;
            }
            uint64_t b = peek(pos);
            const uint32_t e = lookup(litT, kLitBits, b);
            const unsigned l = lenOf(e);
            const Kind k = kindOf(e);
            if (k == kLit || k == kEnd) {
                if (pos + l > bitsLen) return Body::InputEnd;
                pos += l;
                if (k == kEnd) return Body::End;
                o[n++] = T(valueOf(e));
                continue;
            }
            if (k != kLen) return pos + l > bitsLen ? Body::InputEnd : Body::Bad;
            b >>= l;
            const unsigned length = valueOf(e) + unsigned(b & ((1u << extraOf(e)) - 1));
            b >>= extraOf(e);
            unsigned used = l + extraOf(e);
            const uint32_t de = lookup(distT, kDistBits, b);
            if (kindOf(de) != kDist) return pos + used + 15 > bitsLen ? Body::InputEnd : Body::Bad;
            b >>= lenOf(de);
            const unsigned distance = valueOf(de) + unsigned(b & ((1u << extraOf(de)) - 1));
            used += lenOf(de) + extraOf(de);
            if (pos + used > bitsLen) return Body::InputEnd;
            if constexpr (!kMarkers) {
                if (distance > n - base) return Body::Bad;
            }
            pos += used;
            copyMatch(o, n, length, distance);
            if constexpr (kMarkers) {
                if (n - distance <= lastMarker) markers(o, n, length, lastMarker);
            }
            n += length;
        }
    }
};

constexpr size_t kSlack = 300;

}  // namespace

uint32_t* Stretch::tableRoom() { return tables.reserve(kLitSize + kDistSize); }

void inflateStretch(const uint8_t* data, size_t len, uint64_t start, uint64_t stop, size_t cap,
                    const uint8_t* window, size_t fill, Stretch* out, bool storedFirst) {
    Decoder dec{data, len, uint64_t(len) * 8, start, nullptr, nullptr, false};
    uint32_t* t = out->tableRoom();
    dec.lit = t;
    dec.dist = t + kLitSize;
    out->start = start;
    out->end = start;
    out->symLen = 0;
    out->haveBytesCrc = false;
    size_t n = kWindow, lastMarker = kWindow - 1, base = 0;
    bool markers = window == nullptr;
    uint16_t* o16 = nullptr;
    uint8_t* o8 = nullptr;
    size_t limit = kWindow + cap;
    // Elements of the room: the 16-bit part, then the byte part with its
    // window (half as many 16-bit elements), each with slack for the wide
    // copies, the byte part on a 64-byte line.
    const size_t part = kWindow + cap + kSlack;
    uint16_t* const room = out->room.reserve(part + part / 2 + 64);
    out->bytesAt = 0;
    if (markers) {
        o16 = room;
        for (size_t i = 0; i < kWindow; ++i) o16[i] = uint16_t(256 + i);
    } else {
        o8 = reinterpret_cast<uint8_t*>(room);
        std::memcpy(o8, window, kWindow);
        base = kWindow - fill;
    }
    // Output elements so far, over both parts.
    auto total = [&] { return markers ? n - kWindow : out->symLen + (n - kWindow); };
    out->whole = 0;
    auto toBytes = [&] {
        out->bytesAt = (n + kSlack + 31) & ~size_t(31);
        o8 = reinterpret_cast<uint8_t*>(room + out->bytesAt);
        for (size_t i = 0; i < kWindow; ++i) o8[i] = uint8_t(o16[n - kWindow + i]);
        out->symLen = n - kWindow;
        limit = kWindow + cap - out->symLen;
        n = kWindow;
        base = 0;
        markers = false;
    };
    auto finish = [&](StretchEnd how) {
        if (markers) out->symLen = n - kWindow;
        out->how = how;
        out->count = how == StretchEnd::Cap ? out->whole : total();
    };
    for (;;) {
        if (markers && n - lastMarker > kWindow) toBytes();
        bool final = false;
        unsigned type = 0;
        if (storedFirst) {
            storedFirst = false;  // at the stored block's LEN already
        } else {
            if (dec.pos + 3 > dec.bitsLen) return finish(StretchEnd::InputEnd);
            const unsigned h = unsigned(dec.peek(dec.pos) & 7);
            final = h & 1;
            type = h >> 1;
            dec.pos += 3;
            if (type == 3) return finish(StretchEnd::BadType);
        }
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
            if (markers) {
                for (size_t i = 0; i < take; ++i) o16[n + i] = p[i];
            } else {
                std::memcpy(o8 + n, p, take);
            }
            n += take;
            dec.pos += uint64_t(take) * 8;
            if (take < l) return finish(StretchEnd::InputEnd);
        } else {
            if (type == 2) {
                const Head r = dec.dynamicHeader(false);
                if (r == Head::Short) return finish(StretchEnd::InputEnd);
                if (r == Head::Bad) return finish(StretchEnd::Bad);
            } else {
                dec.fixedTables();
            }
            Body r;
            for (;;) {
                if (markers) {
                    r = dec.body<uint16_t, true>(o16, n, limit, lastMarker, 0);
                    if (r == Body::Switch) {
                        toBytes();
                        continue;
                    }
                } else {
                    r = dec.body<uint8_t, false>(o8, n, limit, lastMarker, base);
                }
                break;
            }
            if (r == Body::Cap) return finish(StretchEnd::Cap);
            if (r == Body::InputEnd) return finish(StretchEnd::InputEnd);
            if (r == Body::Bad) return finish(StretchEnd::Bad);
        }
        out->whole = total();
        out->end = dec.pos;
        if (final) return finish(StretchEnd::Final);
        if (dec.pos >= stop) return finish(StretchEnd::AtStop);
    }
}

namespace {

// Filters for a dynamic block header at a bit position: the 13 bits of
// BFINAL, BTYPE = 2, HLIT <= 29 and HDIST <= 29; then the code-length
// code's Kraft sum (in units of 2^-7) four lengths at a time.
struct SearchTables {
    uint8_t header[1 << 13];
    uint8_t kraft[1 << 12];
    constexpr SearchTables() : header(), kraft() {
        for (unsigned x = 0; x < (1u << 13); ++x)
            header[x] = ((x >> 1) & 3) == 2 && ((x >> 3) & 31) <= 29 && ((x >> 8) & 31) <= 29;
        for (unsigned x = 0; x < (1u << 12); ++x) {
            unsigned sum = 0;
            for (unsigned i = 0; i < 4; ++i) {
                const unsigned l = (x >> (3 * i)) & 7;
                if (l) sum += 1u << (7 - l);
            }
            kraft[x] = uint8_t(sum > 255 ? 255 : sum);
        }
    }
};
constexpr SearchTables kSearch{};

// A complete code-length code at bit b (HCLEN at b + 13).
inline bool completePrecode(const Decoder& dec, uint64_t b, uint64_t x) {
    const unsigned ncode = 4 + unsigned((x >> 13) & 15);
    uint64_t pre = dec.peek(b + 17);
    pre &= (uint64_t(1) << (3 * ncode)) - 1;
    const unsigned sum = unsigned(kSearch.kraft[pre & 0xFFF]) + kSearch.kraft[(pre >> 12) & 0xFFF] +
                         kSearch.kraft[(pre >> 24) & 0xFFF] + kSearch.kraft[(pre >> 36) & 0xFFF] +
                         kSearch.kraft[(pre >> 48) & 0xFFF];
    return sum == 128;
}

// The block after a candidate's first block: a known type, and for a
// stored one a length that its complement confirms.
// strict (after a stored block, whose own check is weaker): a dynamic
// header must be sound, a stored one confirmed, a fixed one is not taken.
bool soundNext(Decoder& dec, const Stretch& s, size_t len, bool strict) {
    if (s.how == StretchEnd::Final || s.how == StretchEnd::InputEnd || s.how == StretchEnd::Cap) return true;
    if (s.how != StretchEnd::AtStop) return false;
    if (s.end + 3 > uint64_t(len) * 8) return true;
    const unsigned type = unsigned(dec.peek(s.end) >> 1) & 3;
    if (!strict) return type != 3;
    if (type == 2) {
        dec.pos = s.end + 3;
        const Head h = dec.dynamicHeader(true);
        return h != Head::Bad;
    }
    if (type != 0) return false;
    const size_t byte = size_t((s.end + 3 + 7) / 8);
    if (byte + 4 > len) return true;
    const unsigned l = unsigned(dec.d[byte] | dec.d[byte + 1] << 8),
                   nl = unsigned(dec.d[byte + 2] | dec.d[byte + 3] << 8);
    return l == (nl ^ 0xFFFFu);
}

}  // namespace

uint64_t findBlockStart(const uint8_t* data, size_t len, uint64_t from, uint64_t to, Stretch* scratch,
                        bool* stored) {
    Decoder dec{data, len, uint64_t(len) * 8, 0, nullptr, nullptr, false};
    uint32_t* t = scratch->tableRoom();
    dec.lit = t;
    dec.dist = t + kLitSize;
    *stored = false;
    // Blocks of fixed data can fill a chunk: the search gives up after
    // 512 KiB, and the chunk before decodes on through them.
    const uint64_t last = to - from > kSearchBits ? from + kSearchBits : to;
    // A stored block candidate: LEN and its complement NLEN at a byte B
    // (B >= 2, so that the chain can read the header bits before it), the
    // three bits before B zero (BFINAL = 0, BTYPE = 0, or zero padding). Its
    // block starts 3 to 10 bits before B; it is looked at with B's byte.
    auto storedAt = [&](size_t byte) {
        if (byte < 2 || byte + 4 > len || (data[byte - 1] >> 5) != 0) return false;
        const unsigned l = unsigned(data[byte] | data[byte + 1] << 8);
        const unsigned nl = unsigned(data[byte + 2] | data[byte + 3] << 8);
        if (l != (nl ^ 0xFFFFu)) return false;
        // Its data and the block after it must be sound.
        inflateStretch(data, len, uint64_t(byte) * 8, uint64_t(byte) * 8 + 1, kVerify, nullptr, 0, scratch,
                       true);
        return soundNext(dec, *scratch, len, true);
    };
    auto dynamicAt = [&](uint64_t b, uint64_t x) {
        if (!completePrecode(dec, b, x)) return false;
        dec.pos = b + 3;
        if (dec.dynamicHeader(true) != Head::Ok) return false;
        // The first block must decode (up to kVerify elements), and what
        // follows it must be a block header of a known type.
        inflateStretch(data, len, b, b + 1, kVerify, nullptr, 0, scratch);
        return soundNext(dec, *scratch, len, false);
    };
    for (size_t byte = size_t(from / 8); uint64_t(byte) * 8 < last; ++byte) {
        if (uint64_t(byte) * 8 >= from && storedAt(byte)) {
            *stored = true;
            return uint64_t(byte) * 8;
        }
        // The header filter for the byte's eight bit positions at once.
        unsigned mask = 0;
        uint64_t w = 0;
        if (byte + 16 <= len) {
            w = load64(data + byte);
            for (unsigned sh = 0; sh < 8; ++sh) mask |= unsigned(kSearch.header[(w >> sh) & 0x1FFF]) << sh;
        } else {
            for (unsigned sh = 0; sh < 8; ++sh)
                mask |= unsigned(kSearch.header[dec.peek(uint64_t(byte) * 8 + sh) & 0x1FFF]) << sh;
        }
        const uint64_t b0 = uint64_t(byte) * 8;
        if (b0 < from) mask &= ~0u << (from - b0);
        if (b0 + 8 > last) mask &= (1u << (last - b0)) - 1;
        while (mask) {
            const unsigned sh = unsigned(__builtin_ctz(mask));
            mask &= mask - 1;
            const uint64_t b = b0 + sh;
            if (dynamicAt(b, byte + 16 <= len ? w >> sh : dec.peek(b))) return b;
        }
    }
    return to;
}

}  // namespace qomz::codec
