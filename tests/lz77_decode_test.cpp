// Deflate decoder: both routes against zlib's inflate and against
// themselves under every split of the source and the output.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#ifdef QOMDC_HAVE_LIBDEFLATE
#include <libdeflate.h>
#endif

#include "lz77/decode/decoder_state.hpp"
#include "qomdc.h"

namespace {

using Bytes = std::vector<uint8_t>;

// ---------------------------------------------------------------------------
// Data and stream generators

Bytes textLike(size_t n, uint32_t seed) {
    static const char* words[] = {"the ", "quick ", "brown ", "fox ", "jumps ", "over ", "lazy ",
                                  "dog ", "and ", "runs ", "away ", "from ", "a ", "deflate ",
                                  "stream\n", "with ", "many ", "words, ", "some ", "repeated "};
    std::mt19937 rng(seed);
    Bytes out;
    while (out.size() < n) {
        const char* w = words[rng() % 20];
        out.insert(out.end(), w, w + std::strlen(w));
        if (rng() % 50 == 0) out.push_back(static_cast<uint8_t>(rng()));
    }
    out.resize(n);
    return out;
}

Bytes randomBytes(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes out(n);
    for (auto& b : out) b = static_cast<uint8_t>(rng());
    return out;
}

// Runs, short periods and far repeats: exercises every copy path.
Bytes mixed(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes out;
    while (out.size() < n) {
        switch (rng() % 5) {
        case 0: out.insert(out.end(), 1 + rng() % 300, static_cast<uint8_t>(rng())); break;
        case 1: {
            const size_t period = 2 + rng() % 7, len = rng() % 400;
            Bytes pat(period);
            for (auto& b : pat) b = static_cast<uint8_t>(rng());
            for (size_t i = 0; i < len; ++i) out.push_back(pat[i % period]);
            break;
        }
        case 2:
            if (out.size() > 40000) {
                const size_t from = out.size() - 32768 + rng() % 100, len = 3 + rng() % 300;
                for (size_t i = 0; i < len; ++i) out.push_back(out[from + i]);
                break;
            }
            [[fallthrough]];
        case 3: {
            const Bytes t = textLike(1 + rng() % 500, rng());
            out.insert(out.end(), t.begin(), t.end());
            break;
        }
        default: {
            const Bytes r = randomBytes(1 + rng() % 200, rng());
            out.insert(out.end(), r.begin(), r.end());
        }
        }
    }
    out.resize(n);
    return out;
}

// Raw deflate from zlib; flushEvery > 0 puts a sync (or full) flush point
// after every flushEvery input bytes.
Bytes zlibDeflate(const Bytes& in, int level, int strategy, int windowBits, size_t flushEvery = 0,
                  int flushKind = Z_SYNC_FLUSH) {
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, -windowBits, 8, strategy), Z_OK);
    Bytes out(deflateBound(&z, in.size()) + 64 + (flushEvery ? in.size() / flushEvery * 16 : 0));
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    size_t pos = 0;
    while (pos < in.size() || true) {
        const size_t n = flushEvery ? std::min(flushEvery, in.size() - pos) : in.size() - pos;
        z.next_in = const_cast<Bytes::value_type*>(in.data()) + pos;
        z.avail_in = static_cast<uInt>(n);
        pos += n;
        const bool last = pos == in.size();
        EXPECT_NE(deflate(&z, last ? Z_FINISH : flushKind), Z_STREAM_ERROR);
        if (last) break;
    }
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

struct Inflated {
    int rc;
    Bytes out;
    size_t consumed;
};

// The oracle: zlib's raw inflate in one call.
Inflated zlibInflate(const Bytes& in) {
    z_stream z{};
    inflateInit2(&z, -15);
    Inflated r{Z_OK, {}, 0};
    Bytes buf(1 << 16);
    z.next_in = const_cast<Bytes::value_type*>(in.data());
    z.avail_in = static_cast<uInt>(in.size());
    for (;;) {
        z.next_out = buf.data();
        z.avail_out = static_cast<uInt>(buf.size());
        r.rc = inflate(&z, Z_NO_FLUSH);
        r.out.insert(r.out.end(), buf.data(), buf.data() + (buf.size() - z.avail_out));
        if (r.rc != Z_OK || (z.avail_in == 0 && z.avail_out != 0)) break;
    }
    r.consumed = in.size() - z.avail_in;
    inflateEnd(&z);
    return r;
}

