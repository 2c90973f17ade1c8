// One gzip member decoded on several threads: the single-thread decoder is
// the judge of every byte, status and message, at every thread count and
// input split, for members written by zlib, the gzip, pigz, igzip and
// libdeflate programs and qomz itself, for members of only stored, only
// fixed or tiny blocks, and for hostile members (planted false block
// starts, a corrupt block in the middle, truncations).
#include <gtest/gtest.h>
#include <qomz.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "marker_inflate.hpp"
#include "test_support.hpp"

namespace {

using Bytes = std::vector<uint8_t>;

struct Outcome {
    Bytes out;
    qomz_status status = QOMZ_OK;
    std::string message;
};

// Decodes `in` in pieces of `piece` bytes into room of `room` bytes per call.
Outcome decode(const Bytes& in, int threads, size_t piece, size_t room) {
    Outcome o;
    qomz_decoder* d = nullptr;
    EXPECT_EQ(qomz_decoder_new(QOMZ_GZIP, threads, &d), QOMZ_OK);
    Bytes buf(room);
    size_t pos = 0;
    for (int calls = 0; calls < 1000000; ++calls) {
        const uint8_t* p = in.data() + pos;
        size_t n = std::min(piece, in.size() - pos);
        uint8_t* q = buf.data();
        size_t r = room;
        const qomz_status s = qomz_decode(d, &p, &n, &q, &r);
        pos = size_t(p - in.data());
        o.out.insert(o.out.end(), buf.data(), q);
        if (s < 0 && !(s == QOMZ_ERR_TRUNCATED && pos < in.size())) {
            o.status = s;
            o.message = qomz_decoder_message(d);
            break;
        }
        if (s == QOMZ_STREAM_END && pos == in.size() && r > 0) break;
    }
    qomz_decoder_free(d);
    return o;
}

// zlib's gzip member of `data` at a level and strategy; flushEvery > 0 ends
// a block every that many bytes.
Bytes zlibGzip(const Bytes& data, int level, int strategy = Z_DEFAULT_STRATEGY, size_t flushEvery = 0) {
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, 31, 8, strategy), Z_OK);
    Bytes out(deflateBound(&z, uLong(data.size())) + data.size() / 50 + 4096);
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    size_t at = 0;
    const size_t step = flushEvery ? flushEvery : data.size();
    do {
        const size_t n = std::min(step, data.size() - at);
        z.next_in = const_cast<uint8_t*>(data.data() + at);
        z.avail_in = uInt(n);
        at += n;
        deflate(&z, at == data.size() ? Z_FINISH : Z_BLOCK);
    } while (at < data.size());
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// Data with both far and near repeats, and stretches that hardly compress,
// so that chunks hold markers and members hold every block type.
Bytes mixedData(size_t n, uint32_t seed) {
    Bytes b;
    b.reserve(n);
    const Bytes noise = qomdc_test::randomBytes(1 << 20, seed, 16);
    const Bytes words = qomdc_test::randomBytes(1 << 16, seed + 1, 26);
    size_t i = 0;
    while (b.size() < n) {
        const size_t k = (i * 7919) % (noise.size() - 70000);
        b.insert(b.end(), noise.begin() + ptrdiff_t(k), noise.begin() + ptrdiff_t(k + 50000));
        for (int w = 0; w < 400; ++w) {
            const size_t at = (size_t(w) * 131 + i * 17) % (words.size() - 12);
            b.insert(b.end(), words.begin() + ptrdiff_t(at), words.begin() + ptrdiff_t(at + 3 + w % 9));
            b.push_back(' ');
        }
        ++i;
    }
    b.resize(n);
    return b;
}

const Bytes& sample() {
    static const Bytes d = mixedData(size_t(14) << 20, 25);
    return d;
}

