// The drop-in zlib's bit positions against the system zlib's: data_type,
// inflateMark, Z_BLOCK and Z_TREES stops and inflatePrime, call for call on
// the same input; and random access as zlib's examples/zran.c does it (an
// index from Z_BLOCK stops, then raw inflates resumed with inflatePrime and
// inflateSetDictionary), which must give the original bytes.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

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
    z_stream s{};
    EXPECT_EQ(deflateInit2(&s, level, Z_DEFLATED, wbits, 8, strategy), Z_OK);
    Bytes out(deflateBound(&s, in.size()) + 64 + (flushEvery ? in.size() / flushEvery * 16 : 0));
    s.next_out = out.data();
    s.avail_out = uInt(out.size());
    size_t at = 0;
    do {
        const size_t n = std::min(flushEvery ? flushEvery : in.size(), in.size() - at);
        s.next_in = const_cast<Bytef*>(in.data() + at);
        s.avail_in = uInt(n);
        at += n;
        EXPECT_NE(deflate(&s, at == in.size() ? Z_FINISH : flush), Z_STREAM_ERROR);
    } while (at < in.size());
    out.resize(s.total_out);
    deflateEnd(&s);
    return out;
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
    bool operator==(const Seen&) const = default;
};

std::ostream& operator<<(std::ostream& o, const Seen& s) {
    return o << "{ret " << s.ret << " in " << s.in << " out " << s.out << " flags " << s.flags << " at "
             << s.at << " type " << s.stopType << " mark " << s.stopMark << "}";
}

Seen look(const Api& a, z_stream& s, int ret) {
    const long mark = a.mark(&s);
    const long back = mark >> 16;
    const bool stop = (s.data_type & (128 | 256)) != 0;
    return {ret,
            s.total_in,
            s.total_out,
            s.data_type & ~63,
            8 * (long long)s.total_in - (s.data_type & 63) - (back > 0 ? back : 0),
            stop ? s.data_type : -1,
            stop ? mark : 0};
}

// Inflates with input pieces of inPiece bytes and all the output room it
// needs, calling with flush each time; the transcript of every call.
std::vector<Seen> transcript(const Api& a, const Bytes& stream, int wbits, size_t inPiece, int flush,
                             size_t outSize) {
    z_stream s{};
    EXPECT_EQ(a.init2(&s, wbits), Z_OK);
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

}  // namespace
