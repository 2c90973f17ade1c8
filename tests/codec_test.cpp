// libqomz through its C interface: round trips judged by zlib and libbz2,
// streaming in any pieces against one call, peers' streams decoded, faults
// reported with the right status and words, recognition, and the bound.
#include <gtest/gtest.h>

#include <bzlib.h>
#include <qomz.h>
#include <zlib.h>
#include <qomz.hpp>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "test_support.hpp"

namespace {

using Bytes = std::vector<uint8_t>;

// Text-like data with repeats at all distances, runs, and a random stretch,
// so that every block type and both codes occur.
Bytes mixed(size_t n, uint32_t seed) {
    // The seed fixes the sequence, so a failing case can be run again on the same data. The draws
    // are reduced with plain % and not with the standard distributions, whose results differ
    // between library implementations.
    std::mt19937 rng(seed);
    Bytes out;
    out.reserve(n);
    static const char* words[] = {"deflate ", "block ", "huffman ", "the ",
                                  "stream ",  "of ",    "bytes\n",  "zlib "};
    // Each round draws r from 0 to 99 and appends one piece: a word for 0 to 59, a copy of earlier
    // data for 60 to 69, a run for 70 to 74, 2000 random bytes for 75 to 77, else a single random
    // byte. Until more than 40000 bytes are out, the copy case fails its test and those draws fall
    // through to the run.
    while (out.size() < n) {
        uint32_t r = rng() % 100;
        if (r < 60) {
            const char* w = words[rng() % 8];
            out.insert(out.end(), w, w + std::strlen(w));
        } else if (r < 70 && out.size() > 40000) {
            // The distance is 1 to 32768, the whole reach of a deflate window, and the size test
            // above keeps it inside the data already written. Lengths of 3 to 302 go past 258, the
            // longest deflate match, so some copies have to be split.
            size_t d = 1 + rng() % 32768, len = 3 + rng() % 300;
            // The index is taken anew for each byte while out grows, so the source moves along
            // with the copy. With d = 1 and len = 5 the last byte is repeated five times, as an
            // overlapping match does.
            for (size_t i = 0; i < len; ++i) out.push_back(out[out.size() - d]);
        } else if (r < 75) {
            out.insert(out.end(), 1 + rng() % 500, uint8_t(rng()));
        } else if (r < 78) {
            for (int i = 0; i < 2000; ++i) out.push_back(uint8_t(rng()));
        } else {
            out.push_back(uint8_t(rng()));
        }
    }
    // The last piece may run past n, so the excess is cut off here.
    out.resize(n);
    return out;
}

// Compresses in one call into a buffer of exactly qomz_compress_bound bytes, so a bound that is
// too small shows up as a failed status here. The check is not fatal: on failure the caller still
// gets the len bytes reported.
Bytes compress(qomz_format f, int level, int threads, const Bytes& in) {
    Bytes out(qomz_compress_bound(f, in.size()));
    size_t len = 0;
    qomz_status s = qomz_compress(f, level, threads, in.data(), in.size(), out.data(), out.size(), &len);
    EXPECT_EQ(s, QOMZ_OK) << qomz_status_string(s);
    out.resize(len);
    return out;
}

// The outcome of a decode, shared by the one-call and the piecewise helper. Their success values
// differ: decompress ends with QOMZ_OK, decodePieces with QOMZ_STREAM_END. The field used counts
// the input bytes that belonged to the decoded streams, without trailing data.
struct Decoded {
    Bytes bytes;
    qomz_status status = QOMZ_OK;
    size_t used = 0;
};

// Decodes in one call with exactly cap bytes of room. The status is handed back unchecked, since
// the fault tests call this expecting errors. The output is cut to the length reported, so after a
// failure it holds whatever was written before the fault.
Decoded decompress(qomz_format f, const Bytes& in, size_t cap, int threads = 1) {
    Decoded d;
    d.bytes.resize(cap);
    size_t len = 0;
    d.status = qomz_decompress_threads(f, threads, in.data(), in.size(), d.bytes.data(), cap, &len, &d.used);
    d.bytes.resize(len);
    return d;
}

// zlib's inflate over the whole input (windowBits chooses the container;
// 31 + 16 for gzip reads concatenated members as zlib's gunzip does not).
Bytes zlibInflate(const Bytes& in, int windowBits) {
    // The zeroed struct gives zlib null allocator pointers, which select its default allocator,
    // and an empty input, both of which inflateInit2 reads.
    z_stream z{};
    EXPECT_EQ(inflateInit2(&z, windowBits), Z_OK);
    Bytes out;
    z.next_in = const_cast<Bytef*>(in.data());
    z.avail_in = uInt(in.size());
    uint8_t buf[1 << 16];
    for (;;) {
        // The same 64 KiB buffer is offered afresh for each call. What was written is appended
        // before the return code is looked at, so output that comes together with Z_STREAM_END is
        // kept.
        z.next_out = buf;
        z.avail_out = sizeof buf;
        int rc = inflate(&z, Z_NO_FLUSH);
        out.insert(out.end(), buf, z.next_out);
        if (rc == Z_STREAM_END) {
            // gzip: go on with the next member, as gunzip does.
            if (windowBits > 15 && z.avail_in > 0) {
                // The reset starts a new stream with the same windowBits and leaves next_in and
                // avail_in alone, so reading goes on at the first byte after the finished member.
                inflateReset(&z);
                continue;
            }
            break;
        }
        // A cut stream ends up here too: once the input is used up, inflate can make no progress
        // and returns Z_BUF_ERROR, so the loop stops with a failure instead of spinning.
        if (rc != Z_OK) {
            ADD_FAILURE() << "zlib: " << rc;
            break;
        }
    }
    // Bytes left over after the end of a zlib or raw stream count as a failure, so the encoder may
    // not write anything behind its stream.
    EXPECT_EQ(z.avail_in, 0u);
    inflateEnd(&z);
    return out;
}

// Makes a stream with zlib itself, as a peer for the decoder. windowBits picks the container as in
// zlibInflate.
Bytes zlibDeflate(const Bytes& in, int windowBits, int level) {
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY), Z_OK);
    // deflateBound depends on the level and the container, so it has to come after deflateInit2.
    // With that much room, the one Z_FINISH call below can complete the stream, and anything but
    // Z_STREAM_END is a failure.
    Bytes out(deflateBound(&z, uLong(in.size())) + 32);
    z.next_in = const_cast<Bytef*>(in.data());
    z.avail_in = uInt(in.size());
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// Lets libbz2 judge a stream. The buffer has one byte more than the cap, so a stream that decodes
// to one byte too many returns a longer result and fails the caller's comparison.
Bytes bz2Decompress(const Bytes& in, size_t cap) {
    Bytes out(cap + 1);
    // len goes in as the room available and comes back as the number of bytes written.
    unsigned len = unsigned(out.size());
    int rc = BZ2_bzBuffToBuffDecompress(reinterpret_cast<char*>(out.data()), &len,
                                        reinterpret_cast<char*>(const_cast<uint8_t*>(in.data())),
                                        unsigned(in.size()), 0, 0);
    EXPECT_EQ(rc, BZ_OK);
    out.resize(len);
    return out;
}

Bytes bz2Compress(const Bytes& in, int level) {
    // One percent more than the input plus 600 bytes is the room libbz2 asks for to guarantee that
    // the result fits. The level passed on is the block size in units of 100000 bytes, 1 to 9.
    Bytes out(in.size() + in.size() / 100 + 600);
    unsigned len = unsigned(out.size());
    EXPECT_EQ(BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(out.data()), &len,
                                       reinterpret_cast<char*>(const_cast<uint8_t*>(in.data())),
                                       unsigned(in.size()), level, 0, 0),
              BZ_OK);
    out.resize(len);
    return out;
}

