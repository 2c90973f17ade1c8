// Round-trip fuzz target for the deflate encoder. The first eight bytes of an
// input choose the level, the checksum kind, the block coder of each block,
// the input pieces, the pair room, the output room and the flush kinds; the
// rest (optionally repeated, so matches reach far back and the history moves)
// is the data. The stream is framed as zlib or gzip data by the trailer the
// encoder writes, and zlib must give the data back and accept the checksum.
// The library's own decoder must give the data back too.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include <zlib.h>

#include "fuzz_support.hpp"
#include "qomdc.h"
#include "support/zlib_peer.hpp"

namespace {

using Bytes = std::vector<uint8_t>;

#define check(ok) ((ok) ? void(0) : fuzz::fail("lz77_roundtrip_fuzz", __LINE__))

// A small generator for the per-call choices, seeded from the input.
using fuzz::Rng;

struct Config {
    LZ77Level level;
    LZ77Checksum checksum;
    uint8_t modes;     // 2 bits per block, cycling: fixed, dynamic, selected, stored
    uint8_t srcMode;   // input piece sizes
    uint8_t pairMode;  // pair room per match-finder call
    uint8_t dstMode;   // output room per coder call
    uint8_t flushes;   // 2 bits per input piece, cycling: flush kind
    uint8_t repeat;    // copies of the data (low 3 bits), each slightly changed
};

size_t pick(uint8_t mode, Rng& r, size_t whole) {
    if (mode == 0) return whole;
    if (mode < 0x80) return mode;
    const uint32_t v = r.next();
    switch (mode & 3) {
        case 0: return 1 + (v & 7);
        case 1: return 1 + (v & 1023);
        case 2: return 1 + (v % 70000);
        default: return (v & 1) ? 1 : 1 + (v % 40000);
    }
}

// Collects a coder's output over calls with the chosen room.
template <typename Call>
QomStatus drive(Bytes& out, uint8_t dstMode, Rng& r, Call call) {
    for (int guard = 0;; ++guard) {
        check(guard < 10000000);
        const size_t room = std::min<size_t>(pick(dstMode, r, 1 << 16), 1 << 16);
        std::unique_ptr<uint8_t[]> buf(new uint8_t[room]);
        uint8_t* d = buf.get();
        int32_t left = static_cast<int32_t>(room);
        const QomStatus st = call(&d, &left);
        check(left >= 0 && d - buf.get() == static_cast<ptrdiff_t>(room) - left);
        out.insert(out.end(), buf.get(), d);
        if (st != qomStatusDstFull) return st;
    }
}

struct EncoderDeleter {
    void operator()(LZ77EncoderState* s) const { qomsLZ77Free_8u(s); }
};

// Encodes the whole data as a caller would: per block the match finder fills
// the pair array (or, for a stored block, takes at most 65535 bytes), then the
// chosen coder writes it; the trailer follows.
void encode(const Bytes& data, const Config& c, Rng& r, Bytes& deflate, Bytes& trailer) {
    LZ77EncoderState* raw = nullptr;
    check(qomsEncodeLZ77InitAlloc_8u(c.level, c.checksum, &raw) == qomStatusOk);
    std::unique_ptr<LZ77EncoderState, EncoderDeleter> st(raw);
    size_t pos = 0;
    unsigned piece = 0, block = 0;
    do {
        const size_t chunk = std::min(pick(c.srcMode, r, data.size()), data.size() - pos);
        const bool lastChunk = pos + chunk == data.size();
        const LZ77Flush flush =
            lastChunk ? LZ77FlushFinal : static_cast<LZ77Flush>((c.flushes >> (2 * (piece++ % 4))) & 3) % 3;
        static const uint8_t none = 0;  // an empty stream still needs a source address
        const uint8_t* src = data.empty() ? &none : data.data() + pos;
        int32_t srcLen = static_cast<int32_t>(chunk);
        do {
            const unsigned mode = (c.modes >> (2 * (block++ % 4))) & 3;
            const bool stored = mode == 3;
            check(qomsEncodeLZ77SetStatus_8u(LZ77PhaseMatch, st.get()) == qomStatusOk);
            LZ77Pair* arr = nullptr;
            int32_t idx = 0, len = 0;
            check(qomsEncodeLZ77GetPairs_8u(&arr, &idx, &len, st.get()) == qomStatusOk);
            check(arr != nullptr && idx == 0 && len == 65536);
            const uint8_t* blockSrc = src;
            for (;;) {
                LZ77Pair* d = arr + idx;
                int32_t room = static_cast<int32_t>(
                    std::min<size_t>(pick(c.pairMode, r, 65536), static_cast<size_t>(len - idx)));
                int32_t take = srcLen;
                if (stored) take = std::min<int32_t>(take, 65535 - static_cast<int32_t>(src - blockSrc));
                const int32_t held = srcLen - take;
                int32_t callLen = take;
                const QomStatus s = qomsEncodeLZ77_8u(&src, &callLen, &d, &room, flush, st.get());
                check(s == qomStatusOk || s == qomStatusDstFull);
                check(callLen >= 0 && callLen <= take);
                srcLen = callLen + held;
                idx = static_cast<int32_t>(d - arr);
                check(qomsEncodeLZ77SetPairs_8u(arr, idx, len, st.get()) == qomStatusOk);
                if (srcLen == 0 || idx == len) break;
                if (stored && src - blockSrc == 65535) break;
            }
            const bool last = lastChunk && srcLen == 0;
            LZ77Flush blockFlush = flush;
            if (lastChunk && !last) blockFlush = stored ? LZ77FlushNone : flush;
            check(qomsEncodeLZ77SetStatus_8u(LZ77PhaseCode, st.get()) == qomStatusOk);
            check(qomsEncodeLZ77GetPairs_8u(&arr, &idx, &len, st.get()) == qomStatusOk);
            if (stored) {
                const uint8_t* s = blockSrc;
                int32_t n = static_cast<int32_t>(src - blockSrc);
                const QomStatus res = drive(deflate, c.dstMode, r, [&](uint8_t** dd, int32_t* room) {
                    return qomsEncodeLZ77StoredBlock_8u(&s, &n, dd, room, blockFlush, st.get());
                });
                check(res == qomStatusOk && n == 0);
                continue;
            }
            for (int32_t i = 0; i < len; ++i) {
                const LZ77Pair& t = arr[i];
                if (t.distance == 0)
                    check(t.literalOrLength <= 255);
                else
                    check(t.literalOrLength >= 3 && t.literalOrLength <= 258 && t.distance <= 32768);
            }
            // Fixed; dynamic with the coder counting for itself; the
            // selected coder after the counts of SelectHuffMode.
            LZ77BlockMode bm = mode == 1 ? LZ77BlockDynamic : LZ77BlockFixed;
            if (mode == 2) {
                check(qomsEncodeLZ77SelectHuffMode_8u(arr, len, &bm, st.get()) == qomStatusOk);
                check(bm == LZ77BlockFixed || bm == LZ77BlockDynamic);
            }
            const LZ77Pair* pp = arr;
            int32_t np = len;
            const QomStatus res = drive(deflate, c.dstMode, r, [&](uint8_t** dd, int32_t* room) {
                return bm == LZ77BlockDynamic
                           ? qomsEncodeLZ77DynamicHuff_8u(&pp, &np, dd, room, blockFlush, st.get())
                           : qomsEncodeLZ77FixedHuff_8u(&pp, &np, dd, room, blockFlush, st.get());
            });
            check(res == (last ? qomStatusStreamEnd : qomStatusOk));
            check(np == 0);
        } while (srcLen > 0);
        pos += chunk;
    } while (pos < data.size());
    check(qomsEncodeLZ77SetStatus_8u(LZ77PhaseTrailer, st.get()) == qomStatusOk);
    const QomStatus res = drive(trailer, c.dstMode, r, [&](uint8_t** dd, int32_t* room) {
        return qomsEncodeLZ77Flush_8u(dd, room, st.get());
    });
    check(res == qomStatusOk);
}

// zlib inflates the stream with the given window bits; true when it ends
// exactly at the end of the input.
bool inflateWith(const Bytes& in, int windowBits, Bytes& out) {
    const qomdc_test::Inflated z = qomdc_test::zlibInflate(in, windowBits);
    out = z.out;
    return z.rc == Z_STREAM_END && z.consumed == in.size();
}

// The library's direct route over the whole stream in one piece.
bool ownDecode(const Bytes& in, Bytes& out) {
    LZ77DecoderState* st = nullptr;
    check(qomsDecodeLZ77InitAlloc_8u(LZ77ChecksumNone, &st) == qomStatusOk);
    const uint8_t* p = in.data();
    int32_t len = static_cast<int32_t>(in.size());
    Bytes buf(1 << 16);
    QomStatus s = qomStatusOk;
    while (s == qomStatusOk) {
        LZ77BlockMode mode = -1;
        s = qomsDecodeLZ77GetBlockType_8u(&p, &len, &mode, st);
        if (s != qomStatusOk) break;
        do {
            uint8_t* d = buf.data();
            int32_t room = static_cast<int32_t>(buf.size());
            if (mode == LZ77BlockStored)
                s = qomsDecodeLZ77StoredBlock_8u(&p, &len, &d, &room, st);
            else if (mode == LZ77BlockFixed)
                s = qomsDecodeLZ77FixedHuffFull_8u(&p, &len, &d, &room, LZ77FlushNone, st);
            else
                s = qomsDecodeLZ77DynamicHuffFull_8u(&p, &len, &d, &room, LZ77FlushNone, st);
            out.insert(out.end(), buf.data(), d);
        } while (s == qomStatusDstFull);
    }
    qomsLZ77Free_8u(st);
    return s == qomStatusStreamEnd && len == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 8 || size > (1u << 16)) return 0;
    Config c;
    c.level = static_cast<LZ77Level>(data[0] % 4);  // 3 is unlisted: greedy
    c.checksum = static_cast<LZ77Checksum>(data[0] >> 2 & 1 ? LZ77ChecksumCRC32 : (data[0] >> 3 & 1));
    c.modes = data[1];
    c.srcMode = data[2];
    c.pairMode = data[3];
    c.dstMode = data[4];
    c.flushes = data[5];
    c.repeat = data[6];
    Rng r{0x9E3779B9u ^ (uint32_t(data[7]) << 8) ^ uint32_t(size)};
    r.s |= 1;