// Every thread count and split against one thread given everything at once.
void expectSameEverywhere(const Bytes& gz, const Bytes* original) {
    const Outcome judge = decode(gz, 1, gz.size(), size_t(1) << 20);
    if (original) {
        EXPECT_EQ(judge.status, QOMZ_OK) << judge.message;
        EXPECT_TRUE(judge.out == *original);
    }
    struct Way {
        int threads;
        size_t piece, room;
    };
    const Way ways[] = {{3, gz.size(), size_t(1) << 20},
                        {8, gz.size(), 77777},
                        {3, size_t(5) << 20, 4096},
                        {8, (size_t(9) << 20) + 3, size_t(1) << 16},
                        {2, size_t(1) << 20, 1000}};
    for (const Way& w : ways) {
        const Outcome o = decode(gz, w.threads, w.piece, w.room);
        SCOPED_TRACE("threads " + std::to_string(w.threads) + " piece " + std::to_string(w.piece));
        EXPECT_EQ(o.status, judge.status);
        EXPECT_EQ(o.message, judge.message);
        EXPECT_EQ(o.out.size(), judge.out.size());
        EXPECT_TRUE(o.out == judge.out);
    }
}

Bytes fileBytes(const std::filesystem::path& p) { return qomdc_test::readFile(p); }

bool haveProgram(const char* name) {
    return std::system(("command -v " + std::string(name) + " >/dev/null 2>&1").c_str()) == 0;
}