// Streams through the encoder with input pieces and output room of the
// given sizes (cycled), then FINISH.
Bytes encodePieces(qomz_format f, int level, int threads, const Bytes& in, size_t inPiece, size_t outPiece) {
    qomz_encoder* e = nullptr;
    EXPECT_EQ(qomz_encoder_new(f, level, threads, &e), QOMZ_OK);
    Bytes out;
    size_t pos = 0;
    qomz_status s = QOMZ_OK;
    Bytes room(outPiece);
    // Each round offers at most inPiece bytes and a fresh output buffer. The loop runs while the
    // encoder says QOMZ_OK, so both the end of the stream and an error leave it, and the checks
    // after it tell them apart.
    while (s == QOMZ_OK) {
        size_t n = std::min(inPiece, in.size() - pos);
        const uint8_t* p = in.data() + pos;
        uint8_t* o = room.data();
        size_t r = room.size();
        // FINISH goes with the piece that reaches the end of the input and is repeated until the
        // encoder has drained its output. With 70000 bytes in pieces of 4093, seventeen pieces
        // make 69581, and if all were taken whole the eighteenth offers the last 419 with FINISH.
        // Empty input gets FINISH on the first call.
        s = qomz_encode(e, &p, &n, &o, &r, pos + n == in.size() ? QOMZ_FINISH : QOMZ_NO_FLUSH);
        // Only what the encoder took counts; the rest is offered again in the next round.
        pos = size_t(p - in.data());
        out.insert(out.end(), room.data(), o);
    }
    EXPECT_EQ(s, QOMZ_STREAM_END) << qomz_status_string(s);
    EXPECT_EQ(pos, in.size());
    qomz_encoder_free(e);
    return out;
}

// Streams through the decoder with pieces of the given sizes; returns the
// output and the final status (STREAM_END once nothing more follows).
Decoded decodePieces(qomz_format f, const Bytes& in, size_t inPiece, size_t outPiece, int threads = 1) {
    qomz_decoder* d = nullptr;
    EXPECT_EQ(qomz_decoder_new(f, threads, &d), QOMZ_OK);
    Decoded r;
    size_t pos = 0;
    Bytes room(outPiece);
    for (;;) {
        // At the end of the input this becomes 0, and a call without input is how the decoder
        // learns that nothing more will come.
        size_t n = std::min(inPiece, in.size() - pos);
        const size_t n0 = n;
        const uint8_t* p = in.data() + pos;
        uint8_t* o = room.data();
        size_t rl = room.size();
        r.status = qomz_decode(d, &p, &n, &o, &rl);
        pos = size_t(p - in.data());
        r.bytes.insert(r.bytes.end(), room.data(), o);
        if (r.status < 0) break;
        // Either input taken or output made is progress. QOMZ_STREAM_END together with progress is
        // not yet final, because another gzip member or bzip2 stream may follow; the loop leaves
        // once the decoder repeats it without moving.
        const bool progress = n != n0 || rl != room.size();
        if (!progress && (r.status == QOMZ_STREAM_END || pos == in.size())) {
            if (r.status == QOMZ_OK) continue;  // at the end: the next call says truncated
            break;
        }
    }
    uint64_t used = 0;
    // The count comes from the decoder and not from pos, so the tests can hold the decoder's own
    // total against the true stream length. It is read before the decoder is freed.
    qomz_decoder_totals(d, &used, nullptr);
    r.used = size_t(used);
    if (r.status < 0) {
        // Each error has to come with words, whatever the status.
        EXPECT_STRNE(qomz_decoder_message(d), "");
    }
    qomz_decoder_free(d);
    return r;
}

const qomz_format kDeflateFormats[] = {QOMZ_GZIP, QOMZ_ZLIB, QOMZ_DEFLATE};
// zlib reads the container from windowBits: 15 is a 32 KiB window with a zlib header, 15 + 16 = 31
// the same with a gzip header, and -15 raw deflate. Callers must keep bzip2 out, as it would fall
// into the raw case.
int zlibBits(qomz_format f) { return f == QOMZ_GZIP ? 31 : f == QOMZ_ZLIB ? 15 : -15; }

// ---- round trips -------------------------------------------------------

TEST(CodecRoundTrip, DeflateFormatsEveryLevelAndThreadCountJudgedByZlib) {
    const Bytes data = mixed(2'300'000, 1);  // three parallel chunks
    for (qomz_format f : kDeflateFormats)
        for (int level = 0; level <= 12; ++level)
            for (int threads : {1, 4}) {
                SCOPED_TRACE(testing::Message()
                             << "format " << f << " level " << level << " threads " << threads);
                Bytes z = compress(f, level, threads, data);
                // Buffers are compared inside EXPECT_TRUE throughout, so a mismatch does not make
                // gtest print megabytes of bytes.
                EXPECT_TRUE(zlibInflate(z, zlibBits(f)) == data);
                // The room is exactly the original size, so the decoder must finish the stream and
                // check its trailer with no output room to spare.
                Decoded d = decompress(f, z, data.size());
                EXPECT_EQ(d.status, QOMZ_OK);
                EXPECT_EQ(d.used, z.size());
                EXPECT_TRUE(d.bytes == data);
            }
}

