// The drop-in zlib's inflate against the system zlib: streams the system
// writes (every container, window, level and strategy) decoded with any
// input split and output room, zlib's return codes, messages and z_stream
// fields, block stops, dictionaries, sync, copy, gzip headers, inflateBack
// and uncompress.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "support/zlib_peer.hpp"
#include "test_support.hpp"
#include "zlib_ours.hpp"

namespace {

using Bytes = std::vector<uint8_t>;

// Runs, short periods, far repeats, text and noise.
Bytes sample(size_t n, uint32_t seed = 1) { return qomdc_test::mixed(n, seed); }

// The system zlib's deflate; flushEvery > 0 puts a flush of that kind after
// every flushEvery input bytes.
Bytes sysDeflate(const Bytes& in, int level, int wbits, int strategy = Z_DEFAULT_STRATEGY,
                 size_t flushEvery = 0, int flush = Z_FULL_FLUSH, const Bytes* dict = nullptr) {
    return qomdc_test::zlibCompress(in.data(), in.size(), level, wbits, strategy, flushEvery, flush, 8, dict);
}

// What one inflate run leaves behind: totalIn, adler and msg are read from the z_stream after the
// last call and before inflateEnd.
struct Result {
    int ret = Z_OK;
    Bytes out;
    uLong totalIn = 0, adler = 0;
    std::string msg;
};

// Ours inflating with input pieces of inPiece bytes and output room of
// outPiece bytes per call (0: all at once).
Result oursInflate(const Bytes& in, int wbits, size_t inPiece = 0, size_t outPiece = 0,
                   int flush = Z_NO_FLUSH) {
    const OursZlib& z = ours();
    z_stream s{};
    Result r;
    EXPECT_EQ(z.inflateInitW(&s, wbits), Z_OK);
    // A nonzero outPiece must not exceed these 65536 bytes, because avail_out is taken from it
    // without a check.
    Bytes buf(1 << 16);
    size_t at = 0;
    int calls = 0;
    for (;;) {
        // With 10 bytes of input and inPiece 4, successive refills get 4, 4, 2 and then 0 bytes,
        // so at never passes the end of in.
        const size_t n = std::min(inPiece ? inPiece : in.size(), in.size() - at);
        // Input that the last call left over stays in place. Refilling before it is used up would
        // skip those bytes.
        if (s.avail_in == 0) {
            s.next_in = const_cast<Bytef*>(in.data() + at);
            s.avail_in = uInt(n);
            at += n;
        }
        // The buffer is reused from its start on every call, so the bytes between buf.data() and
        // next_out are exactly what this call wrote.
        s.next_out = buf.data();
        s.avail_out = uInt(outPiece ? outPiece : buf.size());
        // With Z_FINISH, zlib returns Z_BUF_ERROR when the output room fills before the end of the
        // stream. The loop goes on as long as input is left and stops once there is none, which is
        // how a truncated stream ends with Z_BUF_ERROR.
        r.ret = z.inflate(&s, flush);
        r.out.insert(r.out.end(), buf.data(), s.next_out);
        // zlib's Z_BUF_ERROR only says that this call made no progress.
        if (r.ret != Z_OK && !(r.ret == Z_BUF_ERROR && (at < in.size() || s.avail_in > 0))) break;
        // Guards against a decoder that keeps returning Z_OK without reaching the end. The caller
        // then sees a code other than Z_STREAM_END.
        if (++calls > 50000000) break;
    }
    r.totalIn = s.total_in;
    r.adler = s.adler;
    // A null msg leaves the string empty, since a std::string must not be built from a null
    // pointer.
    if (s.msg) r.msg = s.msg;
    // total_out is kept by the library while r.out is gathered from next_out, so this ties the two
    // counts together over all calls.
    EXPECT_EQ(s.total_out, r.out.size());
    z.inflateEnd(&s);
    return r;
}

TEST(ZlibInflate, DecodesTheSystemsStreamsWithAnySplit) {
    const Bytes data = sample(150000);
    const Bytes small = sample(9000, 5);
    struct Case {
        // wbits goes to deflate and inflateBits to inflate. For inflate, 15 reads a zlib stream,
        // 31 (16 + 15) gzip, -15 raw deflate, 47 (32 + 15) detects zlib or gzip, and 0 takes the
        // window size from the zlib header. The two may differ as long as the decoder's window is
        // not smaller than the stream's, as in the last case with 10 and 15.
        int level, wbits, strategy, inflateBits;
    } cases[] = {
        {6, 15, Z_DEFAULT_STRATEGY, 15},
        {1, 15, Z_DEFAULT_STRATEGY, 15},
        {9, 15, Z_DEFAULT_STRATEGY, 0},
        {0, 15, Z_DEFAULT_STRATEGY, 15},
        {6, 15, Z_HUFFMAN_ONLY, 15},
        {6, 15, Z_RLE, 15},
        {6, 15, Z_FIXED, 15},
        {6, 15, Z_FILTERED, 15},
        {6, 31, Z_DEFAULT_STRATEGY, 31},
        {6, 31, Z_DEFAULT_STRATEGY, 47},
        {6, 15, Z_DEFAULT_STRATEGY, 47},
        {6, -15, Z_DEFAULT_STRATEGY, -15},
        {6, 9, Z_DEFAULT_STRATEGY, 9},
        {6, -9, Z_DEFAULT_STRATEGY, -9},
        {6, -9, Z_FIXED, -9},
        {6, 12, Z_DEFAULT_STRATEGY, 12},
        {6, 25, Z_DEFAULT_STRATEGY, 25},
        {4, 10, Z_DEFAULT_STRATEGY, 15},
    };
    for (const Case& c : cases) {
        for (const Bytes* d : {&data, &small}) {
            const Bytes stream = sysDeflate(*d, c.level, c.wbits, c.strategy);
            const bool tiny = d == &small;
            for (auto [inPiece, outPiece] :
                 {std::pair<size_t, size_t>{0, 0}, {tiny ? 1 : 7, tiny ? 1 : 13}, {4093, 1}, {1, 65536}}) {
                // One byte of room per call would take at least 150000 calls on the large sample,
                // so it runs only with 0/0 and 7/13. The small one runs all four pairs, its second
                // being 1/1.
                if (!tiny && (inPiece == 1 || outPiece == 1)) continue;
                const Result r = oursInflate(stream, c.inflateBits, inPiece, outPiece);
                SCOPED_TRACE(testing::Message() << "level " << c.level << " wbits " << c.wbits << " strategy "
                                                << c.strategy << " pieces " << inPiece << "/" << outPiece);
                ASSERT_EQ(r.ret, Z_STREAM_END) << r.msg;
                ASSERT_TRUE(r.out == *d);
                EXPECT_EQ(r.totalIn, stream.size());
                // Gzip streams (wbits 25 and 31) carry a CRC-32, which starts from 0, and zlib
                // streams an Adler-32, which starts from 1.
                const uLong check = c.wbits > 15 ? ::crc32(0, d->data(), uInt(d->size()))
                                                 : ::adler32(1, d->data(), uInt(d->size()));
                // A raw stream has no check value, so its adler field is not compared.
                if (c.wbits > 0) {
                    EXPECT_EQ(r.adler, check);
                }
            }
        }
    }
}

TEST(ZlibInflate, FlushPointsAndFinishCallsMatchOneCall) {
    const Bytes data = sample(60000, 9);
    for (int flush : {Z_SYNC_FLUSH, Z_FULL_FLUSH, Z_PARTIAL_FLUSH, Z_BLOCK}) {
        // A flush after every 777 of 60000 input bytes gives about 77 flush points, many of them
        // falling inside the pieces of 101 input bytes and 333 output bytes used below.
        const Bytes stream = sysDeflate(data, 6, 15, Z_DEFAULT_STRATEGY, 777, flush);
        // Z_BLOCK and Z_TREES make inflate return early at block boundaries, and Z_FINISH gives
        // Z_BUF_ERROR whenever the 333 bytes of room run out. oursInflate simply calls again in
        // both situations, so the joined output must not depend on the value.
        for (int call : {Z_NO_FLUSH, Z_SYNC_FLUSH, Z_FINISH, Z_BLOCK, Z_TREES}) {
            const Result r = oursInflate(stream, 15, 101, 333, call);
            ASSERT_EQ(r.ret, Z_STREAM_END) << flush << " " << call << " " << r.msg;
            ASSERT_TRUE(r.out == data) << flush << " " << call;
        }
    }
}

TEST(ZlibInflate, ExactOutputRoomEndsTheStream) {
    // zlib reports the end even when the last byte fills the room: a caller
    // with the exact size (uncompress, Python's known length) relies on it.
    const OursZlib& z = ours();
    const Bytes data = sample(5000, 2);
    // Level 0 writes stored blocks, so the end is tested after plain copied bytes as well as after
    // coded ones.
    for (int level : {0, 1, 6}) {
        const Bytes stream = sysDeflate(data, level, 15);
        z_stream s{};
        ASSERT_EQ(z.inflateInitW(&s, 15), Z_OK);
        Bytes out(data.size());
        s.next_in = const_cast<Bytef*>(stream.data());
        s.avail_in = uInt(stream.size());
        s.next_out = out.data();
        s.avail_out = uInt(out.size());
        EXPECT_EQ(z.inflate(&s, Z_FINISH), Z_STREAM_END) << level;
        EXPECT_TRUE(out == data);
        // The 4-byte Adler-32 trailer has to be read in the same call, although no output room is
        // left by then.
        EXPECT_EQ(s.avail_in, 0u);
        z.inflateEnd(&s);
    }
}

TEST(ZlibInflate, ErrorsAsZlibReportsThem) {
    const Bytes data = sample(40000, 4);
    const Bytes zs = sysDeflate(data, 6, 15), gz = sysDeflate(data, 6, 31);
    // A null msg means that the text is not compared. A data error must still come with some text,
    // which the loop below checks.
    struct Case {
        const char* what;
        Bytes stream;
        int wbits;
        int ret;
        const char* msg;
    };
    // Takes the stream by value and returns the changed copy, so zs and gz stay intact for the
    // other cases.
    auto edit = [](Bytes b, size_t at, uint8_t v) {
        b[at] = v;
        return b;
    };
    auto cut = [](Bytes b, size_t n) {
        b.resize(n);
        return b;
    };
    // Raw, so no header announces the 32 KiB window. With -9 the decoder has to notice for itself
    // that a match reaches back more than 512 bytes.
    const Bytes far = sysDeflate(data, 6, -15);
    // A zlib header read as a big-endian number must divide by 31: 0x7709 is 31 * 983, so the
    // "method" case passes that check and fails on its low nibble, 7 instead of 8. Byte 0x07 is a
    // final block of the reserved type 3. The stored block has length 5 but a complement of 0
    // instead of 0xfffa. Bytes 0x03 0x02 open a fixed block whose first code is a match of length
    // 3 at distance 1, before there is any output. A gzip trailer is CRC then length, 4 bytes
    // each, hence size() - 8 and size() - 1.
    const Case cases[] = {
        {"header check", edit(zs, 1, uint8_t(zs[1] + 1)), 15, Z_DATA_ERROR, "incorrect header check"},
        {"method", {0x77, 0x09, 0, 0}, 15, Z_DATA_ERROR, "unknown compression method"},
        {"window", zs, 9, Z_DATA_ERROR, "invalid window size"},
        {"adler", edit(zs, zs.size() - 1, uint8_t(zs.back() ^ 1)), 15, Z_DATA_ERROR, "incorrect data check"},
        {"crc", edit(gz, gz.size() - 8, uint8_t(gz[gz.size() - 8] ^ 1)), 31, Z_DATA_ERROR,
         "incorrect data check"},
        {"length", edit(gz, gz.size() - 1, uint8_t(gz.back() ^ 1)), 31, Z_DATA_ERROR,
         "incorrect length check"},
        {"gzip magic", zs, 31, Z_DATA_ERROR, "incorrect header check"},
        {"gzip flags", edit(gz, 3, 0x20), 31, Z_DATA_ERROR, "unknown header flags set"},
        {"block type", {0x07, 0, 0}, -15, Z_DATA_ERROR, "invalid block type"},
        {"stored lengths",
         {0x01, 0x05, 0x00, 0x00, 0x00, 'a'},
         -15,
         Z_DATA_ERROR,
         "invalid stored block lengths"},
        {"before the start", {0x03, 0x02, 0x00, 0x00}, -15, Z_DATA_ERROR, nullptr},
        {"far for the window", far, -9, Z_DATA_ERROR, "invalid distance too far back"},
        {"truncated", cut(zs, zs.size() - 3), 15, Z_BUF_ERROR, nullptr},
    };
    for (const Case& c : cases) {
        const Result r = oursInflate(c.stream, c.wbits, 0, 0, Z_FINISH);
        EXPECT_EQ(r.ret, c.ret) << c.what << " " << r.msg;
        // With the wrong code the message would differ too, so one failure is enough.
        if (r.ret != c.ret) continue;
        if (c.msg) {
            EXPECT_EQ(r.msg, c.msg) << c.what;
        }
        if (c.ret == Z_DATA_ERROR) {
            EXPECT_FALSE(r.msg.empty()) << c.what;
        }
    }
    // The error is final.
    const OursZlib& z = ours();
    z_stream s{};
    ASSERT_EQ(z.inflateInitW(&s, -15), Z_OK);
    uint8_t bad[] = {0x07, 0, 0}, out[16];
    // Both rounds get fresh input and room, so the second call has no excuse to return Z_BUF_ERROR
    // instead of repeating the error.
    for (int i = 0; i < 2; ++i) {
        s.next_in = bad;
        s.avail_in = 3;
        s.next_out = out;
        s.avail_out = 16;
        EXPECT_EQ(z.inflate(&s, Z_NO_FLUSH), Z_DATA_ERROR);
    }
    z.inflateEnd(&s);
    // Argument errors.
    EXPECT_EQ(z.inflate(nullptr, Z_NO_FLUSH), Z_STREAM_ERROR);
    // zlib compares only the first character of the version, and "0" differs from the "1" of its
    // own.
    EXPECT_EQ(z.inflateInit2_(&s, 15, "0.9", int(sizeof s)), Z_VERSION_ERROR);
    // The range covers raw (-15 to -8), zlib (0 and 8 to 15), gzip (24 to 31) and detecting (40 to
    // 47) values, with the refused ones between and around them.
    for (int bits = -17; bits <= 64; ++bits) {
        z_stream t{};
        const int mine = z.inflateInitW(&t, bits), theirs = inflateInit2(&s, bits);
        EXPECT_EQ(mine, theirs) << bits;
        // Only a successful init leaves state to free.
        if (mine == Z_OK) z.inflateEnd(&t);
        if (theirs == Z_OK) inflateEnd(&s);
    }
}

TEST(ZlibInflate, BlockStopsMatchTheSystemZlib) {
    const Bytes data = sample(80000, 8);
    const Bytes stream = sysDeflate(data, 6, 15, Z_DEFAULT_STRATEGY, 5000, Z_BLOCK);
    // Runs the same stream through one of the libraries and lists where each Z_BLOCK call stopped.
    // Comparing the two lists also compares the number of calls.
    auto stops = [&](bool useOurs) {
        const OursZlib& z = ours();
        z_stream s{};
        std::vector<std::pair<uLong, int>> seen;
        EXPECT_EQ(useOurs ? z.inflateInitW(&s, 15) : inflateInit(&s), Z_OK);
        // All input is given at once and the room has 10 bytes to spare, so neither can end a call
        // early and only block stops do.
        Bytes out(data.size() + 10);
        s.next_in = const_cast<Bytef*>(stream.data());
        s.avail_in = uInt(stream.size());
        s.next_out = out.data();
        s.avail_out = uInt(out.size());
        int ret;
        do {
            ret = useOurs ? z.inflate(&s, Z_BLOCK) : inflate(&s, Z_BLOCK);
            // Bit 128 of data_type says that inflate stopped right after a block's end or after
            // the stream header. The last call, which ends the stream, is listed as well.
            seen.push_back({s.total_out, s.data_type & 128});
        } while (ret == Z_OK);
        EXPECT_EQ(ret, Z_STREAM_END);
        useOurs ? z.inflateEnd(&s) : inflateEnd(&s);
        return seen;
    };
    EXPECT_EQ(stops(true), stops(false));
}

TEST(ZlibInflate, DictionariesBothWays) {
    const OursZlib& z = ours();
    const Bytes dict = sample(40000, 11), data = sample(30000, 11);
    // A zlib stream made with a dictionary carries the dictionary's Adler-32 in its header, and
    // inflate hands it out in adler along with Z_NEED_DICT.
    const uLong id = ::adler32(1, dict.data(), uInt(dict.size()));
    const Bytes stream = sysDeflate(data, 6, 15, Z_DEFAULT_STRATEGY, 0, Z_NO_FLUSH, &dict);
    z_stream s{};
    ASSERT_EQ(z.inflateInitW(&s, 15), Z_OK);
    Bytes out(data.size());
    s.next_in = const_cast<Bytef*>(stream.data());
    s.avail_in = uInt(stream.size());
    s.next_out = out.data();
    s.avail_out = uInt(out.size());
    ASSERT_EQ(z.inflate(&s, Z_NO_FLUSH), Z_NEED_DICT);
    EXPECT_EQ(s.adler, id);
    // Calling again without a dictionary must neither move on nor turn into an error.
    EXPECT_EQ(z.inflate(&s, Z_NO_FLUSH), Z_NEED_DICT);
    // These bytes have another Adler-32 and are refused. The stream must keep waiting, as the
    // right dictionary is accepted next.
    EXPECT_EQ(z.inflateSetDictionary(&s, data.data(), 100), Z_DATA_ERROR);
    ASSERT_EQ(z.inflateSetDictionary(&s, dict.data(), uInt(dict.size())), Z_OK);
    ASSERT_EQ(z.inflate(&s, Z_FINISH), Z_STREAM_END);
    EXPECT_TRUE(out == data);
    // Afterwards the dictionary is the window: the last 32 KiB of dictionary
    // and output. (The system zlib's, after one Z_FINISH call, is not.)
    Bytes mine(32768);
    uInt mineLen = 0;
    EXPECT_EQ(z.inflateGetDictionary(&s, mine.data(), &mineLen), Z_OK);
    z.inflateEnd(&s);
    ASSERT_EQ(mineLen, 32768u);
    Bytes joined(dict);
    joined.insert(joined.end(), data.begin(), data.end());
    // Dictionary and output join to 70000 bytes. The last 32768 are the final 2768 of the
    // dictionary followed by all 30000 of the data.
    EXPECT_TRUE(std::equal(mine.begin(), mine.end(), joined.end() - 32768));

    // Raw streams take the dictionary before the first block, small windows too.
    for (int wbits : {-15, -10}) {
        // The last 32768 bytes of the dictionary for -15 and the last 1024 for -10, exactly one
        // window each.
        const Bytes small = Bytes(dict.end() - (1 << -wbits), dict.end());
        const Bytes raw = sysDeflate(data, 6, wbits, Z_DEFAULT_STRATEGY, 0, Z_NO_FLUSH, &small);
        z_stream r{};
        ASSERT_EQ(z.inflateInitW(&r, wbits), Z_OK);
        // A raw stream has no header to ask for a dictionary or to check its id, so inflate would
        // not return Z_NEED_DICT here.
        ASSERT_EQ(z.inflateSetDictionary(&r, small.data(), uInt(small.size())), Z_OK);
        Bytes o(data.size());
        r.next_in = const_cast<Bytef*>(raw.data());
        r.avail_in = uInt(raw.size());
        r.next_out = o.data();
        r.avail_out = uInt(o.size());
        EXPECT_EQ(z.inflate(&r, Z_FINISH), Z_STREAM_END) << wbits;
        EXPECT_TRUE(o == data) << wbits;
        z.inflateEnd(&r);
    }
}

TEST(ZlibInflate, SyncFindsTheNextFullFlush) {
    const OursZlib& z = ours();
    const Bytes data = sample(50000, 12);
    // A full flush also forgets the history, so the data after it decodes without anything that
    // came before.
    const Bytes stream = sysDeflate(data, 6, -15, Z_DEFAULT_STRATEGY, 10000, Z_FULL_FLUSH);
    Bytes damaged = stream;
    for (size_t i = 10; i < 200; ++i) damaged[i] ^= 0x5a;
    auto run = [&](bool useOurs) {
        z_stream s{};
        EXPECT_EQ(useOurs ? z.inflateInitW(&s, -15) : inflateInit2(&s, -15), Z_OK);
        Bytes out(data.size() * 2);
        // Starts past the changed bytes 10 to 199, at a place not known to be a block boundary.
        // inflateSync has to search from here for the 00 00 FF FF that a flush leaves.
        s.next_in = damaged.data() + 300;
        s.avail_in = uInt(damaged.size() - 300);
        s.next_out = out.data();
        s.avail_out = uInt(out.size());
        EXPECT_EQ(useOurs ? z.inflateSync(&s) : inflateSync(&s), Z_OK);
        // After the sync total_in counts the bytes skipped, so comparing it shows that both
        // libraries stopped at the same marker.
        const uLong at = s.total_in;
        EXPECT_EQ(useOurs ? z.inflate(&s, Z_FINISH) : inflate(&s, Z_FINISH), Z_STREAM_END);
        out.resize(s.total_out);
        useOurs ? z.inflateEnd(&s) : inflateEnd(&s);
        return std::make_pair(at, out);
    };
    const auto mine = run(true), theirs = run(false);
    EXPECT_EQ(mine.first, theirs.first);
    EXPECT_TRUE(mine.second == theirs.second);
    // Decoding resumed at a flush point must give a tail of the data: n bytes of output are
    // compared with the last n bytes of the original.
    EXPECT_TRUE(std::equal(mine.second.begin(), mine.second.end(), data.end() - long(mine.second.size())));
    z_stream s{};
    ASSERT_EQ(z.inflateInitW(&s, -15), Z_OK);
    uint8_t none[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    s.next_in = none;
    // Without input there is nothing to search, which is Z_BUF_ERROR. Eight bytes without a marker
    // are all consumed and give Z_DATA_ERROR.
    s.avail_in = 0;
    EXPECT_EQ(z.inflateSync(&s), Z_BUF_ERROR);
    s.avail_in = 8;
    EXPECT_EQ(z.inflateSync(&s), Z_DATA_ERROR);
    EXPECT_EQ(s.avail_in, 0u);
    z.inflateEnd(&s);
}

TEST(ZlibInflate, CopyGoesOnWithTheSameStream) {
    const OursZlib& z = ours();
    const Bytes data = sample(100000, 13);
    for (int wbits : {15, 31, -10}) {
        const Bytes stream = sysDeflate(data, 6, wbits);
        z_stream s{}, c{};
        ASSERT_EQ(z.inflateInitW(&s, wbits), Z_OK);
        Bytes a(data.size()), b(data.size());
        s.next_in = const_cast<Bytef*>(stream.data());
        // About half of the input and a third of the output room, so the call returns Z_OK in the
        // middle of the stream.
        s.avail_in = uInt(stream.size() / 2 + 3);
        s.next_out = a.data();
        s.avail_out = 33333;
        ASSERT_EQ(z.inflate(&s, Z_NO_FLUSH), Z_OK);
        ASSERT_EQ(z.inflateCopy(&c, &s), Z_OK);
        const size_t done = s.total_out;
        std::copy(a.begin(), a.begin() + long(done), b.begin());
        // inflateCopy also copies next_out, which still points into a. Without this line both
        // streams would write to the same buffer. The bytes already decoded are copied to b so
        // that it can be compared whole.
        c.next_out = b.data() + done;
        for (z_stream* t : {&s, &c}) {
            // next_in already stands at total_in within the one contiguous stream, so only the
            // count has to be extended to the rest. s finishes before c starts, so decoding state
            // shared between them would show in c.
            t->avail_in = uInt(stream.size() - t->total_in);
            t->avail_out = uInt(data.size() - done);
            EXPECT_EQ(z.inflate(t, Z_FINISH), Z_STREAM_END) << wbits;
        }
        EXPECT_TRUE(a == data) << wbits;
        EXPECT_TRUE(b == data) << wbits;
        z.inflateEnd(&s);
        z.inflateEnd(&c);
    }
}

TEST(ZlibInflate, GzipHeaderFieldsAsTheSystemReadsThem) {
    const OursZlib& z = ours();
    const Bytes data = sample(3000, 14);
    z_stream d{};
    ASSERT_EQ(deflateInit2(&d, 6, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY), Z_OK);
    // One gzip extra subfield: the two id bytes, the length 4 as a little-endian pair, and 4 bytes
    // of data.
    uint8_t extra[] = {'A', 'B', 4, 0, 1, 2, 3, 4};
    gz_header h{};
    h.text = 1;
    h.time = 0x12345678;
    h.os = 7;
    h.extra = extra;
    h.extra_len = sizeof extra;
    h.name = reinterpret_cast<Bytef*>(const_cast<char*>("name.txt"));
    h.comment = reinterpret_cast<Bytef*>(const_cast<char*>("a comment"));
    h.hcrc = 1;
    // zlib keeps the pointer instead of copying the header, so h and the strings it points to must
    // live until deflate has written them.
    ASSERT_EQ(deflateSetHeader(&d, &h), Z_OK);
    Bytes stream(10000);
    d.next_in = const_cast<Bytef*>(data.data());
    d.avail_in = uInt(data.size());
    d.next_out = stream.data();
    d.avail_out = uInt(stream.size());
    ASSERT_EQ(deflate(&d, Z_FINISH), Z_STREAM_END);
    stream.resize(d.total_out);
    deflateEnd(&d);
    // Pieces of one byte split every header field across calls, while the second round gives the
    // whole stream at once.
    for (size_t piece : {size_t(1), stream.size()}) {
        z_stream s{};
        ASSERT_EQ(z.inflateInitW(&s, 47), Z_OK);
        gz_header got{};
        // Room for 6 of the 8 extra bytes and 5 of the 9 name bytes (with the zero), but enough
        // for the whole comment.
        uint8_t gx[6], gn[5], gc[64];
        got.extra = gx;
        got.extra_max = sizeof gx;
        got.name = gn;
        got.name_max = sizeof gn;
        got.comment = gc;
        got.comm_max = sizeof gc;
        // got is filled by the inflate calls that follow, so it and its buffers must outlive them.
        ASSERT_EQ(z.inflateGetHeader(&s, &got), Z_OK);
        Bytes out(data.size());
        s.next_out = out.data();
        s.avail_out = uInt(out.size());
        int ret = Z_OK;
        for (size_t at = 0; at < stream.size() && ret == Z_OK; at += piece) {
            // next_in moves on by a whole piece whatever was left, so this relies on every call
            // taking all of its input.
            s.next_in = stream.data() + at;
            s.avail_in = uInt(std::min(piece, stream.size() - at));
            ret = z.inflate(&s, Z_NO_FLUSH);
        }
        EXPECT_EQ(ret, Z_STREAM_END);
        EXPECT_TRUE(out == data);
        EXPECT_EQ(got.done, 1);
        EXPECT_EQ(got.text, 1);
        EXPECT_EQ(got.time, 0x12345678u);
        EXPECT_EQ(got.os, 7);
        EXPECT_EQ(got.hcrc, 1);
        // The full length from the header, 8, although only extra_max (6) bytes were stored.
        EXPECT_EQ(got.extra_len, sizeof extra);
        EXPECT_EQ(0, std::memcmp(gx, extra, sizeof gx));
        EXPECT_EQ(0, std::memcmp(gn, "name.", 5));  // cut at name_max
        EXPECT_STREQ(reinterpret_cast<char*>(gc), "a comment");
        z.inflateEnd(&s);
    }
    // A broken header CRC is found.
    Bytes bad = stream;
    // 10 bytes of fixed header, 2 of extra length, 8 of extra, 9 for "name.txt" and 10 for "a
    // comment" with their zeros: offset 39 is the low byte of the header CRC.
    bad[10 + 2 + sizeof extra + 9 + 10] ^= 1;
    EXPECT_EQ(oursInflate(bad, 31).msg, "header crc mismatch");
}

TEST(ZlibInflate, GzipMembersEndOneByOne) {
    const OursZlib& z = ours();
    const Bytes a = sample(7000, 15), b = sample(9000, 16);
    Bytes both = sysDeflate(a, 6, 31);
    const Bytes second = sysDeflate(b, 1, 31);
    both.insert(both.end(), second.begin(), second.end());
    z_stream s{};
    ASSERT_EQ(z.inflateInitW(&s, 31), Z_OK);
    Bytes out(a.size() + b.size());
    s.next_in = both.data();
    s.avail_in = uInt(both.size());
    s.next_out = out.data();
    s.avail_out = uInt(out.size());
    ASSERT_EQ(z.inflate(&s, Z_NO_FLUSH), Z_STREAM_END);
    // Inflate must stop at the end of the first member and leave the second one untouched in the
    // input.
    EXPECT_EQ(s.avail_in, second.size());
    EXPECT_EQ(s.total_out, a.size());
    // The reset clears the totals and the decoding state but not next_in, avail_in, next_out or
    // avail_out, so the next call goes on with the second member and writes behind the first one's
    // output.
    ASSERT_EQ(z.inflateReset(&s), Z_OK);
    ASSERT_EQ(z.inflate(&s, Z_NO_FLUSH), Z_STREAM_END);
    EXPECT_EQ(s.avail_in, 0u);
    EXPECT_TRUE(std::equal(a.begin(), a.end(), out.begin()));
    EXPECT_TRUE(std::equal(b.begin(), b.end(), out.begin() + long(a.size())));
    z.inflateEnd(&s);
}

// The descriptor given to both callbacks: pullIn hands out src in pieces and advances at, and
// pushOut appends to out. src is borrowed and must outlive the inflateBack call.
struct Chunks {
    const Bytes* src;
    size_t at = 0, piece = 0;
    Bytes out;
};
unsigned pullIn(void* d, z_const unsigned char** buf) {
    auto* c = static_cast<Chunks*>(d);
    // Becomes 0 once src is used up, which inflateBack takes as the end of the input.
    const size_t n = std::min(c->piece, c->src->size() - c->at);
    *buf = const_cast<unsigned char*>(c->src->data() + c->at);
    c->at += n;
    return unsigned(n);
}
int pushOut(void* d, unsigned char* buf, unsigned len) {
    // buf lies in the window that inflateBack goes on to overwrite, so the bytes must be copied
    // before returning. A nonzero return would stop the decoding.
    static_cast<Chunks*>(d)->out.insert(static_cast<Chunks*>(d)->out.end(), buf, buf + len);
    return 0;
}

TEST(ZlibInflate, InflateBackThroughCallbacks) {
    const OursZlib& z = ours();
    const Bytes data = sample(70000, 17);
    for (int wbits : {15, 9}) {
        // inflateBack reads only raw deflate, hence the negative value here, while its init below
        // takes the window bits as a positive number.
        const Bytes stream = sysDeflate(data, 6, -wbits);
        for (size_t piece : {size_t(1), size_t(1000), stream.size()}) {
            z_stream s{};
            // The caller supplies the window, 32768 bytes for 15 bits and 512 for 9, and it must
            // live as long as the stream is in use.
            Bytes window(1u << wbits);
            ASSERT_EQ(z.inflateBackInit_(&s, wbits, window.data(), ZLIB_VERSION, int(sizeof s)), Z_OK);
            Chunks c{&stream, 0, piece, {}};
            EXPECT_EQ(z.inflateBack(&s, pullIn, &c, pushOut, &c), Z_STREAM_END);
            EXPECT_TRUE(c.out == data) << wbits << " " << piece;
            EXPECT_EQ(z.inflateBackEnd(&s), Z_OK);
        }
        Bytes cut(stream.begin(), stream.end() - 5);
        z_stream s{};
        Bytes window(1u << wbits);
        ASSERT_EQ(z.inflateBackInit_(&s, wbits, window.data(), ZLIB_VERSION, int(sizeof s)), Z_OK);
        Chunks c{&cut, 0, 100, {}};
        EXPECT_EQ(z.inflateBack(&s, pullIn, &c, pushOut, &c), Z_BUF_ERROR);
        // Z_BUF_ERROR can come from either callback. A null next_in says that it was the input
        // that ran out.
        EXPECT_EQ(s.next_in, nullptr);
        z.inflateBackEnd(&s);
    }
}

TEST(ZlibInflate, UncompressAsZlibs) {
    const OursZlib& z = ours();
    const Bytes data = sample(20000, 18);
    const Bytes stream = sysDeflate(data, 6, 15);
    Bytes out(data.size());
    uLongf outLen = out.size();
    EXPECT_EQ(z.uncompress(out.data(), &outLen, stream.data(), stream.size()), Z_OK);
    EXPECT_EQ(outLen, data.size());
    EXPECT_TRUE(out == data);
    // One byte too little room must be reported, not passed off as a complete result.
    outLen = data.size() - 1;
    EXPECT_EQ(z.uncompress(out.data(), &outLen, stream.data(), stream.size()), Z_BUF_ERROR);
    outLen = out.size();
    // Cutting 2 bytes damages only the 4-byte trailer, 9 also take the last 5 bytes before it, and
    // the half cut ends well inside the stream.
    for (size_t cut : {size_t(2), size_t(9), stream.size() / 2}) {
        // uncompress2 overwrites both lengths with what it consumed and wrote, so each library
        // gets its own copies.
        uLong srcLen = stream.size() - cut, sysSrcLen = srcLen;
        uLongf sysOutLen = out.size();
        Bytes sysOut(out.size());
        outLen = out.size();
        EXPECT_EQ(z.uncompress2(out.data(), &outLen, stream.data(), &srcLen),
                  ::uncompress2(sysOut.data(), &sysOutLen, stream.data(), &sysSrcLen))
            << cut;
        EXPECT_EQ(srcLen, sysSrcLen) << cut;
        EXPECT_EQ(outLen, sysOutLen) << cut;
    }
    uLong srcLen = 0;
    Bytes padded = stream;
    // A byte behind the stream is no error. The returned srcLen tells the caller where the stream
    // ended.
    padded.push_back(0x55);
    srcLen = padded.size();
    outLen = out.size();
    EXPECT_EQ(z.uncompress2(out.data(), &outLen, padded.data(), &srcLen), Z_OK);
    EXPECT_EQ(srcLen, stream.size());
    // An empty output.
    const Bytes empty = sysDeflate({}, 6, 15);
    // No room at all is enough for a stream that holds no data, so this must be Z_OK and not
    // Z_BUF_ERROR.
    outLen = 0;
    EXPECT_EQ(z.uncompress(out.data(), &outLen, empty.data(), empty.size()), Z_OK);
    EXPECT_EQ(outLen, 0u);
}

}  // namespace
