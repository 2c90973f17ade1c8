// The libbz2-compatible library against its peers: what it writes, the
// bzip2 program reads at every block size; what libbz2 wrote (randomised
// blocks, several streams in a row) it reads; any split of the input and any
// output room, down to one byte, gives the bytes of one large call.
#include <gtest/gtest.h>

#include <bzlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Words, runs long enough for the run-length stage, and random stretches.
Bytes mixed(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    static const char* words[] = {"block ", "sorting ", "the ", "bzip2 ", "stream ", "of ", "bytes\n"};
    Bytes out;
    while (out.size() < n) {
        const uint32_t r = rng() % 100;
        if (r < 70) {
            const char* w = words[rng() % 7];
            out.insert(out.end(), w, w + std::strlen(w));
        } else if (r < 80) {
            out.insert(out.end(), 1 + rng() % 300, uint8_t(rng()));
        } else {
            for (int i = 0; i < 200; ++i) out.push_back(uint8_t(rng()));
        }
    }
    out.resize(n);
    return out;
}

std::string tempPath(const std::string& name) {
    return ::testing::TempDir() + "/bzcompat-" + std::to_string(::getpid()) + "-" + name;
}

Bytes readFile(const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void writeFile(const std::string& p, const Bytes& b) {
    std::ofstream(p, std::ios::binary)
        .write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

// The bzip2 program (on the system's libbz2) as a filter.
Bytes bzip2Program(const std::string& args, const Bytes& in) {
    const std::string a = tempPath("in"), b = tempPath("out");
    writeFile(a, in);
    const std::string cmd = "env -u LD_PRELOAD bzip2 " + args + " < " + a + " > " + b;
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    Bytes out = readFile(b);
    std::remove(a.c_str());
    std::remove(b.c_str());
    return out;
}

// Compresses with input pieces and output room of the given sizes; BZ_FLUSH
// where the input reaches each of flushAt.
Bytes compress(const Bytes& in, int level, size_t inPiece, size_t outPiece,
               const std::vector<size_t>& flushAt = {}) {
    bz_stream s{};
    EXPECT_EQ(BZ2_bzCompressInit(&s, level, 0, 0), BZ_OK);
    Bytes out, room(outPiece);
    size_t pos = 0;
    auto drain = [&](int action, int done, int more) {
        for (;;) {
            s.next_out = reinterpret_cast<char*>(room.data());
            s.avail_out = unsigned(room.size());
            const int rc = BZ2_bzCompress(&s, action);
            out.insert(out.end(), room.data(), room.data() + (room.size() - s.avail_out));
            if (rc == done) return;
            if (rc != more) {
                ADD_FAILURE() << "BZ2_bzCompress " << rc;
                return;
            }
        }
    };
    std::vector<size_t> cuts = flushAt;
    cuts.push_back(in.size());
    for (size_t cut : cuts) {
        while (pos < cut) {
            const size_t n = std::min(inPiece, cut - pos);
            s.next_in = const_cast<char*>(reinterpret_cast<const char*>(in.data() + pos));
            s.avail_in = unsigned(n);
            while (s.avail_in > 0) {
                s.next_out = reinterpret_cast<char*>(room.data());
                s.avail_out = unsigned(room.size());
                EXPECT_EQ(BZ2_bzCompress(&s, BZ_RUN), BZ_RUN_OK);
                out.insert(out.end(), room.data(), room.data() + (room.size() - s.avail_out));
            }
            pos += n;
        }
        s.avail_in = 0;
        if (cut != in.size()) drain(BZ_FLUSH, BZ_RUN_OK, BZ_FLUSH_OK);
    }
    drain(BZ_FINISH, BZ_STREAM_END, BZ_FINISH_OK);
    EXPECT_EQ((uint64_t(s.total_in_hi32) << 32) | s.total_in_lo32, in.size());
    EXPECT_EQ((uint64_t(s.total_out_hi32) << 32) | s.total_out_lo32, out.size());
    EXPECT_EQ(BZ2_bzCompressEnd(&s), BZ_OK);
    return out;
}

struct Decoded {
    Bytes out;
    int rc = BZ_OK;
    size_t used = 0;  // input bytes the stream took
};

// Decompresses one stream with input pieces and output room of the given sizes.
Decoded decompress(const Bytes& in, size_t inPiece, size_t outPiece) {
    Decoded d;
    bz_stream s{};
    EXPECT_EQ(BZ2_bzDecompressInit(&s, 0, 0), BZ_OK);
    Bytes room(outPiece);
    size_t pos = 0;
    for (int idle = 0; idle < 2;) {
        const size_t n = std::min(inPiece, in.size() - pos);
        s.next_in = const_cast<char*>(reinterpret_cast<const char*>(in.data() + pos));
        s.avail_in = unsigned(n);
        s.next_out = reinterpret_cast<char*>(room.data());
        s.avail_out = unsigned(room.size());
        d.rc = BZ2_bzDecompress(&s);
        const size_t took = n - s.avail_in, made = room.size() - s.avail_out;
        pos += took;
        d.out.insert(d.out.end(), room.data(), room.data() + made);
        if (d.rc != BZ_OK) break;
        idle = took == 0 && made == 0 ? idle + 1 : 0;
    }
    d.used = pos;
    EXPECT_EQ((uint64_t(s.total_in_hi32) << 32) | s.total_in_lo32, pos);
    EXPECT_EQ((uint64_t(s.total_out_hi32) << 32) | s.total_out_lo32, d.out.size());
    EXPECT_EQ(BZ2_bzDecompressEnd(&s), BZ_OK);
    return d;
}

TEST(Bzip2Compat, EveryBlockSizeDecodesWithTheBzip2Program) {
    const Bytes data = mixed(450'000, 1);
    for (int level = 1; level <= 9; ++level) {
        SCOPED_TRACE(level);
        const Bytes z = compress(data, level, 1 << 30, 1 << 30);
        EXPECT_TRUE(bzip2Program("-dc", z) == data);
        // Buffer to buffer writes the same stream.
        Bytes b(z.size() + 1000);
        unsigned len = unsigned(b.size());
        ASSERT_EQ(BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(b.data()), &len,
                                           const_cast<char*>(reinterpret_cast<const char*>(data.data())),
                                           unsigned(data.size()), level, 0, 0),
                  BZ_OK);
        b.resize(len);
        EXPECT_TRUE(b == z);
    }
    // Empty input, and flushed blocks.
    EXPECT_TRUE(bzip2Program("-dc", compress({}, 9, 1, 1)).empty());
    EXPECT_TRUE(bzip2Program("-dc", compress(data, 2, 4096, 999, {0, 1, 1, 50'000, 300'000})) == data);
}

TEST(Bzip2Compat, Libbz2OutputDecodes) {
    const Bytes a = mixed(250'000, 2), b = mixed(120'000, 3);
    // Streams one after another, as bzip2 of concatenated files; each
    // BZ_STREAM_END leaves the next stream's bytes with the caller.
    std::vector<Bytes> streams = {bzip2Program("-1c", a), bzip2Program("-9c", b), bzip2Program("-3c", {}),
                                  readFile(QOMDC_BZIP2_DATA_DIR "/randomised.bz2")};
    ASSERT_GT(streams[3].size(), 100u);
    const std::vector<Bytes> want = {a, b, {}, bzip2Program("-dc", streams[3])};
    ASSERT_EQ(want[3].size(), 30000u);
    Bytes file;
    for (const Bytes& z : streams) file.insert(file.end(), z.begin(), z.end());
    file.insert(file.end(), {'B', 'Z', 'h'});  // a start of a stream that never comes
    for (auto [inPiece, outPiece] : {std::pair<size_t, size_t>{1 << 30, 1 << 30}, {5000, 1 << 16}, {1, 7}}) {
        SCOPED_TRACE(std::to_string(inPiece) + "/" + std::to_string(outPiece));
        size_t at = 0;
        for (size_t k = 0; k < streams.size(); ++k) {
            const Decoded d =
                decompress(Bytes(file.begin() + std::ptrdiff_t(at), file.end()), inPiece, outPiece);
            EXPECT_EQ(d.rc, BZ_STREAM_END);
            EXPECT_EQ(d.used, streams[k].size());
            EXPECT_TRUE(d.out == want[k]) << k;
            at += d.used;
        }
        const Decoded rest =
            decompress(Bytes(file.begin() + std::ptrdiff_t(at), file.end()), inPiece, outPiece);
        EXPECT_EQ(rest.rc, BZ_OK);  // waiting for more
        EXPECT_EQ(rest.used, 3u);
    }
    // Buffer to buffer reads the first stream only, as libbz2.
    Bytes out(a.size() + 10);
    unsigned len = unsigned(out.size());
    ASSERT_EQ(BZ2_bzBuffToBuffDecompress(reinterpret_cast<char*>(out.data()), &len,
                                         reinterpret_cast<char*>(file.data()), unsigned(file.size()), 1, 4),
              BZ_OK);
    out.resize(len);
    EXPECT_TRUE(out == a);
}

TEST(Bzip2Compat, AnySplitGivesTheBytesOfOneCall) {
    const Bytes data = mixed(140'000, 4);
    const std::vector<size_t> flushes = {10'000, 10'001, 90'000};
    const Bytes one = compress(data, 1, 1 << 30, 1 << 30, flushes);
    for (auto [inPiece, outPiece] : {std::pair<size_t, size_t>{1, 1}, {7, 3}, {65536, 1}, {1, 65536}}) {
        SCOPED_TRACE(std::to_string(inPiece) + "/" + std::to_string(outPiece));
        EXPECT_TRUE(compress(data, 1, inPiece, outPiece, flushes) == one);
        const Decoded d = decompress(one, outPiece, inPiece);  // the other way round for decoding
        EXPECT_EQ(d.rc, BZ_STREAM_END);
        EXPECT_EQ(d.used, one.size());
        EXPECT_TRUE(d.out == data);
    }
    EXPECT_TRUE(bzip2Program("-dc", one) == data);
}

}  // namespace