TEST(CodecRoundTrip, Bzip2LevelsAndThreadsJudgedByLibbz2) {
    // A bzip2 level sets the block size in units of 100000 bytes, so this input needs several
    // blocks at level 1 but fits in one at level 9. Both ways of sharing work among threads are
    // covered.
    const Bytes data = mixed(450'000, 2);
    for (int level : {1, 2, 5, 9})
        for (int threads : {1, 3}) {
            SCOPED_TRACE(testing::Message() << "level " << level << " threads " << threads);
            Bytes z = compress(QOMZ_BZIP2, level, threads, data);
            // The stream begins with BZh and the level as a digit, so the fourth byte shows that
            // the level asked for was the one used.
            EXPECT_EQ(z[3], '0' + level);
            EXPECT_TRUE(bz2Decompress(z, data.size()) == data);
            Decoded d = decompress(QOMZ_BZIP2, z, data.size(), threads);
            EXPECT_EQ(d.status, QOMZ_OK);
            EXPECT_TRUE(d.bytes == data);
            // bzip2 output does not depend on the thread count.
            if (threads > 1) {
                EXPECT_TRUE(z == compress(QOMZ_BZIP2, level, 1, data));
            }
        }
}

TEST(CodecRoundTrip, EmptyAndTinyInputs) {
    for (qomz_format f : {QOMZ_GZIP, QOMZ_ZLIB, QOMZ_DEFLATE, QOMZ_BZIP2})
        for (size_t n : {0, 1, 2, 3, 258})
            for (int threads : {1, 2}) {
                // With n = 0 the vector's data pointer may be null, so this also covers an empty
                // input without a buffer. 258 equal bytes are as long as the longest deflate
                // match.
                Bytes data(n, 'a');
                Bytes z = compress(f, 6, threads, data);
                Decoded d = decompress(f, z, 1000);
                EXPECT_EQ(d.status, QOMZ_OK) << f << " " << n;
                EXPECT_TRUE(d.bytes == data);
                if (f != QOMZ_BZIP2) {
                    EXPECT_TRUE(zlibInflate(z, zlibBits(f)) == data);
                } else {
                    EXPECT_TRUE(bz2Decompress(z, 1000) == data);
                }
            }
}

TEST(CodecRoundTrip, CxxHelpers) {
    const Bytes data = mixed(100'000, 3);
    qomz::Result z = qomz::compress(data, QOMZ_BZIP2, 3);
    ASSERT_TRUE(z);
    // No format is given, so the helper has to recognise bzip2 from the bytes.
    qomz::Result back = qomz::decompress(z.bytes);
    ASSERT_TRUE(back);
    EXPECT_TRUE(back.bytes == data);
    qomz::Result bad = qomz::decompress(std::span<const uint8_t>(z.bytes).first(z.bytes.size() / 2));
    EXPECT_EQ(bad.status, QOMZ_ERR_TRUNCATED);
    // QOMZ_AUTO has a meaning for decoding alone; an encoder must be told its format.
    EXPECT_EQ(qomz::compress(data, QOMZ_AUTO).status, QOMZ_ERR_ARGUMENT);
    // The owners advance their spans as the C calls advance pointers.
    qomz::Encoder e = qomz::Encoder::make(QOMZ_ZLIB, 9);
    ASSERT_TRUE(e);
    Bytes out(qomz_compress_bound(QOMZ_ZLIB, data.size()));
    std::span<const uint8_t> in(data);
    std::span<uint8_t> room(out);
    EXPECT_EQ(e.encode(in, room, QOMZ_FINISH), QOMZ_STREAM_END);
    EXPECT_TRUE(in.empty());
    // encode has moved room past the bytes written, so what is left of it is subtracted to find
    // the length.
    out.resize(out.size() - room.size());
    EXPECT_TRUE(zlibInflate(out, 15) == data);
    qomz::Decoder d = qomz::Decoder::make();
    Bytes again(data.size());
    std::span<const uint8_t> src(out);
    std::span<uint8_t> dst(again);
    // dst has exactly the size of the data, and the end must be reported by this single call even
    // though the output is full by then.
    EXPECT_EQ(d.decode(src, dst), QOMZ_STREAM_END);
    EXPECT_TRUE(dst.empty() && src.empty() && again == data);
    qomz::Decoder moved = std::move(d);
    // Moving hands over the decoder, and the source then tests as false.
    EXPECT_TRUE(moved && !d);
}

// ---- any split, any room -----------------------------------------------

TEST(CodecSplit, EncoderPiecesGiveTheBytesOfOneCall) {
    // Kept small because pieces of one byte need at least one encoder call for each input or
    // output byte.
    const Bytes small = mixed(70'000, 4);
    for (qomz_format f : {QOMZ_GZIP, QOMZ_ZLIB, QOMZ_DEFLATE, QOMZ_BZIP2}) {
        SCOPED_TRACE(f);
        Bytes one = compress(f, 6, 1, small);
        // The bytes must match exactly, not just decode to the same data: where blocks end may not
        // depend on how the caller cuts the input or how little room it gives.
        EXPECT_TRUE(encodePieces(f, 6, 1, small, 1, 1) == one);
        EXPECT_TRUE(encodePieces(f, 6, 1, small, 4093, 7) == one);
    }
    // Across chunk and block boundaries, with threads.
    const Bytes big = mixed(2'200'000, 5);
    for (qomz_format f : {QOMZ_GZIP, QOMZ_BZIP2}) {
        Bytes one = compress(f, f == QOMZ_BZIP2 ? 2 : 9, 4, big);
        // 65537 is one more than a power of two, so piece ends drift against any internal boundary
        // at a round size. In the next line, pieces of 1048576 split the 2200000 bytes into two
        // whole ones and a last one of 102848.
        EXPECT_TRUE(encodePieces(f, f == QOMZ_BZIP2 ? 2 : 9, 4, big, 65537, 1001) == one);
        EXPECT_TRUE(encodePieces(f, f == QOMZ_BZIP2 ? 2 : 9, 4, big, 1 << 20, 1 << 20) == one);
    }
}

TEST(CodecSplit, DecoderOneBytePiecesGiveTheBytesOfOneCall) {
    const Bytes data = mixed(150'000, 6);
    for (qomz_format f : {QOMZ_GZIP, QOMZ_ZLIB, QOMZ_DEFLATE, QOMZ_BZIP2})
        for (qomz_format as : {f, QOMZ_AUTO}) {
            // Raw deflate has no signature, so it cannot be recognised and must be named.
            if (as == QOMZ_AUTO && f == QOMZ_DEFLATE) continue;
            SCOPED_TRACE(testing::Message() << "format " << f << " decoded as " << as);
            Bytes z = compress(f, f == QOMZ_BZIP2 ? 1 : 6, 1, data);
            // Two members (streams) back to back where the format allows it.
            if (f == QOMZ_GZIP || f == QOMZ_BZIP2) {
                Bytes twice = z;
                twice.insert(twice.end(), z.begin(), z.end());
                z = twice;
            }
            // Room for two members. The zlib and raw streams were not doubled and fill half of it.
            Decoded one = decompress(as, z, 2 * data.size());
            ASSERT_EQ(one.status, QOMZ_OK);
            // The pairs starve both sides, the input alone, the output alone, and then use odd
            // sizes that keep both out of step with the format's fields.
            for (auto [in, out] : {std::pair<size_t, size_t>{1, 1}, {1, 1 << 16}, {1 << 16, 1}, {777, 3}}) {
                Decoded p = decodePieces(as, z, in, out);
                EXPECT_EQ(p.status, QOMZ_STREAM_END) << in << "/" << out;
                EXPECT_TRUE(p.bytes == one.bytes) << in << "/" << out;
                EXPECT_EQ(p.used, z.size());
            }
        }
}

TEST(CodecSplit, FlushesMakeEverythingSoFarReadable) {
    const Bytes data = mixed(300'000, 7);
    for (int threads : {1, 3})
        for (qomz_flush fl : {QOMZ_SYNC_FLUSH, QOMZ_FULL_FLUSH}) {
            qomz_encoder* e = nullptr;
            ASSERT_EQ(qomz_encoder_new(QOMZ_ZLIB, 6, threads, &e), QOMZ_OK);
            // The compression bound is for a stream without flushes, so the spare 1000 bytes make
            // room for what a flush adds.
            Bytes out(qomz_compress_bound(QOMZ_ZLIB, data.size()) + 1000);
            uint8_t* o = out.data();
            size_t room = out.size();
            const uint8_t* p = data.data();
            size_t half = data.size() / 2;
            // The encoder takes its count through half and sets it to what is left, so 0
            // afterwards means the whole first half was accepted. p, o and room move on too and
            // are used again for the second half.
            EXPECT_EQ(qomz_encode(e, &p, &half, &o, &room, fl), QOMZ_OK);
            EXPECT_EQ(half, 0u);
            // zlib reads the first half from what has come out so far.
            Bytes soFar(out.data(), o);
            ASSERT_GE(soFar.size(), 4u);
            // A flush ends in an empty stored block: length 0 as 00 00 and its complement as ff
            // ff. That puts the output on a byte boundary, and it is the same mark for both kinds
            // of flush.
            EXPECT_TRUE(std::equal(soFar.end() - 4, soFar.end(), Bytes{0, 0, 0xff, 0xff}.begin()));
            z_stream z{};
            inflateInit(&z);
            Bytes got(data.size());
            z.next_in = soFar.data();
            z.avail_in = uInt(soFar.size());
            z.next_out = got.data();
            z.avail_out = uInt(got.size());
            // Z_OK and not Z_STREAM_END, because the stream is still open. The first 150000 bytes
            // must nevertheless all be readable.
            EXPECT_EQ(inflate(&z, Z_SYNC_FLUSH), Z_OK);
            EXPECT_EQ(z.total_out, data.size() / 2);
            EXPECT_EQ(std::memcmp(got.data(), data.data(), data.size() / 2), 0);
            inflateEnd(&z);
            // half was counted down to 0 by the first call, so the rest is worked out from the
            // data size again.
            size_t rest = data.size() - data.size() / 2;
            EXPECT_EQ(qomz_encode(e, &p, &rest, &o, &room, QOMZ_FINISH), QOMZ_STREAM_END);
            out.resize(size_t(o - out.data()));
            // The flush may not break the stream: both halves together still form one zlib stream
            // with a valid check value.
            EXPECT_TRUE(zlibInflate(out, 15) == data);
            qomz_encoder_free(e);
        }
}

// ---- peers' streams ----------------------------------------------------

TEST(CodecInterop, ZlibAndLibbz2StreamsDecode) {
    const Bytes data = mixed(400'000, 8);
    for (qomz_format f : kDeflateFormats)
        for (int level : {1, 6, 9}) {
            Bytes z = zlibDeflate(data, zlibBits(f), level);
            Decoded d = decompress(f, z, data.size());
            EXPECT_EQ(d.status, QOMZ_OK);
            EXPECT_TRUE(d.bytes == data);
        }
    for (int level : {1, 9}) {
        Bytes z = bz2Compress(data, level);
        // The thread count is varied for decoding here, with streams from libbz2 at its smallest
        // and largest block size.
        for (int threads : {1, 4}) {
            Decoded d = decompress(QOMZ_AUTO, z, data.size(), threads);
            EXPECT_EQ(d.status, QOMZ_OK);
            EXPECT_TRUE(d.bytes == data);
        }
    }
}

// Runs a shell command with the file `in` as input, returning its output.
Bytes runFilter(const std::string& cmd, const Bytes& in) {
    // An array and not a pointer to a literal, since mkstemp writes the name it chose over the X
    // characters.
    char inName[] = "/tmp/codec_test_inXXXXXX";
    int fd = mkstemp(inName);
    EXPECT_GE(fd, 0);
    FILE* f = fdopen(fd, "wb");
    fwrite(in.data(), 1, in.size(), f);
    // Closing must come before the command is started: it writes out what stdio still buffers, so
    // the command sees the whole file. It also closes fd, which fdopen took over.
    fclose(f);
    // Input comes from a file so that just the output needs a pipe. With pipes both ways, this
    // side and the command could each wait for the other once the pipes are full.
    std::string full = cmd + " < " + inName;
    FILE* p = popen(full.c_str(), "r");
    Bytes out;
    uint8_t buf[1 << 16];
    size_t k;
    while ((k = fread(buf, 1, sizeof buf, p)) > 0) out.insert(out.end(), buf, buf + k);
    // pclose waits for the command and returns its exit status, so a complaint from gzip or bzip2
    // fails the test even if the output is right. The input file is removed after that.
    EXPECT_EQ(pclose(p), 0) << cmd;
    std::remove(inName);
    return out;
}

TEST(CodecInterop, GzipAndBzip2ProgramsBothWays) {
    const Bytes data = mixed(300'000, 9);
    for (int threads : {1, 4}) {
        // The system's own programs judge the streams, including those written with four threads.
        EXPECT_TRUE(runFilter("gzip -dc", compress(QOMZ_GZIP, 9, threads, data)) == data);
        EXPECT_TRUE(runFilter("bzip2 -dc", compress(QOMZ_BZIP2, 9, threads, data)) == data);
    }
    for (const char* cmd : {"gzip -c -1", "gzip -c -9"}) {
        Decoded d = decompress(QOMZ_AUTO, runFilter(cmd, data), data.size());
        EXPECT_EQ(d.status, QOMZ_OK);
        EXPECT_TRUE(d.bytes == data);
    }
    Decoded d = decompress(QOMZ_AUTO, runFilter("bzip2 -c -3", data), data.size());
    EXPECT_EQ(d.status, QOMZ_OK);
    EXPECT_TRUE(d.bytes == data);
}

TEST(CodecInterop, MembersAndStreamsInARowThenTrailingBytes) {
    const Bytes a = mixed(50'000, 10), b = mixed(70'000, 11);
    Bytes ab = a;
    ab.insert(ab.end(), b.begin(), b.end());
    // These bytes begin neither a gzip member nor a bzip2 stream, so the decoder has to stop
    // before them instead of reporting damage.
    const Bytes trailing = {0, 0, 'x', 'y'};
    struct Case {
        qomz_format format;
        Bytes first, second;
    };
    // In each case the first part comes from this library and the second from the peer. The bzip2
    // pair also changes the level from 1 to 9, so the decoder must take the block size anew from
    // the second header.
    const Case cases[] = {
        {QOMZ_GZIP, compress(QOMZ_GZIP, 6, 1, a), zlibDeflate(b, 31, 6)},
        {QOMZ_BZIP2, compress(QOMZ_BZIP2, 1, 1, a), bz2Compress(b, 9)},
    };
    for (const Case& c : cases) {
        Bytes z = c.first;
        z.insert(z.end(), c.second.begin(), c.second.end());
        Decoded d = decompress(QOMZ_AUTO, z, ab.size());
        EXPECT_EQ(d.status, QOMZ_OK);
        EXPECT_TRUE(d.bytes == ab);
        EXPECT_EQ(d.used, z.size());
        // Bytes after the last stream are left, and src_used says where.
        z.insert(z.end(), trailing.begin(), trailing.end());
        d = decompress(c.format, z, ab.size());
        EXPECT_EQ(d.status, QOMZ_OK);
        EXPECT_TRUE(d.bytes == ab);
        EXPECT_EQ(d.used, z.size() - trailing.size());
        // Five bytes at a time, so the end of the last stream and the trailing bytes can fall into
        // different calls. The result must be the same as from one call.
        Decoded s = decodePieces(c.format, z, 5, 100);
        EXPECT_EQ(s.status, QOMZ_STREAM_END);
        EXPECT_TRUE(s.bytes == ab);
        EXPECT_EQ(s.used, z.size() - trailing.size());
    }
    // A zlib stream is one stream: a second one is trailing data.
    Bytes z = compress(QOMZ_ZLIB, 6, 1, a);
    size_t one = z.size();
    z.insert(z.end(), z.begin(), z.end());
    Decoded d = decompress(QOMZ_ZLIB, z, ab.size());
    EXPECT_EQ(d.status, QOMZ_OK);
    EXPECT_TRUE(d.bytes == a);
    EXPECT_EQ(d.used, one);
}

// ---- faults ------------------------------------------------------------

TEST(CodecFaults, CorruptTruncatedAndWrongChecksums) {
    const Bytes data = mixed(60'000, 12);
    // One damaged stream with the status it must give. words is a part of the message, searched
    // for and not compared whole.
    struct Case {
        const char* what;
        qomz_format format;
        Bytes stream;
        qomz_status status;
        const char* words;
    };
    std::vector<Case> cases;
    // Takes the stream by value, so each case damages its own copy and the originals stay whole.
    // XOR with the mask is sure to change the byte, whatever it was.
    auto flipped = [](Bytes z, size_t at, uint8_t mask) {
        z[at] ^= mask;
        return z;
    };
    Bytes gz = compress(QOMZ_GZIP, 6, 1, data), zl = compress(QOMZ_ZLIB, 6, 1, data);
    Bytes raw = compress(QOMZ_DEFLATE, 6, 1, data), bz = compress(QOMZ_BZIP2, 1, 1, data);
    // A gzip member ends in eight bytes, the CRC and then the length, each with its low byte
    // first. So size - 8 is the lowest CRC byte and size - 1, in the next case, the highest length
    // byte.
    cases.push_back({"gzip crc", QOMZ_GZIP, flipped(gz, gz.size() - 8, 1), QOMZ_ERR_CHECKSUM, "crc error"});
    cases.push_back(
        {"gzip length", QOMZ_GZIP, flipped(gz, gz.size() - 1, 1), QOMZ_ERR_CHECKSUM, "length error"});
    cases.push_back({"gzip magic", QOMZ_GZIP, flipped(gz, 1, 1), QOMZ_ERR_DATA, "not in gzip format"});
    cases.push_back({"gzip method", QOMZ_GZIP, flipped(gz, 2, 1), QOMZ_ERR_DATA, "unknown method"});
    cases.push_back({"gzip flags", QOMZ_GZIP, flipped(gz, 3, 0x80), QOMZ_ERR_DATA, "flags"});
    // Three bytes less leave the CRC whole and one byte of the length, so all data has come out
    // and the end must still be reported as missing.
    cases.push_back(
        {"gzip cut", QOMZ_GZIP, Bytes(gz.begin(), gz.end() - 3), QOMZ_ERR_TRUNCATED, "end of file"});
    cases.push_back(
        {"zlib adler", QOMZ_ZLIB, flipped(zl, zl.size() - 1, 1), QOMZ_ERR_CHECKSUM, "data check"});
    // The two header bytes, read as one number, must divide by 31. Flipping the lowest bit changes
    // that number by 1 and so breaks it.
    cases.push_back({"zlib header", QOMZ_ZLIB, flipped(zl, 1, 1), QOMZ_ERR_DATA, "header check"});
    // 0x78bb is 30907 = 31 * 997, so the header check passes, and bit 0x20 of the second byte asks
    // for a preset dictionary. Four bytes of dictionary id and an empty block follow, so the
    // dictionary is the sole reason to refuse.
    cases.push_back({"zlib dictionary", QOMZ_ZLIB, Bytes{0x78, 0xbb, 0, 0, 0, 1, 3, 0}, QOMZ_ERR_UNSUPPORTED,
                     "dictionary"});
    // 0x07 has its low three bits set: a last block with type 3, which deflate does not define.
    cases.push_back({"raw bad block type", QOMZ_DEFLATE, Bytes{0x07, 0x00}, QOMZ_ERR_DATA, "block type"});
    cases.push_back({"raw cut", QOMZ_DEFLATE, Bytes(raw.begin(), raw.begin() + raw.size() / 2),
                     QOMZ_ERR_TRUNCATED, "end of file"});
    // Four bytes of stream header and six of block magic come first, so byte 10 is the first byte
    // of the block's CRC.
    cases.push_back({"bzip2 block crc", QOMZ_BZIP2, flipped(bz, 10, 0x10), QOMZ_ERR_CHECKSUM, "CRC"});
    // The stream CRC is the last 32 bits before at most seven bits of padding. The last byte may
    // hold padding, but the one before it lies fully inside the CRC.
    cases.push_back(
        {"bzip2 stream crc", QOMZ_BZIP2, flipped(bz, bz.size() - 2, 0x10), QOMZ_ERR_CHECKSUM, "CRC"});
    cases.push_back(
        {"bzip2 cut", QOMZ_BZIP2, Bytes(bz.begin(), bz.end() - 300), QOMZ_ERR_TRUNCATED, "end of file"});
    // The trailer is six bytes of magic and four of CRC, so cutting three bytes leaves the blocks
    // whole and breaks the CRC off.
    cases.push_back({"bzip2 cut in trailer", QOMZ_BZIP2, Bytes(bz.begin(), bz.end() - 3), QOMZ_ERR_TRUNCATED,
                     "end of file"});
    // When nothing is recognised, the message is the one for gzip.
    cases.push_back(
        {"auto unknown", QOMZ_AUTO, Bytes{'h', 'e', 'l', 'l', 'o'}, QOMZ_ERR_DATA, "not in gzip format"});
    cases.push_back({"empty", QOMZ_GZIP, Bytes{}, QOMZ_ERR_TRUNCATED, "end of file"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Decoded one = decompress(c.format, c.stream, data.size());
        EXPECT_EQ(one.status, c.status) << qomz_status_string(one.status);
        for (size_t piece : {size_t(1), size_t(4096)}) {
            qomz_decoder* d = nullptr;
            ASSERT_EQ(qomz_decoder_new(c.format, 2, &d), QOMZ_OK);
            Bytes out(data.size() + 10);
            uint8_t* o = out.data();
            size_t room = out.size();
            size_t pos = 0;
            qomz_status s = QOMZ_OK;
            // Once the stream is used up, n is 0, and that call turns a missing end into
            // QOMZ_ERR_TRUNCATED. Every case is faulty, so the loop ends with an error unless the
            // decoder wrongly reports the end of the stream.
            for (;;) {
                size_t n = std::min(piece, c.stream.size() - pos);
                const uint8_t* p = c.stream.data() + pos;
                s = qomz_decode(d, &p, &n, &o, &room);
                pos = size_t(p - c.stream.data());
                if (s != QOMZ_OK) break;
            }
            EXPECT_EQ(s, c.status) << piece;
            EXPECT_NE(std::string(qomz_decoder_message(d)).find(c.words), std::string::npos)
                << qomz_decoder_message(d);
            // Errors other than a mendable truncation stay.
            if (s != QOMZ_ERR_TRUNCATED || c.format == QOMZ_BZIP2) {
                const uint8_t* p = c.stream.data();
                size_t n = c.stream.size();
                // The whole stream is offered again from its start, and the decoder must repeat
                // its first verdict instead of beginning anew. Truncated gzip, zlib and raw
                // streams are left out because more input lets them go on; a bzip2 truncation is
                // final.
                EXPECT_EQ(qomz_decode(d, &p, &n, &o, &room), s);
            }
            qomz_decoder_free(d);
        }
    }
}

TEST(CodecFaults, ADeflateTruncationIsMendedByMoreInput) {
    const Bytes data = mixed(40'000, 17);
    for (qomz_format f : kDeflateFormats) {
        Bytes z = compress(f, 6, 1, data);
        qomz_decoder* d = nullptr;
        ASSERT_EQ(qomz_decoder_new(f, 1, &d), QOMZ_OK);
        Bytes out(data.size());
        uint8_t* o = out.data();
        size_t room = out.size(), n = z.size() / 2;
        const uint8_t* p = z.data();
        // Half a stream is no error in itself: all of it is taken and the status is QOMZ_OK. The
        // next call finds n at 0, which declares the input ended and gives the truncation.
        EXPECT_EQ(qomz_decode(d, &p, &n, &o, &room), QOMZ_OK);
        EXPECT_EQ(n, 0u);
        EXPECT_EQ(qomz_decode(d, &p, &n, &o, &room), QOMZ_ERR_TRUNCATED);
        EXPECT_STREQ(qomz_decoder_message(d), "unexpected end of file");
        // p still points just behind the first half, so the remaining bytes carry straight on.
        n = z.size() - size_t(p - z.data());
        EXPECT_EQ(qomz_decode(d, &p, &n, &o, &room), QOMZ_STREAM_END);
        // Recovery must also clear the message, so that old words do not outlive the error.
        EXPECT_STREQ(qomz_decoder_message(d), "");
        EXPECT_TRUE(out == data);
        qomz_decoder_free(d);
    }
}

TEST(CodecFaults, EveryCutIsTruncatedNeverSuccess) {
    const Bytes data = mixed(3000, 13);
    for (qomz_format f : {QOMZ_GZIP, QOMZ_ZLIB, QOMZ_DEFLATE, QOMZ_BZIP2}) {
        Bytes z = compress(f, 6, 1, data);
        // From nothing at all up to one byte short. Cuts inside the trailer matter most: the data
        // is complete by then, yet the result may not be success. One decode for each stream byte
        // is why the input is small.
        for (size_t cut = 0; cut < z.size(); ++cut) {
            Bytes part(z.begin(), z.begin() + std::ptrdiff_t(cut));
            Decoded d = decompress(f, part, data.size());
            EXPECT_EQ(d.status, QOMZ_ERR_TRUNCATED) << f << " cut at " << cut;
        }
    }
}

TEST(CodecFaults, OutputRoomTooSmallAndBadArguments) {
    const Bytes data = mixed(10'000, 14);
    for (qomz_format f : {QOMZ_GZIP, QOMZ_BZIP2}) {
        Bytes z = compress(f, 6, 1, data);
        Decoded d = decompress(f, z, data.size() - 1);
        EXPECT_EQ(d.status, QOMZ_ERR_DST_FULL);
        // A decoder out of room still hands over what it has, here all but the last byte. The
        // encoder below differs: it reports length 0, as part of a compressed stream is of no use.
        EXPECT_EQ(d.bytes.size(), data.size() - 1);
        Bytes small(z.size() - 1);
        // Preset to 1, so that the 0 checked below must have been written by the call.
        size_t len = 1;
        EXPECT_EQ(qomz_compress(f, 6, 1, data.data(), data.size(), small.data(), small.size(), &len),
                  QOMZ_ERR_DST_FULL);
        EXPECT_EQ(len, 0u);
    }
    qomz_encoder* e = nullptr;
    EXPECT_EQ(qomz_encoder_new(QOMZ_AUTO, 6, 1, &e), QOMZ_ERR_ARGUMENT);
    // The levels end at 12 for the deflate formats and at 9 for bzip2, so 13 and 10 are the first
    // ones refused.
    EXPECT_EQ(qomz_encoder_new(QOMZ_GZIP, 13, 1, &e), QOMZ_ERR_ARGUMENT);
    EXPECT_EQ(qomz_encoder_new(QOMZ_BZIP2, 10, 1, &e), QOMZ_ERR_ARGUMENT);
    qomz_encoder_options opt;
    qomz_encoder_options_init(&opt, QOMZ_GZIP, 10, 1);
    opt.engine = QOMZ_ENGINE_LIBRARY;  // the library's levels end at 9
    EXPECT_EQ(qomz_encoder_new_with(&opt, &e), QOMZ_ERR_ARGUMENT);
    // The level is put back to a valid 6, so that the engine number is the one thing wrong.
    opt.engine = 2;
    opt.level = 6;
    EXPECT_EQ(qomz_encoder_new_with(&opt, &e), QOMZ_ERR_ARGUMENT);
    EXPECT_EQ(qomz_encoder_new(QOMZ_GZIP, -1, 1, &e), QOMZ_ERR_ARGUMENT);
    // None of the refused calls may have stored an encoder.
    EXPECT_EQ(e, nullptr);
    qomz_decoder* d = nullptr;
    EXPECT_EQ(qomz_decoder_new(qomz_format(9), 1, &d), QOMZ_ERR_ARGUMENT);
    // No format means no bound, and 0 says so.
    EXPECT_EQ(qomz_compress_bound(QOMZ_AUTO, 10), 0u);
    EXPECT_STREQ(qomz_status_string(-100), "unknown status");
    // After FINISH, input is refused and the end is repeated.
    ASSERT_EQ(qomz_encoder_new(QOMZ_GZIP, 1, 1, &e), QOMZ_OK);
    Bytes out(100);
    uint8_t* o = out.data();
    size_t room = out.size(), n = 0;
    const uint8_t* p = nullptr;
    // An empty gzip stream from a null input pointer, which is allowed while n is 0. It fits in
    // 100 bytes, so one call finishes it.
    EXPECT_EQ(qomz_encode(e, &p, &n, &o, &room, QOMZ_FINISH), QOMZ_STREAM_END);
    EXPECT_EQ(qomz_encode(e, &p, &n, &o, &room, QOMZ_NO_FLUSH), QOMZ_STREAM_END);
    n = 1;
    p = data.data();
    EXPECT_EQ(qomz_encode(e, &p, &n, &o, &room, QOMZ_FINISH), QOMZ_ERR_ARGUMENT);
    EXPECT_EQ(qomz_encode(e, &p, &n, &o, &room, qomz_flush(7)), QOMZ_ERR_ARGUMENT);
    qomz_encoder_free(e);
    qomz_encoder_free(nullptr);
    // Freeing null must do nothing, so callers can clean up without a test.
    qomz_decoder_free(nullptr);
}

// ---- recognition, headers, bound ---------------------------------------

TEST(CodecAuto, RecognisesEachFormatAndReportsIt) {
    const Bytes data = mixed(5000, 15);
    for (qomz_format f : {QOMZ_GZIP, QOMZ_ZLIB, QOMZ_BZIP2}) {
        Bytes z = compress(f, 6, 1, data);
        qomz_decoder* d = nullptr;
        ASSERT_EQ(qomz_decoder_new(QOMZ_AUTO, 1, &d), QOMZ_OK);
        // Before any input the format is still open; after decoding it must be the one found.
        EXPECT_EQ(qomz_decoder_format(d), QOMZ_AUTO);
        Bytes out(data.size());
        const uint8_t* p = z.data();
        size_t n = z.size(), room = out.size();
        uint8_t* o = out.data();
        qomz_status s = qomz_decode(d, &p, &n, &o, &room);
        // bzip2 reads ahead: the end of the input is a call without input.
        if (f == QOMZ_BZIP2 && s == QOMZ_OK) s = qomz_decode(d, &p, &n, &o, &room);
        EXPECT_EQ(s, QOMZ_STREAM_END);
        // The output had exactly the size of the data and must be full.
        EXPECT_EQ(room, 0u);
        EXPECT_EQ(qomz_decoder_format(d), f);
        EXPECT_TRUE(out == data);
        qomz_decoder_free(d);
    }
}

TEST(CodecAuto, DetectFormatNamesSignaturesOnly) {
    const Bytes data = mixed(3000, 16);
    Bytes gz = compress(QOMZ_GZIP, 6, 1, data), zl = compress(QOMZ_ZLIB, 6, 1, data),
          bz = compress(QOMZ_BZIP2, 9, 1, data), bzEmpty = compress(QOMZ_BZIP2, 9, 1, {});
    EXPECT_EQ(qomz_detect_format(gz.data(), gz.size()), QOMZ_GZIP);
    // The two gzip magic bytes are enough; one of them alone is not.
    EXPECT_EQ(qomz_detect_format(gz.data(), 2), QOMZ_GZIP);
    EXPECT_EQ(qomz_detect_format(gz.data(), 1), QOMZ_AUTO);
    EXPECT_EQ(qomz_detect_format(zl.data(), zl.size()), QOMZ_ZLIB);
    EXPECT_EQ(qomz_detect_format(bz.data(), bz.size()), QOMZ_BZIP2);
    // Ten bytes are the four of the stream header and the six of the block magic. The header alone
    // is plain text that may start any file, as the string BZh9 further down shows.
    EXPECT_EQ(qomz_detect_format(bz.data(), 10), QOMZ_BZIP2);
    EXPECT_EQ(qomz_detect_format(bz.data(), 9), QOMZ_AUTO);                     // the block magic is cut
    EXPECT_EQ(qomz_detect_format(bzEmpty.data(), bzEmpty.size()), QOMZ_BZIP2);  // end of stream magic
    // The bytes 0x78 0x01 make 30721 = 31 * 991, a valid zlib header. So text that happens to
    // begin this way is taken for zlib, while BZh9 without a block magic behind it is not taken
    // for bzip2.
    const std::string text = "BZh9 is not a bzip2 stream\n", zlibLike = "x\x01 text";
    EXPECT_EQ(qomz_detect_format(text.data(), text.size()), QOMZ_AUTO);
    EXPECT_EQ(qomz_detect_format(zlibLike.data(), zlibLike.size()), QOMZ_ZLIB);
    EXPECT_EQ(qomz_detect_format("", 0), QOMZ_AUTO);
    EXPECT_EQ(qomz_detect_format(nullptr, 10), QOMZ_AUTO);
    // Each detected format is one the decoder recognises the same way.
    for (const Bytes* z : {&gz, &zl, &bz}) {
        Bytes out(data.size());
        size_t len = 0;
        // The last argument, for the input used, may be null when the caller does not need it.
        EXPECT_EQ(qomz_decompress(QOMZ_AUTO, z->data(), z->size(), out.data(), out.size(), &len, nullptr),
                  QOMZ_OK);
        EXPECT_TRUE(out == data);
    }
}

TEST(CodecAuto, GzipHeaderFieldsWrittenAndReadBack) {
    qomz_encoder_options o;
    qomz_encoder_options_init(&o, QOMZ_GZIP, 9, 1);
    o.gzip_name = "notes.txt";
    o.gzip_comment = "a comment";
    o.gzip_mtime = 1700000000;
    qomz_encoder* e = nullptr;
    ASSERT_EQ(qomz_encoder_new_with(&o, &e), QOMZ_OK);
    const Bytes data = mixed(1000, 16);
    Bytes out(2000);
    const uint8_t* p = data.data();
    size_t n = data.size(), room = out.size();
    uint8_t* op = out.data();
    ASSERT_EQ(qomz_encode(e, &p, &n, &op, &room, QOMZ_FINISH), QOMZ_STREAM_END);
    out.resize(out.size() - room);
    qomz_encoder_free(e);
    // zlib has to step over the name and comment to reach the data.
    EXPECT_TRUE(zlibInflate(out, 31) == data);
    // The header is read without output room.
    qomz_decoder* d = nullptr;
    ASSERT_EQ(qomz_decoder_new(QOMZ_AUTO, 1, &d), QOMZ_OK);
    qomz_gzip_header h;
    // Asking for the header before any input was decoded is refused.
    EXPECT_EQ(qomz_decoder_gzip_header(d, &h), QOMZ_ERR_ARGUMENT);
    p = out.data();
    n = out.size();
    // With no output room the decoder reads through the header and stops before the data with
    // QOMZ_OK, so a caller can look at the fields before providing a buffer.
    room = 0;
    op = nullptr;
    EXPECT_EQ(qomz_decode(d, &p, &n, &op, &room), QOMZ_OK);
    ASSERT_EQ(qomz_decoder_gzip_header(d, &h), QOMZ_OK);
    EXPECT_STREQ(h.name, "notes.txt");
    EXPECT_STREQ(h.comment, "a comment");
    EXPECT_EQ(h.mtime, 1700000000u);
    // In a gzip header, extra flags of 2 stand for the strongest compression, matching level 9,
    // and system 3 is Unix.
    EXPECT_EQ(h.xfl, 2);
    EXPECT_EQ(h.os, 3);
    qomz_decoder_free(d);
}

// RFC 1952 headers with every optional field, built by hand around a raw
// deflate stream, read whole and byte by byte.
TEST(CodecAuto, GzipHeadersWithEveryOptionalField) {
    const Bytes data = mixed(3000, 18);
    const Bytes raw = zlibDeflate(data, -15, 6);
    // Builds a gzip member with the fields that flags asks for. Their order in the stream is extra
    // field, name, comment, header CRC, so the tests below do not follow the numeric order of the
    // bits.
    auto member = [&](uint8_t flags, bool goodHcrc) {
        Bytes h;
        h.reserve(raw.size() + 64);
        // Magic, method 8, the flags, a time of 1 2 3 4 with the low byte first, which reads as
        // 0x04030201, then extra flags 0 and system 255.
        const uint8_t fixed[10] = {0x1f, 0x8b, 8, flags, 1, 2, 3, 4, 0, 255};
        h.insert(h.end(), fixed, fixed + 10);
        if (flags & 4) {
            const uint8_t extra[] = {5, 0, 'A', 'B', 2, 0, 'x'};  // XLEN 5, one subfield
            h.insert(h.end(), extra, extra + sizeof extra);
        }
        if (flags & 8) {
            const char* name = "name.txt";
            // Nine bytes for eight letters: the closing zero belongs to the field and marks its
            // end. The comment below is copied the same way, seven letters and a zero.
            h.insert(h.end(), name, name + 9);
        }
        if (flags & 16) {
            const char* comment = "comment";
            h.insert(h.end(), comment, comment + 8);
        }
        if (flags & 2) {
            // The header CRC covers all header bytes before it, so it has to be added after the
            // other fields. It is the low half of the CRC-32, low byte first.
            uLong crc = crc32(0, h.data(), uInt(h.size()));
            if (!goodHcrc) crc ^= 1;
            h.push_back(uint8_t(crc));
            h.push_back(uint8_t(crc >> 8));
        }
        h.insert(h.end(), raw.begin(), raw.end());
        uLong crc = crc32(0, data.data(), uInt(data.size()));
        for (int i = 0; i < 4; ++i) h.push_back(uint8_t(crc >> (8 * i)));
        // Low byte first, like the CRC: 3000 is 0x0bb8 and gives b8 0b 00 00.
        for (int i = 0; i < 4; ++i) h.push_back(uint8_t(data.size() >> (8 * i)));
        return h;
    };
    for (int flags = 0; flags < 32; ++flags) {
        if (flags & 1) continue;  // FTEXT changes nothing
        SCOPED_TRACE(flags);
        const Bytes z = member(uint8_t(flags), true);
        EXPECT_TRUE(zlibInflate(z, 31) == data);
        // Pieces of one and three bytes cut through every header field, while the last size hands
        // over the whole member.
        for (size_t piece : {size_t(1), size_t(3), z.size()}) {
            Decoded d = decodePieces(QOMZ_AUTO, z, piece, 1000);
            EXPECT_EQ(d.status, QOMZ_STREAM_END);
            EXPECT_TRUE(d.bytes == data);
        }
        qomz_decoder* dec = nullptr;
        ASSERT_EQ(qomz_decoder_new(QOMZ_GZIP, 1, &dec), QOMZ_OK);
        const uint8_t* p = z.data();
        size_t n = z.size(), room = 0;
        uint8_t* o = nullptr;
        EXPECT_EQ(qomz_decode(dec, &p, &n, &o, &room), QOMZ_OK);
        qomz_gzip_header h;
        ASSERT_EQ(qomz_decoder_gzip_header(dec, &h), QOMZ_OK);
        EXPECT_EQ(h.mtime, 0x04030201u);
        EXPECT_EQ(h.os, 255);
        if (flags & 8) {
            EXPECT_STREQ(h.name, "name.txt");
        } else {
            // A field that is absent reads as null and not as an empty string.
            EXPECT_EQ(h.name, nullptr);
        }
        if (flags & 16) {
            EXPECT_STREQ(h.comment, "comment");
        } else {
            EXPECT_EQ(h.comment, nullptr);
        }
        qomz_decoder_free(dec);
        if (flags & 2) {
            // A wrong header CRC counts as bad data; the checksum status is for the trailer.
            Decoded bad = decompress(QOMZ_GZIP, member(uint8_t(flags), false), data.size());
            EXPECT_EQ(bad.status, QOMZ_ERR_DATA);
        }
    }
}

TEST(CodecBound, HoldsForIncompressibleInputAtEveryLevelAndThreadCount) {
    for (size_t n : {size_t(0), size_t(1), size_t(1000), size_t(70'000), size_t(1'100'000)}) {
        // Random bytes cannot be made smaller, so the output is the input plus all the overhead
        // that the bound has to cover. The seed depends on n and stays the same from run to run.
        const Bytes data = qomdc_test::randomBytes(n, uint32_t(n) + 1);
        for (qomz_format f : {QOMZ_GZIP, QOMZ_ZLIB, QOMZ_DEFLATE, QOMZ_BZIP2})
            for (int level = 0; level <= 9; ++level)
                for (int threads : {1, 3}) {
                    // For the large input, bzip2 runs at levels 1, 5 and 9 alone.
                    if (f == QOMZ_BZIP2 && n > 100'000 && level % 4 != 1) continue;  // bzip2 is slow
                    const size_t bound = qomz_compress_bound(f, n);
                    // The buffer has exactly the size promised. An encoder that needed one byte
                    // more would report a full output, and the ASSERT stops there.
                    Bytes out(bound);
                    size_t len = 0;
                    ASSERT_EQ(qomz_compress(f, level, threads, data.data(), n, out.data(), bound, &len),
                              QOMZ_OK)
                        << f << " level " << level << " threads " << threads << " n " << n;
                    EXPECT_LE(len, bound);
                }
    }
}

}  // namespace

namespace {

// Feeds an exact-mode decoder input pieces of `inPiece` bytes and output room
// of `outPiece` bytes; the input ends without any end mark (no empty call is
// special). Returns the output, the status and the bytes left untaken.
struct ExactRun {
    Bytes out;
    qomz_status status = QOMZ_OK;
    // Input bytes the decoder left when the run stopped. After the end of the stream these are the
    // ones that follow it.
    size_t untaken = 0;
};

ExactRun decodeExact(const Bytes& in, size_t inPiece, size_t outPiece) {
    ExactRun r;
    qomz_decoder* d = nullptr;
    EXPECT_EQ(qomz_decoder_new_exact(QOMZ_BZIP2, &d), QOMZ_OK);
    // pos is what the decoder has taken and given is how much input has arrived. The next piece
    // arrives when the last one is used up, so n can be 0 between pieces, and in this mode that
    // may not be read as the end.
    size_t pos = 0, given = 0;
    Bytes room(outPiece);
    // A stream that is cut off gives QOMZ_OK forever, so the loop needs its own way out: three
    // calls in a row that move nothing after all input was given.
    for (int idle = 0; idle < 3;) {
        if (given == pos && given < in.size()) given = std::min(in.size(), pos + inPiece);
        const uint8_t* p = in.data() + pos;
        size_t n = given - pos;
        uint8_t* o = room.data();
        size_t left = room.size();
        r.status = qomz_decode(d, &p, &n, &o, &left);
        const size_t took = size_t(p - (in.data() + pos)), made = room.size() - left;
        // The pointer and the count are moved separately by the decoder and must agree.
        EXPECT_EQ(took, given - pos - n);
        pos += took;
        r.out.insert(r.out.end(), room.data(), room.data() + made);
        if (r.status != QOMZ_OK) break;
        // Any progress, or input still to come, sets the count back to 0.
        idle = took == 0 && made == 0 && given == in.size() ? idle + 1 : 0;
    }
    r.untaken = in.size() - pos;
    qomz_decoder_free(d);
    return r;
}

}  // namespace

// Without an end mark on the input, each block comes out as soon as its bytes
// are there, and the decoder stops on the first byte after the stream.
TEST(CodecExact, DecodesAsInputArrivesAndStopsAtTheStreamEnd) {
    const Bytes data = mixed(450'000, 31);
    Bytes stream = bz2Compress(data, 1);  // five blocks
    // The tail begins like another bzip2 stream. The ordinary decoder would go on into it; this
    // one must stop before it and leave all seven bytes.
    const Bytes tail = {'B', 'Z', 'h', '9', 1, 2, 3};
    Bytes withTail = stream;
    withTail.insert(withTail.end(), tail.begin(), tail.end());
    // The first pair hands over everything at once, where the decoder has the most chance to read
    // past the end. The others cut the input down to single bytes or the output down to one.
    for (auto [inPiece, outPiece] :
         {std::pair<size_t, size_t>{1 << 30, 1 << 30}, {1, 1 << 20}, {7, 1}, {4096, 333}, {100'000, 65536}}) {
        SCOPED_TRACE(std::to_string(inPiece) + "/" + std::to_string(outPiece));
        ExactRun r = decodeExact(withTail, inPiece, outPiece);
        EXPECT_EQ(r.status, QOMZ_STREAM_END);
        EXPECT_TRUE(r.out == data);
        EXPECT_EQ(r.untaken, tail.size());
    }
    // Input that ends inside the stream is no error: all whole blocks are
    // out, and the call without input still says QOMZ_OK.
    const Bytes cut(stream.begin(), stream.begin() + std::ptrdiff_t(stream.size() * 7 / 10));
    ExactRun r = decodeExact(cut, 5000, 1 << 20);
    EXPECT_EQ(r.status, QOMZ_OK);
    EXPECT_EQ(r.untaken, 0u);
    EXPECT_GE(r.out.size(), 200'000u);  // the whole blocks before the cut
    EXPECT_TRUE(std::equal(r.out.begin(), r.out.end(), data.begin()));
    // Damage is reported as by qomz_decoder_new, and only bzip2 is taken.
    Bytes bad = stream;
    bad[bad.size() / 2] ^= 0x10;
    // Which error it is depends on where the flipped bit lands, so any negative status will do.
    EXPECT_LT(decodeExact(bad, 1 << 30, 1 << 30).status, 0);
    // An x where the h belongs makes the header itself wrong.
    EXPECT_EQ(decodeExact(Bytes{'B', 'Z', 'x', '9', 0, 0}, 1 << 30, 1 << 30).status, QOMZ_ERR_DATA);
    // A made-up value that is not null and is not used as a decoder: it shows that the refused
    // call itself set the pointer to null.
    qomz_decoder* d = reinterpret_cast<qomz_decoder*>(1);
    EXPECT_EQ(qomz_decoder_new_exact(QOMZ_GZIP, &d), QOMZ_ERR_ARGUMENT);
    EXPECT_EQ(d, nullptr);
    EXPECT_EQ(qomz_decoder_new_exact(QOMZ_BZIP2, nullptr), QOMZ_ERR_ARGUMENT);
}
