// Differential fuzz target for the deflate decoder, on how streams are fed
// (it complements lz77_decode_fuzz with source alignment, the pointer and
// length bookkeeping of every call, the range of every pair and zlib's
// verdict on truncated streams). The first four bytes of an input choose the
// source piece sizes, output room, pair room and source alignment; the rest
// is a raw deflate stream. The stream is
// decoded on the direct route in one go, then on the direct and the pairs
// route with the chosen pieces, and checked against zlib's raw inflate:
//  - where zlib accepts the stream, every run ends with StreamEnd, zlib's
//    bytes and zlib's consumption;
//  - where zlib only runs out of input, every run asks for more source with
//    zlib's bytes, or reports a fault zlib has not reached yet;
//  - where zlib refuses the stream, every run refuses it too, but for the
//    documented differences (deflate_differences.hpp), and agrees with zlib
//    on the bytes both produced.
// All runs agree exactly with each other, also on a fault (up to the output
// cap, which all of them reach or none). With the high bit of
// the fourth byte set, the marker scan of the pairs decoders first looks for
// a sync marker in the chosen pieces, and what follows it is checked as a
// stream of its own (as a caller resynchronising at a full flush does).
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include <zlib.h>

#include "deflate_differences.hpp"
#include "fuzz_support.hpp"
#include "qomdc.h"
#include "support/zlib_peer.hpp"