// ---------------------------------------------------------------------------
// Drivers. Every call gets its source in a fresh heap block of exactly the
// bytes offered (at a chosen address alignment), so that a read outside
// them is caught by the sanitizers.

struct StateDeleter {
    void operator()(LZ77DecoderState* s) const { qomsLZ77Free_8u(s); }
};
using StatePtr = std::unique_ptr<LZ77DecoderState, StateDeleter>;

StatePtr newState() {
    LZ77DecoderState* s = nullptr;
    EXPECT_EQ(qomsDecodeLZ77InitAlloc_8u(LZ77ChecksumNone, &s), qomStatusOk);
    return StatePtr(s);
}

enum class Route { Direct, Pairs };

struct Split {
    size_t src = 0;    // source bytes offered per call (0: all that remain)
    size_t dst = 0;    // output room per call (0: 1 MiB)
    size_t pairs = 0;  // pair room per call, pairs route (0: 65536)
    size_t align = 0;  // source address offset from a 16-byte boundary
};

struct Result {
    QomStatus status = qomStatusOk;  // StreamEnd, an error, or SrcEmpty when the source ran out
    Bytes out;
    size_t consumed = 0;  // source bytes taken when the call sequence stopped
    bool operator==(const Result& o) const {
        return status == o.status && out == o.out && consumed == o.consumed;
    }
};

class Source {
public:
    Source(const Bytes& data, const Split& split) : data_(data), split_(split) {}
    // Offers the next area; false when nothing remains.
    bool offer(const uint8_t*& p, int32_t& len) {
        size_t n = data_.size() - pos_;
        if (split_.src) n = std::min(n, split_.src);
        // The area ends its heap block, so a read past it is caught; heap
        // blocks are 16-byte aligned, so align sets the address parity.
        block_.reset(new uint8_t[n + split_.align]);
        uint8_t* at = block_.get() + split_.align;
        std::memcpy(at, data_.data() + pos_, n);
        start_ = at;
        cursor_ = at;
        p = at;
        len = static_cast<int32_t>(n);
        return n > 0;
    }
    void taken(const uint8_t* p) {
        EXPECT_GE(p, start_) << "source pointer moved before the area";
        pos_ = pos_ + static_cast<size_t>(p - start_) - static_cast<size_t>(cursor_ - start_);
        cursor_ = p;
    }
    bool exhausted() const { return pos_ >= data_.size(); }
    size_t pos() const { return pos_; }

private:
    const Bytes& data_;
    Split split_;
    size_t pos_ = 0;
    std::unique_ptr<uint8_t[]> block_;
    const uint8_t* start_ = nullptr;
    const uint8_t* cursor_ = nullptr;
};

// Output room: each call writes into a fresh area of the given size, then
// the bytes written are appended to the result.
struct Output {
    Bytes& out;
    size_t room;
    Bytes area;
    uint8_t* p = nullptr;
    int32_t len = 0;
    uint8_t* begin() {
        if (area.size() != room) area.assign(room, 0x5A);
        p = area.data();
        len = static_cast<int32_t>(room);
        return p;
    }
    void end() { out.insert(out.end(), area.data(), p); }
};

Result decodeDirect(const Bytes& stream, const Split& split, LZ77DecoderState* st) {
    Result r;
    Source src(stream, split);
    Output dst{r.out, split.dst ? split.dst : (1u << 20), {}};
    const uint8_t* p = nullptr;
    int32_t len = 0;
    src.offer(p, len);
    for (int guard = 0; guard < 50000000; ++guard) {
        LZ77BlockMode mode = -1;
        QomStatus s = qomsDecodeLZ77GetBlockType_8u(&p, &len, &mode, st);
        src.taken(p);
        if (s == qomStatusSrcEmpty) {
            if (src.exhausted()) { r.status = s; break; }
            src.offer(p, len);
            continue;
        }
        if (s != qomStatusOk) { r.status = s; break; }
        for (;;) {
            dst.begin();
            if (mode == LZ77BlockStored)
                s = qomsDecodeLZ77StoredBlock_8u(&p, &len, &dst.p, &dst.len, st);
            else if (mode == LZ77BlockFixed)
                s = qomsDecodeLZ77FixedHuffFull_8u(&p, &len, &dst.p, &dst.len, LZ77FlushNone, st);
            else
                s = qomsDecodeLZ77DynamicHuffFull_8u(&p, &len, &dst.p, &dst.len, LZ77FlushNone, st);
            EXPECT_EQ(dst.p - dst.area.data(), static_cast<ptrdiff_t>(dst.room) - dst.len);
            dst.end();
            src.taken(p);
            if (s == qomStatusDstFull) { src.offer(p, len); continue; }
            if (s == qomStatusSrcEmpty) {
                EXPECT_EQ(len, 0) << "SrcEmpty with source left";
                if (src.exhausted()) break;
                src.offer(p, len);
                continue;
            }
            break;
        }
        if (s == qomStatusOk) { src.offer(p, len); continue; }
        r.status = s;
        break;
    }
    r.consumed = src.pos();
    return r;
}

