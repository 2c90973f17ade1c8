// The drop-in zlib's bit positions against the system zlib's: total_in,
// total_out, data_type, inflateMark, the Z_BLOCK and Z_TREES stops and
// inflatePrime, call for call on the same input and output room (chosen
// cases and random ones); and random access as zlib's examples/zran.c does
// it (an index from Z_BLOCK stops, then raw inflates resumed with
// inflatePrime and inflateSetDictionary), which must give the original bytes.
#include <array>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "support/zlib_peer.hpp"
#include "test_support.hpp"
#include "zlib_ours.hpp"

namespace {

using Bytes = std::vector<uint8_t>;

// The inflate calls of one library, the system's or ours.
struct Api {
    const char* who;
    decltype(&::inflateInit2_) init;
    decltype(&::inflate) inflate;
    decltype(&::inflateEnd) end;
    decltype(&::inflatePrime) prime;
    decltype(&::inflateMark) mark;
    decltype(&::inflateSetDictionary) setDictionary;
    int init2(z_stream* s, int wbits) const { return init(s, wbits, ZLIB_VERSION, int(sizeof(z_stream))); }
};

Api systemApi() {
    return {"system",      ::inflateInit2_,       ::inflate, ::inflateEnd, ::inflatePrime,
            ::inflateMark, ::inflateSetDictionary};
}
Api oursApi() {
    const OursZlib& z = ours();
    return {"ours",        z.inflateInit2_,       z.inflate, z.inflateEnd, z.inflatePrime,
            z.inflateMark, z.inflateSetDictionary};
}

Bytes sysDeflate(const Bytes& in, int level, int wbits, int strategy, size_t flushEvery = 0,
                 int flush = Z_NO_FLUSH) {
    return qomdc_test::zlibCompress(in.data(), in.size(), level, wbits, strategy, flushEvery, flush);
}

// What a caller can see after one inflate call. Where the stream stands is
// compared as the bit where the code in hand begins (zlib may have read
// part of a code that ran out of input; we hold such bits unread), and
// data_type and inflateMark whole at block stops.
struct Seen {
    int ret;
    uLong in, out;
    int flags;      // data_type's 64, 128, 256
    long long at;   // bits taken, less unused bits, less the code in hand's bits
    int stopType;   // data_type at a stop (128 or 256 set), else -1
    long stopMark;  // inflateMark at a stop, else 0
    long low;       // inflateMark's bytes (of a code written out, or left in a stored block)
    bool operator==(const Seen&) const = default;
};

std::ostream& operator<<(std::ostream& o, const Seen& s) {
    return o << "{ret " << s.ret << " in " << s.in << " out " << s.out << " flags " << s.flags << " at "
             << s.at << " type " << s.stopType << " mark " << s.stopMark << " low " << s.low << "}";
}

Seen look(const Api& a, z_stream& s, int ret) {
    // After an error the stream is over; where it stood is not compared.
    if (ret == Z_DATA_ERROR) return {ret, s.total_in, s.total_out, 0, 0, -1, 0, 0};
    const long mark = a.mark(&s);
    const long back = mark >> 16;
    const bool stop = (s.data_type & (128 | 256)) != 0;
    return {ret,
            s.total_in,
            s.total_out,
            s.data_type & ~63,
            8 * (long long)s.total_in - (s.data_type & 63) - (back > 0 ? back : 0),
            stop ? s.data_type : -1,
            stop ? mark : 0,
            mark & 0xffff};
}

// Inflates with input pieces of inPiece bytes and all the output room it
// needs, calling with flush each time; the transcript of every call.
std::vector<Seen> transcript(const Api& a, const Bytes& stream, int wbits, size_t inPiece, int flush,
                             size_t outSize, size_t outPiece = 0, int primeBits = 0, int primeValue = 0) {
    z_stream s{};
    EXPECT_EQ(a.init2(&s, wbits), Z_OK);
    if (primeBits) {
        EXPECT_EQ(a.prime(&s, primeBits, primeValue), Z_OK);
    }
    // Asked before the first call, so that ours counts bits from the start
    // whatever the flush.
    EXPECT_EQ(a.mark(&s), -65536);
    Bytes out(outSize + 1);
    s.next_out = out.data();
    s.avail_out = uInt(out.size());
    std::vector<Seen> seen;
    size_t at = 0;
    for (int calls = 0; calls < 1000000; ++calls) {
        if (s.avail_in == 0 && at < stream.size()) {
            s.next_in = const_cast<Bytef*>(stream.data() + at);
            s.avail_in = uInt(std::min(inPiece, stream.size() - at));
            at += s.avail_in;
        }
        if (outPiece) s.avail_out = uInt(std::min<size_t>(outPiece, out.size() - s.total_out));
        const int ret = a.inflate(&s, flush);
        seen.push_back(look(a, s, ret));
        // Z_BUF_ERROR: a call that stopped at once (a stop after a stop).
        if (ret != Z_OK && !(ret == Z_BUF_ERROR && (s.avail_in > 0 || at < stream.size()))) break;
    }
    a.end(&s);
    return seen;
}

TEST(ZlibPositions, BlockAndTreesStopsCallForCall) {
    const Bytes data = qomdc_test::mixed(120000, 3), small = qomdc_test::mixed(3000, 4);
    struct Case {
        const char* what;
        Bytes stream;
        int wbits;
        size_t size;
    };
    const Case cases[] = {
        {"dynamic", sysDeflate(data, 6, -15, Z_DEFAULT_STRATEGY), -15, data.size()},
        {"fixed", sysDeflate(data, 6, -15, Z_FIXED), -15, data.size()},
        {"stored", sysDeflate(data, 0, -15, Z_DEFAULT_STRATEGY), -15, data.size()},
        {"huffman only", sysDeflate(data, 6, 15, Z_HUFFMAN_ONLY), 15, data.size()},
        {"sync flushes", sysDeflate(data, 6, 31, Z_DEFAULT_STRATEGY, 7001, Z_SYNC_FLUSH), 31, data.size()},
        {"partial flushes", sysDeflate(data, 1, 15, Z_DEFAULT_STRATEGY, 5003, Z_PARTIAL_FLUSH), 15,
         data.size()},
        {"block flushes", sysDeflate(data, 9, -15, Z_DEFAULT_STRATEGY, 3001, Z_BLOCK), -15, data.size()},
        {"small window", sysDeflate(data, 6, -10, Z_DEFAULT_STRATEGY), -10, data.size()},
        {"short", sysDeflate(small, 6, 15, Z_DEFAULT_STRATEGY), 15, small.size()},
        {"empty", sysDeflate({}, 6, -15, Z_DEFAULT_STRATEGY), -15, 0},
    };
    for (const Case& c : cases) {
        for (int flush : {Z_BLOCK, Z_TREES}) {
            for (size_t piece : {size_t(1), size_t(7), size_t(1000), c.stream.size()}) {
                const auto mine = transcript(oursApi(), c.stream, c.wbits, piece, flush, c.size);
                const auto theirs = transcript(systemApi(), c.stream, c.wbits, piece, flush, c.size);
                ASSERT_EQ(mine.back().ret, Z_STREAM_END) << c.what << " " << flush << " " << piece;
                ASSERT_EQ(mine.size(), theirs.size()) << c.what << " flush " << flush << " piece " << piece;
                for (size_t i = 0; i < mine.size(); ++i)
                    ASSERT_EQ(mine[i], theirs[i])
                        << c.what << " flush " << flush << " piece " << piece << " call " << i;
            }
        }
    }
}

// zlib's examples/zran.c, in memory: access points at block boundaries
// (input offset, bits of the byte before it, output offset, the 32 KiB of
// output before it), found with Z_BLOCK and data_type.
struct Point {
    uLong in, out;
    int bits;
    Bytes window;
    bool operator==(const Point&) const = default;
};

std::vector<Point> buildIndex(const Api& a, const Bytes& stream, size_t span, size_t chunk) {
    constexpr uInt kWin = 32768;
    z_stream s{};
    EXPECT_EQ(a.init2(&s, 47), Z_OK);
    std::vector<Point> index;
    Bytes window(kWin);
    uLong totin = 0, totout = 0, last = 0;
    size_t at = 0;
    int ret = Z_OK;
    do {
        s.avail_in = uInt(std::min(chunk, stream.size() - at));
        s.next_in = const_cast<Bytef*>(stream.data() + at);
        at += s.avail_in;
        if (s.avail_in == 0) break;
        do {
            if (s.avail_out == 0) {
                s.avail_out = kWin;
                s.next_out = window.data();
            }
            totin += s.avail_in;
            totout += s.avail_out;
            ret = a.inflate(&s, Z_BLOCK);
            totin -= s.avail_in;
            totout -= s.avail_out;
            if (ret != Z_OK && ret != Z_STREAM_END) break;
            if (ret == Z_STREAM_END) break;
            if ((s.data_type & 128) && !(s.data_type & 64) && (totout == 0 || totout - last > span)) {
                Point p{totin, totout, s.data_type & 7, Bytes(kWin)};
                const uInt left = s.avail_out;
                std::copy(window.end() - left, window.end(), p.window.begin());
                std::copy(window.begin(), window.end() - left, p.window.begin() + left);
                index.push_back(std::move(p));
                last = totout;
            }
        } while (s.avail_in != 0);
    } while (ret == Z_OK);
    EXPECT_EQ(ret, Z_STREAM_END) << a.who;
    a.end(&s);
    return index;
}

// len bytes from offset, through a raw inflate resumed at the last access
// point before it, input given in chunks.
Bytes extract(const Api& a, const Bytes& stream, const std::vector<Point>& index, uLong offset, uInt len,
              size_t chunk) {
    size_t k = 0;
    while (k + 1 < index.size() && index[k + 1].out <= offset) ++k;
    const Point& p = index[k];
    z_stream s{};
    EXPECT_EQ(a.init2(&s, -15), Z_OK);
    size_t at = p.in - (p.bits ? 1 : 0);
    if (p.bits) {
        EXPECT_EQ(a.prime(&s, p.bits, stream[at] >> (8 - p.bits)), Z_OK);
        ++at;
    }
    EXPECT_EQ(a.setDictionary(&s, p.window.data(), uInt(p.window.size())), Z_OK);
    Bytes skip(offset - p.out), out(len);
    for (Bytes* b : {&skip, &out}) {
        s.next_out = b->data();
        s.avail_out = uInt(b->size());
        while (s.avail_out > 0) {
            if (s.avail_in == 0) {
                s.avail_in = uInt(std::min(chunk, stream.size() - at));
                s.next_in = const_cast<Bytef*>(stream.data() + at);
                at += s.avail_in;
            }
            const int ret = a.inflate(&s, Z_NO_FLUSH);
            if (ret != Z_OK) {
                EXPECT_EQ(ret, Z_STREAM_END) << a.who << " " << (s.msg ? s.msg : "");
                break;
            }
        }
    }
    out.resize(len - s.avail_out);
    a.end(&s);
    return out;
}

TEST(ZlibPositions, RandomAccessAsZranDoesIt) {
    // Noise parts give stored blocks; sync flushes put empty stored blocks
    // after blocks that end inside a byte.
    const Bytes data = qomdc_test::mixed(400000, 21);
    struct Case {
        const char* what;
        Bytes stream;
    } cases[] = {
        {"gzip", sysDeflate(data, 6, 31, Z_DEFAULT_STRATEGY)},
        {"zlib, sync flushes", sysDeflate(data, 6, 15, Z_DEFAULT_STRATEGY, 9001, Z_SYNC_FLUSH)},
        {"fixed", sysDeflate(data, 1, 31, Z_FIXED, 30011, Z_BLOCK)},
    };
    for (const Case& c : cases) {
        for (size_t chunk : {size_t(16384), size_t(777)}) {
            const auto mine = buildIndex(oursApi(), c.stream, 5000, chunk);
            const auto theirs = buildIndex(systemApi(), c.stream, 5000, chunk);
            ASSERT_GE(mine.size(), 4u) << c.what;
            ASSERT_TRUE(mine == theirs) << c.what << " " << mine.size() << " " << theirs.size();
            int shifted = 0;
            for (const Point& p : mine) shifted += p.bits != 0;
            EXPECT_GT(shifted, 0) << c.what;
            for (size_t i = 0; i < mine.size(); ++i) {
                for (uLong off : {mine[i].out, mine[i].out + 1, mine[i].out + 4999}) {
                    if (off >= data.size()) continue;
                    const uInt len = uInt(std::min<uLong>(30000, data.size() - off));
                    const Bytes want(data.begin() + long(off), data.begin() + long(off + len));
                    EXPECT_TRUE(extract(oursApi(), c.stream, mine, off, len, chunk) == want)
                        << c.what << " point " << i << " bits " << mine[i].bits << " offset " << off;
                }
            }
            // Past the end: the bytes that are there, and the stream's end.
            const Bytes tail = extract(oursApi(), c.stream, mine, data.size() - 10, 100, chunk);
            EXPECT_TRUE(tail == Bytes(data.end() - 10, data.end())) << c.what;
        }
    }
}

TEST(ZlibPositions, OutputRoomCallForCall) {
    const Bytes data = qomdc_test::mixed(60000, 5);
    for (auto [strategy, wbits] :
         {std::pair{Z_DEFAULT_STRATEGY, -15}, {Z_FIXED, -15}, {Z_DEFAULT_STRATEGY, 31}}) {
        const Bytes stream = sysDeflate(data, 6, wbits, strategy, 9000, Z_SYNC_FLUSH);
        for (int flush : {Z_NO_FLUSH, Z_BLOCK, Z_TREES, Z_FINISH}) {
            for (size_t outPiece : {size_t(1), size_t(100), size_t(4097)}) {
                const auto mine = transcript(oursApi(), stream, wbits, 5000, flush, data.size(), outPiece);
                const auto theirs =
                    transcript(systemApi(), stream, wbits, 5000, flush, data.size(), outPiece);
                ASSERT_EQ(mine.size(), theirs.size())
                    << strategy << " flush " << flush << " room " << outPiece;
                for (size_t i = 0; i < mine.size(); ++i)
                    ASSERT_EQ(mine[i], theirs[i])
                        << strategy << " flush " << flush << " room " << outPiece << " call " << i;
            }
        }
    }
}

// The bits of a stream from bit k on, as bytes (the last one padded).
Bytes fromBit(const Bytes& b, int k) {
    Bytes out((8 * b.size() - size_t(k) + 7) / 8);
    for (size_t i = 0; i < 8 * b.size() - size_t(k); ++i)
        out[i / 8] |= uint8_t((b[(i + size_t(k)) / 8] >> ((i + size_t(k)) % 8) & 1) << (i % 8));
    return out;
}

TEST(ZlibPositions, PrimedBitsCallForCall) {
    const Bytes data = qomdc_test::mixed(50000, 6);
    // Without stored blocks the primed stream is the original one; with
    // them, zlib aligns their lengths on next_in's bytes, and so must we.
    const Bytes plain = sysDeflate(data, 6, -15, Z_DEFAULT_STRATEGY);
    const Bytes synced = sysDeflate(data, 6, -15, Z_DEFAULT_STRATEGY, 7000, Z_SYNC_FLUSH);
    for (const Bytes* stream : {&plain, &synced}) {
        for (int k : {1, 3, 7, 8, 9, 16}) {
            const Bytes rest = fromBit(*stream, k);
            const int value = int(stream->at(0) | stream->at(1) << 8) & ((1 << k) - 1);
            for (int flush : {Z_NO_FLUSH, Z_BLOCK}) {
                for (size_t piece : {size_t(1), size_t(999), rest.size()}) {
                    auto mine = transcript(oursApi(), rest, -15, piece, flush, data.size(), 0, k, value);
                    auto theirs = transcript(systemApi(), rest, -15, piece, flush, data.size(), 0, k, value);
                    if (stream == &plain) {
                        EXPECT_EQ(theirs.back().ret, Z_STREAM_END);
                    }
                    if (k % 8 && piece < rest.size()) {
                        // The decoder takes whole bytes: the last k % 8 bits
                        // of each piece wait for the next one, so only where
                        // the input ends is the same.
                        mine = {mine.back()};
                        theirs = {theirs.back()};
                    }
                    ASSERT_EQ(mine.size(), theirs.size()) << k << " flush " << flush << " piece " << piece;
                    for (size_t i = 0; i < mine.size(); ++i)
                        ASSERT_EQ(mine[i], theirs[i])
                            << k << " flush " << flush << " piece " << piece << " call " << i;
                }
            }
        }
    }
}

TEST(ZlibPositions, PrimedStreamEndingInTheLastBits) {
    // A raw stream cut right after its last code, put behind 8 - b junk
    // bits: resumed as zran.c resumes (b bits of the first byte primed),
    // its end lies in the last b bits of the input when they are enough.
    const Bytes data = qomdc_test::mixed(20000, 7);
    for (int strategy : {Z_DEFAULT_STRATEGY, Z_FIXED}) {
        const Bytes d = sysDeflate(data, 6, -15, strategy);
        z_stream z{};
        ASSERT_EQ(inflateInit2(&z, -15), Z_OK);
        Bytes out(data.size());
        z.next_in = const_cast<Bytef*>(d.data());
        z.avail_in = uInt(d.size());
        z.next_out = out.data();
        z.avail_out = uInt(out.size());
        while (inflate(&z, Z_BLOCK) == Z_OK && !((z.data_type & 64) && (z.data_type & 128))) {
        }
        const size_t end = 8 * z.total_in - size_t(z.data_type & 7);
        inflateEnd(&z);
        for (int b = 1; b < 8; ++b) {
            Bytes f((8 - size_t(b) + end + 7) / 8);
            for (size_t i = 0; i < 8 - size_t(b); ++i) f[i / 8] |= uint8_t(1 << (i % 8));
            for (size_t i = 0; i < end; ++i) {
                const size_t j = i + 8 - size_t(b);
                f[j / 8] |= uint8_t((d[i / 8] >> (i % 8) & 1) << (j % 8));
            }
            const Bytes rest(f.begin() + 1, f.end());
            const int value = f[0] >> (8 - b);
            for (int flush : {Z_NO_FLUSH, Z_BLOCK}) {
                const auto mine =
                    transcript(oursApi(), rest, -15, rest.size(), flush, data.size(), 0, b, value);
                const auto theirs =
                    transcript(systemApi(), rest, -15, rest.size(), flush, data.size(), 0, b, value);
                EXPECT_EQ(theirs.back().ret, Z_STREAM_END);
                EXPECT_EQ(mine, theirs) << strategy << " " << b << " " << flush;
            }
        }
    }
}

// Inflates to the end or the first error; the last return code.
int inflateAll(const Api& a, const Bytes& stream, int wbits, size_t piece, int flush, size_t outSize,
               Bytes* out) {
    z_stream s{};
    EXPECT_EQ(a.init2(&s, wbits), Z_OK);
    out->assign(outSize + 64, 0);
    s.next_out = out->data();
    size_t at = 0;
    int ret = Z_OK;
    for (int calls = 0; calls < 1000000 && s.total_out < out->size(); ++calls) {
        if (s.avail_in == 0 && at < stream.size()) {
            s.next_in = const_cast<Bytef*>(stream.data() + at);
            s.avail_in = uInt(std::min(piece, stream.size() - at));
            at += s.avail_in;
        }
        s.avail_out = uInt(out->size() - s.total_out);
        ret = a.inflate(&s, flush);
        if (ret != Z_OK && !(ret == Z_BUF_ERROR && (s.avail_in > 0 || at < stream.size()))) break;
    }
    out->resize(s.total_out);
    a.end(&s);
    return ret;
}

// At every block boundary the bits zlib holds are dropped and put back
// with inflatePrime (the bits of a byte already taken): the stream must go
// on as before, call for call as with the system zlib.
std::vector<Seen> reprimed(const Api& a, const Bytes& stream, int wbits, size_t piece, size_t outSize,
                           Bytes* out) {
    z_stream s{};
    EXPECT_EQ(a.init2(&s, wbits), Z_OK);
    out->assign(outSize + 1, 0);
    s.next_out = out->data();
    s.avail_out = uInt(out->size());
    std::vector<Seen> seen;
    size_t at = 0;
    for (int calls = 0; calls < 1000000; ++calls) {
        if (s.avail_in == 0 && at < stream.size()) {
            s.next_in = const_cast<Bytef*>(stream.data() + at);
            s.avail_in = uInt(std::min(piece, stream.size() - at));
            at += s.avail_in;
        }
        const int ret = a.inflate(&s, Z_BLOCK);
        seen.push_back(look(a, s, ret));
        const int bits = s.data_type & 7;
        if (ret == Z_OK && (s.data_type & 128) && !(s.data_type & 64) &&
            (bits == 0 || s.next_in != stream.data())) {
            EXPECT_EQ(a.prime(&s, -1, 0), Z_OK);
            if (bits) {
                EXPECT_EQ(a.prime(&s, bits, s.next_in[-1] >> (8 - bits)), Z_OK);
            }
        }
        if (ret != Z_OK && !(ret == Z_BUF_ERROR && (s.avail_in > 0 || at < stream.size()))) break;
    }
    out->resize(s.total_out);
    a.end(&s);
    return seen;
}

TEST(ZlibPositions, BitsDroppedAndPrimedAgainAtBlockBoundaries) {
    const Bytes data = qomdc_test::mixed(80000, 8);
    for (auto [strategy, wbits] : {std::pair{Z_DEFAULT_STRATEGY, -15}, {Z_FIXED, 15}}) {
        const Bytes stream = sysDeflate(data, 6, wbits, strategy, 6007, Z_BLOCK);
        for (size_t piece : {size_t(3), size_t(1000), stream.size()}) {
            Bytes mineOut, theirsOut;
            const auto mine = reprimed(oursApi(), stream, wbits, piece, data.size(), &mineOut);
            const auto theirs = reprimed(systemApi(), stream, wbits, piece, data.size(), &theirsOut);
            EXPECT_EQ(theirs.back().ret, Z_STREAM_END);
            EXPECT_TRUE(mineOut == data) << strategy << " " << piece;
            // Between the stops, input shifted by primed bits reaches the
            // decoder up to 7 bits later than zlib reads it.
            auto stops = [](const std::vector<Seen>& v) {
                std::vector<Seen> r;
                for (const Seen& e : v)
                    if (e.stopType >= 0 || &e == &v.back()) r.push_back(e);
                return r;
            };
            EXPECT_EQ(stops(mine), stops(theirs)) << strategy << " " << piece;
        }
    }
}

TEST(ZlibPositions, BitsHeldInsideABlockAreKept) {
    // At a Z_TREES stop after a dynamic block's code tables the decoder
    // holds the bits that follow them; they cannot be dropped, so ours
    // refuses (zlib drops them) and the stream goes on unharmed.
    const Bytes data = qomdc_test::mixed(30000, 9);
    const Bytes stream = sysDeflate(data, 6, -15, Z_DEFAULT_STRATEGY);
    const OursZlib& z = ours();
    z_stream s{};
    ASSERT_EQ(z.inflateInitW(&s, -15), Z_OK);
    Bytes out(data.size());
    s.next_in = const_cast<Bytef*>(stream.data());
    s.avail_in = uInt(stream.size());
    s.next_out = out.data();
    s.avail_out = uInt(out.size());
    ASSERT_EQ(z.inflate(&s, Z_TREES), Z_OK);
    ASSERT_TRUE(s.data_type & 256);
    if (s.data_type & 7) {
        EXPECT_EQ(z.inflatePrime(&s, -1, 0), Z_STREAM_ERROR);
    }
    EXPECT_EQ(z.inflate(&s, Z_FINISH), Z_STREAM_END);
    EXPECT_TRUE(out == data);
    z.inflateEnd(&s);
}

TEST(ZlibPositions, CopyGoesOnFromTheSamePosition) {
    // inflateCopy in the middle of a counted stream (pairs in hand, bytes
    // reported as not taken): the copy's calls see what the original's see.
    const Bytes data = qomdc_test::mixed(100000, 10);
    const Bytes stream = sysDeflate(data, 6, -15, Z_DEFAULT_STRATEGY);
    const OursZlib& z = ours();
    const Api a = oursApi();
    z_stream s{};
    ASSERT_EQ(z.inflateInitW(&s, -15), Z_OK);
    Bytes out(data.size()), copyOut(data.size());
    s.next_in = const_cast<Bytef*>(stream.data());
    s.avail_in = uInt(stream.size());
    s.next_out = out.data();
    s.avail_out = 40000;
    ASSERT_EQ(z.inflate(&s, Z_BLOCK), Z_OK);
    s.avail_out = 3333;
    ASSERT_EQ(z.inflate(&s, Z_BLOCK), Z_OK);
    z_stream c{};
    ASSERT_EQ(z.inflateCopy(&c, &s), Z_OK);
    std::copy(out.begin(), out.begin() + long(s.total_out), copyOut.begin());
    c.next_out = copyOut.data() + s.total_out;
    EXPECT_EQ(look(a, c, Z_OK), look(a, s, Z_OK));
    int ret = Z_OK;
    while (ret == Z_OK) {
        s.avail_out = c.avail_out = 7777;
        ret = z.inflate(&s, Z_BLOCK);
        EXPECT_EQ(z.inflate(&c, Z_BLOCK), ret);
        ASSERT_EQ(look(a, c, ret), look(a, s, ret));
    }
    EXPECT_EQ(ret, Z_STREAM_END);
    EXPECT_TRUE(out == data);
    EXPECT_TRUE(copyOut == data);
    z.inflateEnd(&s);
    z.inflateEnd(&c);
}

TEST(ZlibPositions, RandomStreamsCallForCall) {
    // Random levels, strategies, containers, a sync flush or none, flush
    // values, input pieces and output room; every call as the system's.
    // Damaged copies must end the same way, with the same bytes as far as
    // both wrote.
    std::mt19937 rng(77);
    for (int it = 0; it < 150; ++it) {
        const Bytes data = qomdc_test::mixed(1000 + rng() % 60000, uint32_t(rng()));
        const int wbits = rng() % 2 ? -15 : 15;
        const size_t sync = rng() % 2 ? data.size() / 2 : 0;
        Bytes stream = sysDeflate(data, int(rng() % 10), wbits, int(rng() % 5), sync, Z_SYNC_FLUSH);
        const int flush = std::array{Z_NO_FLUSH, Z_BLOCK, Z_TREES, Z_SYNC_FLUSH}[rng() % 4];
        const size_t piece = std::array<size_t, 4>{1, 7, 100, 100000}[rng() % 4];
        const size_t room = std::array<size_t, 4>{1, 300, 5000, 0}[rng() % 4];
        const auto mine = transcript(oursApi(), stream, wbits, piece, flush, data.size(), room);
        const auto theirs = transcript(systemApi(), stream, wbits, piece, flush, data.size(), room);
        ASSERT_EQ(mine, theirs) << it;
        for (int k = int(rng() % 3) + 1; k > 0; --k)
            stream[rng() % stream.size()] ^= uint8_t(1 << (rng() % 8));
        if (rng() % 3 == 0) stream.resize(rng() % stream.size());
        Bytes a, b;
        const int ra = inflateAll(oursApi(), stream, wbits, piece, flush, data.size(), &a);
        const int rb = inflateAll(systemApi(), stream, wbits, piece, flush, data.size(), &b);
        EXPECT_EQ(ra == Z_STREAM_END, rb == Z_STREAM_END) << it;
        const size_t n = std::min(a.size(), b.size());
        EXPECT_TRUE(std::equal(a.begin(), a.begin() + long(n), b.begin())) << it;
    }
}

TEST(ZlibPositions, DictionaryThenBlockStops) {
    // A zlib stream that asks for a dictionary: Z_NEED_DICT, then every
    // Z_BLOCK call as the system's, the first one stopping before the first
    // block.
    const Bytes dict = qomdc_test::mixed(5000, 12), data = qomdc_test::mixed(40000, 12);
    const Bytes stream = qomdc_test::zlibCompress(data.data(), data.size(), 6, 15, Z_DEFAULT_STRATEGY, 0,
                                                  Z_SYNC_FLUSH, 8, &dict);
    std::vector<Seen> seen[2];
    for (int who = 0; who < 2; ++who) {
        const Api a = who ? oursApi() : systemApi();
        z_stream s{};
        ASSERT_EQ(a.init2(&s, 15), Z_OK);
        Bytes out(data.size());
        s.next_in = const_cast<Bytef*>(stream.data());
        s.avail_in = uInt(stream.size());
        s.next_out = out.data();
        s.avail_out = uInt(out.size());
        int ret;
        while ((ret = a.inflate(&s, Z_BLOCK)) == Z_OK || ret == Z_BUF_ERROR || ret == Z_NEED_DICT) {
            seen[who].push_back(look(a, s, ret));
            if (ret == Z_NEED_DICT) {
                ASSERT_EQ(a.setDictionary(&s, dict.data(), uInt(dict.size())), Z_OK);
            }
            if (seen[who].size() > 1000) break;
        }
        seen[who].push_back(look(a, s, ret));
        EXPECT_EQ(ret, Z_STREAM_END);
        EXPECT_TRUE(out == data);
        a.end(&s);
    }
    // zlib 1.2.13 returns Z_NEED_DICT without adding the header's 6 bytes
    // to total_in, and so counts them never; ours counts them.
    for (Seen& e : seen[0]) {
        e.in += 6;
        e.at += 48;
    }
    EXPECT_EQ(seen[1], seen[0]);
}

TEST(ZlibPositions, PrimeArgumentsAsZlibTakesThem) {
    // Sequences of inflatePrime calls on a new raw stream, the return codes
    // of each as the system zlib gives them.
    const std::vector<std::vector<std::pair<int, int>>> runs = {
        {{17, 0}},
        {{16, 0xffff}, {16, 0xffff}, {1, 1}},
        {{16, 1}, {-1, 0}, {16, 1}, {16, 1}},
        {{0, 5}, {7, 0x7f}, {9, 0x1ff}, {16, 3}, {1, 0}},
    };
    for (const auto& run : runs) {
        for (const Api& a : {oursApi(), systemApi()}) {
            z_stream s{};
            ASSERT_EQ(a.init2(&s, -15), Z_OK);
            std::vector<int> got;
            for (auto [bits, value] : run) got.push_back(a.prime(&s, bits, value));
            a.end(&s);
            z_stream t{};
            ASSERT_EQ(systemApi().init2(&t, -15), Z_OK);
            std::vector<int> want;
            for (auto [bits, value] : run) want.push_back(::inflatePrime(&t, bits, value));
            ::inflateEnd(&t);
            EXPECT_EQ(got, want) << a.who << " " << run.size();
        }
    }
    EXPECT_EQ(ours().inflatePrime(nullptr, 1, 1), Z_STREAM_ERROR);
    EXPECT_EQ(ours().inflateMark(nullptr), -65536);
}

}  // namespace
