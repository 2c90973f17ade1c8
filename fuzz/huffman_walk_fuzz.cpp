// Fuzz target for the byte Huffman coder, the packed length tables and the
// generic run-length code, with oracles beside those of huffman_fuzz: the
// stream decoder against the one-value decoder walking the bits, one call
// against pieces, and the run-length decoder against a plain reading of the
// format. The first byte picks what the rest is:
//  0: a packed length table followed by a coded stream;
//  1: 256 code lengths (any, or the encoder's for 256 frequencies) and a
//     stream;
//  2: a run-length coded unit, and data for a run-length round trip;
//  3: data for a Huffman round trip with frequencies from the data.
// Every stream is decoded in one call and in pieces, which must agree; for
// complete codes the values must also agree with the one-value decoder
// walking the bits. All buffers are exact-size heap copies.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "fuzz_support.hpp"
#include "qomdc.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Table = std::vector<int32_t>;

#define check(ok) ((ok) ? void(0) : fuzz::fail("huffman_walk_fuzz", __LINE__))

using fuzz::Rng;

// An exact-size heap copy, so a read past the end is caught.
std::unique_ptr<uint8_t[]> copyOf(const uint8_t* p, size_t n) {
    std::unique_ptr<uint8_t[]> c(new uint8_t[n ? n : 1]);
    if (n) std::memcpy(c.get(), p, n);
    return c;
}

std::unique_ptr<HuffDecodeState, void (*)(void*)> decoderFor(const Table& lengths, QomStatus& status) {
    HuffDecodeState* s = nullptr;
    status = qomsDecodeHuffInitAlloc_8u(lengths.data(), &s);
    check(s != nullptr);
    return {s, qomsHuffFree_8u};
}

bool complete(const Table& lengths) {
    uint64_t kraft = 0;
    for (int32_t l : lengths)
        if (l > 0) kraft += uint64_t{1} << (32 - l);
    return kraft == (uint64_t{1} << 32);
}

// Decodes the stream in one call (values up to the bits available).
Bytes decodeWhole(const Table& lengths, const uint8_t* src, size_t n) {
    QomStatus st;
    auto dec = decoderFor(lengths, st);
    check(st == qomStatusOk);
    const size_t cap = 8 * n + 8;
    std::unique_ptr<uint8_t[]> out(new uint8_t[cap]);
    auto in = copyOf(src, n);
    int32_t got = static_cast<int32_t>(cap);
    check(qomsDecodeHuff_8u(in.get(), static_cast<int32_t>(n), out.get(), &got, dec.get()) == qomStatusOk);
    check(got >= 0 && static_cast<size_t>(got) <= cap);
    return Bytes(out.get(), out.get() + got);
}

// Decodes it in pieces, each call asking for as many values as it may hold,
// so each call ends on an incomplete code having taken its whole piece.
Bytes decodePieces(const Table& lengths, const uint8_t* src, size_t n, Rng& r) {
    QomStatus st;
    auto dec = decoderFor(lengths, st);
    check(st == qomStatusOk);
    Bytes all;
    size_t pos = 0;
    while (pos < n) {
        const size_t piece = std::min<size_t>(n - pos, 1 + r.next() % ((r.next() & 1) ? 3 : 40));
        auto in = copyOf(src + pos, piece);
        const size_t cap = 8 * piece + 40;
        std::unique_ptr<uint8_t[]> out(new uint8_t[cap]);
        int32_t got = static_cast<int32_t>(cap);
        check(qomsDecodeHuff_8u(in.get(), static_cast<int32_t>(piece), out.get(), &got, dec.get()) ==
              qomStatusOk);
        check(got >= 0 && static_cast<size_t>(got) < cap);
        all.insert(all.end(), out.get(), out.get() + got);
        pos += piece;
    }
    return all;
}

