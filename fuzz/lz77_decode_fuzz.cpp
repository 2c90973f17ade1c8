// Fuzz target for the deflate decoder. The first two input bytes seed the
// choice of source and output sizes per call; the rest is a raw deflate
// stream. Both routes, split that way and in one call, must agree exactly
// with each other (up to the output budget, which all of them reach or none)
// and with zlib's inflate: zlib's output is a prefix of ours (or equal when
// zlib accepts the stream), a stream zlib accepts we accept with the same
// bytes and the same end, and a stream zlib refuses we refuse too, but for
// the documented differences (deflate_differences.hpp).
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "deflate_differences.hpp"
#include "fuzz_support.hpp"
#include "qomdc.h"
#include "support/zlib_peer.hpp"

namespace {

using Bytes = std::vector<uint8_t>;
constexpr size_t kOutputCap = 1 << 20;

#define require(ok) ((ok) ? (void)0 : fuzz::fail("lz77_decode_fuzz", __LINE__))

struct Sizes {
    uint32_t state;
    bool whole;
    int32_t next(int32_t left) {
        if (whole) return left;
        state = state * 1103515245u + 12345u;
        static const int32_t kChoices[8] = {1, 2, 3, 7, 16, 300, 4096, 1 << 20};
        return std::min(left, kChoices[(state >> 16) & 7]);
    }
};

struct Outcome {
    QomStatus status = qomStatusOk;
    Bytes out;
    size_t consumed = 0;
};

// Calls of one route over the stream; every source area is a fresh heap
// block of exactly the bytes offered, so reads past it are caught.
struct Driver {
    const Bytes& in;
    Sizes sizes;
    LZ77DecoderState* st;
    bool pairs;
    Outcome r;
    size_t pos = 0;
    std::unique_ptr<uint8_t[]> area;
    size_t areaSize = 0;
    const uint8_t* areaStart = nullptr;

    Driver(const Bytes& i, Sizes z, LZ77DecoderState* s, bool p) : in(i), sizes(z), st(s), pairs(p) {}