// Expands pairs[0..n) completely with the split's output room.
QomStatus expandAll(const LZ77Pair* pairs, int32_t n, Output& dst, LZ77DecoderState* st) {
    const LZ77Pair* p = pairs;
    for (;;) {
        dst.begin();
        const QomStatus s = qomsDecodeLZ77_8u(&p, &n, &dst.p, &dst.len, LZ77FlushNone, st);
        dst.end();
        if (s != qomStatusDstFull) return s;
    }
}

Result decodePairs(const Bytes& stream, const Split& split, LZ77DecoderState* st) {
    Result r;
    Source src(stream, split);
    Output dst{r.out, split.dst ? split.dst : (1u << 20), {}};
    const size_t pairRoom = split.pairs ? split.pairs : 65536;
    std::vector<LZ77Pair> pairs(pairRoom);
    const uint8_t* p = nullptr;
    int32_t len = 0;
    src.offer(p, len);
    for (int guard = 0; guard < 50000000; ++guard) {
        LZ77BlockMode mode = -1;
        QomStatus s = qomsDecodeLZ77GetBlockType_8u(&p, &len, &mode, st);
        src.taken(p);
        if (s == qomStatusSrcEmpty) {
            if (src.exhausted()) { r.status = s; break; }
            src.offer(p, len);
            continue;
        }
        if (s != qomStatusOk) { r.status = s; break; }
        for (;;) {
            if (mode == LZ77BlockStored) {
                dst.begin();
                s = qomsDecodeLZ77StoredBlock_8u(&p, &len, &dst.p, &dst.len, st);
                dst.end();
            } else {
                LZ77Pair* q = pairs.data();
                int32_t room = static_cast<int32_t>(pairRoom);
                s = mode == LZ77BlockFixed
                        ? qomsDecodeLZ77FixedHuff_8u(&p, &len, &q, &room, LZ77FlushNone, st)
                        : qomsDecodeLZ77DynamicHuff_8u(&p, &len, &q, &room, LZ77FlushNone, st);
                EXPECT_EQ(q - pairs.data(), static_cast<ptrdiff_t>(pairRoom) - room);
                const QomStatus e = expandAll(pairs.data(), static_cast<int32_t>(q - pairs.data()), dst, st);
                if (e < 0) {
                    s = e;
                } else if (s == qomStatusStreamEnd && q != pairs.data()) {
                    EXPECT_EQ(e, qomStatusStreamEnd);
                }
            }
            src.taken(p);
            if (s == qomStatusDstFull) { src.offer(p, len); continue; }
            if (s == qomStatusSrcEmpty) {
                EXPECT_EQ(len, 0);
                if (src.exhausted()) break;
                src.offer(p, len);
                continue;
            }
            break;
        }
        if (s == qomStatusOk) { src.offer(p, len); continue; }
        r.status = s;
        break;
    }
    r.consumed = src.pos();
    return r;
}

Result decode(Route route, const Bytes& stream, const Split& split = {}) {
    StatePtr st = newState();
    return route == Route::Direct ? decodeDirect(stream, split, st.get())
                                  : decodePairs(stream, split, st.get());
}

const char* routeName(Route r) { return r == Route::Direct ? "direct" : "pairs"; }

// Both routes, whole and under the given splits, must give zlib's output
// and stop on the byte after the deflate data.
void expectLikeZlib(const Bytes& stream, const Bytes& original, const std::vector<Split>& splits,
                    const std::string& what) {
    const Inflated z = zlibInflate(stream);
    ASSERT_EQ(z.rc, Z_STREAM_END) << what;
    ASSERT_EQ(z.out, original) << what;
    for (Route route : {Route::Direct, Route::Pairs}) {
        const Result whole = decode(route, stream);
        ASSERT_EQ(whole.status, qomStatusStreamEnd) << what << " " << routeName(route);
        ASSERT_TRUE(whole.out == original) << what << " " << routeName(route);
        ASSERT_EQ(whole.consumed, z.consumed) << what << " " << routeName(route);
        for (const Split& sp : splits) {
            const Result part = decode(route, stream, sp);
            ASSERT_TRUE(part == whole) << what << " " << routeName(route) << " split src " << sp.src
                                       << " dst " << sp.dst << " pairs " << sp.pairs << " align "
                                       << sp.align;
        }
    }
}