// Walks the bits with the one-value decoder: it must find the same values,
// and the next code must not fit in the bits left.
void walkOne(const Table& lengths, const uint8_t* src, size_t n, const Bytes& values) {
    QomStatus st;
    auto dec = decoderFor(lengths, st);
    check(st == qomStatusOk);
    const int32_t maxLen = *std::max_element(lengths.begin(), lengths.end());
    size_t bit = 0;
    Bytes padded(src, src + n);
    padded.resize(n + 8, 0);  // bits past the end read as zeros
    auto probe = [&](size_t at) {
        const int32_t off = static_cast<int32_t>(at % 8);
        const size_t bytes = static_cast<size_t>(off + maxLen + 7) / 8;
        auto win = copyOf(padded.data() + at / 8, bytes);  // exactly what it may read
        uint8_t v = 0;
        check(qomsDecodeHuffOne_8u(win.get(), off, &v, dec.get()) == qomStatusOk);
        return v;
    };
    for (uint8_t want : values) {
        const uint8_t v = probe(bit);
        check(v == want);
        check(lengths[v] > 0);
        bit += static_cast<size_t>(lengths[v]);
        check(bit <= 8 * n);
    }
    const uint8_t next = probe(bit);
    check(bit + static_cast<size_t>(lengths[next]) > 8 * n);
}

void decodeStream(const Table& lengths, const uint8_t* src, size_t n, Rng& r) {
    QomStatus st;
    auto dec = decoderFor(lengths, st);
    bool valid = st == qomStatusOk;
    for (int32_t l : lengths) valid = valid && l >= 0 && l <= 32;
    check(valid == (st == qomStatusOk));
    if (!valid) {
        check(st == qomStatusBadCodeLength);
        uint8_t b = 0, v = 0;
        int32_t one = 1;
        check(qomsDecodeHuff_8u(&b, 1, &v, &one, dec.get()) == qomStatusBadSize);
        return;
    }
    Table back(256, -1);
    check(qomsHuffGetLenCodeTable_8u(back.data(), dec.get()) == qomStatusOk);
    check(back == lengths);
    const bool any = std::any_of(lengths.begin(), lengths.end(), [](int32_t l) { return l > 0; });
    if (!any || n == 0) return;
    const Bytes whole = decodeWhole(lengths, src, n);
    const Bytes pieces = decodePieces(lengths, src, n, r);
    if (complete(lengths)) {
        check(whole == pieces);
        walkOne(lengths, src, n, whole);
    }
    // Any table: the one-value decoder at every bit offset of the first bytes.
    const int32_t maxLen = *std::max_element(lengths.begin(), lengths.end());
    for (size_t at = 0; at < std::min<size_t>(n, 16); ++at) {
        for (int32_t off = 0; off < 8; ++off) {
            const size_t bytes = static_cast<size_t>(off + maxLen + 7) / 8;
            if (at + bytes > n) break;
            auto win = copyOf(src + at, bytes);
            uint8_t v = 0;
            check(qomsDecodeHuffOne_8u(win.get(), off, &v, dec.get()) == qomStatusOk);
        }
    }
}

// Packed tables: unpack from an exact-size copy; a table that unpacks packs
// back (when its lengths are codes) into bytes that unpack to it again.
void packedTable(const uint8_t* p, size_t n, Rng& r) {
    auto in = copyOf(p, n);
    Table lengths(256, -7);
    int32_t used = static_cast<int32_t>(n);
    const QomStatus st = qomsHuffLenCodeTableUnpack_8u(in.get(), &used, lengths.data());
    if (st != qomStatusOk) {
        check(st == qomStatusBadSize);
        check(std::all_of(lengths.begin(), lengths.end(), [](int32_t l) { return l == -7; }));
        return;
    }
    check(used >= 1 && static_cast<size_t>(used) <= n);
    for (int32_t l : lengths) check(l >= 0 && l <= 38);
    if (std::all_of(lengths.begin(), lengths.end(), [](int32_t l) { return l <= 32; })) {
        Bytes packed(256);
        int32_t cap = 256;
        check(qomsHuffLenCodeTablePack_8u(lengths.data(), packed.data(), &cap) == qomStatusOk);
        check(cap >= 1 && cap <= 256);
        auto again = copyOf(packed.data(), static_cast<size_t>(cap));
        Table back(256, -1);
        int32_t usedBack = cap;
        check(qomsHuffLenCodeTableUnpack_8u(again.get(), &usedBack, back.data()) == qomStatusOk);
        check(usedBack == cap && back == lengths);
    }
    decodeStream(lengths, p + used, n - static_cast<size_t>(used), r);
}