    int32_t offer(const uint8_t*& p) {
        const int32_t n = sizes.next(static_cast<int32_t>(in.size() - pos));
        areaSize = static_cast<size_t>(n);
        area.reset(new uint8_t[areaSize ? areaSize : 1]);
        if (n > 0) std::memcpy(area.get(), in.data() + pos, areaSize);
        p = areaStart = area.get();
        return n;
    }
    void taken(const uint8_t* p) {
        require(p >= areaStart && p <= area.get() + areaSize);
        pos += static_cast<size_t>(p - areaStart);
        areaStart = p;
    }
    // Output: each call a fresh area of the chosen room.
    QomStatus expand(LZ77Pair* pairsBuf, int32_t n) {
        const LZ77Pair* q = pairsBuf;
        for (;;) {
            const int32_t room = sizes.next(1 << 16);
            std::unique_ptr<uint8_t[]> out(new uint8_t[static_cast<size_t>(room)]);  // exact size
            uint8_t* d = out.get();
            int32_t dl = room;
            const QomStatus s = qomsDecodeLZ77_8u(&q, &n, &d, &dl, LZ77FlushNone, st);
            require(dl >= 0 && d - out.get() == room - dl);
            r.out.insert(r.out.end(), out.get(), d);
            if (s != qomStatusDstFull) return s;
            if (r.out.size() > kOutputCap) return qomStatusDstFull;
        }
    }
    void run() {
        const uint8_t* p = nullptr;
        int32_t len = offer(p);
        for (;;) {
            if (r.out.size() > kOutputCap) {
                r.status = qomStatusDstFull;  // budget spent: compare prefixes only
                break;
            }
            LZ77BlockMode mode = -1;
            QomStatus s = qomsDecodeLZ77GetBlockType_8u(&p, &len, &mode, st);
            taken(p);
            if (s == qomStatusSrcEmpty && pos < in.size()) {
                len = offer(p);
                continue;
            }
            if (s != qomStatusOk) {
                r.status = s;
                break;
            }
            require(mode >= 0 && mode <= 2);
            for (;;) {
                if (mode == LZ77BlockStored || !pairs) {
                    const int32_t room = sizes.next(1 << 16);
                    std::unique_ptr<uint8_t[]> out(new uint8_t[static_cast<size_t>(room)]);
                    uint8_t* d = out.get();
                    int32_t dl = room;
                    s = mode == LZ77BlockStored  ? qomsDecodeLZ77StoredBlock_8u(&p, &len, &d, &dl, st)
                        : mode == LZ77BlockFixed ? qomsDecodeLZ77FixedHuffFull_8u(&p, &len, &d, &dl, 0, st)
                                                 : qomsDecodeLZ77DynamicHuffFull_8u(&p, &len, &d, &dl, 0, st);
                    require(dl >= 0 && d - out.get() == room - dl);
                    r.out.insert(r.out.end(), out.get(), d);
                } else {
                    const int32_t room = sizes.next(65536);
                    std::unique_ptr<LZ77Pair[]> pairsBuf(new LZ77Pair[static_cast<size_t>(room)]);
                    LZ77Pair* q = pairsBuf.get();
                    int32_t ql = room;
                    s = mode == LZ77BlockFixed ? qomsDecodeLZ77FixedHuff_8u(&p, &len, &q, &ql, 0, st)
                                               : qomsDecodeLZ77DynamicHuff_8u(&p, &len, &q, &ql, 0, st);
                    require(ql >= 0 && q - pairsBuf.get() == room - ql);
                    const QomStatus e = expand(pairsBuf.get(), static_cast<int32_t>(q - pairsBuf.get()));
                    if (e < 0) s = e;
                }
                taken(p);
                if (r.out.size() > kOutputCap) break;
                if (s == qomStatusSrcEmpty) {
                    require(len == 0);
                    if (pos >= in.size()) break;
                    len = offer(p);
                    continue;
                }
                if (s == qomStatusDstFull) {
                    len = offer(p);
                    continue;
                }
                break;
            }
            if (s == qomStatusOk && r.out.size() <= kOutputCap) {
                len = offer(p);
                continue;
            }
            r.status = r.out.size() > kOutputCap ? qomStatusDstFull : s;
            break;
        }
        r.consumed = pos;
    }
};

Outcome decode(const Bytes& in, uint32_t seed, bool whole, bool pairs, LZ77DecoderState* st) {
    qomsDecodeLZ77Reset_8u(st);
    Driver d(in, {seed, whole}, st, pairs);
    d.run();
    return d.r;
}

qomdc_test::Inflated inflateRaw(const Bytes& in) { return qomdc_test::zlibInflate(in, -15, kOutputCap); }

bool prefixAgrees(const Bytes& a, const Bytes& b) {
    const size_t n = std::min(a.size(), b.size());
    return std::equal(a.begin(), a.begin() + static_cast<ptrdiff_t>(n), b.begin());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const uint32_t seed = uint32_t{data[0]} | uint32_t{data[1]} << 8;
    const Bytes stream(data + 2, data + size);
    static LZ77DecoderState* st = [] {
        LZ77DecoderState* s = nullptr;
        qomsDecodeLZ77InitAlloc_8u(LZ77ChecksumNone, &s);
        return s;
    }();

    const Outcome whole = decode(stream, seed, true, false, st);
    const Outcome direct = decode(stream, seed, false, false, st);
    const Outcome pairs = decode(stream, seed ^ 0x5555u, false, true, st);
    // The routes and the splits agree exactly: all reach the output budget
    // or none does, and only the bytes past the budget may differ.
    const bool capped = whole.out.size() > kOutputCap;
    for (const Outcome* o : {&direct, &pairs}) {
        require((o->out.size() > kOutputCap) == capped);
        if (capped) {
            require(std::equal(whole.out.begin(), whole.out.begin() + kOutputCap, o->out.begin()));
        } else {
            require(o->status == whole.status && o->out == whole.out);
            // Where a stream stops only matters at its end.
            if (whole.status == qomStatusStreamEnd) require(o->consumed == whole.consumed);
        }
    }
    // zlib's verdict.
    const qomdc_test::Inflated z = inflateRaw(stream);
    require(prefixAgrees(z.out, whole.out));
    if (capped || z.out.size() > kOutputCap) return 0;
    if (std::getenv("FUZZ_DEBUG"))
        std::fprintf(stderr, "zlib %d (%s) out %zu used %zu; ours %d out %zu used %zu\n", z.rc,
                     z.msg ? z.msg : "", z.out.size(), z.consumed, whole.status, whole.out.size(),
                     whole.consumed);
    if (z.rc == Z_STREAM_END) {
        require(whole.status == qomStatusStreamEnd && whole.out == z.out && whole.consumed == z.consumed);
    } else if (z.rc == Z_DATA_ERROR && whole.status >= 0) {
        // zlib refuses what we end or read to its end without a fault.
        require(fuzz::documentedDeflateDifference(stream.data(), stream.size(), z.msg));
    } else if (whole.status == qomStatusStreamEnd) {
        require(false);  // zlib wants more input where we ended
    }
    return 0;
}