// ---------------------------------------------------------------------------
// State and life cycle

TEST(LZ77DecodeState, SizeAndLifecycle) {
    int32_t size = 0;
    EXPECT_EQ(qomsDecodeLZ77GetSize_8u(nullptr), qomStatusNullPointer);
    EXPECT_EQ(qomsDecodeLZ77GetSize_8u(&size), qomStatusOk);
    EXPECT_EQ(size, 335008);
    EXPECT_EQ(qomsDecodeLZ77InitAlloc_8u(LZ77ChecksumNone, nullptr), qomStatusNullPointer);
    EXPECT_EQ(qomsDecodeLZ77Init_8u(LZ77ChecksumNone, nullptr), qomStatusNullPointer);

    std::vector<uint8_t> block(static_cast<size_t>(size));
    auto* st = reinterpret_cast<LZ77DecoderState*>(block.data());
    ASSERT_EQ(qomsDecodeLZ77Init_8u(LZ77ChecksumCRC32, st), qomStatusOk);
    LZ77Phase phase = -1;
    EXPECT_EQ(qomsDecodeLZ77GetStatus_8u(&phase, st), qomStatusOk);
    EXPECT_EQ(phase, 0);
    LZ77Pair* own = nullptr;
    int32_t index = -1, length = -1;
    EXPECT_EQ(qomsDecodeLZ77GetPairs_8u(&own, &index, &length, st), qomStatusOk);
    EXPECT_EQ(own, st->pairs);
    EXPECT_EQ(index, 0);
    EXPECT_EQ(length, 65536);

    EXPECT_EQ(qomsDecodeLZ77SetPairs_8u(own, 10, 100, st), qomStatusOk);
    EXPECT_EQ(qomsDecodeLZ77SetStatus_8u(2, st), qomStatusOk);
    EXPECT_EQ(qomsDecodeLZ77GetPairs_8u(&own, &index, &length, st), qomStatusOk);
    EXPECT_EQ(index, 10);  // the decoder's SetStatus has no side effect
    EXPECT_EQ(length, 100);
    EXPECT_EQ(qomsDecodeLZ77GetStatus_8u(&phase, st), qomStatusOk);
    EXPECT_EQ(phase, 2);

    LZ77Pair mine[4];
    EXPECT_EQ(qomsDecodeLZ77SetPairs_8u(mine, 3, 4, st), qomStatusOk);
    EXPECT_EQ(qomsDecodeLZ77Reset_8u(st), qomStatusOk);
    EXPECT_EQ(qomsDecodeLZ77GetPairs_8u(&own, &index, &length, st), qomStatusOk);
    EXPECT_EQ(own, mine);
    EXPECT_EQ(index, 0);
    EXPECT_EQ(length, 65536);
    EXPECT_EQ(qomsDecodeLZ77GetStatus_8u(&phase, st), qomStatusOk);
    EXPECT_EQ(phase, 0);
    EXPECT_EQ(st->header.checksumKind, LZ77ChecksumCRC32);
    EXPECT_EQ(qomsDecodeLZ77Reset_8u(nullptr), qomStatusNullPointer);
    EXPECT_EQ(qomsDecodeLZ77SetStatus_8u(0, nullptr), qomStatusNullPointer);
}

// ---------------------------------------------------------------------------
// Oracle streams

const std::vector<Split>& heavySplits() {
    static const std::vector<Split> s = {
        {1, 0, 0, 0}, {1, 0, 0, 1}, {0, 1, 0, 0}, {4096, 1, 1, 0}, {3, 7, 5, 3},
        {2, 2, 2, 1}, {17, 300, 1000, 2}, {65536, 65536, 0, 0}, {1000, 259, 300, 1},
    };
    return s;
}
const std::vector<Split>& lightSplits() {
    static const std::vector<Split> s = {{1, 0, 0, 1}, {7, 33, 11, 3}, {65536, 65536, 0, 0}};
    return s;
}