TEST(ParallelGunzip, MembersOfEveryWriterMatchOneThread) {
    const Bytes& data = sample();
    for (int level : {1, 6, 9}) {
        SCOPED_TRACE("zlib level " + std::to_string(level));
        expectSameEverywhere(zlibGzip(data, level), &data);
    }
    size_t len = 0;
    Bytes own(data.size() + data.size() / 8 + 65536);
    ASSERT_EQ(qomz_compress(QOMZ_GZIP, 6, 8, data.data(), data.size(), own.data(), own.size(), &len),
              QOMZ_OK);
    own.resize(len);
    {
        SCOPED_TRACE("qomz -T 8");
        expectSameEverywhere(own, &data);
    }
    const auto dir = std::filesystem::temp_directory_path() / ("pgunzip_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const auto plain = dir / "data";
    {
        std::FILE* f = std::fopen(plain.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(data.data(), 1, data.size(), f);
        std::fclose(f);
    }
    const char* const tools[][2] = {{"gzip", "gzip -1 -c"},
                                    {"gzip", "gzip -6 -c"},
                                    {"gzip", "gzip -9 -c"},
                                    {"pigz", "pigz -6 -p 4 -c"},
                                    {"igzip", "igzip -3 -c"},
                                    {"libdeflate-gzip", "libdeflate-gzip -6 -c"},
                                    {"libdeflate-gzip", "libdeflate-gzip -12 -c"}};
    for (const auto& t : tools) {
        if (!haveProgram(t[0])) continue;
        SCOPED_TRACE(t[1]);
        const auto gz = dir / "data.gz";
        ASSERT_EQ(std::system((std::string(t[1]) + " " + plain.string() + " > " + gz.string()).c_str()), 0);
        expectSameEverywhere(fileBytes(gz), &data);
    }
    std::filesystem::remove_all(dir);
}

TEST(ParallelGunzip, StoredFixedAndTinyBlocks) {
    const Bytes& data = sample();
    {
        SCOPED_TRACE("stored only");
        expectSameEverywhere(zlibGzip(data, 0), &data);
    }
    {
        SCOPED_TRACE("fixed only");
        expectSameEverywhere(zlibGzip(data, 6, Z_FIXED), &data);
    }
    {
        SCOPED_TRACE("tiny blocks");
        expectSameEverywhere(zlibGzip(data, 6, Z_DEFAULT_STRATEGY, 300), &data);
    }
}

TEST(ParallelGunzip, PlantedFalseBlockStartsEverywhere) {
    // A sound non-final dynamic block (and the empty stored block of a sync
    // flush after it), planted every 40 KiB in the data of stored blocks:
    // every chunk's search finds one of them first.
    const Bytes text = qomdc_test::randomBytes(3000, 7, 20);
    z_stream z{};
    ASSERT_EQ(deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
    Bytes plant(8192);
    z.next_in = const_cast<uint8_t*>(text.data());
    z.avail_in = uInt(text.size());
    z.next_out = plant.data();
    z.avail_out = uInt(plant.size());
    ASSERT_EQ(deflate(&z, Z_SYNC_FLUSH), Z_OK);
    plant.resize(z.total_out);
    deflateEnd(&z);
    ASSERT_EQ(plant[0] & 7, 4);  // not final, dynamic
    Bytes data = qomdc_test::randomBytes(size_t(10) << 20, 9);
    for (size_t at = 1000; at + plant.size() < data.size(); at += 40 << 10)
        std::copy(plant.begin(), plant.end(), data.begin() + ptrdiff_t(at));
    expectSameEverywhere(zlibGzip(data, 0), &data);
    // Also where the real blocks around them are dynamic.
    for (size_t at = 0; at + 20000 < data.size(); at += 90000)
        std::fill(data.begin() + ptrdiff_t(at), data.begin() + ptrdiff_t(at + 20000), uint8_t('a' + at % 7));
    expectSameEverywhere(zlibGzip(data, 6), &data);
}

TEST(ParallelGunzip, CorruptAndTruncatedMembersGiveTheSameBytesAndMessage) {
    const Bytes gz = zlibGzip(sample(), 6);
    for (double where : {0.3, 0.5, 0.77}) {
        for (uint8_t flip : {0x01, 0x40, 0xFF}) {
            Bytes bad = gz;
            bad[size_t(double(bad.size()) * where)] ^= flip;
            SCOPED_TRACE("corrupt at " + std::to_string(where) + " flip " + std::to_string(flip));
            expectSameEverywhere(bad, nullptr);
        }
    }
    for (size_t cut : {gz.size() * 2 / 5, gz.size() * 3 / 4, gz.size() - 9, gz.size() - 3}) {
        SCOPED_TRACE("cut at " + std::to_string(cut));
        const Bytes shortened(gz.begin(), gz.begin() + ptrdiff_t(cut));
        expectSameEverywhere(shortened, nullptr);
        const Outcome o = decode(shortened, 8, shortened.size(), 1 << 20);
        EXPECT_EQ(o.status, QOMZ_ERR_TRUNCATED);
    }
    // A wrong CRC and a wrong length.
    for (size_t at : {gz.size() - 8, gz.size() - 2}) {
        Bytes bad = gz;
        bad[at] ^= 0x10;
        expectSameEverywhere(bad, nullptr);
        EXPECT_EQ(decode(bad, 8, bad.size(), 1 << 20).status, QOMZ_ERR_CHECKSUM);
    }
}

TEST(ParallelGunzip, MembersInARowAndTrailingBytes) {
    const Bytes& data = sample();
    Bytes two = zlibGzip(data, 1);
    const Bytes second = zlibGzip(Bytes(data.begin(), data.begin() + (6 << 20)), 6);
    two.insert(two.end(), second.begin(), second.end());
    expectSameEverywhere(two, nullptr);
    EXPECT_EQ(decode(two, 8, two.size(), 1 << 20).out.size(), data.size() + (6 << 20));
    Bytes junk = zlibGzip(data, 6);
    const char tail[] = "not a member at all";
    junk.insert(junk.end(), tail, tail + sizeof tail);
    expectSameEverywhere(junk, nullptr);
    // The bytes after the member are left for the caller, as on one thread.
    for (int threads : {1, 8}) {
        qomz_decoder* d = nullptr;
        ASSERT_EQ(qomz_decoder_new(QOMZ_GZIP, threads, &d), QOMZ_OK);
        Bytes out(data.size() + 100);
        const uint8_t* p = junk.data();
        size_t n = junk.size();
        uint8_t* q = out.data();
        size_t r = out.size();
        EXPECT_EQ(qomz_decode(d, &p, &n, &q, &r), QOMZ_STREAM_END);
        EXPECT_EQ(n, sizeof tail);
        EXPECT_EQ(size_t(q - out.data()), data.size());
        qomz_decoder_free(d);
    }
}

// Raw deflate of `head` then `tail`, with a sync flush between them: the
// tail's first block starts at byte *at.
Bytes deflateSplit(const Bytes& head, const Bytes& tail, size_t* at) {
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
    Bytes out(deflateBound(&z, uLong(head.size() + tail.size())) + 1024);
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    z.next_in = const_cast<uint8_t*>(head.data());
    z.avail_in = uInt(head.size());
    EXPECT_EQ(deflate(&z, Z_SYNC_FLUSH), Z_OK);
    *at = z.total_out;
    z.next_in = const_cast<uint8_t*>(tail.data());
    z.avail_in = uInt(tail.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// A stretch decoded without its window: its 16-bit part, resolved from the
// true window, then its byte part, give zlib's bytes; markers go over to
// bytes once 32 KiB hold none, and stay while matches keep copying them. The
// same stretch with its window known is bytes from the start.
TEST(MarkerInflate, MarkersResolveToTheBytesAndGiveWayToBytes) {
    const Bytes head = qomdc_test::randomBytes(100000, 3, 20);
    const Bytes window(head.end() - ptrdiff_t(qomz::codec::kWindow), head.end());
    struct Case {
        const char* what;
        Bytes tail;
        bool persists;  // markers to the end
    };
    // Repeats of the window's last 1000 bytes: every copy reaches back to
    // the one before, the first into the window.
    Bytes echo;
    while (echo.size() < 300000) echo.insert(echo.end(), head.end() - 1000, head.end());
    // Some phrases of the window, then bytes with no repeats (matches that
    // copy markers keep them alive: in text they may never die out).
    Bytes fresh(head.end() - 5000, head.end() - 3000);
    const Bytes own = qomdc_test::randomBytes(400000, 5);
    fresh.insert(fresh.end(), own.begin(), own.end());
    const Case cases[] = {{"echo", echo, true}, {"fresh", fresh, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        size_t at = 0;
        const Bytes raw = deflateSplit(head, c.tail, &at);
        qomz::codec::Stretch s;
        qomz::codec::inflateStretch(raw.data(), raw.size(), uint64_t(at) * 8, ~uint64_t(0), size_t(1) << 24,
                                    nullptr, 0, &s);
        ASSERT_EQ(s.how, qomz::codec::StretchEnd::Final);
        ASSERT_EQ(s.whole, c.tail.size());
        EXPECT_EQ(s.symLen == s.whole, c.persists) << s.symLen;
        Bytes got;
        for (size_t i = 0; i < std::min(s.symLen, s.whole); ++i) {
            const uint16_t v = s.symbols()[i];
            got.push_back(v < 256 ? uint8_t(v) : window[v - 256]);
        }
        got.insert(got.end(), s.byteOut(), s.byteOut() + (s.whole - std::min(s.symLen, s.whole)));
        EXPECT_TRUE(got == c.tail);
        qomz::codec::Stretch k;
        qomz::codec::inflateStretch(raw.data(), raw.size(), uint64_t(at) * 8, ~uint64_t(0), size_t(1) << 24,
                                    window.data(), window.size(), &k);
        ASSERT_EQ(k.how, qomz::codec::StretchEnd::Final);
        EXPECT_EQ(k.symLen, 0u);
        EXPECT_TRUE(Bytes(k.byteOut(), k.byteOut() + k.whole) == c.tail);
        // A window shorter than a distance is a fault, at that match.
        qomz::codec::Stretch f;
        qomz::codec::inflateStretch(raw.data(), raw.size(), uint64_t(at) * 8, ~uint64_t(0), size_t(1) << 24,
                                    window.data(), 100, &f);
        EXPECT_EQ(f.how, qomz::codec::StretchEnd::Bad);
        EXPECT_TRUE(std::equal(f.byteOut(), f.byteOut() + f.count, c.tail.begin()));
    }
}

TEST(ParallelGunzip, ShortMembersInARowAndFakeStoredHeaders) {
    // Members of 60 KB each, as bgzip writes them: none goes to the threads.
    const Bytes& data = sample();
    Bytes many;
    for (size_t at = 0; at + 60000 <= (size_t(6) << 20); at += 60000) {
        const Bytes m =
            zlibGzip(Bytes(data.begin() + ptrdiff_t(at), data.begin() + ptrdiff_t(at + 60000)), 6);
        many.insert(many.end(), m.begin(), m.end());
    }
    expectSameEverywhere(many, nullptr);
    // Stored blocks whose data hold what looks like a stored block header
    // (three zero bits, LEN, NLEN) followed by one more: every chunk's
    // search meets them first.
    Bytes plain = qomdc_test::randomBytes(size_t(9) << 20, 11);
    const uint8_t fake[] = {0x00, 0x10, 0x00, 0xEF, 0xFF};
    for (size_t at = 500; at + 40 < plain.size(); at += 7919) {
        std::copy(fake, fake + 5, plain.begin() + ptrdiff_t(at));
        std::copy(fake, fake + 5, plain.begin() + ptrdiff_t(at + 5 + 16));
    }
    expectSameEverywhere(zlibGzip(plain, 0), &plain);
}

TEST(ParallelGunzip, ChunksThatDecodeToMoreThanTheCap) {
    // 80 MiB of zeros between stored data: one chunk's blocks make far more
    // than a stretch holds, and the calling thread goes on in steps.
    Bytes data = qomdc_test::randomBytes(size_t(5) << 20, 13);
    data.resize(data.size() + (size_t(80) << 20), 0);
    const Bytes tail = qomdc_test::randomBytes(size_t(3) << 20, 14);
    data.insert(data.end(), tail.begin(), tail.end());
    expectSameEverywhere(zlibGzip(data, 1), &data);
}

// A member over 4 GiB (ISIZE wraps), encoded and decoded in one pass.
TEST(ParallelGunzip, LongTestFourGiBMember) {
    const Bytes block = mixedData(size_t(16) << 20, 4);
    const uint64_t total = (uint64_t(4) << 30) + (uint64_t(3) << 20);
    qomz_encoder* e = nullptr;
    qomz_decoder* d = nullptr;
    ASSERT_EQ(qomz_encoder_new(QOMZ_GZIP, 1, 8, &e), QOMZ_OK);
    ASSERT_EQ(qomz_decoder_new(QOMZ_GZIP, 8, &d), QOMZ_OK);
    Bytes staged, out(size_t(8) << 20), encoded(size_t(8) << 20);
    uLong wantCrc = crc32(0, nullptr, 0), gotCrc = crc32(0, nullptr, 0);
    uint64_t fed = 0, got = 0;
    qomz_status ds = QOMZ_OK;
    auto drain = [&](bool end) {
        const uint8_t* p = staged.data();
        size_t n = staged.size();
        // A call without input means the end of it: made only at the end.
        for (;;) {
            if (!end && n == 0) break;
            uint8_t* q = out.data();
            size_t r = out.size();
            const size_t n0 = n;
            ds = qomz_decode(d, &p, &n, &q, &r);
            gotCrc = crc32_z(gotCrc, out.data(), size_t(q - out.data()));
            got += uint64_t(q - out.data());
            if (ds < 0 || ds == QOMZ_STREAM_END) break;
            if (n0 == 0 && r == out.size()) break;
        }
        staged.erase(staged.begin(), staged.begin() + ptrdiff_t(p - staged.data()));
    };
    while (fed < total) {
        const size_t n = size_t(std::min<uint64_t>(block.size(), total - fed));
        wantCrc = crc32_z(wantCrc, block.data(), n);
        const uint8_t* p = block.data();
        size_t left = n;
        fed += n;
        const qomz_flush f = fed == total ? QOMZ_FINISH : QOMZ_NO_FLUSH;
        qomz_status es;
        do {
            uint8_t* q = encoded.data();
            size_t r = encoded.size();
            es = qomz_encode(e, &p, &left, &q, &r, f);
            ASSERT_GE(es, 0);
            staged.insert(staged.end(), encoded.data(), q);
        } while (left > 0 || (f == QOMZ_FINISH && es != QOMZ_STREAM_END));
        if (staged.size() >= (size_t(24) << 20)) drain(false);
        ASSERT_GE(ds, 0) << qomz_decoder_message(d);
    }
    drain(true);
    EXPECT_EQ(ds, QOMZ_STREAM_END) << qomz_decoder_message(d);
    EXPECT_EQ(got, total);
    EXPECT_EQ(gotCrc, wantCrc);
    qomz_encoder_free(e);
    qomz_decoder_free(d);
}

}  // namespace