namespace {

using Bytes = std::vector<uint8_t>;

#define check(ok) ((ok) ? void(0) : fuzz::fail("lz77_decode_feed_fuzz", __LINE__))

// Output beyond this is not compared; it would only cost time.
constexpr size_t kCap = 1u << 20;

// Piece sizes: the whole rest (0), a fixed size (1..127), or sizes drawn per
// call from a small generator (128..255, the low bits pick the spread).
class Pieces {
public:
    Pieces(uint8_t mode, uint32_t seed) : mode_(mode), state_(seed * 2654435761u + mode + 1) {}
    size_t next(size_t whole) {
        if (mode_ == 0) return whole;
        if (mode_ < 0x80) return mode_;
        state_ = state_ * 1103515245u + 12345u;
        const uint32_t r = state_ >> 8;
        switch (mode_ & 3) {
            case 0: return 1 + (r & 3);
            case 1: return 1 + (r & 63);
            case 2: return 1 + (r % 1000);
            default: return (r & 1) ? 1 : 1 + (r & 4095);
        }
    }

private:
    uint8_t mode_;
    uint32_t state_;
};

struct Feed {
    uint8_t src = 0, dst = 0, pairs = 0, align = 0;
};

// A run stopped at the output cap; only its prefix is compared.
constexpr QomStatus kCapped = 1000;

struct Result {
    QomStatus status = qomStatusOk;  // StreamEnd, an error, or SrcEmpty
    Bytes out;
    size_t consumed = 0;
};

// Offers the stream in exact-size heap copies, so any read past a piece is
// caught, and follows the decoder's source pointer.
class Source {
public:
    Source(const uint8_t* data, size_t size, const Feed& f)
        : data_(data), size_(size), pieces_(f.src, 1), align_(f.align & 15) {}
    bool offer(const uint8_t*& p, int32_t& len) {
        const size_t left = size_ - pos_;
        const size_t n = std::min(left, pieces_.next(left));
        block_.reset(new uint8_t[n + align_]);
        uint8_t* at = block_.get() + align_;
        if (n) std::memcpy(at, data_ + pos_, n);
        start_ = cursor_ = at;
        end_ = at + n;
        p = at;
        len = static_cast<int32_t>(n);
        return n > 0;
    }
    // The pointer never leaves the area and always agrees with the length.
    void taken(const uint8_t* p, int32_t len) {
        check(p >= start_ && p <= end_);
        check(len >= 0 && p + len == end_);
        pos_ = pos_ + static_cast<size_t>(p - start_) - static_cast<size_t>(cursor_ - start_);
        cursor_ = p;
    }
    bool exhausted() const { return pos_ >= size_; }
    size_t pos() const { return pos_; }

private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
    Pieces pieces_;
    size_t align_;
    std::unique_ptr<uint8_t[]> block_;
    const uint8_t* start_ = nullptr;
    const uint8_t* cursor_ = nullptr;
    const uint8_t* end_ = nullptr;
};

// Each call writes into a fresh exact-size area filled with a marker; the
// bytes reported written are appended to the result.
class Output {
public:
    Output(Bytes& out, const Feed& f) : out_(out), pieces_(f.dst, 2) {}
    void begin(uint8_t*& p, int32_t& len) {
        const size_t n = std::min<size_t>(pieces_.next(1u << 16), 1u << 16);
        area_.reset(new uint8_t[n]);
        std::memset(area_.get(), 0x5A, n);
        room_ = n;
        p = area_.get();
        len = static_cast<int32_t>(n);
    }
    void end(uint8_t* p, int32_t len) {
        check(p >= area_.get() && len >= 0 && p + len == area_.get() + room_);
        out_.insert(out_.end(), area_.get(), p);
    }
    bool full() const { return out_.size() >= kCap; }

private:
    Bytes& out_;
    Pieces pieces_;
    std::unique_ptr<uint8_t[]> area_;
    size_t room_ = 0;
};

struct StateDeleter {
    void operator()(LZ77DecoderState* s) const { qomsLZ77Free_8u(s); }
};
using StatePtr = std::unique_ptr<LZ77DecoderState, StateDeleter>;

StatePtr newState() {
    LZ77DecoderState* s = nullptr;
    check(qomsDecodeLZ77InitAlloc_8u(LZ77ChecksumNone, &s) == qomStatusOk);
    return StatePtr(s);
}

// Expands pairs[0..n) completely.
QomStatus expandAll(const LZ77Pair* pairs, int32_t n, Output& dst, LZ77DecoderState* st) {
    const LZ77Pair* p = pairs;
    const int32_t total = n;
    for (;;) {
        uint8_t* d;
        int32_t dl;
        dst.begin(d, dl);
        const QomStatus s = qomsDecodeLZ77_8u(&p, &n, &d, &dl, LZ77FlushNone, st);
        dst.end(d, dl);
        check(n >= 0 && (p - pairs) + n == total);
        if (s != qomStatusDstFull || dst.full()) return s;
    }
}

// Runs one route. pairs false: direct route; true: pairs route.
Result decode(const uint8_t* data, size_t size, const Feed& f, bool pairsRoute, LZ77DecoderState* st) {
    Result r;
    Source src(data, size, f);
    Output dst(r.out, f);
    Pieces pairPieces(f.pairs, 3);
    std::vector<LZ77Pair> pairs(65536);
    const uint8_t* p = nullptr;
    int32_t len = 0;
    src.offer(p, len);
    for (;;) {
        LZ77BlockMode mode = -1;
        QomStatus s = qomsDecodeLZ77GetBlockType_8u(&p, &len, &mode, st);
        src.taken(p, len);
        if (s == qomStatusSrcEmpty) {
            check(len == 0);
            if (src.exhausted()) {
                r.status = s;
                break;
            }
            src.offer(p, len);
            continue;
        }
        if (s != qomStatusOk) {
            r.status = s;
            break;
        }
        check(mode == LZ77BlockStored || mode == LZ77BlockFixed || mode == LZ77BlockDynamic);
        for (;;) {
            if (mode == LZ77BlockStored || !pairsRoute) {
                uint8_t* d;
                int32_t dl;
                dst.begin(d, dl);
                if (mode == LZ77BlockStored)
                    s = qomsDecodeLZ77StoredBlock_8u(&p, &len, &d, &dl, st);
                else if (mode == LZ77BlockFixed)
                    s = qomsDecodeLZ77FixedHuffFull_8u(&p, &len, &d, &dl, LZ77FlushNone, st);
                else
                    s = qomsDecodeLZ77DynamicHuffFull_8u(&p, &len, &d, &dl, LZ77FlushNone, st);
                dst.end(d, dl);
            } else {
                const int32_t room = static_cast<int32_t>(std::min<size_t>(pairPieces.next(65536), 65536));
                LZ77Pair* q = pairs.data();
                int32_t left = room;
                s = mode == LZ77BlockFixed
                        ? qomsDecodeLZ77FixedHuff_8u(&p, &len, &q, &left, LZ77FlushNone, st)
                        : qomsDecodeLZ77DynamicHuff_8u(&p, &len, &q, &left, LZ77FlushNone, st);
                check(left >= 0 && q - pairs.data() == room - left);
                for (const LZ77Pair* t = pairs.data(); t < q; ++t) {
                    if (t->distance == 0) {
                        check(t->literalOrLength <= 255);
                    } else {
                        check(t->literalOrLength >= 3 && t->literalOrLength <= 258);
                        check(t->distance <= 32768);
                    }
                }
                const QomStatus e = expandAll(pairs.data(), static_cast<int32_t>(q - pairs.data()), dst, st);
                if (e < 0) s = e;
            }
            src.taken(p, len);
            if (dst.full()) break;
            if (s == qomStatusDstFull) {
                if (len == 0) src.offer(p, len);
                continue;
            }
            if (s == qomStatusSrcEmpty) {
                check(len == 0);
                if (src.exhausted()) break;
                src.offer(p, len);
                continue;
            }
            break;
        }
        if (dst.full()) {
            r.status = kCapped;
            break;
        }
        if (s == qomStatusOk) {
            if (len == 0) src.offer(p, len);
            continue;
        }
        r.status = s;
        break;
    }
    r.consumed = src.pos();
    return r;
}

bool samePrefix(const Bytes& a, const Bytes& b) {
    const size_t n = std::min(a.size(), b.size());
    return std::equal(a.begin(), a.begin() + static_cast<ptrdiff_t>(n), b.begin());
}

// The marker scan of the pairs decoders (flush Sync or Full) in the chosen
// pieces: it must stop right after the first 00 00 FF FF in the bytes, having
// written no pair, or take everything and ask for more. Returns the offset
// after the marker, or the size when there is none.
size_t scan(const uint8_t* data, size_t size, const Feed& f, LZ77DecoderState* st) {
    static const uint8_t kMarker[4] = {0x00, 0x00, 0xFF, 0xFF};
    const uint8_t* at = std::search(data, data + size, kMarker, kMarker + 4);
    const size_t want = at == data + size ? size : static_cast<size_t>(at - data) + 4;
    const LZ77Flush flush = (f.align & 0x40) ? LZ77FlushFull : LZ77FlushSync;
    Source src(data, size, f);
    Pieces pairPieces(f.pairs, 4);
    LZ77Pair pairs[64];
    const uint8_t* p = nullptr;
    int32_t len = 0;
    src.offer(p, len);
    for (;;) {
        LZ77Pair* q = pairs;
        int32_t room = static_cast<int32_t>(std::min<size_t>(pairPieces.next(64), 64));
        const QomStatus s = (f.align & 0x20) ? qomsDecodeLZ77DynamicHuff_8u(&p, &len, &q, &room, flush, st)
                                             : qomsDecodeLZ77FixedHuff_8u(&p, &len, &q, &room, flush, st);
        src.taken(p, len);
        check(q == pairs);
        if (s == qomStatusOk) {
            check(src.pos() == want && want <= size && at != data + size);
            return want;
        }
        check(s == qomStatusSrcEmpty && len == 0);
        if (src.exhausted()) {
            check(want == size && at == data + size);
            return size;
        }
        src.offer(p, len);
    }
}

void checkStream(const uint8_t* data, size_t size, const Feed& f);

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4 || size > (1u << 16)) return 0;
    Feed f;
    f.src = data[0];
    f.dst = data[1];
    f.pairs = data[2];
    f.align = data[3];
    data += 4;
    size -= 4;
    if (f.align & 0x80) {
        // Resynchronisation: scan for the marker, Reset there, and decode
        // what follows as a stream of its own.
        StatePtr st = newState();
        const size_t after = scan(data, size, f, st.get());
        check(qomsDecodeLZ77Reset_8u(st.get()) == qomStatusOk);
        data += after;
        size -= after;
    }
    checkStream(data, size, f);
    return 0;
}