TEST(LZ77DecodeOracle, ZlibLevelsStrategiesWindows) {
    const Bytes data = mixed(120000, 7);
    for (int level = 0; level <= 9; ++level) {
        for (int strategy : {Z_DEFAULT_STRATEGY, Z_FILTERED, Z_HUFFMAN_ONLY, Z_RLE, Z_FIXED}) {
            for (int wbits : {9, 12, 15}) {
                const Bytes z = zlibDeflate(data, level, strategy, wbits);
                expectLikeZlib(z, data, {}, "level " + std::to_string(level) + " strategy " +
                                                std::to_string(strategy) + " wbits " +
                                                std::to_string(wbits));
            }
        }
    }
    for (int wbits = 9; wbits <= 15; ++wbits) {
        const Bytes z = zlibDeflate(data, 6, Z_DEFAULT_STRATEGY, wbits);
        expectLikeZlib(z, data, lightSplits(), "wbits " + std::to_string(wbits));
    }
}

TEST(LZ77DecodeOracle, AnySplitGivesTheSameBytes) {
    struct Case {
        const char* name;
        Bytes data;
        int level, strategy;
        size_t flushEvery;
        int flushKind;
    };
    const std::vector<Case> cases = {
        {"text level 6", textLike(70000, 1), 6, Z_DEFAULT_STRATEGY, 0, Z_NO_FLUSH},
        {"mixed level 9", mixed(70000, 2), 9, Z_DEFAULT_STRATEGY, 0, Z_NO_FLUSH},
        {"mixed fixed", mixed(50000, 3), 6, Z_FIXED, 0, Z_NO_FLUSH},
        {"random stored", randomBytes(40000, 4), 0, Z_DEFAULT_STRATEGY, 0, Z_NO_FLUSH},
        {"random level 6", randomBytes(30000, 5), 6, Z_DEFAULT_STRATEGY, 0, Z_NO_FLUSH},
        {"mixed sync flushes", mixed(60000, 6), 5, Z_DEFAULT_STRATEGY, 5000, Z_SYNC_FLUSH},
        {"mixed full flushes", mixed(60000, 7), 1, Z_DEFAULT_STRATEGY, 7777, Z_FULL_FLUSH},
        {"rle", mixed(50000, 8), 6, Z_RLE, 0, Z_NO_FLUSH},
        {"empty", Bytes{}, 6, Z_DEFAULT_STRATEGY, 0, Z_NO_FLUSH},
        {"one byte", Bytes{42}, 6, Z_DEFAULT_STRATEGY, 0, Z_NO_FLUSH},
    };
    for (const Case& c : cases) {
        const Bytes z = zlibDeflate(c.data, c.level, c.strategy, 15, c.flushEvery, c.flushKind);
        expectLikeZlib(z, c.data, heavySplits(), c.name);
    }
}

#ifdef QOMDC_HAVE_LIBDEFLATE
TEST(LZ77DecodeOracle, LibdeflateLevels) {
    const Bytes data = mixed(150000, 11);
    for (int level = 1; level <= 12; ++level) {
        libdeflate_compressor* c = libdeflate_alloc_compressor(level);
        ASSERT_NE(c, nullptr);
        Bytes z(libdeflate_deflate_compress_bound(c, data.size()));
        z.resize(libdeflate_deflate_compress(c, data.data(), data.size(), z.data(), z.size()));
        libdeflate_free_compressor(c);
        ASSERT_FALSE(z.empty());
        expectLikeZlib(z, data, level % 4 == 0 ? lightSplits() : std::vector<Split>{},
                       "libdeflate level " + std::to_string(level));
    }
}
#endif

TEST(LZ77DecodeOracle, GzipProgram) {
    const Bytes data = mixed(100000, 12);
    char inName[] = "/tmp/qomdc_dec_in_XXXXXX";
    const int fd = mkstemp(inName);
    ASSERT_GE(fd, 0);
    close(fd);
    {
        std::ofstream f(inName, std::ios::binary);
        f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    }
    for (int level : {1, 6, 9}) {
        const std::string cmd = "gzip -n -c -" + std::to_string(level) + " < " + inName;
        FILE* pipe = popen(cmd.c_str(), "r");
        if (!pipe) GTEST_SKIP() << "no gzip program";
        Bytes gz;
        uint8_t buf[65536];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) gz.insert(gz.end(), buf, buf + n);
        if (pclose(pipe) != 0 || gz.size() < 18) {
            std::remove(inName);
            GTEST_SKIP() << "gzip program failed";
        }
        ASSERT_EQ(gz[3] & 0x1E, 0) << "no optional gzip header fields expected with -n";
        const Bytes deflate(gz.begin() + 10, gz.end());  // trailer left in place
        for (Route route : {Route::Direct, Route::Pairs}) {
            const Result r = decode(route, deflate, {1000, 4000, 500, 1});
            EXPECT_EQ(r.status, qomStatusStreamEnd);
            EXPECT_TRUE(r.out == data);
            EXPECT_EQ(r.consumed, deflate.size() - 8) << "source must stop on the gzip trailer";
        }
    }
    std::remove(inName);
}