// The run-length format, read plainly.
Bytes rleReference(const uint8_t* s, size_t n) {
    Bytes out;
    size_t i = 0;
    while (i < n) {
        const uint8_t b = s[i];
        if (i + 1 < n && s[i + 1] == b) {
            if (i + 2 < n) {
                out.insert(out.end(), size_t{s[i + 2]} + 2, b);
                i += 3;
            } else {
                out.insert(out.end(), 2, b);
                i += 2;
            }
        } else {
            out.push_back(b);
            ++i;
        }
    }
    return out;
}

// Decodes one unit with the room per call drawn from r (grown when a run
// does not fit).
Bytes rleDecode(const uint8_t* s, size_t n, Rng& r) {
    auto in = copyOf(s, n);
    const uint8_t* p = in.get();
    int32_t left = static_cast<int32_t>(n);
    Bytes out;
    size_t grow = 0;
    while (left > 0) {
        const size_t room = 1 + (r.next() % 300) + grow;
        std::unique_ptr<uint8_t[]> buf(new uint8_t[room]);
        int32_t len = static_cast<int32_t>(room);
        const uint8_t* before = p;
        const QomStatus st = qomsDecodeRLE_8u(&p, &left, buf.get(), &len);
        check(st == qomStatusOk || st == qomStatusDstFull);
        check(len >= 0 && static_cast<size_t>(len) <= room && left >= 0 && p - before >= 0);
        check(p + left == in.get() + n);
        check((st == qomStatusOk) == (left == 0));
        out.insert(out.end(), buf.get(), buf.get() + len);
        grow = p == before ? grow + 300 : 0;
        check(grow < 100000);
    }
    return out;
}

void runLength(const uint8_t* p, size_t n, Rng& r) {
    if (n == 0) return;
    check(rleDecode(p, n, r) == rleReference(p, n));
    // Round trip: each encoder call's output is a unit of its own.
    auto in = copyOf(p, n);
    const uint8_t* s = in.get();
    int32_t left = static_cast<int32_t>(n);
    Bytes back;
    while (left > 0) {
        const size_t room = 1 + (r.next() % 64);
        std::unique_ptr<uint8_t[]> buf(new uint8_t[room]);
        int32_t len = static_cast<int32_t>(room);
        const uint8_t* before = s;
        const QomStatus st = qomsEncodeRLE_8u(&s, &left, buf.get(), &len);
        check(st == qomStatusOk || st == qomStatusDstFull);
        check(len >= 0 && static_cast<size_t>(len) <= room && s + left == in.get() + n);
        check(s > before || st == qomStatusDstFull);
        if (len > 0) {
            const Bytes unit = rleDecode(buf.get(), static_cast<size_t>(len), r);
            check(unit.size() == static_cast<size_t>(s - before));
            check(std::equal(unit.begin(), unit.end(), before));
            back.insert(back.end(), unit.begin(), unit.end());
        }
        if (s == before) check(room < 3);  // too little room for a token
    }
    check(back.size() == n && std::equal(back.begin(), back.end(), p));
}

