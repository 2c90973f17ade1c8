// Fuzz target for LZSS: arbitrary bytes go through the decoder in pieces and
// room sizes taken from the input (any bytes are a token stream, so every
// input exercises the copy paths, distances before the stream start and cut
// matches); then the same bytes round-trip through the encoder with split
// calls and must come back unchanged.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "fuzz_support.hpp"
#include "qomdc.h"

namespace {

struct Splits {
    const uint8_t* p;
    size_t n;
    size_t i = 0;
    // Piece sizes from 1 to 1 << (bits): drawn from the input, cycling.
    int32_t next(int bits) {
        if (n == 0) return 1 << bits;
        const uint8_t b = p[i++ % n];
        return 1 + (b & ((1 << bits) - 1)) * ((b >> 7) ? 37 : 1);
    }
};

void check(bool ok) {
    if (!ok) std::abort();
}

// Decodes with pieces and room from `s`; the output goes into `out`.
void decodeSplit(LZSSState* st, const uint8_t* data, size_t size, Splits& s, std::vector<uint8_t>& out,
                 size_t cap) {
    size_t pos = 0;
    QomStatus status = qomStatusOk;
    do {
        const size_t piece = std::min<size_t>(static_cast<size_t>(s.next(6)), size - pos);
        // Exact-size copies so that any read past a piece is caught.
        std::unique_ptr<uint8_t[]> chunk(new uint8_t[piece ? piece : 1]);
        if (piece) std::memcpy(chunk.get(), data + pos, piece);
        const uint8_t* src = chunk.get();
        int32_t srcLen = static_cast<int32_t>(piece);
        do {
            const int32_t room = s.next(7);
            std::unique_ptr<uint8_t[]> buf(new uint8_t[static_cast<size_t>(room)]);
            uint8_t* dst = buf.get();
            int32_t dstLen = room;
            status = qomsDecodeLZSS_8u(&src, &srcLen, &dst, &dstLen, st);
            check(status == qomStatusOk || status == qomStatusDstFull);
            check(dst - buf.get() == room - dstLen && dstLen >= 0);
            out.insert(out.end(), buf.get(), dst);
        } while (status == qomStatusDstFull && out.size() < cap);
        check(status != qomStatusOk || srcLen == 0);
        pos += piece;
    } while (pos < size && out.size() < cap);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 16)) return 0;
    LZSSState* dec = nullptr;
    LZSSState* dec2 = nullptr;
    LZSSState* enc = nullptr;
    check(qomsDecodeLZSSInitAlloc_8u(&dec) == qomStatusOk);
    check(qomsDecodeLZSSInitAlloc_8u(&dec2) == qomStatusOk);
    check(qomsEncodeLZSSInitAlloc_8u(&enc) == qomStatusOk);

    // The stream decoded in one call and in pieces gives the same bytes:
    // all of them, unless the one call filled its room.
    const size_t cap = size * 100 + 1024;
    std::vector<uint8_t> whole(cap);
    bool wholeFull;
    {
        const uint8_t* src = data;
        int32_t srcLen = static_cast<int32_t>(size);
        uint8_t* dst = whole.data();
        int32_t dstLen = static_cast<int32_t>(cap);
        const QomStatus st = qomsDecodeLZSS_8u(&src, &srcLen, &dst, &dstLen, dec);
        check(st == qomStatusOk || st == qomStatusDstFull);
        wholeFull = st == qomStatusDstFull;
        whole.resize(static_cast<size_t>(dst - whole.data()));
    }
    Splits s{data, size};
    std::vector<uint8_t> pieces;
    // One byte more than the one call gave, so that any excess shows.
    decodeSplit(dec2, data, size, s, pieces, whole.size() + 1);
    if (wholeFull) {
        check(pieces.size() >= whole.size());
        pieces.resize(whole.size());
    }
    check(pieces == whole);

    // Round trip of the input through the encoder with split calls.
    std::vector<uint8_t> coded;
    size_t pos = 0;
    while (pos < size) {
        const size_t piece = std::min<size_t>(static_cast<size_t>(s.next(8)), size - pos);
        const uint8_t* src = data + pos;
        int32_t srcLen = static_cast<int32_t>(piece);
        while (srcLen > 0) {
            const int32_t room = s.next(5);
            std::unique_ptr<uint8_t[]> buf(new uint8_t[static_cast<size_t>(room)]);
            uint8_t* dst = buf.get();
            int32_t dstLen = room;
            const QomStatus st = qomsEncodeLZSS_8u(&src, &srcLen, &dst, &dstLen, enc);
            check(st == qomStatusOk || st == qomStatusDstFull);
            coded.insert(coded.end(), buf.get(), dst);
        }
        pos += piece;
    }
    for (;;) {
        uint8_t buf[2];
        uint8_t* dst = buf;
        int32_t dstLen = 2;
        const QomStatus st = qomsEncodeLZSSFlush_8u(&dst, &dstLen, enc);
        coded.insert(coded.end(), buf, dst);
        if (st == qomStatusOk) break;
        check(st == qomStatusDstFull);
    }
    check(qomsDecodeLZSSInit_8u(dec) == qomStatusOk);
    std::vector<uint8_t> back;
    Splits s2{data, size, 3};
    decodeSplit(dec, coded.data(), coded.size(), s2, back, size + 1);
    check(back.size() == size && (size == 0 || std::memcmp(back.data(), data, size) == 0));

    qomsLZSSFree_8u(dec);
    qomsLZSSFree_8u(dec2);
    qomsLZSSFree_8u(enc);
    return 0;
}
