// The drop-in zlib's deflate judged by the system zlib's inflate: every
// container, window, level, strategy, memLevel and flush pattern; any input
// split and output room giving the bytes of one call; parameter changes,
// dictionaries, copies, gzip headers, bounds and zlib's argument checks.
#include <cstdint>
#include <cstring>
#include <vector>

#include "test_support.hpp"
#include "zlib_ours.hpp"

namespace {

using Bytes = std::vector<uint8_t>;

// Runs, short periods, far repeats, text and noise.
Bytes sample(size_t n, uint32_t seed = 1) { return qomdc_test::mixed(n, seed); }

// Ours: input in pieces of inPiece bytes, output room outPiece per call, a
// flush of kind `flush` after every flushEvery input bytes.
Bytes oursDeflate(const Bytes& in, int level, int wbits, int memLevel, int strategy, size_t inPiece = 0,
                  size_t outPiece = 0, size_t flushEvery = 0, int flush = Z_NO_FLUSH) {
    const OursZlib& z = ours();
    z_stream s{};
    EXPECT_EQ(z.deflateInitW(&s, level, wbits, memLevel, strategy), Z_OK);
    // With outPiece 0 each call gets the whole 65536-byte buffer. The buffer is reused from its
    // start every time, and only the bytes up to next_out are appended to out.
    Bytes out, buf(1 << 16);
    size_t at = 0, sinceFlush = 0;
    // Repeats deflate with one flush value until the input is taken and a call leaves room unused,
    // since a full buffer may mean that more output is waiting. Z_FINISH goes on until the result
    // is no longer Z_OK. The last result is returned, so a repeat made only because the room was
    // filled exactly must still give Z_OK for the check below to hold.
    auto drain = [&](int f) {
        int r;
        do {
            s.next_out = buf.data();
            s.avail_out = uInt(outPiece ? outPiece : buf.size());
            r = z.deflate(&s, f);
            out.insert(out.end(), buf.data(), s.next_out);
        } while (r == Z_OK && (s.avail_out == 0 || s.avail_in > 0 || f == Z_FINISH));
        return r;
    };
    while (at < in.size()) {
        size_t n = std::min(inPiece ? inPiece : in.size(), in.size() - at);
        // A piece never crosses a flush point, so flushes fall at the same input positions however
        // the input is split. With inPiece 333 and flushEvery 5000, fifteen pieces reach 4995 and
        // the sixteenth is cut to 5 bytes.
        if (flushEvery) n = std::min(n, flushEvery - sinceFlush);
        s.next_in = const_cast<Bytef*>(in.data() + at);
        s.avail_in = uInt(n);
        at += n;
        sinceFlush += n;
        const bool flushNow = flushEvery && sinceFlush == flushEvery;
        EXPECT_EQ(drain(flushNow ? flush : Z_NO_FLUSH), Z_OK);
        if (flushNow) sinceFlush = 0;
    }
    // Empty input skips the loop above and makes this the only drain, which must still yield a
    // complete stream.
    EXPECT_EQ(drain(Z_FINISH), Z_STREAM_END);
    // The stream's own totals must agree with what was gathered over all the calls, however small
    // the pieces were.
    EXPECT_EQ(s.total_out, out.size());
    EXPECT_EQ(s.total_in, in.size());
    EXPECT_EQ(z.deflateEnd(&s), Z_OK);
    return out;
}

// The system zlib inflating; with strict, one output byte per call so that
// its window check applies to every distance.
int sysInflate(const Bytes& stream, int wbits, Bytes* out, bool strict = false, const Bytes* dict = nullptr) {
    z_stream s{};
    EXPECT_EQ(inflateInit2(&s, wbits), Z_OK);
    s.next_in = const_cast<Bytef*>(stream.data());
    s.avail_in = uInt(stream.size());
    Bytes buf(1 << 16);
    int r;
    // The loop ends on the first result other than Z_OK. A truncated stream ends it too, since
    // inflate answers Z_BUF_ERROR once it can make no progress. Output is appended, so callers
    // pass an empty vector.
    do {
        s.next_out = buf.data();
        s.avail_out = strict ? 1 : uInt(buf.size());
        r = inflate(&s, Z_NO_FLUSH);
        // The result of setting the dictionary replaces Z_NEED_DICT: Z_OK lets the loop carry on
        // decoding, and a refused dictionary ends it.
        if (r == Z_NEED_DICT && dict) r = inflateSetDictionary(&s, dict->data(), uInt(dict->size()));
        out->insert(out->end(), buf.data(), s.next_out);
    } while (r == Z_OK);
    // Folding leftover input into an error lets callers compare with Z_STREAM_END alone and still
    // know that the whole stream was used.
    if (r == Z_STREAM_END && s.avail_in != 0) r = Z_DATA_ERROR;  // bytes after the end
    inflateEnd(&s);
    return r;
}

TEST(ZlibDeflate, SystemZlibReadsEveryWindowLevelAndStrategy) {
    const Bytes data = sample(120000), small = sample(20000, 3);
    // zlib packs the container into wbits: 8 to 15 is a zlib stream, a negative value is raw
    // deflate, and 16 more means gzip. So 25 is gzip with a 9-bit window and 31 is gzip with a
    // 15-bit one.
    for (int wbits : {15, 31, -15, 9, -9, 11, 25, 8}) {
        for (int level = 0; level <= 9; ++level) {
            for (int strategy = Z_DEFAULT_STRATEGY; strategy <= Z_FIXED; ++strategy) {
                // Strategies other than the default run at levels 1, 4 and 7 only, the ones that
                // leave remainder 1.
                if (strategy != Z_DEFAULT_STRATEGY && level % 3 != 1) continue;
                // The mask drops the 16 of gzip, so 25 gives 9, and -9 gives 7 in two's
                // complement; both count as narrow. But -15 & 15 is 1, so the widest raw window
                // must be excluded by name. Narrow windows use the small sample because strict
                // reading makes one inflate call per output byte.
                const bool narrow = (wbits & 15) < 15 && wbits != 31 && wbits != -15;
                const Bytes& d = narrow ? small : data;
                // Level 4 is paired with the smallest memLevel, 1, so both memory settings are met
                // under every window and strategy.
                const Bytes stream = oursDeflate(d, level, wbits, level == 4 ? 1 : 8, strategy);
                Bytes back;
                const int readBits = wbits == 8 ? 9 : wbits;  // zlib writes 8 as 9
                ASSERT_EQ(sysInflate(stream, readBits, &back, narrow), Z_STREAM_END)
                    << "wbits " << wbits << " level " << level << " strategy " << strategy;
                ASSERT_TRUE(back == d) << "wbits " << wbits << " level " << level << " strategy " << strategy;
            }
        }
    }
}

// Ours inflating a whole stream in calls of 1000 bytes out.
int oursInflateAll(const Bytes& stream, int wbits, Bytes* out) {
    const OursZlib& z = ours();
    z_stream s{};
    EXPECT_EQ(z.inflateInitW(&s, wbits), Z_OK);
    s.next_in = const_cast<Bytef*>(stream.data());
    s.avail_in = uInt(stream.size());
    // The small buffer makes the decoder stop and resume many times within one stream: 12000 bytes
    // of output need at least twelve calls.
    uint8_t buf[1000];
    int r;
    do {
        s.next_out = buf;
        s.avail_out = sizeof buf;
        r = z.inflate(&s, Z_NO_FLUSH);
        out->insert(out->end(), buf, s.next_out);
    } while (r == Z_OK);
    z.inflateEnd(&s);
    return r;
}

TEST(ZlibDeflate, BothWaysUnderEveryWindowStrategyAndFlush) {
    const Bytes data = sample(12000, 12);
    for (int bits = 9; bits <= 15; ++bits) {
        // The same window size is tried as zlib, raw and gzip, for example 9, -9 and 25.
        for (int wbits : {bits, -bits, bits + 16}) {
            for (int strategy = Z_DEFAULT_STRATEGY; strategy <= Z_FIXED; ++strategy) {
                for (int flush : {Z_NO_FLUSH, Z_PARTIAL_FLUSH, Z_SYNC_FLUSH, Z_FULL_FLUSH, Z_BLOCK}) {
                    SCOPED_TRACE(testing::Message()
                                 << "wbits " << wbits << " strategy " << strategy << " flush " << flush);
                    // Z_NO_FLUSH is 0, so that case runs with no flush points. The other kinds
                    // flush every 1500 bytes, the same spacing as the system's loop below, which
                    // gives eight flushes for 12000 bytes.
                    const Bytes mine =
                        oursDeflate(data, 6, wbits, 8, strategy, 0, 0, flush ? 1500 : 0, flush);
                    Bytes back;
                    ASSERT_EQ(sysInflate(mine, wbits, &back, bits < 15), Z_STREAM_END);
                    ASSERT_TRUE(back == data);
                    // The system's stream under the same settings, read by ours.
                    z_stream s{};
                    ASSERT_EQ(deflateInit2(&s, 6, Z_DEFLATED, wbits, 8, strategy), Z_OK);
                    // The room is more than three times the input, so each deflate call below can
                    // finish its work at once. The checks for Z_OK and for Z_STREAM_END in a
                    // single finishing call depend on that.
                    Bytes theirs(40000);
                    s.next_out = theirs.data();
                    s.avail_out = uInt(theirs.size());
                    for (size_t at = 0; at < data.size(); at += 1500) {
                        s.next_in = const_cast<Bytef*>(data.data() + at);
                        s.avail_in = uInt(std::min<size_t>(1500, data.size() - at));
                        ASSERT_EQ(deflate(&s, flush), Z_OK);
                    }
                    ASSERT_EQ(deflate(&s, Z_FINISH), Z_STREAM_END);
                    theirs.resize(s.total_out);
                    deflateEnd(&s);
                    Bytes read;
                    ASSERT_EQ(oursInflateAll(theirs, wbits, &read), Z_STREAM_END);
                    ASSERT_TRUE(read == data);
                }
            }
        }
    }
}

TEST(ZlibDeflate, PrimedBitsComeFirst) {
    // The bits of an empty fixed block (not the last): 0, then 01, then the
    // 7-bit end-of-block code, as a program continuing a stream would give.
    const OursZlib& z = ours();
    const Bytes data = sample(30000, 13);
    // The ten bits go in whole, or as the low split bits followed by the rest. Bits are taken
    // lowest first, so value 2 is a 0, then the block type 01, then seven zeros.
    for (int split : {0, 1, 3}) {
        z_stream s{};
        ASSERT_EQ(z.deflateInitW(&s, 6, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
        Bytes out(40000);
        s.next_out = out.data();
        s.avail_out = uInt(out.size());
        if (split == 0) {
            ASSERT_EQ(z.deflatePrime(&s, 10, 2), Z_OK);
        } else {
            // For split 1 this gives the value 0 in one bit and then 1 in nine bits. For split 3
            // it gives 2 in three bits and then 0 in seven.
            ASSERT_EQ(z.deflatePrime(&s, split, 2 & ((1 << split) - 1)), Z_OK);
            ASSERT_EQ(z.deflatePrime(&s, 10 - split, 2 >> split), Z_OK);
        }
        s.next_in = const_cast<Bytef*>(data.data());
        s.avail_in = 10000;
        ASSERT_EQ(z.deflate(&s, Z_NO_FLUSH), Z_OK);
        // An empty block decodes to nothing, so the output can still equal the data only if these
        // ten bits land between two blocks and not inside one.
        ASSERT_EQ(z.deflatePrime(&s, 10, 2), Z_OK);  // mid-stream too
        s.next_in = const_cast<Bytef*>(data.data() + 10000);
        s.avail_in = uInt(data.size() - 10000);
        ASSERT_EQ(z.deflate(&s, Z_FINISH), Z_STREAM_END);
        out.resize(s.total_out);
        EXPECT_EQ(out[0] & 0x07, 2);  // the primed block's header opens the stream
        Bytes back;
        EXPECT_EQ(sysInflate(out, -15, &back), Z_STREAM_END) << split;
        EXPECT_TRUE(back == data) << split;
        // zlib accepts at most 16 bits in one deflatePrime call.
        EXPECT_EQ(z.deflatePrime(&s, 17, 0), Z_BUF_ERROR);
        z.deflateEnd(&s);
    }
}

TEST(ZlibDeflate, HeadersAreZlibs) {
    const Bytes data = sample(100000, 4);
    for (int wbits : {9, 12, 15}) {
        // The second header byte carries a two-bit level class: levels 0 and 1 share one, 2 to 5
        // the next, 6 has its own, and 7 to 9 share the last. The list touches both sides of each
        // change. Z_HUFFMAN_ONLY puts every level in the lowest class.
        for (int level : {0, 1, 2, 5, 6, 7, 9}) {
            for (int strategy : {Z_DEFAULT_STRATEGY, Z_HUFFMAN_ONLY}) {
                const Bytes mine = oursDeflate(data, level, wbits, 8, strategy);
                z_stream s{};
                ASSERT_EQ(deflateInit2(&s, level, Z_DEFLATED, wbits, 8, strategy), Z_OK);
                Bytes theirs(deflateBound(&s, data.size()));
                s.next_in = const_cast<Bytef*>(data.data());
                s.avail_in = uInt(data.size());
                s.next_out = theirs.data();
                s.avail_out = uInt(theirs.size());
                ASSERT_EQ(deflate(&s, Z_FINISH), Z_STREAM_END);
                deflateEnd(&s);
                // The first byte holds the window size: method 8 plus (wbits - 8) << 4, so 0x18
                // for 9 bits and 0x78 for 15.
                EXPECT_EQ(mine[0], theirs[0]) << wbits << " " << level;
                // The second byte also holds check bits that make the pair a multiple of 31. At 15
                // bits and level 6, 0x7880 leaves remainder 3, so 28 is added and the byte is
                // 0x9c.
                EXPECT_EQ(mine[1], theirs[1]) << wbits << " " << level;
            }
        }
    }
    // gzip: the fixed header as zlib writes it without deflateSetHeader.
    const Bytes gz = oursDeflate(data, 9, 31, 8, Z_DEFAULT_STRATEGY);
    const uint8_t head[10] = {0x1f, 0x8b, 8, 0, 0, 0, 0, 0, 2, 3};
    EXPECT_EQ(0, std::memcmp(gz.data(), head, 10));
}

TEST(ZlibDeflate, StreamFieldsAsZlibKeepsThem) {
    // adler and total_in after each call, as the system's: a raw stream
    // leaves adler to the caller (gzappend.c keeps its CRC there and sets
    // total_in to go on counting).
    const OursZlib& z = ours();
    const Bytes data = sample(20000, 6);
    for (int wbits : {-15, 15, 31}) {
        std::vector<std::pair<uLong, uLong>> seen[2];
        // Pass 0 drives the system library and pass 1 ours through identical steps. Each records
        // its fields after init and after both deflate calls, so the first difference in the lists
        // tells at which step they part.
        for (int who = 0; who < 2; ++who) {
            z_stream s{};
            ASSERT_EQ(who ? z.deflateInitW(&s, 6, wbits, 8, Z_DEFAULT_STRATEGY)
                          : deflateInit2(&s, 6, Z_DEFLATED, wbits, 8, Z_DEFAULT_STRATEGY),
                      Z_OK);
            seen[who].push_back({s.adler, s.total_in});
            // Values planted after init show who owns each field on a raw stream. The adler value
            // must survive the calls, while total_in is added to, going from 1000 to 21000 for the
            // 20000 bytes.
            if (wbits < 0) {
                s.adler = 0x12345678;
                s.total_in = 1000;
            }
            Bytes out(30000);
            s.next_out = out.data();
            s.avail_out = uInt(out.size());
            for (int flush : {Z_NO_FLUSH, Z_FINISH}) {
                s.next_in = const_cast<Bytef*>(data.data());
                // The finishing call brings no new input, so the last entry shows what ending the
                // stream alone does to the fields.
                s.avail_in = uInt(flush == Z_FINISH ? 0 : data.size());
                who ? z.deflate(&s, flush) : deflate(&s, flush);
                seen[who].push_back({s.adler, s.total_in});
            }
            who ? z.deflateEnd(&s) : deflateEnd(&s);
        }
        EXPECT_EQ(seen[0], seen[1]) << wbits;
    }
}

TEST(ZlibDeflate, AnySplitAndRoomGiveTheBytesOfOneCall) {
    const Bytes data = sample(70000, 5);
    for (int level : {0, 1, 6, 9}) {
        // The reference gets all its input at once and a 65536-byte output buffer. Level 0 is in
        // the list too, so even the limits of stored blocks may not depend on how input or room
        // was divided.
        const Bytes one = oursDeflate(data, level, 15, 8, Z_DEFAULT_STRATEGY);
        EXPECT_TRUE(oursDeflate(data, level, 15, 8, Z_DEFAULT_STRATEGY, 1, 1) == one) << level;
        EXPECT_TRUE(oursDeflate(data, level, 15, 8, Z_DEFAULT_STRATEGY, 4097, 3) == one) << level;
        for (int flush : {Z_SYNC_FLUSH, Z_FULL_FLUSH, Z_PARTIAL_FLUSH, Z_BLOCK}) {
            const Bytes whole = oursDeflate(data, level, 31, 8, Z_DEFAULT_STRATEGY, 0, 0, 5000, flush);
            // The flush interval has to be the same as in whole, since flushes themselves change
            // the bytes. Only the input pieces and the output room differ.
            EXPECT_TRUE(oursDeflate(data, level, 31, 8, Z_DEFAULT_STRATEGY, 333, 7, 5000, flush) == whole);
            Bytes back;
            ASSERT_EQ(sysInflate(whole, 31, &back), Z_STREAM_END) << level << " " << flush;
            EXPECT_TRUE(back == data);
        }
    }
}

TEST(ZlibDeflate, FlushesEndOnByteBoundariesTheSystemCanReadUpTo) {
    // After a sync or full flush everything given so far decodes.
    const OursZlib& z = ours();
    const Bytes data = sample(30000, 6);
    for (int flush : {Z_SYNC_FLUSH, Z_FULL_FLUSH}) {
        z_stream s{};
        ASSERT_EQ(z.deflateInitW(&s, 6, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
        Bytes out(60000);
        s.next_in = const_cast<Bytef*>(data.data());
        s.avail_in = 10000;
        s.next_out = out.data();
        s.avail_out = uInt(out.size());
        ASSERT_EQ(z.deflate(&s, flush), Z_OK);
        // Room left over shows that the flush was written completely. Without that, the repeated
        // call below could still have output to deliver and would not be a test of having nothing
        // to do.
        ASSERT_GT(s.avail_out, 0u);
        EXPECT_EQ(z.deflate(&s, flush), Z_BUF_ERROR);  // no progress possible, as zlib
        out.resize(s.total_out);
        // Both flush kinds end with an empty stored block, whose last four bytes are the length 0
        // and its complement 0xffff.
        EXPECT_EQ(0, std::memcmp(out.data() + out.size() - 4, "\0\0\xff\xff", 4));
        z_stream t{};
        ASSERT_EQ(inflateInit2(&t, -15), Z_OK);
        // Twice the room needed, so a decoder producing more than the 10000 bytes given would show
        // in total_out.
        Bytes back(20000);
        t.next_in = out.data();
        t.avail_in = uInt(out.size());
        t.next_out = back.data();
        t.avail_out = uInt(back.size());
        // The result is Z_OK and not Z_STREAM_END, because no final block has been written yet.
        EXPECT_EQ(inflate(&t, Z_SYNC_FLUSH), Z_OK);
        EXPECT_EQ(t.total_out, 10000u);
        EXPECT_EQ(0, std::memcmp(back.data(), data.data(), 10000));
        inflateEnd(&t);
        z.deflateEnd(&s);
    }
}

TEST(ZlibDeflate, ParamsChangeMidStream) {
    const OursZlib& z = ours();
    const Bytes data = sample(90000, 7);
    // Nine steps of 10000 bytes use up the 90000 bytes exactly, so the finishing call has no input
    // left. The first change comes before any data, {6, 0} twice in a row changes nothing, and
    // level -1 asks for the default level.
    struct Step {
        int level, strategy;
    } steps[] = {{1, 0},       {9, 0}, {0, 0}, {6, Z_RLE}, {6, Z_HUFFMAN_ONLY},
                 {3, Z_FIXED}, {6, 0}, {6, 0}, {-1, 0}};
    for (int wbits : {15, -11, 31}) {
        z_stream s{};
        ASSERT_EQ(z.deflateInitW(&s, 6, wbits, 8, Z_DEFAULT_STRATEGY), Z_OK);
        Bytes out(200000);
        s.next_out = out.data();
        s.avail_out = uInt(out.size());
        size_t at = 0;
        for (const Step& st : steps) {
            // Input still held from the step before is compressed under the old settings, so this
            // call may itself write output. That is why next_out and avail_out are set before the
            // loop.
            ASSERT_EQ(z.deflateParams(&s, st.level, st.strategy), Z_OK);
            s.next_in = const_cast<Bytef*>(data.data() + at);
            s.avail_in = 10000;
            at += 10000;
            ASSERT_EQ(z.deflate(&s, Z_NO_FLUSH), Z_OK);
        }
        s.next_in = const_cast<Bytef*>(data.data() + at);
        s.avail_in = uInt(data.size() - at);
        ASSERT_EQ(z.deflate(&s, Z_FINISH), Z_STREAM_END);
        out.resize(s.total_out);
        z.deflateEnd(&s);
        Bytes back;
        ASSERT_EQ(sysInflate(out, wbits, &back, wbits == -11), Z_STREAM_END) << wbits;
        EXPECT_TRUE(back == data) << wbits;
    }
    // Bad values change nothing.
    z_stream s{};
    ASSERT_EQ(z.deflateInitW(&s, 6, 15, 8, Z_DEFAULT_STRATEGY), Z_OK);
    // Levels end at 9 and strategies at Z_FIXED, which is 4, so each call has just one value out
    // of range.
    EXPECT_EQ(z.deflateParams(&s, 10, 0), Z_STREAM_ERROR);
    EXPECT_EQ(z.deflateParams(&s, 6, 5), Z_STREAM_ERROR);
    z.deflateEnd(&s);
}

TEST(ZlibDeflate, DictionariesAsZlibs) {
    const OursZlib& z = ours();
    // The data is the dictionary's own last 25000 bytes. With a 15-bit window it can be matched
    // far back into the dictionary, but with 10 bits only the last 1024 bytes are within reach.
    const Bytes dict = sample(40000, 8), data(dict.end() - 25000, dict.end());
    for (int wbits : {15, -15, -10}) {
        z_stream s{};
        ASSERT_EQ(z.deflateInitW(&s, 6, wbits, 8, Z_DEFAULT_STRATEGY), Z_OK);
        ASSERT_EQ(z.deflateSetDictionary(&s, dict.data(), uInt(dict.size())), Z_OK);
        if (wbits > 0) {
            // The checksum covers all 40000 bytes given, although the window can keep only the
            // last 32768 of them.
            EXPECT_EQ(s.adler, ::adler32(1, dict.data(), uInt(dict.size())));
        }
        Bytes window(32768);
        uInt windowLen = 0;
        ASSERT_EQ(z.deflateGetDictionary(&s, window.data(), &windowLen), Z_OK);
        // What is kept is the smaller of the dictionary and the window: 32768 bytes for 15 and
        // -15, and 1024 for -10.
        const uInt expect = std::min<uInt>(uInt(dict.size()), 1u << (wbits > 0 ? wbits : -wbits));
        ASSERT_EQ(windowLen, expect);
        EXPECT_EQ(0, std::memcmp(window.data(), dict.data() + dict.size() - expect, expect));
        Bytes out(60000);
        s.next_in = const_cast<Bytef*>(data.data());
        s.avail_in = uInt(data.size());
        s.next_out = out.data();
        s.avail_out = uInt(out.size());
        ASSERT_EQ(z.deflate(&s, Z_FINISH), Z_STREAM_END);
        out.resize(s.total_out);
        z.deflateEnd(&s);
        Bytes back;
        const Bytes used(dict.end() - expect, dict.end());
        z_stream t{};
        ASSERT_EQ(inflateInit2(&t, wbits), Z_OK);
        // A raw stream has no field to say that a dictionary is needed, so the reader must be
        // given it before the first inflate call. The tail that the compressor kept is enough.
        if (wbits < 0) {
            ASSERT_EQ(inflateSetDictionary(&t, used.data(), uInt(used.size())), Z_OK);
        }
        back.resize(data.size());
        t.next_in = out.data();
        t.avail_in = uInt(out.size());
        t.next_out = back.data();
        t.avail_out = uInt(back.size());
        int r = inflate(&t, Z_FINISH);
        if (wbits > 0) {
            // A zlib stream names its dictionary by checksum, so inflate stops here and shows that
            // value in adler. The whole dictionary must then be passed: its tail alone has another
            // checksum and would be refused.
            ASSERT_EQ(r, Z_NEED_DICT);
            EXPECT_EQ(t.adler, ::adler32(1, dict.data(), uInt(dict.size())));
            ASSERT_EQ(inflateSetDictionary(&t, dict.data(), uInt(dict.size())), Z_OK);
            r = inflate(&t, Z_FINISH);
        }
        EXPECT_EQ(r, Z_STREAM_END) << wbits;
        EXPECT_TRUE(back == data) << wbits;
        inflateEnd(&t);
    }
    // gzip takes none; nor does a stream already begun.
    z_stream s{};
    ASSERT_EQ(z.deflateInitW(&s, 6, 31, 8, Z_DEFAULT_STRATEGY), Z_OK);
    EXPECT_EQ(z.deflateSetDictionary(&s, dict.data(), 10), Z_STREAM_ERROR);
    z.deflateEnd(&s);
}

TEST(ZlibDeflate, CopiesFinishAlike) {
    const OursZlib& z = ours();
    const Bytes data = sample(80000, 9);
    for (int wbits : {15, 31, -12}) {
        z_stream s{}, c{};
        ASSERT_EQ(z.deflateInitW(&s, 6, wbits, 8, Z_DEFAULT_STRATEGY), Z_OK);
        Bytes a(100000), b(100000);
        s.next_in = const_cast<Bytef*>(data.data());
        s.avail_in = 40000;
        s.next_out = a.data();
        s.avail_out = uInt(a.size());
        // No flush is asked for, so the copy is made from a stream in mid-work, with input that
        // may not have been written out yet.
        ASSERT_EQ(z.deflate(&s, Z_NO_FLUSH), Z_OK);
        ASSERT_EQ(z.deflateCopy(&c, &s), Z_OK);
        const size_t made = s.total_out;
        // The copy continues the output from this point, so its buffer needs the bytes already
        // made in front. Its next_out still points into a and has to be moved to b, while the
        // avail_out it took over is right as it stands, because both buffers are the same size.
        std::memcpy(b.data(), a.data(), made);
        c.next_out = b.data() + made;
        // The original finishes first, so the copy can end properly only if it relies on state of
        // its own.
        for (z_stream* t : {&s, &c}) {
            t->next_in = const_cast<Bytef*>(data.data() + 40000);
            t->avail_in = uInt(data.size() - 40000);
            ASSERT_EQ(z.deflate(t, Z_FINISH), Z_STREAM_END);
        }
        for (auto [buf, t] : {std::pair<Bytes*, z_stream*>{&a, &s}, {&b, &c}}) {
            buf->resize(t->total_out);
            Bytes back;
            ASSERT_EQ(sysInflate(*buf, wbits, &back), Z_STREAM_END) << wbits;
            // Each stream is decoded and compared with the input, not with the other, so both
            // being wrong in the same way would still fail.
            EXPECT_TRUE(back == data) << wbits;
            z.deflateEnd(t);
        }
    }
}

TEST(ZlibDeflate, GzipHeaderFieldsReadByTheSystem) {
    const OursZlib& z = ours();
    const Bytes data = sample(5000, 10);
    uint8_t extra[] = {'Q', 'D', 2, 0, 7, 9};
    gz_header h{};
    h.text = 1;
    h.time = 0x5eadbeef;
    h.os = 11;
    h.extra = extra;
    h.extra_len = sizeof extra;
    h.name = reinterpret_cast<Bytef*>(const_cast<char*>("file.txt"));
    h.comment = reinterpret_cast<Bytef*>(const_cast<char*>("note"));
    // Asks for a checksum over the header itself, which the reader checks before it goes on to the
    // data.
    h.hcrc = 1;
    z_stream s{};
    ASSERT_EQ(z.deflateInitW(&s, 6, 31, 8, Z_DEFAULT_STRATEGY), Z_OK);
    // The header is written by the first deflate call, so it has to be set between init and that
    // call, and only a gzip stream accepts one.
    ASSERT_EQ(z.deflateSetHeader(&s, &h), Z_OK);
    // The bound is taken after the header is set, so that it can count the extra field, the name
    // and the comment.
    Bytes out(z.deflateBound(&s, data.size()));
    s.next_in = const_cast<Bytef*>(data.data());
    s.avail_in = uInt(data.size());
    s.next_out = out.data();
    s.avail_out = uInt(out.size());
    ASSERT_EQ(z.deflate(&s, Z_FINISH), Z_STREAM_END);
    out.resize(s.total_out);
    z.deflateEnd(&s);
    z_stream t{};
    ASSERT_EQ(inflateInit2(&t, 31), Z_OK);
    gz_header got{};
    uint8_t gx[16], gn[16], gc[16];
    got.extra = gx;
    // The maxima keep inflate from writing past these buffers. Sixteen bytes hold each field in
    // full, including the ending zero of the two strings, which the string comparisons below need.
    got.extra_max = sizeof gx;
    got.name = gn;
    got.name_max = sizeof gn;
    got.comment = gc;
    got.comm_max = sizeof gc;
    // The fields are filled in while the header is being read, so the structure must be registered
    // before inflate runs.
    ASSERT_EQ(inflateGetHeader(&t, &got), Z_OK);
    Bytes back(data.size());
    t.next_in = out.data();
    t.avail_in = uInt(out.size());
    t.next_out = back.data();
    t.avail_out = uInt(back.size());
    ASSERT_EQ(inflate(&t, Z_FINISH), Z_STREAM_END);  // the header CRC is checked too
    inflateEnd(&t);
    EXPECT_TRUE(back == data);
    EXPECT_EQ(got.text, 1);
    EXPECT_EQ(got.time, 0x5eadbeefu);
    EXPECT_EQ(got.os, 11);
    EXPECT_EQ(got.extra_len, sizeof extra);
    EXPECT_EQ(0, std::memcmp(gx, extra, sizeof extra));
    EXPECT_STREQ(reinterpret_cast<char*>(gn), "file.txt");
    EXPECT_STREQ(reinterpret_cast<char*>(gc), "note");
    EXPECT_EQ(got.hcrc, 1);
}

TEST(ZlibDeflate, BoundsHoldForOneFinishCall) {
    const OursZlib& z = ours();
    // Noise cannot be made smaller, so the output is longer than the input and comes closest to
    // using up the bound.
    Bytes noise(200000);
    uint32_t x = 1;
    for (auto& b : noise) b = uint8_t((x = x * 1664525u + 1013904223u) >> 24);
    for (size_t n : {size_t(0), size_t(1), size_t(100), size_t(70000), noise.size()}) {
        const Bytes in(noise.begin(), noise.begin() + long(n));
        for (int wbits : {15, 31, -15}) {
            for (int level : {0, 1, 6, 9}) {
                z_stream s{};
                ASSERT_EQ(z.deflateInitW(&s, level, wbits, 8, Z_DEFAULT_STRATEGY), Z_OK);
                // The buffer is exactly as large as the bound says, so a bound too small by even
                // one byte leaves the single Z_FINISH call below short of Z_STREAM_END.
                Bytes out(z.deflateBound(&s, n));
                s.next_in = const_cast<Bytef*>(in.data());
                s.avail_in = uInt(n);
                s.next_out = out.data();
                s.avail_out = uInt(out.size());
                EXPECT_EQ(z.deflate(&s, Z_FINISH), Z_STREAM_END) << n << " " << wbits << " " << level;
                z.deflateEnd(&s);
            }
        }
        Bytes out(z.compressBound(n));
        // Goes in as the room available and comes back as the number of bytes written.
        uLongf outLen = out.size();
        ASSERT_EQ(z.compress2(out.data(), &outLen, in.data(), n, 9), Z_OK) << n;
        // The spare byte gives the empty input a real buffer, and lets a result one byte too long
        // show in backLen.
        Bytes back(n + 1);
        uLongf backLen = back.size();
        ASSERT_EQ(::uncompress(back.data(), &backLen, out.data(), outLen), Z_OK);
        EXPECT_EQ(backLen, n);
        if (n > 0) {
            EXPECT_EQ(0, std::memcmp(back.data(), in.data(), n));
        }
        if (outLen > 0) {
            uLongf shortLen = outLen - 1;
            // outLen was measured at level 9 while compress uses the default level, so this check
            // relies on the default needing at least as many bytes for the same noise.
            EXPECT_EQ(z.compress(out.data(), &shortLen, in.data(), n), Z_BUF_ERROR);
        }
    }
    // Our bound may be larger than zlib's but not smaller, so that a caller's buffer sized by
    // either one will do.
    EXPECT_GE(z.compressBound(12345), ::compressBound(12345));
    EXPECT_GE(z.deflateBound(nullptr, 12345), ::deflateBound(nullptr, 12345));
}

TEST(ZlibDeflate, ArgumentChecksAndStatesAsZlibs) {
    const OursZlib& z = ours();
    // Most rows change one argument of the valid set 6, 8, 15, 8, 0, to a value at or just past
    // the edge of its range. No expected codes are listed, as the system's answer for the same row
    // decides.
    struct Args {
        int level, method, wbits, memLevel, strategy;
    } table[] = {{-1, 8, 15, 8, 0}, {10, 8, 15, 8, 0}, {-2, 8, 15, 8, 0}, {6, 7, 15, 8, 0}, {6, 8, 7, 8, 0},
                 {6, 8, 8, 8, 0},   {6, 8, -8, 8, 0},  {6, 8, 24, 8, 0},  {6, 8, 32, 8, 0}, {6, 8, -16, 8, 0},
                 {6, 8, 15, 0, 0},  {6, 8, 15, 10, 0}, {6, 8, 15, 9, 4},  {6, 8, 15, 8, 5}, {6, 8, 31, 1, 3}};
    for (const Args& a : table) {
        z_stream m{}, t{};
        const int mine = z.deflateInit2_(&m, a.level, a.method, a.wbits, a.memLevel, a.strategy, ZLIB_VERSION,
                                         int(sizeof m));
        const int theirs = deflateInit2(&t, a.level, a.method, a.wbits, a.memLevel, a.strategy);
        EXPECT_EQ(mine, theirs) << a.level << " " << a.method << " " << a.wbits << " " << a.memLevel;
        // Only a stream that was opened is ended, since a refused init leaves nothing to release.
        if (mine == Z_OK) z.deflateEnd(&m);
        if (theirs == Z_OK) deflateEnd(&t);
    }
    z_stream s{};
    // zlib compares the first character of the version, so "0.1" is refused against a 1.x library
    // before the stream is set up.
    EXPECT_EQ(z.deflateInit_(&s, 6, "0.1", int(sizeof s)), Z_VERSION_ERROR);
    ASSERT_EQ(z.deflateInit_(&s, 6, ZLIB_VERSION, int(sizeof s)), Z_OK);
    uint8_t in[100] = {1}, out[200];
    s.next_in = in;
    s.avail_in = sizeof in;
    s.next_out = out;
    s.avail_out = 0;
    // Neither this refusal nor the one for the unknown flush value 7 may harm the stream, as the
    // same input must still finish normally right after them.
    EXPECT_EQ(z.deflate(&s, Z_NO_FLUSH), Z_BUF_ERROR);
    s.avail_out = sizeof out;
    EXPECT_EQ(z.deflate(&s, 7), Z_STREAM_ERROR);
    ASSERT_EQ(z.deflate(&s, Z_FINISH), Z_STREAM_END);
    // Once the stream has ended, asking to finish again simply repeats Z_STREAM_END, while any
    // other flush value is an error.
    EXPECT_EQ(z.deflate(&s, Z_FINISH), Z_STREAM_END);
    EXPECT_EQ(z.deflate(&s, Z_NO_FLUSH), Z_STREAM_ERROR);
    EXPECT_EQ(z.deflateEnd(&s), Z_OK);
    // Ended before its end, as zlib reports it.
    ASSERT_EQ(z.deflateInit_(&s, 6, ZLIB_VERSION, int(sizeof s)), Z_OK);
    s.next_in = in;
    s.avail_in = sizeof in;
    s.next_out = out;
    s.avail_out = sizeof out;
    ASSERT_EQ(z.deflate(&s, Z_NO_FLUSH), Z_OK);
    // Input was accepted but the stream was never finished, so ending it now loses data, and the
    // result says so.
    EXPECT_EQ(z.deflateEnd(&s), Z_DATA_ERROR);
    // Reset gives the same stream again.
    Bytes first, second;
    ASSERT_EQ(z.deflateInit_(&s, 6, ZLIB_VERSION, int(sizeof s)), Z_OK);
    for (Bytes* dst : {&first, &second}) {
        s.next_in = in;
        s.avail_in = sizeof in;
        s.next_out = out;
        s.avail_out = sizeof out;
        ASSERT_EQ(z.deflate(&s, Z_FINISH), Z_STREAM_END);
        // Both passes write into the same out array, so the first result has to be copied away
        // before the second pass overwrites it.
        dst->assign(out, s.next_out);
        ASSERT_EQ(z.deflateReset(&s), Z_OK);
    }
    EXPECT_TRUE(first == second);
    z.deflateEnd(&s);
}

}  // namespace