// ---------------------------------------------------------------------------
// Edge-case streams from peers' test suites

struct Vector {
    std::string id, expect, note;
    Bytes stream;
};

Bytes fromHex(const std::string& h) {
    Bytes b;
    for (size_t i = 0; i + 1 < h.size(); i += 2)
        b.push_back(static_cast<uint8_t>(std::stoi(h.substr(i, 2), nullptr, 16)));
    return b;
}

std::vector<Vector> loadVectors() {
    std::ifstream f(QOMDC_TEST_DATA_DIR "/lz77_decode/inflate_vectors.tsv");
    std::vector<Vector> v;
    std::string line;
    std::getline(f, line);  // column names: id hex expect ... note ...
    while (std::getline(f, line)) {
        std::vector<std::string> col;
        std::stringstream ss(line);
        std::string c;
        while (std::getline(ss, c, '\t')) col.push_back(c);
        if (col.size() < 6) continue;
        v.push_back({col[0], col[2], col[5], fromHex(col[1])});
    }
    return v;
}

// Vectors where this decoder's verdict deliberately differs from zlib's.
const std::map<std::string, QomStatus>& verdictDifferences() {
    // HLIT above 286 and HDIST above 30 are taken as sent (symbols past 285
    // and 29 only decode as invalid codes); a distance code with a single
    // used symbol is accepted whatever its length. zlib refuses all three.
    static const std::map<std::string, QomStatus> m = {
        {"inf-008", qomStatusSrcEmpty},   // HLIT 288: the description is read, the data ends
        {"inf-014", qomStatusSrcEmpty},   // one distance code of length > 1
        {"inf-052", qomStatusStreamEnd},  // HDIST 32
        {"inf-055", qomStatusStreamEnd},  // HDIST 31
    };
    return m;
}

TEST(LZ77DecodeVectors, PeerEdgeCasesOnBothRoutes) {
    const std::vector<Vector> vectors = loadVectors();
    ASSERT_EQ(vectors.size(), 103u);
    for (const Vector& v : vectors) {
        const Inflated z = zlibInflate(v.stream);
        const char* zv = z.rc == Z_STREAM_END ? "ok" : z.rc == Z_OK || z.rc == Z_BUF_ERROR ? "truncated" : "error";
        ASSERT_EQ(v.expect, zv) << v.id << " verdict of the file against zlib";
        for (Route route : {Route::Direct, Route::Pairs}) {
            for (const Split& sp : {Split{}, Split{1, 1, 1, 1}}) {
                const Result r = decode(route, v.stream, sp);
                const std::string what = v.id + " " + routeName(route) + (sp.src ? " bytewise" : " whole") + " (" + v.note + ")";
                const auto diff = verdictDifferences().find(v.id);
                if (diff != verdictDifferences().end()) {
                    EXPECT_EQ(r.status, diff->second) << what;
                    const size_t common = std::min(r.out.size(), z.out.size());
                    EXPECT_TRUE(std::equal(r.out.begin(), r.out.begin() + common, z.out.begin())) << what;
                } else if (v.expect == "ok") {
                    EXPECT_EQ(r.status, qomStatusStreamEnd) << what;
                    EXPECT_TRUE(r.out == z.out) << what;
                    EXPECT_EQ(r.consumed, z.consumed) << what;
                } else if (v.expect == "truncated") {
                    EXPECT_EQ(r.status, qomStatusSrcEmpty) << what;
                    EXPECT_TRUE(r.out == z.out) << what;
                } else {
                    EXPECT_TRUE(r.status == qomStatusBadSize || r.status == qomStatusError) << what << " status " << r.status;
                    EXPECT_LE(r.out.size(), z.out.size() + 258) << what;
                    const size_t common = std::min(r.out.size(), z.out.size());
                    EXPECT_TRUE(std::equal(r.out.begin(), r.out.begin() + common, z.out.begin())) << what;
                }
            }
        }
    }
}

}  // namespace