// Huffman round trip: frequencies from the data (the first byte also scales
// them), the stream written in pieces, read back in one call.
void roundTrip(const uint8_t* p, size_t n, Rng& r) {
    if (n < 2) return;
    const int shift = p[0] & 15;
    Table freq(256, 0);
    for (size_t i = 1; i < n; ++i) freq[p[i]] += 1 << (p[i] % (shift + 1));
    std::unique_ptr<HuffEncodeState, void (*)(void*)> enc(nullptr, qomsHuffFree_8u);
    {
        HuffEncodeState* e = nullptr;
        const QomStatus st = qomsEncodeHuffInitAlloc_8u(freq.data(), &e);
        enc.reset(e);
        if (st == qomStatusCodeTooLong) return;
        check(st == qomStatusOk);
    }
    Table lengths(256, -1);
    check(qomsHuffGetLenCodeTable_8u(lengths.data(), enc.get()) == qomStatusOk);
    for (int v = 0; v < 256; ++v) check((lengths[v] > 0) == (freq[v] > 0) && lengths[v] <= 32);
    int32_t encSize = 0, decSize = 0;
    const int32_t dataLen = static_cast<int32_t>(n - 1);
    check(qomsHuffGetDstBuffSize_8u(lengths.data(), dataLen, &encSize, &decSize) == qomStatusOk);
    Bytes coded;
    size_t pos = 1;
    while (pos < n) {
        const size_t piece = std::min<size_t>(n - pos, 1 + r.next() % 100);
        int32_t room = 0;
        check(qomsHuffGetDstBuffSize_8u(lengths.data(), static_cast<int32_t>(piece), &room, nullptr) ==
              qomStatusOk);
        room += 4;  // the pending bits of earlier pieces
        std::unique_ptr<uint8_t[]> buf(new uint8_t[static_cast<size_t>(room)]);
        auto in = copyOf(p + pos, piece);
        int32_t len = room;
        check(qomsEncodeHuff_8u(in.get(), static_cast<int32_t>(piece), buf.get(), &len, enc.get()) ==
              qomStatusOk);
        check(len >= 0 && len % 4 == 0 && len <= room);
        coded.insert(coded.end(), buf.get(), buf.get() + len);
        pos += piece;
    }
    uint8_t tail[4];
    int32_t tailLen = 0;
    check(qomsEncodeHuffFinal_8u(tail, &tailLen, enc.get()) == qomStatusOk);
    check(tailLen >= 0 && tailLen <= 4);
    coded.insert(coded.end(), tail, tail + tailLen);
    check(coded.size() <= static_cast<size_t>(encSize) + 4);
    if (coded.empty()) return;

    QomStatus st;
    auto dec = decoderFor(lengths, st);
    check(st == qomStatusOk);
    auto in = copyOf(coded.data(), coded.size());
    std::unique_ptr<uint8_t[]> out(new uint8_t[static_cast<size_t>(dataLen)]);
    int32_t got = dataLen;
    check(qomsDecodeHuff_8u(in.get(), static_cast<int32_t>(coded.size()), out.get(), &got, dec.get()) ==
          qomStatusOk);
    check(got == dataLen && std::equal(out.get(), out.get() + got, p + 1));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > (1u << 16)) return 0;
    Rng r{0x12345679u ^ static_cast<uint32_t>(size) * 2654435761u};
    const uint8_t mode = data[0] & 3;
    const uint8_t* p = data + 1;
    const size_t n = size - 1;
    if (mode == 0) {
        if (n) packedTable(p, n, r);
    } else if (mode == 1) {
        if (n < 256) return 0;
        Table lengths(256);
        if (data[0] & 4) {
            // A complete code: the encoder's lengths for these frequencies.
            Table freq(p, p + 256);
            HuffEncodeState* e = nullptr;
            const QomStatus st = qomsEncodeHuffInitAlloc_8u(freq.data(), &e);
            std::unique_ptr<HuffEncodeState, void (*)(void*)> enc(e, qomsHuffFree_8u);
            if (st != qomStatusOk) return 0;
            check(qomsHuffGetLenCodeTable_8u(lengths.data(), enc.get()) == qomStatusOk);
            if (std::count_if(lengths.begin(), lengths.end(), [](int32_t l) { return l > 0; }) > 1)
                check(complete(lengths));
        } else {
            // Any lengths; 0xFF stands for 33, which Init refuses.
            for (int v = 0; v < 256; ++v) lengths[v] = p[v] == 0xFF ? 33 : p[v] == 0xFE ? 32 : p[v] % 32;
        }
        decodeStream(lengths, p + 256, n - 256, r);
    } else if (mode == 2) {
        runLength(p, n, r);
    } else {
        roundTrip(p, n, r);
    }
    return 0;
}
