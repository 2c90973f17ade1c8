// Fuzz target for the byte Huffman coder, packed length tables and the
// generic run-length code. The first byte picks the mode:
//   0: a hostile length table (256 bytes, or a complete code built from them
//      as frequencies) and stream: both decoders stay in bounds, and the
//      table decoder agrees with the plain length scan;
//   1: a hostile packed length table: unpack, and pack again what it gave;
//   2: hostile run-length data: decode with small destinations, and the
//      encoder's units decode back;
//   3: the input's own code: encode in pieces, decode, compare.
// Any disagreement traps.
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "fuzz_support.hpp"
#include "huffman/huffman.hpp"
#include "qomdc.h"

namespace {

namespace hf = qomdc::huffman;
using Bytes = std::vector<uint8_t>;

void require(bool ok) {
    if (!ok) __builtin_trap();
}

struct Block {
    std::vector<uint8_t> bytes = std::vector<uint8_t>(hf::kStateSize);
    HuffDecodeState* dec() { return reinterpret_cast<HuffDecodeState*>(bytes.data()); }
    HuffEncodeState* enc() { return reinterpret_cast<HuffEncodeState*>(bytes.data()); }
    hf::DecodeState& view() { return *reinterpret_cast<hf::DecodeState*>(bytes.data()); }
};

void hostileDecode(const uint8_t* d, size_t n) {
    if (n < 257) return;
    std::vector<int32_t> lengths(256);
    const size_t capSeed = d[256];
    if (capSeed & 0x80) {
        // A complete code built from the bytes as frequencies: the table path.
        std::vector<int32_t> f(d, d + 256);
        Block e;
        if (qomsEncodeHuffInit_8u(f.data(), e.enc()) != qomStatusOk) return;
        require(qomsHuffGetLenCodeTable_8u(lengths.data(), e.enc()) == qomStatusOk);
    } else {
        for (int v = 0; v < 256; ++v) lengths[v] = d[v] % 34;  // 33: must be refused
    }
    d += 257;
    n -= 257;
    Block a, b;
    const QomStatus st = qomsDecodeHuffInit_8u(lengths.data(), a.dec());
    bool bad = false;
    for (int32_t l : lengths) bad |= l > 32;
    require(st == (bad ? qomStatusBadCodeLength : qomStatusOk));
    if (st != qomStatusOk || n == 0) return;
    require(qomsDecodeHuffInit_8u(lengths.data(), b.dec()) == qomStatusOk);
    const int32_t maxLen = a.view().maxLength;
    if (maxLen == 0) return;
    // Pieces of the stream, each exactly sized so a read past it is caught.
    const int32_t cap = static_cast<int32_t>(1 + capSeed * 37);
    std::vector<uint8_t> outA(static_cast<size_t>(cap)), outB(static_cast<size_t>(cap));
    size_t pos = 0;
    size_t piece = 1 + capSeed % 64;
    while (pos < n) {
        const size_t len = piece < n - pos ? piece : n - pos;
        std::unique_ptr<uint8_t[]> src(new uint8_t[len]);
        std::memcpy(src.get(), d + pos, len);
        int32_t na = cap;
        require(qomsDecodeHuff_8u(src.get(), static_cast<int32_t>(len), outA.data(), &na, a.dec()) ==
                qomStatusOk);
        const int32_t nb =
            hf::decodeStream(b.view(), src.get(), static_cast<int32_t>(len), outB.data(), cap, false);
        require(na >= 0 && na <= cap);
        // Values agree whenever calls end on an incomplete code; a call that
        // fills its output does not report its source position.
        if (a.view().fastUsable && na < cap && nb < cap) {
            require(na == nb);
            require(std::memcmp(outA.data(), outB.data(), static_cast<size_t>(na)) == 0);
        }
        for (int32_t k = 0; k < na; ++k) require(lengths[outA[static_cast<size_t>(k)]] != 0);
        if (na == cap || nb == cap) break;
        pos += len;
        piece = piece * 3 + 1;
    }
    for (int off = 0; off < 8; ++off) {
        const size_t bytes = static_cast<size_t>((off + maxLen + 7) / 8);
        if (bytes > n) break;
        std::unique_ptr<uint8_t[]> src(new uint8_t[bytes]);
        std::memcpy(src.get(), d, bytes);
        uint8_t v = 0;
        require(qomsDecodeHuffOne_8u(src.get(), off, &v, a.dec()) == qomStatusOk);
        require(lengths[v] != 0);
    }
}

void hostileUnpack(const uint8_t* d, size_t n) {
    if (n == 0) return;
    std::unique_ptr<uint8_t[]> src(new uint8_t[n]);
    std::memcpy(src.get(), d, n);
    std::vector<int32_t> t(256, -1);
    int32_t used = static_cast<int32_t>(n);
    const QomStatus st = qomsHuffLenCodeTableUnpack_8u(src.get(), &used, t.data());
    require(st == qomStatusOk || st == qomStatusBadSize);
    if (st != qomStatusOk) return;
    require(used >= 1 && static_cast<size_t>(used) <= n);
    bool bad = false;
    for (int32_t l : t) {
        require(l >= 0 && l <= 38);
        bad |= l > 32;
    }
    Bytes packed(256);
    int32_t len = 256;
    const QomStatus ps = qomsHuffLenCodeTablePack_8u(t.data(), packed.data(), &len);
    require(ps == (bad ? qomStatusBadCodeLength : qomStatusOk));
    if (bad) return;
    std::vector<int32_t> back(256);
    int32_t used2 = len;
    require(qomsHuffLenCodeTableUnpack_8u(packed.data(), &used2, back.data()) == qomStatusOk);
    require(used2 == len && back == t);
}

void runLength(const uint8_t* d, size_t n) {
    if (n < 2) return;
    const int32_t cap = 1 + d[0] % 40;
    d += 1;
    n -= 1;
    // Hostile decode with a small destination, repeated while it progresses.
    {
        std::unique_ptr<uint8_t[]> src(new uint8_t[n]);
        std::memcpy(src.get(), d, n);
        std::unique_ptr<uint8_t[]> dst(new uint8_t[static_cast<size_t>(cap)]);
        const uint8_t* p = src.get();
        int32_t left = static_cast<int32_t>(n);
        while (left > 0) {
            int32_t m = cap;
            const QomStatus st = qomsDecodeRLE_8u(&p, &left, dst.get(), &m);
            require(st == (left > 0 ? qomStatusDstFull : qomStatusOk));
            require(m >= 0 && m <= cap);
            if (m == 0) break;
        }
    }
    // Units of a small capacity decode back to the input.
    const uint8_t* p = d;
    int32_t left = static_cast<int32_t>(n);
    Bytes back;
    std::vector<uint8_t> unit(static_cast<size_t>(cap));
    std::vector<uint8_t> room(300);
    while (left > 0) {
        int32_t m = cap;
        qomsEncodeRLE_8u(&p, &left, unit.data(), &m);
        require(m > 0);
        const uint8_t* q = unit.data();
        int32_t ql = m;
        while (ql > 0) {
            int32_t r = static_cast<int32_t>(room.size());
            qomsDecodeRLE_8u(&q, &ql, room.data(), &r);
            require(r > 0);
            back.insert(back.end(), room.begin(), room.begin() + r);
        }
    }
    require(back.size() == n && std::memcmp(back.data(), d, n) == 0);
}

void ownCode(const uint8_t* d, size_t n) {
    if (n < 2) return;
    std::vector<int32_t> f(256, 0);
    for (size_t k = 0; k < n; ++k) ++f[d[k]];
    Block e;
    require(qomsEncodeHuffInit_8u(f.data(), e.enc()) == qomStatusOk);
    Bytes stream;
    std::vector<uint8_t> buf(4 * n + 8);
    size_t step = 1 + d[0] % 13;
    for (size_t pos = 0; pos < n; pos += step) {
        const size_t len = step < n - pos ? step : n - pos;
        int32_t w = 0;
        require(qomsEncodeHuff_8u(d + pos, static_cast<int32_t>(len), buf.data(), &w, e.enc()) ==
                qomStatusOk);
        stream.insert(stream.end(), buf.begin(), buf.begin() + w);
    }
    int32_t tail = 0;
    uint8_t last[4];
    require(qomsEncodeHuffFinal_8u(last, &tail, e.enc()) == qomStatusOk);
    stream.insert(stream.end(), last, last + tail);
    if (stream.empty()) return;
    std::vector<int32_t> lengths(256);
    require(qomsHuffGetLenCodeTable_8u(lengths.data(), e.enc()) == qomStatusOk);
    Block dd;
    require(qomsDecodeHuffInit_8u(lengths.data(), dd.dec()) == qomStatusOk);
    std::vector<uint8_t> out(n);
    int32_t got = static_cast<int32_t>(n);
    require(qomsDecodeHuff_8u(stream.data(), static_cast<int32_t>(stream.size()), out.data(), &got,
                              dd.dec()) == qomStatusOk);
    require(static_cast<size_t>(got) == n && std::memcmp(out.data(), d, n) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t* d = data + 1;
    const size_t n = size - 1;
    switch (data[0] % 4) {
        case 0: hostileDecode(d, n); break;
        case 1: hostileUnpack(d, n); break;
        case 2: runLength(d, n); break;
        default: ownCode(d, n); break;
    }
    return 0;
}