    Bytes input(data + 8, data + size);
    const unsigned copies = 1 + (c.repeat & 7);
    Bytes plain;
    plain.reserve(input.size() * copies);
    for (unsigned i = 0; i < copies; ++i) {
        const size_t at = plain.size();
        plain.insert(plain.end(), input.begin(), input.end());
        if (i && !input.empty()) plain[at + (i * 7919u) % input.size()] ^= static_cast<uint8_t>(i);
    }

    Bytes deflate, trailer;
    encode(plain, c, r, deflate, trailer);

    Bytes back;
    if (std::getenv("FUZZ_DEBUG")) {
        std::fprintf(stderr, "plain %zu deflate %zu:", plain.size(), deflate.size());
        for (size_t i = 0; i < std::min<size_t>(deflate.size(), 64); ++i)
            std::fprintf(stderr, " %02x", deflate[i]);
        std::fprintf(stderr, "\n");
    }
    check(inflateWith(deflate, -15, back));
    check(back == plain);

    // The trailer's checksum, under the framing zlib checks it in.
    if (c.checksum == LZ77ChecksumAdler32) {
        check(trailer.size() == 4);
        Bytes framed = {0x78, 0x01};
        framed.insert(framed.end(), deflate.begin(), deflate.end());
        framed.insert(framed.end(), trailer.begin(), trailer.end());
        check(inflateWith(framed, 15, back) && back == plain);
    } else if (c.checksum == LZ77ChecksumCRC32) {
        check(trailer.size() == 8);
        Bytes framed = {0x1f, 0x8b, 8, 0, 0, 0, 0, 0, 0, 3};
        framed.insert(framed.end(), deflate.begin(), deflate.end());
        framed.insert(framed.end(), trailer.begin(), trailer.end());
        check(inflateWith(framed, 31, back) && back == plain);
    } else {
        check(trailer.size() == 8);
        const uint32_t n = static_cast<uint32_t>(plain.size());
        const uint8_t want[8] = {0, 0, 0, 0, uint8_t(n), uint8_t(n >> 8), uint8_t(n >> 16), uint8_t(n >> 24)};
        check(std::equal(trailer.begin(), trailer.end(), want));
    }

    Bytes own;
    check(ownDecode(deflate, own));
    check(own == plain);
    return 0;
}