namespace {

void checkStream(const uint8_t* data, size_t size, const Feed& f) {
    const qomdc_test::Inflated z = qomdc_test::zlibInflate(data, size, -15, kCap);
    if (z.out.size() > kCap) return;  // too long to compare cheaply

    StatePtr st = newState();
    const Result whole = decode(data, size, Feed{}, false, st.get());
    check(qomsDecodeLZ77Reset_8u(st.get()) == qomStatusOk);
    const Result direct = decode(data, size, f, false, st.get());
    check(qomsDecodeLZ77Reset_8u(st.get()) == qomStatusOk);
    const Result viaPairs = decode(data, size, f, true, st.get());

    for (const Result* r : {&whole, &direct, &viaPairs}) {
        check((r->status == kCapped) == (whole.status == kCapped));
        if (r->status == kCapped) {
            check(z.rc != Z_STREAM_END);
            check(r->out.size() >= kCap && whole.out.size() >= kCap);
            check(std::equal(whole.out.begin(), whole.out.begin() + kCap, r->out.begin()));
            check(samePrefix(r->out, z.out));
            continue;
        }
        if (z.rc == Z_STREAM_END) {
            check(r->status == qomStatusStreamEnd);
            check(r->out == z.out);
            check(r->consumed == z.consumed);
        } else if (z.cut() && z.consumed == size) {
            // zlib wants more input. This decoder asks for more too, with
            // zlib's bytes, or has found a fault zlib would find later (zlib
            // reads a code-length code without any code as "every length is
            // 0" and only fails once the lengths are all read).
            check(r->status == qomStatusSrcEmpty || r->status == qomStatusBadSize);
            if (r->status == qomStatusSrcEmpty) check(r->out == z.out);
            check(samePrefix(r->out, z.out));
        } else {
            check(samePrefix(r->out, z.out));
            if (z.rc == Z_DATA_ERROR && r->status >= 0)
                check(fuzz::documentedDeflateDifference(data, size, z.msg));
        }
        check(r->status == whole.status && r->out == whole.out);
        if (r->status >= 0) {
            check(r->consumed == whole.consumed);
        } else {
            check(r->status == qomStatusBadSize || r->status == qomStatusError);
        }
    }
}

}  // namespace
