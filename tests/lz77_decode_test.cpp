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

#include "arch/kernels.hpp"
#include "lz77/decode/byte_sink.hpp"
#include "lz77/decode/decoder_state.hpp"
#include "lz77/decode/expand_loop.hpp"
#include "lz77/decode/pairs_sink.hpp"
#include "qomdc.h"
#include "support/zlib_peer.hpp"
#include "test_support.hpp"

namespace {

using qomdc_test::randomBytes;
using Bytes = std::vector<uint8_t>;

// ---------------------------------------------------------------------------
// Data, and zlib as the oracle

using qomdc_test::Inflated;
using qomdc_test::mixed;
using qomdc_test::textLike;
using qomdc_test::zlibDeflate;
using qomdc_test::zlibInflate;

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

enum class Route {
    Direct,
    Pairs
};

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

// Feeds the stream in the split's pieces: reads each block header, then
// repeats blockCall(mode, p, len, dst) for the block's body, offering more
// source or fresh output room as the call asks.
template <typename BlockCall>
Result driveBlocks(const Bytes& stream, const Split& split, LZ77DecoderState* st, BlockCall blockCall) {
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
        for (;;) {
            s = blockCall(mode, p, len, dst);
            src.taken(p);
            if (s == qomStatusDstFull) {
                src.offer(p, len);
                continue;
            }
            if (s == qomStatusSrcEmpty) {
                EXPECT_EQ(len, 0) << "SrcEmpty with source left";
                if (src.exhausted()) break;
                src.offer(p, len);
                continue;
            }
            break;
        }
        if (s == qomStatusOk) {
            src.offer(p, len);
            continue;
        }
        r.status = s;
        break;
    }
    r.consumed = src.pos();
    return r;
}

using FastVariant = qomdc::arch::KernelVariant<qomdc::lz77::decode::FastBytesLoop>;

// The Huffman calls of the direct route: the exports, or with variant set
// the same calls with that fast loop.
QomStatus directHuffman(LZ77BlockMode mode, const uint8_t** p, int32_t* len, uint8_t** dst, int32_t* dstLen,
                        LZ77DecoderState* st, const FastVariant* variant) {
    const bool dynamic = mode == LZ77BlockDynamic;
    if (variant)
        return qomdc::lz77::decode::decodeHuffmanToBytesWith(variant->fn, dynamic, p, len, dst, dstLen, st);
    return dynamic ? qomsDecodeLZ77DynamicHuffFull_8u(p, len, dst, dstLen, LZ77FlushNone, st)
                   : qomsDecodeLZ77FixedHuffFull_8u(p, len, dst, dstLen, LZ77FlushNone, st);
}

Result decodeDirect(const Bytes& stream, const Split& split, LZ77DecoderState* st,
                    const FastVariant* variant = nullptr) {
    return driveBlocks(stream, split, st,
                       [st, variant](LZ77BlockMode mode, const uint8_t*& p, int32_t& len, Output& dst) {
                           dst.begin();
                           QomStatus s;
                           if (mode == LZ77BlockStored)
                               s = qomsDecodeLZ77StoredBlock_8u(&p, &len, &dst.p, &dst.len, st);
                           else
                               s = directHuffman(mode, &p, &len, &dst.p, &dst.len, st, variant);
                           EXPECT_EQ(dst.p - dst.area.data(), static_cast<ptrdiff_t>(dst.room) - dst.len);
                           if (s == qomStatusDstFull) {
                               EXPECT_EQ(dst.len, 0) << "DstFull with room left";
                           }
                           dst.end();
                           return s;
                       });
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

using FastPairsVariant = qomdc::arch::KernelVariant<qomdc::lz77::decode::FastPairsLoop>;

// The pairs route; with variant set, the Huffman blocks run that fast loop.
Result decodePairs(const Bytes& stream, const Split& split, LZ77DecoderState* st,
                   const FastPairsVariant* variant = nullptr) {
    const size_t pairRoom = split.pairs ? split.pairs : 65536;
    std::vector<LZ77Pair> pairs(pairRoom);
    return driveBlocks(
        stream, split, st, [&](LZ77BlockMode mode, const uint8_t*& p, int32_t& len, Output& dst) {
            QomStatus s;
            if (mode == LZ77BlockStored) {
                dst.begin();
                s = qomsDecodeLZ77StoredBlock_8u(&p, &len, &dst.p, &dst.len, st);
                dst.end();
            } else {
                LZ77Pair* q = pairs.data();
                int32_t room = static_cast<int32_t>(pairRoom);
                if (variant)
                    s = qomdc::lz77::decode::decodeHuffmanToPairsWith(variant->fn, mode == LZ77BlockDynamic,
                                                                      &p, &len, &q, &room, LZ77FlushNone, st);
                else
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
            return s;
        });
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
                                       << " dst " << sp.dst << " pairs " << sp.pairs << " align " << sp.align;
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
        {1, 0, 0, 0},  {1, 0, 0, 1},       {0, 1, 0, 0},         {4096, 1, 1, 0},     {3, 7, 5, 3},
        {2, 2, 2, 1},  {17, 300, 1000, 2}, {65536, 65536, 0, 0}, {1000, 259, 300, 1}, {16, 0, 0, 0},
        {19, 0, 5, 1}, {23, 0, 0, 3},      {24, 4096, 64, 0},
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
                expectLikeZlib(z, data, {},
                               "level " + std::to_string(level) + " strategy " + std::to_string(strategy) +
                                   " wbits " + std::to_string(wbits));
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
        Bytes z = zlibDeflate(c.data, c.level, c.strategy, 15, c.flushEvery, c.flushKind);
        // A trailer after the data: every split must stop on its first byte.
        z.insert(z.end(), {0xDE, 0xAD, 0xBE, 0xEF, 0x01, 0x02, 0x03, 0x04});
        expectLikeZlib(z, c.data, heavySplits(), c.name);
    }
}

// Runs of every period from 1 to 40, of lengths up to well past 258, with
// random bytes between: matches of every short distance and length.
Bytes shortPeriods(size_t n, uint32_t seed) {
    Bytes out;
    const Bytes noise = randomBytes(n, seed);
    size_t k = 0;
    while (out.size() < n) {
        const size_t period = 1 + k % 40;
        const size_t run = 3 + (k * 37) % 600;
        for (size_t i = 0; i < period; ++i) out.push_back(noise[(k * 131 + i) % n]);
        for (size_t i = period; i < run; ++i) out.push_back(out[out.size() - period]);
        for (size_t i = 0; i < k % 5; ++i) out.push_back(noise[(k * 7 + i) % n]);
        ++k;
    }
    out.resize(n);
    return out;
}

// Every fast loop the processor can run gives what the portable one gives,
// on valid streams and on damaged ones (statuses and source positions too).
TEST(LZ77DecodeOracle, FastLoopVariantsAgree) {
    struct Case {
        const char* name;
        Bytes stream;
    };
    std::vector<Case> cases = {
        {"text level 6", zlibDeflate(textLike(90000, 21), 6, Z_DEFAULT_STRATEGY, 15)},
        {"mixed level 9", zlibDeflate(mixed(90000, 22), 9, Z_DEFAULT_STRATEGY, 15)},
        {"mixed fixed", zlibDeflate(mixed(60000, 23), 6, Z_FIXED, 15)},
        {"rle", zlibDeflate(mixed(60000, 24), 6, Z_RLE, 15)},
        {"random level 6", zlibDeflate(randomBytes(30000, 25), 6, Z_DEFAULT_STRATEGY, 15)},
        {"short periods", zlibDeflate(shortPeriods(80000, 27), 9, Z_DEFAULT_STRATEGY, 15)},
    };
    const Bytes base = zlibDeflate(mixed(60000, 26), 6, Z_DEFAULT_STRATEGY, 15);
    for (size_t at : {size_t{200}, base.size() / 3, base.size() / 2, base.size() - 40}) {
        Bytes damaged = base;
        for (size_t i = 0; i < 8; ++i) damaged[at + i] ^= static_cast<uint8_t>(0xA5 + 17 * i);
        cases.push_back({"damaged", damaged});
    }
    const std::vector<Split> splits = {
        {}, {1, 0, 0, 1}, {7, 33, 0, 3}, {4096, 1, 0, 0}, {17, 300, 0, 2}, {65536, 65536, 0, 0}};
    const FastVariant portable = qomdc::arch::kLz77FastBytes[0];
    for (const FastVariant& v : qomdc::arch::runnable(qomdc::arch::kLz77FastBytes)) {
        if (v.isa == qomdc::cpu::Isa::portable) continue;
        for (const Case& c : cases) {
            for (const Split& sp : splits) {
                StatePtr a = newState(), b = newState();
                const Result want = decodeDirect(c.stream, sp, a.get(), &portable);
                const Result got = decodeDirect(c.stream, sp, b.get(), &v);
                ASSERT_TRUE(got == want)
                    << c.name << " variant " << v.name << " split src " << sp.src << " dst " << sp.dst;
            }
        }
    }
    // The pairs route's fast loops, with pair rooms that end rounds anywhere.
    const std::vector<Split> pairSplits = {
        {}, {1, 0, 1, 1}, {7, 33, 5, 3}, {4096, 0, 11, 0}, {17, 300, 12, 2}, {65536, 65536, 1000, 0}};
    const FastPairsVariant portablePairs = qomdc::arch::kLz77FastPairs[0];
    for (const FastPairsVariant& v : qomdc::arch::runnable(qomdc::arch::kLz77FastPairs)) {
        if (v.isa == qomdc::cpu::Isa::portable) continue;
        for (const Case& c : cases) {
            for (const Split& sp : pairSplits) {
                StatePtr a = newState(), b = newState();
                const Result want = decodePairs(c.stream, sp, a.get(), &portablePairs);
                const Result got = decodePairs(c.stream, sp, b.get(), &v);
                ASSERT_TRUE(got == want) << c.name << " pairs variant " << v.name << " split src " << sp.src
                                         << " pairs " << sp.pairs;
            }
        }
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
#else
TEST(LZ77DecodeOracle, LibdeflateLevels) { FAIL() << "built without libdeflate (libdeflate-dev)"; }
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
        ASSERT_NE(pipe, nullptr) << "cannot run the gzip program";
        Bytes gz;
        uint8_t buf[65536];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) gz.insert(gz.end(), buf, buf + n);
        if (pclose(pipe) != 0 || gz.size() < 18) {
            std::remove(inName);
            FAIL() << "the gzip program is missing or failed: " << cmd;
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
    std::string id, expect, note, zlibDetail;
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
        if (col.size() < 10) continue;
        v.push_back({col[0], col[2], col[5], col[9], fromHex(col[1])});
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
        const char* zv = z.rc == Z_STREAM_END                  ? "ok"
                         : z.rc == Z_OK || z.rc == Z_BUF_ERROR ? "truncated"
                                                               : "error";
        ASSERT_EQ(v.expect, zv) << v.id << " verdict of the file against zlib";
        for (Route route : {Route::Direct, Route::Pairs}) {
            for (const Split& sp : {Split{}, Split{1, 1, 1, 1}}) {
                const Result r = decode(route, v.stream, sp);
                const std::string what =
                    v.id + " " + routeName(route) + (sp.src ? " bytewise" : " whole") + " (" + v.note + ")";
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
                    // A reserved block type is qomStatusError; every other fault
                    // in the data is qomStatusBadSize.
                    const bool reserved = v.zlibDetail.find("invalid block type") != std::string::npos;
                    EXPECT_EQ(r.status, reserved ? qomStatusError : qomStatusBadSize) << what;
                    EXPECT_LE(r.out.size(), z.out.size() + 258) << what;
                    const size_t common = std::min(r.out.size(), z.out.size());
                    EXPECT_TRUE(std::equal(r.out.begin(), r.out.begin() + common, z.out.begin())) << what;
                }
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Hand-made streams

// RFC 1951 bit packing: values least significant bit first, Huffman codes
// most significant bit first.
class BitWriter {
public:
    void bits(uint32_t v, unsigned n) {
        for (unsigned i = 0; i < n; ++i) put((v >> i) & 1);
    }
    void code(uint32_t c, unsigned n) {
        for (unsigned i = n; i-- > 0;) put((c >> i) & 1);
    }
    // A symbol of the fixed literal/length code (RFC 1951, 3.2.6).
    void fixed(unsigned s) {
        if (s < 144)
            code(0x30 + s, 8);
        else if (s < 256)
            code(0x190 + s - 144, 9);
        else if (s < 280)
            code(s - 256, 7);
        else
            code(0xC0 + s - 280, 8);
    }
    void align() {
        while (n_ % 8) put(0);
    }
    void byte(uint8_t b) { bits(b, 8); }
    Bytes done() {
        align();
        return out_;
    }

private:
    void put(unsigned b) {
        if (n_ % 8 == 0) out_.push_back(0);
        out_.back() |= static_cast<uint8_t>(b << (n_ % 8));
        ++n_;
    }
    Bytes out_;
    size_t n_ = 0;
};

// A final fixed block: literals, then a match of `length` at `distance`
// (length code 257 = 3, distance code 0 = 1 when given as such), then the end.
Bytes fixedBlock(const std::string& literals, unsigned lengthSymbol = 0, unsigned lengthExtra = 0,
                 unsigned extraBits = 0, unsigned distCode = 0, unsigned distExtra = 0,
                 unsigned distExtraBits = 0, bool final = true) {
    BitWriter w;
    w.bits(final ? 1 : 0, 1);
    w.bits(1, 2);
    for (char c : literals) w.fixed(static_cast<uint8_t>(c));
    if (lengthSymbol) {
        w.fixed(lengthSymbol);
        w.bits(lengthExtra, extraBits);
        w.code(distCode, 5);
        w.bits(distExtra, distExtraBits);
    }
    w.fixed(256);
    return w.done();
}

struct Call {
    QomStatus status;
    size_t taken;
    Bytes out;
};

// One call of the direct decoder (or stored-block decoder) on `src`.
Call directCall(LZ77DecoderState* st, const Bytes& src, int32_t room, LZ77BlockMode mode) {
    Bytes area(static_cast<size_t>(std::max(room, 1)));
    const uint8_t* p = src.data();
    int32_t len = static_cast<int32_t>(src.size());
    uint8_t* d = area.data();
    int32_t dl = room;
    QomStatus r;
    if (mode == LZ77BlockStored)
        r = qomsDecodeLZ77StoredBlock_8u(&p, &len, &d, &dl, st);
    else if (mode == LZ77BlockFixed)
        r = qomsDecodeLZ77FixedHuffFull_8u(&p, &len, &d, &dl, 0, st);
    else
        r = qomsDecodeLZ77DynamicHuffFull_8u(&p, &len, &d, &dl, 0, st);
    EXPECT_EQ(static_cast<size_t>(p - src.data()), src.size() - static_cast<size_t>(len));
    EXPECT_EQ(d - area.data(), room - dl);
    return {r, static_cast<size_t>(p - src.data()), Bytes(area.data(), d)};
}

std::string str(const Bytes& b) { return std::string(b.begin(), b.end()); }

TEST(LZ77DecodeHeader, BlockTypeCases) {
    struct Case {
        const char* name;
        Bytes src;
        size_t offset;  // from an even address
        QomStatus status;
        LZ77BlockMode mode;
        size_t taken;
        int32_t bitsLeft;
        int32_t finalBlock;
    };
    const std::vector<Case> cases = {
        {"fixed final, one byte", {0x03}, 0, qomStatusOk, LZ77BlockFixed, 1, 5, 1},
        {"fixed final, even address takes a word", {0x03, 0x00}, 0, qomStatusOk, LZ77BlockFixed, 2, 13, 1},
        {"odd address takes one byte", {0x03, 0x00}, 1, qomStatusOk, LZ77BlockFixed, 1, 5, 1},
        {"stored", {0x00}, 0, qomStatusOk, LZ77BlockStored, 1, 5, 0},
        {"dynamic final", {0x05}, 0, qomStatusOk, LZ77BlockDynamic, 1, 5, 1},
        {"reserved 6", {0x06, 0x00}, 0, qomStatusError, -1, 0, 0, 0},
        {"reserved 7", {0x07}, 0, qomStatusError, -1, 0, 0, 0},
        {"no source", {}, 0, qomStatusSrcEmpty, -1, 0, 0, 0},
    };
    for (const Case& c : cases) {
        StatePtr st = newState();
        Bytes buf(c.src.size() + 2);
        if (!c.src.empty()) std::memcpy(buf.data() + c.offset, c.src.data(), c.src.size());
        const uint8_t* base = buf.data();
        if (reinterpret_cast<uintptr_t>(base) & 1) GTEST_SKIP() << "vector storage at an odd address";
        const uint8_t* p = base + c.offset;
        int32_t len = static_cast<int32_t>(c.src.size());
        LZ77BlockMode mode = -1;
        EXPECT_EQ(qomsDecodeLZ77GetBlockType_8u(&p, &len, &mode, st.get()), c.status) << c.name;
        EXPECT_EQ(mode, c.mode) << c.name;
        EXPECT_EQ(static_cast<size_t>(p - (base + c.offset)), c.taken) << c.name;
        EXPECT_EQ(len, static_cast<int32_t>(c.src.size() - c.taken)) << c.name;
        EXPECT_EQ(st->bitCount, c.bitsLeft) << c.name;
        EXPECT_EQ(st->finalBlock, c.finalBlock) << c.name;
        if (c.status == qomStatusOk) {
            // Asked again inside the block: same answer, nothing read.
            LZ77BlockMode again = -1;
            const uint8_t* q = p;
            int32_t ql = len;
            EXPECT_EQ(qomsDecodeLZ77GetBlockType_8u(&q, &ql, &again, st.get()), qomStatusOk);
            EXPECT_EQ(again, c.mode);
            EXPECT_EQ(q, p);
        }
    }
    // Argument order: pointers, then a negative length.
    StatePtr st = newState();
    const uint8_t* p = nullptr;
    int32_t len = -1;
    LZ77BlockMode mode;
    EXPECT_EQ(qomsDecodeLZ77GetBlockType_8u(nullptr, &len, &mode, st.get()), qomStatusNullPointer);
    EXPECT_EQ(qomsDecodeLZ77GetBlockType_8u(&p, &len, nullptr, st.get()), qomStatusNullPointer);
    EXPECT_EQ(qomsDecodeLZ77GetBlockType_8u(&p, &len, &mode, nullptr), qomStatusNullPointer);
    EXPECT_EQ(qomsDecodeLZ77GetBlockType_8u(&p, &len, &mode, st.get()), qomStatusBadSize);
}

TEST(LZ77DecodeHeader, HeaderFromHeldBitsNeedsNoSource) {
    // A non-final empty fixed block, then a final empty fixed block: 20 bits.
    BitWriter w;
    w.bits(0, 1), w.bits(1, 2), w.fixed(256);
    w.bits(1, 1), w.bits(1, 2), w.fixed(256);
    const Bytes src = w.done();
    StatePtr st = newState();
    LZ77BlockMode mode;
    const uint8_t* p = src.data();
    int32_t len = 2;  // the first two bytes only
    ASSERT_EQ(qomsDecodeLZ77GetBlockType_8u(&p, &len, &mode, st.get()), qomStatusOk);
    uint8_t out[4];
    uint8_t* d = out;
    int32_t room = 4;
    ASSERT_EQ(qomsDecodeLZ77FixedHuffFull_8u(&p, &len, &d, &room, 0, st.get()), qomStatusOk);
    EXPECT_EQ(st->bitCount, 6);  // the 6 bits after the first block's 10
    len = 0;
    EXPECT_EQ(qomsDecodeLZ77GetBlockType_8u(&p, &len, &mode, st.get()), qomStatusOk);
    EXPECT_EQ(mode, LZ77BlockFixed);
    len = 1;
    EXPECT_EQ(qomsDecodeLZ77FixedHuffFull_8u(&p, &len, &d, &room, 0, st.get()), qomStatusStreamEnd);
    EXPECT_EQ(p, src.data() + 3);
    EXPECT_EQ(len, 0);
}

TEST(LZ77DecodeStored, Cases) {
    const Bytes abc = {0x01, 0x03, 0x00, 0xFC, 0xFF, 0x41, 0x42, 0x43};
    struct Case {
        const char* name;
        Bytes src;
        int32_t room;
        QomStatus status;
        size_t taken;
        std::string out;
    };
    const std::vector<Case> cases = {
        {"final empty block", {0x01, 0x00, 0x00, 0xFF, 0xFF}, 10, qomStatusStreamEnd, 5, ""},
        {"three bytes", abc, 10, qomStatusStreamEnd, 8, "ABC"},
        {"room 2", abc, 2, qomStatusDstFull, 7, "AB"},
        {"source ends in the data", Bytes(abc.begin(), abc.begin() + 6), 10, qomStatusSrcEmpty, 6, "A"},
        {"source ends in NLEN", Bytes(abc.begin(), abc.begin() + 4), 10, qomStatusSrcEmpty, 4, ""},
        {"LEN 3 NLEN FFFD", {0x01, 0x03, 0x00, 0xFD, 0xFF, 0x41}, 10, qomStatusBadSize, 5, ""},
        {"fixed header at a boundary", {0x02, 0x00}, 10, qomStatusError, 1, ""},
        {"non-final block then more", {0x00, 0x01, 0x00, 0xFE, 0xFF, 0x5A, 0x01}, 10, qomStatusOk, 6, "Z"},
    };
    for (const Case& c : cases) {
        StatePtr st = newState();
        const Call r = directCall(st.get(), c.src, c.room, LZ77BlockStored);
        EXPECT_EQ(r.status, c.status) << c.name;
        EXPECT_EQ(r.taken, c.taken) << c.name;
        EXPECT_EQ(str(r.out), c.out) << c.name;
    }
    {
        // Room 2, then the last byte with room 1.
        StatePtr st = newState();
        ASSERT_EQ(directCall(st.get(), abc, 2, LZ77BlockStored).status, qomStatusDstFull);
        const Call r = directCall(st.get(), Bytes(abc.begin() + 7, abc.end()), 1, LZ77BlockStored);
        EXPECT_EQ(r.status, qomStatusStreamEnd);
        EXPECT_EQ(str(r.out), "C");
    }
    {
        // One byte per call: SrcEmpty up to the last byte, then StreamEnd.
        StatePtr st = newState();
        std::string out;
        for (size_t i = 0; i < abc.size(); ++i) {
            const Call r = directCall(st.get(), Bytes{abc[i]}, 10, LZ77BlockStored);
            EXPECT_EQ(r.status, i + 1 < abc.size() ? qomStatusSrcEmpty : qomStatusStreamEnd) << i;
            EXPECT_EQ(r.taken, 1u);
            out += str(r.out);
        }
        EXPECT_EQ(out, "ABC");
    }
    {
        // The header byte that was not a stored block's stays held: the
        // caller asks GetBlockType and goes on with the right decoder.
        StatePtr st = newState();
        const Bytes src = fixedBlock("hi");
        const Call r = directCall(st.get(), src, 10, LZ77BlockStored);
        ASSERT_EQ(r.status, qomStatusError);
        const uint8_t* p = src.data() + r.taken;
        int32_t len = 0;
        LZ77BlockMode mode = -1;
        EXPECT_EQ(qomsDecodeLZ77GetBlockType_8u(&p, &len, &mode, st.get()), qomStatusOk);
        EXPECT_EQ(mode, LZ77BlockFixed);
        const Call rest = directCall(
            st.get(), Bytes(src.begin() + static_cast<ptrdiff_t>(r.taken), src.end()), 10, LZ77BlockFixed);
        EXPECT_EQ(rest.status, qomStatusStreamEnd);
        EXPECT_EQ(str(rest.out), "hi");
    }
    {
        // After GetBlockType took a 16-bit word (13 bits held), 5 bits are
        // dropped and only 3 more bytes are read for LEN and NLEN.
        StatePtr st = newState();
        Bytes buf(abc.size() + 1);
        const size_t at = (reinterpret_cast<uintptr_t>(buf.data()) & 1) ? 1 : 0;
        std::copy(abc.begin(), abc.end(), buf.begin() + static_cast<ptrdiff_t>(at));
        const uint8_t* p = buf.data() + at;
        int32_t len = static_cast<int32_t>(abc.size());
        LZ77BlockMode mode;
        ASSERT_EQ(qomsDecodeLZ77GetBlockType_8u(&p, &len, &mode, st.get()), qomStatusOk);
        EXPECT_EQ(st->bitCount, 13);
        uint8_t out[8];
        uint8_t* d = out;
        int32_t room = 8;
        int32_t justLen = 3;
        EXPECT_EQ(qomsDecodeLZ77StoredBlock_8u(&p, &justLen, &d, &room, st.get()), qomStatusSrcEmpty);
        EXPECT_EQ(justLen, 0);
        EXPECT_EQ(st->decodeStep, 4);  // LEN and NLEN complete
        EXPECT_EQ(st->symbolValue, 3);
    }
    {
        // Room 0 reads what needs no room: a block with data stops at its
        // first byte, an empty final block ends the stream.
        StatePtr st = newState();
        const uint8_t* p = abc.data();
        int32_t len = 8, room = 0;
        uint8_t out[1];
        uint8_t* d = out;
        EXPECT_EQ(qomsDecodeLZ77StoredBlock_8u(&p, &len, &d, &room, st.get()), qomStatusDstFull);
        EXPECT_EQ(p, abc.data() + 5);
        EXPECT_EQ(d, out);
        StatePtr empty = newState();
        const Call e = directCall(empty.get(), {0x01, 0x00, 0x00, 0xFF, 0xFF}, 0, LZ77BlockStored);
        EXPECT_EQ(e.status, qomStatusStreamEnd);
        EXPECT_EQ(e.taken, 5u);
        // Arguments: a negative room or source is a bad size; null inner pointers.
        room = -1;
        EXPECT_EQ(qomsDecodeLZ77StoredBlock_8u(&p, &len, &d, &room, st.get()), qomStatusBadSize);
        room = 1;
        len = -1;
        EXPECT_EQ(qomsDecodeLZ77StoredBlock_8u(&p, &len, &d, &room, st.get()), qomStatusBadSize);
        len = 8;
        const uint8_t* nullSrc = nullptr;
        EXPECT_EQ(qomsDecodeLZ77StoredBlock_8u(&nullSrc, &len, &d, &room, st.get()), qomStatusNullPointer);
        EXPECT_EQ(qomsDecodeLZ77StoredBlock_8u(&p, &len, &d, &room, nullptr), qomStatusNullPointer);
    }
}

// ---------------------------------------------------------------------------
// Pairs to bytes

struct ExpandCall {
    QomStatus status;
    size_t pairsTaken;
    Bytes out;
};

ExpandCall expand(LZ77DecoderState* st, const std::vector<LZ77Pair>& pairs, int32_t room) {
    Bytes area(static_cast<size_t>(std::max(room, 1)));
    const LZ77Pair* p = pairs.data();
    int32_t n = static_cast<int32_t>(pairs.size());
    uint8_t* d = area.data();
    int32_t dl = room;
    const QomStatus r = qomsDecodeLZ77_8u(&p, &n, &d, &dl, LZ77FlushNone, st);
    EXPECT_EQ(static_cast<int32_t>(p - pairs.data()), static_cast<int32_t>(pairs.size()) - n);
    EXPECT_EQ(d - area.data(), room - dl);
    return {r, static_cast<size_t>(p - pairs.data()), Bytes(area.data(), d)};
}

std::vector<LZ77Pair> literals(const std::string& t) {
    std::vector<LZ77Pair> v;
    for (char c : t) v.push_back({static_cast<uint8_t>(c), 0});
    return v;
}

TEST(LZ77DecodeExpand, Cases) {
    const std::vector<LZ77Pair> aRun = {{65, 0}, {5, 1}};
    {
        StatePtr st = newState();
        const ExpandCall r = expand(st.get(), aRun, 10);
        EXPECT_EQ(r.status, qomStatusOk);
        EXPECT_EQ(str(r.out), "AAAAAA");
    }
    {
        StatePtr st = newState();
        ExpandCall r = expand(st.get(), aRun, 4);
        EXPECT_EQ(r.status, qomStatusDstFull);
        EXPECT_EQ(r.pairsTaken, 2u);
        EXPECT_EQ(str(r.out), "AAAA");
        EXPECT_EQ(st->pendingLength, 2);
        EXPECT_EQ(st->pendingDistance, 1);
        r = expand(st.get(), {}, 10);
        EXPECT_EQ(r.status, qomStatusOk);
        EXPECT_EQ(str(r.out), "AA");
    }
    {
        // A match exactly filling the room with pairs left: DstFull, nothing pending.
        StatePtr st = newState();
        const ExpandCall r = expand(st.get(), {{66, 0}, {3, 1}, {67, 0}}, 4);
        EXPECT_EQ(r.status, qomStatusDstFull);
        EXPECT_EQ(r.pairsTaken, 2u);
        EXPECT_EQ(st->pendingLength, 0);
        // The last pair exactly filling the room: Ok.
        const ExpandCall last = expand(st.get(), {{67, 0}}, 1);
        EXPECT_EQ(last.status, qomStatusOk);
    }
    {
        // No pairs, nothing pending: Ok even without room.
        StatePtr st = newState();
        EXPECT_EQ(expand(st.get(), {}, 0).status, qomStatusOk);
        EXPECT_EQ(expand(st.get(), literals("x"), 0).status, qomStatusDstFull);
    }
    {
        // 50000 bytes in one call, a far match late in it reads the call's
        // own output; the history then holds its last 32768 bytes.
        StatePtr st = newState();
        const Bytes text = textLike(50000, 3);
        std::vector<LZ77Pair> pairs;
        for (uint8_t b : text) pairs.push_back({b, 0});
        pairs.push_back({258, 32768});
        const ExpandCall r = expand(st.get(), pairs, 60000);
        ASSERT_EQ(r.status, qomStatusOk);
        ASSERT_EQ(r.out.size(), 50258u);
        EXPECT_TRUE(std::equal(r.out.begin() + 50000, r.out.end(), text.begin() + (50000 - 32768)));
        EXPECT_EQ(st->windowFill, 32768);
    }
    {
        // Across calls: after 100 bytes, a match 30 back copies bytes 70..74,
        // or 80..84 once the second call has written 10 bytes itself.
        Bytes first(100);
        for (size_t i = 0; i < 100; ++i) first[i] = static_cast<uint8_t>(i);
        std::vector<LZ77Pair> firstPairs;
        for (uint8_t b : first) firstPairs.push_back({b, 0});
        StatePtr st = newState();
        ASSERT_EQ(expand(st.get(), firstPairs, 100).status, qomStatusOk);
        EXPECT_EQ(expand(st.get(), {{5, 30}}, 10).out, (Bytes{70, 71, 72, 73, 74}));
        StatePtr st2 = newState();
        ASSERT_EQ(expand(st2.get(), firstPairs, 100).status, qomStatusOk);
        std::vector<LZ77Pair> second(10, LZ77Pair{200, 0});
        second.push_back({5, 30});
        const ExpandCall r = expand(st2.get(), second, 20);
        EXPECT_EQ(Bytes(r.out.begin() + 10, r.out.end()), (Bytes{80, 81, 82, 83, 84}));
    }
}

// Pairs no deflate stream can hold are refused, and nothing before the
// stream's first byte is ever read, also when the state served an earlier
// stream (whose bytes would otherwise leak into this one's output).
TEST(LZ77DecodeExpand, RefusesWhatNoStreamHolds) {
    struct Case {
        const char* name;
        std::vector<LZ77Pair> pairs;
        size_t taken;
    };
    const std::vector<Case> cases = {
        {"distance on an empty history", {{3, 1}}, 0},
        {"distance one past the history", {{'a', 0}, {'b', 0}, {3, 3}}, 2},
        {"length 259", {{'a', 0}, {259, 1}}, 1},
        {"length 65535", {{'a', 0}, {65535, 1}}, 1},
        {"distance 32769", {{40000, 0}}, 0},
    };
    for (const Case& c : cases) {
        StatePtr st = newState();
        std::vector<LZ77Pair> pairs = c.pairs;
        if (std::string(c.name) == "distance 32769") {
            pairs.clear();
            for (int i = 0; i < 40000; ++i) pairs.push_back({static_cast<uint16_t>(i & 0xFF), 0});
            pairs.push_back({3, 32769});
        }
        const ExpandCall r = expand(st.get(), pairs, 100000);
        EXPECT_EQ(r.status, qomStatusBadSize) << c.name;
        EXPECT_EQ(r.pairsTaken, pairs.size() - 1) << c.name;
    }
    // A reused state: after Reset the old history is out of reach.
    StatePtr st = newState();
    ASSERT_EQ(expand(st.get(), literals("secret stream one"), 100).status, qomStatusOk);
    ASSERT_EQ(qomsDecodeLZ77Reset_8u(st.get()), qomStatusOk);
    const ExpandCall r = expand(st.get(), {{'x', 0}, {6, 7}}, 100);
    EXPECT_EQ(r.status, qomStatusBadSize);
    EXPECT_EQ(str(r.out), "x");
    // Arguments: pointers, then the room, then the count.
    const LZ77Pair* p = nullptr;
    int32_t n = -1, room = -1;
    uint8_t* d = nullptr;
    EXPECT_EQ(qomsDecodeLZ77_8u(nullptr, &n, &d, &room, 0, st.get()), qomStatusNullPointer);
    EXPECT_EQ(qomsDecodeLZ77_8u(&p, &n, &d, &room, 0, nullptr), qomStatusNullPointer);
    EXPECT_EQ(qomsDecodeLZ77_8u(&p, &n, &d, nullptr, 0, st.get()), qomStatusNullPointer);
    EXPECT_EQ(qomsDecodeLZ77_8u(&p, &n, &d, &room, 0, st.get()), qomStatusBadSize);
}

// Random pairs of every kind against a byte-by-byte model, on every
// expansion fast loop this processor runs, with pair counts and output rooms
// that end calls anywhere (in a group, in a match, one byte short of a
// group's room). A pair no stream holds stops every variant at the same place.
using ExpandVariant = qomdc::arch::KernelVariant<qomdc::lz77::decode::FastExpandLoop>;

std::vector<LZ77Pair> randomPairs(size_t n, std::mt19937& rng) {
    std::vector<LZ77Pair> v;
    size_t total = 0;
    while (v.size() < n) {
        for (unsigned run = rng() % 12; run > 0; --run, ++total)  // some literals above 255: low byte
            v.push_back({static_cast<uint16_t>(rng() % 7 == 0 ? rng() & 0xFFFF : rng() & 0xFF), 0});
        if (total == 0) continue;
        const size_t reach = std::min<size_t>(total, 32768);
        static constexpr unsigned kNear[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 15, 16, 17, 31, 32, 33};
        const unsigned kind = rng() % 4;
        size_t distance = kind == 0 ? kNear[rng() % 15] : kind == 1 ? 1 + rng() % 300 : 1 + rng() % reach;
        distance = std::min(distance, reach);
        const uint16_t length = static_cast<uint16_t>(rng() % 5 == 0 ? rng() % 259 : 3 + rng() % 30);
        v.push_back({length, static_cast<uint16_t>(distance)});
        total += length;
    }
    return v;
}

// What the pairs give, byte by byte; stops at the first pair no stream holds.
Bytes expandModel(const std::vector<LZ77Pair>& pairs, size_t& taken) {
    Bytes out;
    for (taken = 0; taken < pairs.size(); ++taken) {
        const LZ77Pair q = pairs[taken];
        if (q.distance == 0) {
            out.push_back(static_cast<uint8_t>(q.literalOrLength));
            continue;
        }
        if (q.literalOrLength > 258 || q.distance > 32768 || q.distance > out.size()) break;
        for (unsigned i = 0; i < q.literalOrLength; ++i) out.push_back(out[out.size() - q.distance]);
    }
    return out;
}

// Expands with the given fast loop, `chunk` pairs and `room` bytes a call.
ExpandCall expandInCalls(const ExpandVariant& v, const std::vector<LZ77Pair>& pairs, size_t chunk,
                         size_t room) {
    StatePtr st = newState();
    ExpandCall r{qomStatusOk, 0, {}};
    for (;;) {
        const size_t n = std::min(chunk, pairs.size() - r.pairsTaken);
        // Exactly the pairs and the room offered, so that a read or write
        // past them is caught by the sanitizers.
        const std::vector<LZ77Pair> given(pairs.begin() + static_cast<ptrdiff_t>(r.pairsTaken),
                                          pairs.begin() + static_cast<ptrdiff_t>(r.pairsTaken + n));
        Bytes area(room);
        const LZ77Pair* p = given.data();
        int32_t pl = static_cast<int32_t>(n);
        uint8_t* d = area.data();
        int32_t dl = static_cast<int32_t>(room);
        r.status = qomdc::lz77::decode::expandPairsWith(v.fn, &p, &pl, &d, &dl, st.get());
        EXPECT_EQ(p - given.data(), static_cast<ptrdiff_t>(n) - pl);
        EXPECT_EQ(d - area.data(), static_cast<ptrdiff_t>(room) - dl);
        r.pairsTaken += static_cast<size_t>(p - given.data());
        r.out.insert(r.out.end(), area.data(), d);
        if (r.status < 0) return r;
        if (r.status == qomStatusOk && r.pairsTaken == pairs.size()) return r;
        EXPECT_TRUE(r.status == qomStatusOk || r.status == qomStatusDstFull) << r.status;
    }
}

TEST(LZ77DecodeExpand, VariantsAgreeWithAByteModel) {
    std::mt19937 rng(77);
    std::vector<std::vector<LZ77Pair>> cases;
    for (int i = 0; i < 3; ++i) cases.push_back(randomPairs(20000, rng));
    // The same with one pair that no stream holds, at a random place.
    const LZ77Pair kBad[] = {{259, 1}, {3, 32769}, {3, 60000}, {65535, 2}};
    for (const LZ77Pair bad : kBad) {
        std::vector<LZ77Pair> v = randomPairs(6000, rng);
        v.insert(v.begin() + static_cast<ptrdiff_t>(100 + rng() % 5000), bad);
        cases.push_back(v);
    }
    // Before anything is written, a match reaches too far at once.
    cases.push_back({{3, 1}, {'a', 0}});
    struct Calls {
        size_t chunk, room;
    };
    // Rooms about the least a group starts with and the room that spares
    // a group's matches their room tests.
    constexpr size_t kGroupRoom = qomdc::lz77::decode::kExpandGroupRoom;
    constexpr size_t kRoomy = qomdc::lz77::decode::kExpandRoomyGroup;
    const std::vector<Calls> splits = {{1u << 20, 1u << 22},
                                       {9, 1u << 22},
                                       {17, kGroupRoom},
                                       {4096, kGroupRoom + 1},
                                       {2000, kGroupRoom - 1},
                                       {4096, kRoomy},
                                       {4096, kRoomy + 1},
                                       {2000, kRoomy - 1},
                                       {1000, 300},
                                       {5, 1}};
    for (const ExpandVariant& v : qomdc::arch::runnable(qomdc::arch::kLz77ExpandPairs)) {
        for (size_t c = 0; c < cases.size(); ++c) {
            size_t taken = 0;
            const Bytes want = expandModel(cases[c], taken);
            const bool refused = taken < cases[c].size();
            for (const Calls& sp : splits) {
                if (sp.room == 1 && cases[c].size() > 10000) continue;  // one byte a call: the short cases
                const ExpandCall got = expandInCalls(v, cases[c], sp.chunk, sp.room);
                EXPECT_EQ(got.status, refused ? qomStatusBadSize : qomStatusOk)
                    << v.name << " case " << c << " chunk " << sp.chunk << " room " << sp.room;
                EXPECT_EQ(got.pairsTaken, taken) << v.name << " case " << c << " chunk " << sp.chunk;
                ASSERT_TRUE(got.out == want)
                    << v.name << " case " << c << " chunk " << sp.chunk << " room " << sp.room;
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Huffman decoders

struct PairsCall {
    QomStatus status;
    size_t taken;
    std::vector<LZ77Pair> pairs;
};

PairsCall pairsCall(LZ77DecoderState* st, const Bytes& src, int32_t room, LZ77BlockMode mode,
                    LZ77Flush flush = LZ77FlushNone) {
    std::vector<LZ77Pair> area(static_cast<size_t>(std::max(room, 1)));
    const uint8_t* p = src.data();
    int32_t len = static_cast<int32_t>(src.size());
    LZ77Pair* q = area.data();
    int32_t ql = room;
    const QomStatus r = mode == LZ77BlockFixed ? qomsDecodeLZ77FixedHuff_8u(&p, &len, &q, &ql, flush, st)
                                               : qomsDecodeLZ77DynamicHuff_8u(&p, &len, &q, &ql, flush, st);
    EXPECT_EQ(static_cast<size_t>(p - src.data()), src.size() - static_cast<size_t>(len));
    EXPECT_EQ(q - area.data(), room - ql);
    return {r, static_cast<size_t>(p - src.data()), std::vector<LZ77Pair>(area.data(), q)};
}

TEST(LZ77DecodeHuffman, FixedBlockCases) {
    {
        // 03 00: a final fixed block holding only its end; both bytes taken,
        // nothing given back (the 6 bits left are padding).
        StatePtr st = newState();
        const PairsCall r = pairsCall(st.get(), {0x03, 0x00}, 10, LZ77BlockFixed);
        EXPECT_EQ(r.status, qomStatusStreamEnd);
        EXPECT_EQ(r.taken, 2u);
        EXPECT_TRUE(r.pairs.empty());
        EXPECT_EQ(st->streamEnded, 1);
    }
    const Bytes text = textLike(3000, 9);
    Bytes block = zlibDeflate(text, 6, Z_FIXED, 15);
    const Bytes trailer = {1, 2, 3, 4};
    Bytes withTrailer = block;
    withTrailer.insert(withTrailer.end(), trailer.begin(), trailer.end());
    size_t tokens = 0;
    for (LZ77BlockMode mode : {LZ77BlockFixed}) {
        // One call: the source stops on the first trailer byte.
        StatePtr st = newState();
        const PairsCall r = pairsCall(st.get(), withTrailer, 65536, mode);
        EXPECT_EQ(r.status, qomStatusStreamEnd);
        EXPECT_EQ(r.taken, block.size());
        tokens = r.pairs.size();
        const Call d = directCall(newState().get(), withTrailer, 65536, mode);
        EXPECT_EQ(d.status, qomStatusStreamEnd);
        EXPECT_EQ(d.taken, block.size());
        EXPECT_TRUE(d.out == text);
    }
    {
        // Room for exactly the block's tokens: the end-of-block code needs no
        // room, so the same call reads it and ends the stream.
        StatePtr st = newState();
        const PairsCall r = pairsCall(st.get(), withTrailer, static_cast<int32_t>(tokens), LZ77BlockFixed);
        EXPECT_EQ(r.status, qomStatusStreamEnd);
        EXPECT_EQ(r.pairs.size(), tokens);
        EXPECT_EQ(r.taken, block.size());
        // One pair short: DstFull; then room 1 gives the last pair and the end.
        StatePtr st1 = newState();
        const PairsCall shortRoom =
            pairsCall(st1.get(), withTrailer, static_cast<int32_t>(tokens - 1), LZ77BlockFixed);
        EXPECT_EQ(shortRoom.status, qomStatusDstFull);
        const PairsCall end =
            pairsCall(st1.get(),
                      Bytes(withTrailer.begin() + static_cast<ptrdiff_t>(shortRoom.taken), withTrailer.end()),
                      1, LZ77BlockFixed);
        EXPECT_EQ(end.status, qomStatusStreamEnd);
        EXPECT_EQ(end.pairs.size(), 1u);
        EXPECT_EQ(shortRoom.taken + end.taken, block.size());
        // Zero room: the header is read, the first literal needs room.
        StatePtr st2 = newState();
        const PairsCall zero = pairsCall(st2.get(), block, 0, LZ77BlockFixed);
        EXPECT_EQ(zero.status, qomStatusDstFull);
        EXPECT_TRUE(zero.pairs.empty());
        EXPECT_EQ(st2->decodeStep, 4);
    }
    struct Bad {
        const char* name;
        Bytes src;
        QomStatus status;
    };
    BitWriter b286, b287, d30, d31;
    for (auto* w : {&b286, &b287}) w->bits(3, 3), w->fixed('a');
    b286.fixed(286), b287.fixed(287);
    for (auto* w : {&d30, &d31}) w->bits(3, 3), w->fixed('a'), w->fixed(257);
    d30.code(30, 5), d31.code(31, 5);
    const std::vector<Bad> bad = {
        {"literal/length 286", b286.done(), qomStatusBadSize},
        {"literal/length 287", b287.done(), qomStatusBadSize},
        {"distance 30", d30.done(), qomStatusBadSize},
        {"distance 31", d31.done(), qomStatusBadSize},
        {"stored header at a boundary", {0x01, 0x00, 0x00, 0xFF, 0xFF}, qomStatusError},
        {"dynamic header at a boundary", {0x05, 0x00}, qomStatusError},
        {"reserved header at a boundary", {0x07, 0x00}, qomStatusError},
    };
    for (const Bad& c : bad) {
        for (size_t step : {size_t{0}, size_t{1}}) {
            for (Route route : {Route::Direct, Route::Pairs}) {
                const Result r = decode(route, c.src, {step, 0, 0, 0});
                if (c.status == qomStatusError) {
                    // Here GetBlockType already tells the kind; call the fixed
                    // decoders directly at the boundary.
                    StatePtr st = newState();
                    EXPECT_EQ(pairsCall(st.get(), c.src, 10, LZ77BlockFixed).status, qomStatusError)
                        << c.name;
                    StatePtr st2 = newState();
                    EXPECT_EQ(directCall(st2.get(), c.src, 10, LZ77BlockFixed).status, qomStatusError)
                        << c.name;
                    continue;
                }
                EXPECT_EQ(r.status, c.status) << c.name << " " << routeName(route) << " step " << step;
                EXPECT_EQ(str(r.out), "a") << c.name;
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Decode tables against a one-symbol decoder

// Canonical codes of RFC 1951 section 3.2.2, decoded one bit at a time.
struct OneSymbolDecoder {
    std::vector<uint16_t> lengths;
    std::map<std::pair<unsigned, unsigned>, unsigned> symbolOf;  // (length, code) -> symbol
    explicit OneSymbolDecoder(const std::vector<uint16_t>& l) : lengths(l) {
        unsigned count[16] = {}, next[16] = {};
        for (uint16_t len : l) ++count[len];
        count[0] = 0;
        for (unsigned len = 1, code = 0; len < 16; ++len) next[len] = code = (code + count[len - 1]) << 1;
        for (unsigned sym = 0; sym < l.size(); ++sym)
            if (l[sym]) symbolOf[{l[sym], next[l[sym]]++}] = sym;
    }
    // The symbol at bit `at` of bits (stream order, next bit lowest) and its
    // length; false when no code matches within 15 bits.
    bool decode(uint64_t bits, unsigned at, unsigned& symbol, unsigned& length) const {
        unsigned code = 0;
        for (unsigned len = 1; len <= 15; ++len) {
            code = code << 1 | static_cast<unsigned>((bits >> (at + len - 1)) & 1);
            const auto it = symbolOf.find({len, code});
            if (it != symbolOf.end()) {
                symbol = it->second;
                length = len;
                return true;
            }
        }
        return false;
    }
};

// Random complete code lengths: leaves split at random until n codes exist,
// none longer than maxLen, then dealt to random symbols of 0..287.
std::vector<uint16_t> randomCompleteLengths(unsigned n, unsigned maxLen, std::mt19937& rng) {
    std::vector<unsigned> leaves = {0};
    while (leaves.size() < n) {
        std::vector<size_t> splittable;
        for (size_t i = 0; i < leaves.size(); ++i)
            if (leaves[i] < maxLen) splittable.push_back(i);
        if (splittable.empty()) break;
        // Mostly split the shortest leaves, so that long codes stay rare as
        // in real data, but reach every length.
        size_t pick = splittable[rng() % splittable.size()];
        if (rng() % 4) {
            for (size_t i : splittable)
                if (leaves[i] < leaves[pick]) pick = i;
        }
        const unsigned len = leaves[pick] + 1;
        leaves[pick] = len;
        leaves.push_back(len);
    }
    std::vector<uint16_t> lengths(288, 0);
    std::vector<unsigned> symbols(288);
    for (unsigned i = 0; i < 288; ++i) symbols[i] = i;
    std::shuffle(symbols.begin(), symbols.end(), rng);
    for (size_t i = 0; i < leaves.size(); ++i) lengths[symbols[i]] = static_cast<uint16_t>(leaves[i]);
    return lengths;
}

// Checks every root index of a literal/length table (with random bits after
// it) against the one-symbol decoder: each entry holds the symbols that the
// codes give, literals packed as long as they fit into the root index.
void expectTableDecodesLikeOneSymbol(const std::vector<uint16_t>& lengths, std::mt19937& rng,
                                     const std::string& what) {
    using namespace qomdc::lz77::decode;
    std::vector<uint32_t> table(kLitLenCapacity);
    std::vector<uint16_t> sorted(288);
    ASSERT_NE(buildTable(lengths.data(), 288, CodeKind::LiteralLength, kLitLenRootBits, table.data(),
                         kLitLenCapacity, sorted.data()),
              0u)
        << what;
    const OneSymbolDecoder ref(lengths);
    constexpr unsigned kRoot = kLitLenRootBits;
    for (uint32_t i = 0; i < (1u << kRoot); ++i) {
        const uint64_t bits = i | (uint64_t{rng()} << kRoot) | (uint64_t{rng()} << (kRoot + 32));
        const uint32_t e = table[i];
        unsigned sym = 0, len = 0;
        const bool coded = ref.decode(bits, 0, sym, len);
        if (!coded) {
            ASSERT_TRUE(e == kUnreached || ((e & kLink) && !isLiteral(e))) << what << " index " << i;
            continue;
        }
        if (len > kRoot) {
            ASSERT_FALSE(isLiteral(e)) << what << " index " << i;
            ASSERT_TRUE(e & kLink) << what << " index " << i;
            const uint32_t sub = table[entryValue(e) + ((bits >> kRoot) & lowMask(entryCodeBits(e)))];
            const uint32_t want = symbolEntry(CodeKind::LiteralLength, sym, len - kRoot);
            ASSERT_EQ(sub, want) << what << " index " << i << " symbol " << sym;
            continue;
        }
        // The length after a first literal, when its code and extra bits fit
        // into the root index with the literal's code.
        const auto lengthAfter = [&](unsigned at, unsigned& value, unsigned& end) {
            unsigned s2 = 0, l2 = 0;
            if (!ref.decode(bits, at, s2, l2) || s2 < 257 || s2 > 285) return false;
            const unsigned extra = qomdc::lz77::tables::kLengthExtra[s2 - 257];
            end = at + l2 + extra;
            value = qomdc::lz77::tables::kLengthBase[s2 - 257] +
                    static_cast<unsigned>((bits >> (at + l2)) & lowMask(extra));
            return end <= kRoot;
        };
        if (isLiteralThenLength(e)) {
            ASSERT_LT(sym, 256u) << what << " index " << i;
            ASSERT_EQ(leadingLiteral(e), sym) << what << " index " << i;
            unsigned value = 0, end = 0;
            ASSERT_TRUE(lengthAfter(len, value, end)) << what << " index " << i;
            ASSERT_EQ(trailingLength(e), value) << what << " index " << i;
            ASSERT_EQ(entryDrop(e), end) << what << " index " << i;
            continue;
        }
        if (!isLiteral(e) || sym >= 256) {
            ASSERT_EQ(e, symbolEntry(CodeKind::LiteralLength, sym, len)) << what << " index " << i;
            continue;
        }
        // Literals: the entry's ones are the next symbols, and one more
        // would not fit (or is no literal, or the entry is full); a single
        // literal is followed by no length that would fit.
        unsigned at = 0;
        for (unsigned k = 0; k < literalCount(e); ++k) {
            ASSERT_TRUE(ref.decode(bits, at, sym, len)) << what << " index " << i;
            ASSERT_LT(sym, 256u) << what << " index " << i;
            ASSERT_EQ((e >> (8 + 8 * k)) & 0xFF, sym) << what << " index " << i << " literal " << k;
            at += len;
        }
        ASSERT_EQ(entryDrop(e), at) << what << " index " << i;
        ASSERT_LE(at, kRoot) << what << " index " << i;
        if (literalCount(e) < kMaxLiteralsPerEntry && ref.decode(bits, at, sym, len)) {
            ASSERT_FALSE(sym < 256 && at + len <= kRoot) << what << " index " << i << ": a literal left out";
        }
        unsigned value = 0, end = 0;
        if (literalCount(e) == 1) {
            ASSERT_FALSE(lengthAfter(at, value, end)) << what << " index " << i << ": a length left out";
        }
    }
}

TEST(LZ77DecodeTables, MultiSymbolEntriesMatchAOneSymbolDecoder) {
    std::mt19937 rng(77);
    for (unsigned maxLen = 1; maxLen <= 15; ++maxLen) {
        for (unsigned n : {2u, 4u, 19u, 60u, 200u, 288u}) {
            if (n > (1u << maxLen)) continue;
            for (int round = 0; round < 3; ++round) {
                const auto lengths = randomCompleteLengths(n, maxLen, rng);
                expectTableDecodesLikeOneSymbol(
                    lengths, rng,
                    "complete, max length " + std::to_string(maxLen) + ", " + std::to_string(n) + " codes");
            }
        }
    }
    // Literal-heavy codes as in DNA or text: a few very short literal codes.
    for (unsigned shortLen = 1; shortLen <= 4; ++shortLen) {
        std::vector<uint16_t> lengths(288, 0);
        const unsigned shortCodes = (1u << shortLen) - 1;  // one prefix left for the rest
        for (unsigned k = 0; k < shortCodes; ++k) lengths['A' + k] = static_cast<uint16_t>(shortLen);
        // The remaining prefix: 256 and a length code, one bit longer each.
        lengths[256] = static_cast<uint16_t>(shortLen + 1);
        lengths[257] = static_cast<uint16_t>(shortLen + 1);
        expectTableDecodesLikeOneSymbol(lengths, rng,
                                        "short literals of " + std::to_string(shortLen) + " bits");
    }
    // One used symbol, the only incomplete set accepted: its one-bit code
    // and everything else unreached.
    for (unsigned sym : {0u, 65u, 256u, 270u}) {
        std::vector<uint16_t> lengths(288, 0);
        lengths[sym] = 1;
        expectTableDecodesLikeOneSymbol(lengths, rng, "one symbol " + std::to_string(sym));
    }
}

TEST(LZ77DecodeTables, UnusableLengthsAreRefused) {
    using namespace qomdc::lz77::decode;
    std::vector<uint32_t> table(kLitLenCapacity);
    std::vector<uint16_t> sorted(288);
    std::mt19937 rng(5);
    for (unsigned maxLen = 2; maxLen <= 15; ++maxLen) {
        auto lengths = randomCompleteLengths(40, maxLen, rng);
        // Incomplete: one code made longer. Over-subscribed: one code added.
        auto incomplete = lengths, over = lengths;
        for (auto& l : incomplete)
            if (l && l < 15) {
                ++l;
                break;
            }
        for (auto& l : over)
            if (!l) {
                l = static_cast<uint16_t>(maxLen);
                break;
            }
        EXPECT_EQ(buildTable(incomplete.data(), 288, CodeKind::LiteralLength, kLitLenRootBits, table.data(),
                             kLitLenCapacity, sorted.data()),
                  0u)
            << "incomplete, max length " << maxLen;
        EXPECT_EQ(buildTable(over.data(), 288, CodeKind::LiteralLength, kLitLenRootBits, table.data(),
                             kLitLenCapacity, sorted.data()),
                  0u)
            << "over-subscribed, max length " << maxLen;
    }
}

TEST(LZ77DecodeHuffman, MarkerScan) {
    StatePtr st = newState();
    const Bytes src = {0x12, 0x34, 0x00, 0x00, 0xFF, 0xFF, 0x56};
    const PairsCall r = pairsCall(st.get(), src, 10, LZ77BlockFixed, LZ77FlushSync);
    EXPECT_EQ(r.status, qomStatusOk);
    EXPECT_EQ(r.taken, 6u);
    EXPECT_EQ(st->bitBuffer, 0xFFFF0000u);
    EXPECT_EQ(st->bitCount, 32);
    EXPECT_EQ(st->decodeStep, 0);
    // No marker: every byte taken, SrcEmpty.
    StatePtr st2 = newState();
    const PairsCall none =
        pairsCall(st2.get(), {0x00, 0xFF, 0x00, 0x00, 0xFF}, 10, LZ77BlockDynamic, LZ77FlushFull);
    EXPECT_EQ(none.status, qomStatusSrcEmpty);
    EXPECT_EQ(none.taken, 5u);
    // The marker split over calls is still found.
    StatePtr st3 = newState();
    EXPECT_EQ(pairsCall(st3.get(), {0x12, 0x00, 0x00}, 10, LZ77BlockFixed, LZ77FlushSync).status,
              qomStatusSrcEmpty);
    EXPECT_EQ(pairsCall(st3.get(), {0xFF, 0xFF}, 10, LZ77BlockFixed, LZ77FlushSync).status, qomStatusOk);
}

// A call that meets the middle of a block of another kind refuses it with
// qomStatusError and changes nothing, rather than misreading the data.
TEST(LZ77DecodeHuffman, CallsInAnotherKindOfBlock) {
    const Bytes stored = {0x01, 0x05, 0x00, 0xFA, 0xFF, 'h', 'e', 'l', 'l', 'o'};
    const Bytes fixed = fixedBlock("hello world hello world");
    const Bytes dynamic = zlibDeflate(textLike(5000, 4), 9, Z_DEFAULT_STRATEGY, 15);
    struct Case {
        const char* name;
        const Bytes* stream;
        size_t feed;  // bytes given to the right decoder first
        LZ77BlockMode rightMode;
    };
    const std::vector<Case> cases = {
        {"inside a stored block's LEN", &stored, 2, LZ77BlockStored},
        {"inside a stored block's data", &stored, 7, LZ77BlockStored},
        {"inside a fixed block", &fixed, 5, LZ77BlockFixed},
        {"inside a dynamic header", &dynamic, 5, LZ77BlockDynamic},
        {"inside dynamic data", &dynamic, 200, LZ77BlockDynamic},
    };
    for (const Case& c : cases) {
        for (LZ77BlockMode wrong : {LZ77BlockStored, LZ77BlockFixed, LZ77BlockDynamic}) {
            if (wrong == c.rightMode) continue;
            for (bool pairsRoute : {false, true}) {
                if (pairsRoute && wrong == LZ77BlockStored) continue;
                StatePtr st = newState();
                const Bytes head(c.stream->begin(), c.stream->begin() + static_cast<ptrdiff_t>(c.feed));
                const QomStatus first = pairsRoute && c.rightMode != LZ77BlockStored
                                            ? pairsCall(st.get(), head, 65536, c.rightMode).status
                                            : directCall(st.get(), head, 65536, c.rightMode).status;
                ASSERT_EQ(first, qomStatusSrcEmpty) << c.name;
                const int32_t step = st->decodeStep;
                const uint64_t bits = st->bitBuffer;
                const Bytes rest(c.stream->begin() + static_cast<ptrdiff_t>(c.feed), c.stream->end());
                const QomStatus r = pairsRoute ? pairsCall(st.get(), rest, 100, wrong).status
                                               : directCall(st.get(), rest, 100, wrong).status;
                EXPECT_EQ(r, qomStatusError)
                    << c.name << " wrong " << wrong << (pairsRoute ? " pairs" : " direct");
                EXPECT_EQ(st->decodeStep, step);
                EXPECT_EQ(st->bitBuffer, bits);
                // The right decoder then goes on as if nothing had happened.
                const QomStatus ok = pairsRoute && c.rightMode != LZ77BlockStored
                                         ? pairsCall(st.get(), rest, 65536, c.rightMode).status
                                         : directCall(st.get(), rest, 1 << 20, c.rightMode).status;
                EXPECT_TRUE(ok == qomStatusStreamEnd || ok == qomStatusOk) << c.name;
            }
        }
    }
}

// Raw deflate with a preset dictionary copies from before the stream's
// start: refused with qomStatusBadSize on both routes, and a reused state
// never serves the previous stream's bytes for it.
// A caller that knows the output size (from a gzip trailer, say) offers
// exactly that room, and on the pairs route pair rooms of `piece` pairs. It
// must reach the stream end without being asked for room it does not have:
// a call that reports DstFull is always followed by one that writes.
Result decodeWithExactRoom(Route route, const Bytes& stream, size_t size, size_t piece) {
    StatePtr st = newState();
    Result r;
    r.out.assign(size + 1, 0);  // one spare byte keeps the area non-null when empty
    uint8_t* dst = r.out.data();
    int32_t left = static_cast<int32_t>(size);
    const uint8_t* p = stream.data();
    int32_t len = static_cast<int32_t>(stream.size());
    std::vector<LZ77Pair> pairs(piece ? piece : 65536);
    bool owed = false;  // the previous call asked for room
    for (int guard = 0; guard < 1000000; ++guard) {
        LZ77BlockMode mode = -1;
        r.status = qomsDecodeLZ77GetBlockType_8u(&p, &len, &mode, st.get());
        if (r.status != qomStatusOk) break;
        do {
            const uint8_t* before = dst;
            int32_t room =
                route == Route::Direct && piece ? std::min<int32_t>(left, static_cast<int32_t>(piece)) : left;
            const int32_t roomGiven = room;
            size_t written = 0;
            if (mode == LZ77BlockStored) {
                r.status = qomsDecodeLZ77StoredBlock_8u(&p, &len, &dst, &room, st.get());
            } else if (route == Route::Direct) {
                r.status = mode == LZ77BlockFixed
                               ? qomsDecodeLZ77FixedHuffFull_8u(&p, &len, &dst, &room, 0, st.get())
                               : qomsDecodeLZ77DynamicHuffFull_8u(&p, &len, &dst, &room, 0, st.get());
            } else {
                LZ77Pair* q = pairs.data();
                int32_t pairRoom = static_cast<int32_t>(pairs.size());
                r.status =
                    mode == LZ77BlockFixed
                        ? qomsDecodeLZ77FixedHuff_8u(&p, &len, &q, &pairRoom, LZ77FlushNone, st.get())
                        : qomsDecodeLZ77DynamicHuff_8u(&p, &len, &q, &pairRoom, LZ77FlushNone, st.get());
                written = static_cast<size_t>(q - pairs.data());
                const LZ77Pair* e = pairs.data();
                int32_t n = static_cast<int32_t>(written);
                const QomStatus x = qomsDecodeLZ77_8u(&e, &n, &dst, &room, LZ77FlushNone, st.get());
                EXPECT_TRUE(n == 0 && (x == qomStatusOk || x == qomStatusStreamEnd))
                    << "expansion within the exact room: " << x;
            }
            left -= roomGiven - room;
            written += static_cast<size_t>(dst - before);
            if (owed && written == 0 && r.status != qomStatusSrcEmpty) {
                ADD_FAILURE() << "DstFull where no room was needed, " << routeName(route) << " piece "
                              << piece;
                r.status = qomStatusError;
                return r;
            }
            owed = r.status == qomStatusDstFull;
            if (owed && route == Route::Direct && left == 0) {
                ADD_FAILURE() << "DstFull with the data complete, piece " << piece;
                r.status = qomStatusError;
                return r;
            }
        } while (r.status == qomStatusDstFull);
        if (r.status != qomStatusOk) break;
    }
    r.out.resize(static_cast<size_t>(dst - r.out.data()));
    r.consumed = static_cast<size_t>(p - stream.data());
    return r;
}

TEST(LZ77DecodeHuffman, ExactRoomReachesTheEnd) {
    const Bytes text = textLike(30000, 41);
    const Bytes longText = textLike(150000, 42);
    // Data followed by a sync marker (an empty stored block), as a streaming
    // writer leaves it before its last block.
    const auto syncFlushed = [](const Bytes& in, int level) {
        z_stream z{};
        deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
        Bytes out(deflateBound(&z, in.size()) + 16);
        z.next_in = const_cast<uint8_t*>(in.data());
        z.avail_in = static_cast<uInt>(in.size());
        z.next_out = out.data();
        z.avail_out = static_cast<uInt>(out.size());
        deflate(&z, Z_SYNC_FLUSH);
        out.resize(z.total_out);
        deflateEnd(&z);
        return out;
    };
    struct Case {
        const char* name;
        Bytes stream;
        Bytes original;
    };
    std::vector<Case> cases = {
        {"dynamic", zlibDeflate(text, 6, Z_DEFAULT_STRATEGY, 15), text},
        {"fixed", zlibDeflate(text, 6, Z_FIXED, 15), text},
        {"stored", zlibDeflate(text, 0, Z_DEFAULT_STRATEGY, 15), text},
        {"match last", zlibDeflate(Bytes(5000, 'z'), 6, Z_DEFAULT_STRATEGY, 15), Bytes(5000, 'z')},
        {"empty", zlibDeflate(Bytes{}, 6, Z_DEFAULT_STRATEGY, 15), Bytes{}},
        {"long", zlibDeflate(longText, 6, Z_DEFAULT_STRATEGY, 15), longText},
    };
    // zlib's finish after a sync flush: an empty final fixed block.
    Bytes flushThenFinish = syncFlushed(text, 6);
    flushThenFinish.insert(flushThenFinish.end(), {0x03, 0x00});
    cases.push_back({"sync flush, empty final fixed block", flushThenFinish, text});
    // Writers that close with an empty final stored block.
    Bytes flushThenStored = syncFlushed(text, 6);
    flushThenStored.insert(flushThenStored.end(), {0x01, 0x00, 0x00, 0xFF, 0xFF});
    cases.push_back({"sync flush, empty final stored block", flushThenStored, text});
    // An empty final dynamic block: its code description needs no room either.
    cases.push_back({"empty final dynamic block",
                     [&] {
                         Bytes s = syncFlushed(text, 6);
                         BitWriter w;
                         w.bits(5, 3);                               // BFINAL, dynamic
                         w.bits(0, 5), w.bits(0, 5), w.bits(14, 4);  // HLIT 257, HDIST 1, HCLEN 18
                         // Code-length code: symbols 0 and 1 of length 1 (order 16 17 18 0 8 7 9 6 10 5 11 4
                         // 12 3 13 2 14 1).
                         for (int i = 0; i < 18; ++i) w.bits(i == 3 || i == 17 ? 1 : 0, 3);
                         // 256 zeros via symbol 0 (code 0), then 1 for symbol 256 and 1 distance length 1.
                         for (int i = 0; i < 256; ++i) w.bits(0, 1);
                         w.bits(1, 1), w.bits(1, 1);
                         w.bits(0, 1);  // the end of block: literal/length code 0 (one used symbol)
                         const Bytes tail = w.done();
                         s.insert(s.end(), tail.begin(), tail.end());
                         return s;
                     }(),
                     text});
    for (const Case& c : cases) {
        const Inflated z = zlibInflate(c.stream);
        ASSERT_EQ(z.rc, Z_STREAM_END) << c.name;
        ASSERT_TRUE(z.out == c.original) << c.name;
        for (Route route : {Route::Direct, Route::Pairs}) {
            for (size_t piece : {size_t{0}, size_t{1}, size_t{7}, size_t{4096}}) {
                const Result r = decodeWithExactRoom(route, c.stream, c.original.size(), piece);
                EXPECT_EQ(r.status, qomStatusStreamEnd)
                    << c.name << " " << routeName(route) << " piece " << piece;
                EXPECT_TRUE(r.out == c.original) << c.name << " " << routeName(route) << " piece " << piece;
                EXPECT_EQ(r.consumed, c.stream.size())
                    << c.name << " " << routeName(route) << " piece " << piece;
            }
        }
    }
}

TEST(LZ77DecodeHuffman, CopiesBeforeTheStreamStartAreRefused) {
    const Bytes dict = textLike(20000, 21);
    const Bytes data(dict.begin() + 5000, dict.begin() + 9000);  // all of it is in the dictionary
    z_stream z{};
    ASSERT_EQ(deflateInit2(&z, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
    ASSERT_EQ(deflateSetDictionary(&z, dict.data(), static_cast<uInt>(dict.size())), Z_OK);
    Bytes stream(8192);
    z.next_in = const_cast<uint8_t*>(data.data());
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = stream.data();
    z.avail_out = static_cast<uInt>(stream.size());
    ASSERT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    stream.resize(z.total_out);
    deflateEnd(&z);
    ASSERT_NE(zlibInflate(stream).rc, Z_STREAM_END);

    for (Route route : {Route::Direct, Route::Pairs}) {
        for (const Split& sp : {Split{}, Split{1, 1, 1, 0}}) {
            StatePtr st = newState();
            // First the dictionary itself as a stream of its own, so that the
            // state's history holds exactly the bytes the copies want.
            const Bytes first = zlibDeflate(dict, 6, Z_DEFAULT_STRATEGY, 15);
            const Result one =
                route == Route::Direct ? decodeDirect(first, sp, st.get()) : decodePairs(first, sp, st.get());
            ASSERT_EQ(one.status, qomStatusStreamEnd);
            ASSERT_EQ(qomsDecodeLZ77Reset_8u(st.get()), qomStatusOk);
            const Result two = route == Route::Direct ? decodeDirect(stream, sp, st.get())
                                                      : decodePairs(stream, sp, st.get());
            EXPECT_EQ(two.status, qomStatusBadSize) << routeName(route);
            EXPECT_LT(two.out.size(), data.size());
            EXPECT_TRUE(std::equal(two.out.begin(), two.out.end(), data.begin())) << routeName(route);
        }
    }
}

// A long run of literals, then a match reaching exactly one byte before the
// stream's start: the first byte too far. It is met in the fast loops (long
// source, ample room) and in the careful steps (one byte per call), on a
// fresh state and on a reused one whose history holds the previous stream's
// bytes: qomStatusBadSize and exactly the literals, nothing more.
TEST(LZ77DecodeHuffman, MatchOneByteBeforeTheStreamStartIsRefused) {
    // No three-byte string occurs twice in `plain`, so zlib finds no match in
    // it; with the dictionary {other, lead} it finds exactly one match, at the
    // literals' end, distance kLiterals + 1 (to the dictionary's last byte;
    // zlib never matches at a dictionary's first byte).
    constexpr size_t kLiterals = 3000;
    const Bytes plain = [] {
        std::mt19937 rng(26);
        std::vector<bool> seen(1u << 24);
        Bytes b;
        while (b.size() < kLiterals + 600) {
            b.push_back(static_cast<uint8_t>(rng()));
            const size_t k = b.size();
            if (k < 3) continue;
            const uint32_t key = uint32_t{b[k - 3]} << 16 | uint32_t{b[k - 2]} << 8 | b[k - 1];
            if (seen[key])
                b.pop_back();
            else
                seen[key] = true;
        }
        return b;
    }();
    const uint8_t lead = 0xA5;
    Bytes data(plain.begin(), plain.begin() + kLiterals);
    data.push_back(lead);
    data.insert(data.end(), plain.begin(), plain.begin() + 257);      // the match, 258 bytes
    data.insert(data.end(), plain.begin() + kLiterals, plain.end());  // literals after it
    const Bytes before(data.begin(), data.begin() + kLiterals);
    const uint8_t dictionary[2] = {static_cast<uint8_t>(~plain[kLiterals - 1]), lead};

    for (int strategy : {Z_FIXED, Z_DEFAULT_STRATEGY}) {
        z_stream z{};
        ASSERT_EQ(deflateInit2(&z, 9, Z_DEFLATED, -15, 8, strategy), Z_OK);
        ASSERT_EQ(deflateSetDictionary(&z, dictionary, 2), Z_OK);
        Bytes stream(deflateBound(&z, data.size()) + 64);
        z.next_in = data.data();
        z.avail_in = static_cast<uInt>(data.size());
        z.next_out = stream.data();
        z.avail_out = static_cast<uInt>(stream.size());
        ASSERT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
        stream.resize(z.total_out);
        deflateEnd(&z);
        const std::string what = strategy == Z_FIXED ? "fixed block" : "dynamic block";
        ASSERT_EQ(stream[0] & 7, strategy == Z_FIXED ? 3 : 5) << what;

        // The fixture's shape: the literals, then the match one byte too far.
        {
            StatePtr st = newState();
            const PairsCall c =
                pairsCall(st.get(), stream, 65536, strategy == Z_FIXED ? LZ77BlockFixed : LZ77BlockDynamic);
            ASSERT_EQ(c.status, qomStatusStreamEnd) << what;
            ASSERT_GT(c.pairs.size(), kLiterals) << what;
            for (size_t i = 0; i < kLiterals; ++i) ASSERT_EQ(c.pairs[i].distance, 0) << what << " pair " << i;
            EXPECT_EQ(c.pairs[kLiterals].literalOrLength, 258) << what;
            EXPECT_EQ(c.pairs[kLiterals].distance, kLiterals + 1) << what;
        }
        // And zlib agrees: refused at exactly that byte.
        const Inflated zr = zlibInflate(stream);
        EXPECT_EQ(zr.rc, Z_DATA_ERROR) << what;
        EXPECT_TRUE(zr.out == before) << what << ": zlib wrote " << zr.out.size();

        const Bytes previous = mixed(40000, 27);  // a reused state's history: its last byte
        const Bytes previousStream = zlibDeflate(previous, 6, Z_DEFAULT_STRATEGY, 15);
        for (Route route : {Route::Direct, Route::Pairs}) {
            for (const Split& sp : {Split{}, Split{1, 0, 0, 0}, Split{0, 1, 1, 0}}) {
                for (bool reused : {false, true}) {
                    StatePtr st = newState();
                    auto run = [&](const Bytes& s) {
                        return route == Route::Direct ? decodeDirect(s, sp, st.get())
                                                      : decodePairs(s, sp, st.get());
                    };
                    if (reused) {
                        ASSERT_EQ(run(previousStream).status, qomStatusStreamEnd);
                        ASSERT_EQ(qomsDecodeLZ77Reset_8u(st.get()), qomStatusOk);
                    }
                    const Result r = run(stream);
                    const std::string how = what + " " + routeName(route) + (reused ? " reused" : " fresh") +
                                            " split src " + std::to_string(sp.src) + " dst " +
                                            std::to_string(sp.dst);
                    EXPECT_EQ(r.status, qomStatusBadSize) << how;
                    EXPECT_EQ(r.out.size(), kLiterals) << how;
                    EXPECT_TRUE(r.out == before) << how;
                }
            }
        }
    }
}

// RFC 1951 lets a block copy from an earlier stored block; zlib writes such
// streams when the level changes within a stream.
TEST(LZ77DecodeHuffman, CopiesFromStoredBlocks) {
    const Bytes part = mixed(40000, 31);
    z_stream z{};
    ASSERT_EQ(deflateInit2(&z, 0, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
    Bytes stream(300000);
    z.next_out = stream.data();
    z.avail_out = static_cast<uInt>(stream.size());
    z.next_in = const_cast<uint8_t*>(part.data());
    z.avail_in = static_cast<uInt>(part.size());
    ASSERT_EQ(deflate(&z, Z_BLOCK), Z_OK);
    ASSERT_EQ(deflateParams(&z, 9, Z_DEFAULT_STRATEGY), Z_OK);
    z.next_in = const_cast<uint8_t*>(part.data());
    z.avail_in = static_cast<uInt>(part.size());
    ASSERT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    stream.resize(z.total_out);
    deflateEnd(&z);
    Bytes both = part;
    both.insert(both.end(), part.begin(), part.end());
    // The second copy must compress to far less than the first: it refers
    // back into the stored bytes.
    ASSERT_LT(stream.size(), part.size() + part.size() / 4);
    expectLikeZlib(stream, both, lightSplits(), "stored then compressed");
}

// Runs of stored blocks of many sizes, then a fixed block whose matches at
// distance 32768 copy every one of the last 32 KiB of their bytes: wherever
// calls and source pieces end, the history holds what that block reaches.
TEST(LZ77DecodeHuffman, CopiesReachBackOverRunsOfStoredBlocks) {
    const std::vector<std::vector<size_t>> runs = {
        {40000},       {100, 32768, 7},  {16384, 16384, 16384}, {65535, 1},
        {1, 32767},    {0, 33000, 0},    {5000, 5000, 5000, 5000, 5000, 5000, 5000},
        {32767, 2, 1}, {70000 - 65535, 65535},
    };
    const Bytes all = mixed(140000, 33);
    BitWriter w;
    w.bits(1, 1), w.bits(1, 2);  // final, fixed
    auto far = [&w](unsigned lengthSymbol) {
        w.fixed(lengthSymbol);
        w.code(29, 5), w.bits(32768 - 24577, 13);  // distance 32768
    };
    for (int i = 0; i < 127; ++i) far(285);  // 127 x 258 bytes
    far(257);                                // 3 more: 32769 in all
    w.fixed(256);
    const Bytes farBlock = w.done();
    for (size_t r = 0; r < runs.size(); ++r) {
        Bytes stream, original;
        for (size_t len : runs[r]) {
            do {
                const size_t n = std::min<size_t>(len, 65535);
                stream.insert(stream.end(), {0x00, static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8),
                                             static_cast<uint8_t>(~n), static_cast<uint8_t>(~n >> 8)});
                const auto from = all.begin() + static_cast<ptrdiff_t>(original.size());
                stream.insert(stream.end(), from, from + static_cast<ptrdiff_t>(n));
                original.insert(original.end(), from, from + static_cast<ptrdiff_t>(n));
                len -= n;
            } while (len > 0);
        }
        ASSERT_GE(original.size(), 32768u);
        const size_t last = original.size() - 32768;
        for (size_t i = 0; i < 32769; ++i) original.push_back(original[last + i]);
        stream.insert(stream.end(), farBlock.begin(), farBlock.end());
        std::vector<Split> splits = heavySplits();
        splits.push_back({70000, 0, 0, 0});
        splits.push_back({32771, 40000, 0, 1});
        splits.push_back({5003, 65536, 0, 0});
        expectLikeZlib(stream, original, splits, "stored run " + std::to_string(r));
    }
}

// Blocks decoded on the state after a final stored block still copy from
// it: the final block's bytes enter the history like any others.
TEST(LZ77DecodeHuffman, BlocksAfterAFinalStoredBlockReachIntoIt) {
    const Bytes data = mixed(40000, 34);
    Bytes stream = {0x01, static_cast<uint8_t>(data.size()), static_cast<uint8_t>(data.size() >> 8),
                    static_cast<uint8_t>(~data.size()), static_cast<uint8_t>(~data.size() >> 8)};
    stream.insert(stream.end(), data.begin(), data.end());
    BitWriter w;
    w.bits(1, 1), w.bits(1, 2);  // final, fixed
    w.fixed(285);                // 258 bytes from 32768 back
    w.code(29, 5), w.bits(32768 - 24577, 13);
    w.fixed(256);
    const Bytes far = w.done();
    stream.insert(stream.end(), far.begin(), far.end());
    Bytes expected = data;
    for (size_t i = 0; i < 258; ++i) expected.push_back(data[data.size() - 32768 + i]);
    StatePtr st = newState();
    const uint8_t* p = stream.data();
    int32_t len = static_cast<int32_t>(stream.size());
    Bytes out(expected.size() + 4096);
    uint8_t* dst = out.data();
    int32_t room = static_cast<int32_t>(out.size());
    LZ77BlockMode mode = -1;
    ASSERT_EQ(qomsDecodeLZ77GetBlockType_8u(&p, &len, &mode, st.get()), qomStatusOk);
    ASSERT_EQ(mode, LZ77BlockStored);
    ASSERT_EQ(qomsDecodeLZ77StoredBlock_8u(&p, &len, &dst, &room, st.get()), qomStatusStreamEnd);
    ASSERT_EQ(qomsDecodeLZ77GetBlockType_8u(&p, &len, &mode, st.get()), qomStatusOk);
    ASSERT_EQ(mode, LZ77BlockFixed);
    ASSERT_EQ(qomsDecodeLZ77FixedHuffFull_8u(&p, &len, &dst, &room, 0, st.get()), qomStatusStreamEnd);
    ASSERT_EQ(static_cast<size_t>(dst - out.data()), expected.size());
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), out.begin()));
}

// Long streams under output rooms on either side of the sizes at which a
// call starts with the history in front of its output: the same bytes, and
// on damaged streams the same status and output.
TEST(LZ77DecodeOracle, LongStreamsUnderRoomsNearTheWindowSize) {
    Bytes data = textLike(200000, 51);
    const Bytes more = mixed(200000, 52);
    data.insert(data.end(), more.begin(), more.end());
    std::vector<Split> splits;
    for (size_t room : {size_t{32768}, size_t{49151}, size_t{49152}, size_t{49152 + 297}, size_t{65536},
                        size_t{65536 + 297}, size_t{65536 + 298}, size_t{70000}, size_t{100000}, size_t{0}})
        for (size_t src : {size_t{0}, size_t{997}, size_t{65536}}) splits.push_back({src, room, 0, src % 4});
    const std::vector<std::pair<const char*, Bytes>> streams = {
        {"zlib -6", zlibDeflate(data, 6)},
        {"zlib -1", zlibDeflate(data, 1)},
        {"zlib -9 fixed", zlibDeflate(data, 9, Z_FIXED)},
        {"zlib -6 sync flushes", zlibDeflate(data, 6, Z_DEFAULT_STRATEGY, 15, 9000, Z_SYNC_FLUSH)},
    };
    for (const auto& [name, stream] : streams) expectLikeZlib(stream, data, splits, name);
    const Bytes base = zlibDeflate(data, 6);
    for (size_t at : {base.size() / 2, base.size() - 300}) {
        Bytes damaged = base;
        for (size_t i = 0; i < 6; ++i) damaged[at + i] ^= static_cast<uint8_t>(0x5C + 29 * i);
        const Result small = decode(Route::Direct, damaged, Split{0, 40000, 0, 0});
        for (const Split& sp : splits) {
            const Result r = decode(Route::Direct, damaged, sp);
            EXPECT_EQ(r.status, small.status) << "damaged at " << at << " room " << sp.dst << " src " << sp.src;
            EXPECT_TRUE(r.out == small.out) << "damaged at " << at << " room " << sp.dst << " src " << sp.src;
        }
    }
}

// A caller may decode in place: the source at the end of one buffer, each
// call's output room reaching up to the source still unread. Stored and
// Huffman blocks alike give the right bytes.
TEST(LZ77DecodeHuffman, InPlaceBehindTheSource) {
    Bytes data = textLike(150000, 61);
    const Bytes noise = randomBytes(60000, 62);
    data.insert(data.end(), noise.begin(), noise.end());
    const Bytes text = textLike(80000, 63);
    data.insert(data.end(), text.begin(), text.end());
    for (int level : {0, 1, 6}) {
        const Bytes stream = zlibDeflate(data, level, Z_DEFAULT_STRATEGY, 15, 10000, Z_SYNC_FLUSH);
        constexpr size_t kMargin = 4096;
        Bytes area(std::max(data.size(), stream.size()) + kMargin);
        const uint8_t* const end = area.data() + area.size();
        std::memcpy(area.data() + area.size() - stream.size(), stream.data(), stream.size());
        StatePtr st = newState();
        const uint8_t* p = end - stream.size();
        uint8_t* dst = area.data();
        QomStatus r = qomStatusOk;
        for (int guard = 0; guard < 1000000 && r != qomStatusStreamEnd; ++guard) {
            int32_t len = static_cast<int32_t>(end - p);
            LZ77BlockMode mode = -1;
            ASSERT_EQ(qomsDecodeLZ77GetBlockType_8u(&p, &len, &mode, st.get()), qomStatusOk);
            do {
                int32_t room = static_cast<int32_t>(p - dst);
                ASSERT_GT(room, 0) << "level " << level;
                r = mode == LZ77BlockStored ? qomsDecodeLZ77StoredBlock_8u(&p, &len, &dst, &room, st.get())
                    : mode == LZ77BlockFixed
                        ? qomsDecodeLZ77FixedHuffFull_8u(&p, &len, &dst, &room, 0, st.get())
                        : qomsDecodeLZ77DynamicHuffFull_8u(&p, &len, &dst, &room, 0, st.get());
            } while (r == qomStatusDstFull);
            ASSERT_TRUE(r == qomStatusOk || r == qomStatusStreamEnd) << "level " << level << " status " << r;
        }
        ASSERT_EQ(r, qomStatusStreamEnd);
        ASSERT_EQ(static_cast<size_t>(dst - area.data()), data.size()) << "level " << level;
        EXPECT_TRUE(std::equal(data.begin(), data.end(), area.begin())) << "level " << level;
    }
}

// The give-back at the end of the final block never reaches before the
// current call's area. Bytes read ahead by an earlier call cannot be handed
// back; they are dropped and the pointer stays at the area's start.
TEST(LZ77DecodeHuffman, GiveBackStaysInTheCurrentArea) {
    // Inside a final fixed block, the state holds its end code (7 zero bits)
    // followed by a partial byte and two whole bytes read in an earlier call.
    for (bool pairsRoute : {false, true}) {
        StatePtr st = newState();
        st->blockMode = LZ77BlockFixed;
        st->decodeStep = 4;
        st->finalBlock = 1;
        st->bitBuffer = uint64_t{0xBBAA} << 8;  // 7 end bits, 1 padding bit, then AA BB
        st->bitCount = 24;
        const Bytes trailer = {0xCC, 0xDD};
        QomStatus r;
        size_t taken;
        if (pairsRoute) {
            const PairsCall c = pairsCall(st.get(), trailer, 10, LZ77BlockFixed);
            r = c.status, taken = c.taken;
        } else {
            const Call c = directCall(st.get(), trailer, 10, LZ77BlockFixed);
            r = c.status, taken = c.taken;
        }
        EXPECT_EQ(r, qomStatusStreamEnd);
        EXPECT_EQ(taken, 0u) << "the pointer stays at the start of the area";
        EXPECT_EQ(st->bitCount, 0);
    }
    // A non-final block that leaves 1 or 2 bits of its last byte, then an
    // empty final fixed block (10 bits): GetBlockType must not take a word,
    // whose second byte would lie after the stream.
    for (unsigned leftBits : {1u, 2u}) {
        // k literals of 9-bit codes: the first block then takes 10 + 9k bits.
        const unsigned k = (8 - leftBits + 6) % 8;  // 10 + 9k = -leftBits (mod 8)
        BitWriter w;
        w.bits(0, 1), w.bits(1, 2);
        for (unsigned i = 0; i < k; ++i) w.fixed(200);
        w.fixed(256);
        w.bits(1, 1), w.bits(1, 2), w.fixed(256);
        Bytes stream = w.done();
        ASSERT_EQ((10 + 9 * k + leftBits) % 8, 0u);
        const size_t end = stream.size();
        stream.insert(stream.end(), {7, 7, 7, 7});
        for (Route route : {Route::Direct, Route::Pairs}) {
            for (const Split& sp : {Split{}, Split{0, 0, 0, 1}, Split{1, 0, 0, 0}}) {
                const Result r = decode(route, stream, sp);
                EXPECT_EQ(r.status, qomStatusStreamEnd);
                EXPECT_EQ(r.out, Bytes(k, 200));
                EXPECT_EQ(r.consumed, end) << "bits left " << leftBits << " " << routeName(route);
            }
        }
    }
    // In practice bytes are never carried over: a stream whose last call
    // starts just before its end code still stops on the trailer.
    const Bytes text = textLike(2000, 5);
    Bytes block = zlibDeflate(text, 6, Z_FIXED, 15);
    const size_t n = block.size();
    block.insert(block.end(), {9, 9, 9, 9});
    for (size_t cut = n - 4; cut < n; ++cut) {
        for (Route route : {Route::Direct, Route::Pairs}) {
            StatePtr st = newState();
            // The first call ends with DstFull or SrcEmpty short of the end.
            Split sp{cut, 0, 0, 0};
            const Result r =
                route == Route::Direct ? decodeDirect(block, sp, st.get()) : decodePairs(block, sp, st.get());
            EXPECT_EQ(r.status, qomStatusStreamEnd);
            EXPECT_EQ(r.consumed, n) << "cut " << cut;
        }
    }
}

// ---------------------------------------------------------------------------
// The shared corpus (label long): every file at three zlib levels, both
// routes, whole and in 64 KiB / 4093-byte calls.

TEST(LZ77DecodeLongTest, Corpus) {
    for (const auto& file : qomdc_test::corpusFiles()) {
        const std::string name = file.filename().string();
        const Bytes data = qomdc_test::readFile(file);
        for (int level : {1, 6, 9}) {
            const Bytes z = zlibDeflate(data, level, Z_DEFAULT_STRATEGY, 15);
            for (Route route : {Route::Direct, Route::Pairs}) {
                for (const Split& sp : {Split{}, Split{65536, 65536, 0, 0}, Split{4093, 4093, 777, 1}}) {
                    const Result r = decode(route, z, sp);
                    EXPECT_EQ(r.status, qomStatusStreamEnd) << name << " level " << level;
                    EXPECT_TRUE(r.out == data) << name << " level " << level << " " << routeName(route);
                    EXPECT_EQ(r.consumed, z.size());
                }
            }
        }
    }
}

// Every decoder at a block boundary refuses a header of another kind with
// qomStatusError and keeps the bits, so GetBlockType then reports the kind.
TEST(LZ77DecodeHuffman, BoundaryHeaderOfAnotherKind) {
    const Bytes stored = {0x01, 0x00, 0x00, 0xFF, 0xFF};
    const Bytes fixed = {0x03, 0x00};
    const Bytes dynamic = zlibDeflate(textLike(300, 1), 9, Z_DEFAULT_STRATEGY, 15);
    ASSERT_EQ(dynamic[0] & 7, 5);
    const std::vector<std::pair<const Bytes*, LZ77BlockMode>> blocks = {
        {&stored, LZ77BlockStored}, {&fixed, LZ77BlockFixed}, {&dynamic, LZ77BlockDynamic}};
    for (const auto& [block, kind] : blocks) {
        for (LZ77BlockMode call : {LZ77BlockStored, LZ77BlockFixed, LZ77BlockDynamic}) {
            if (call == kind) continue;
            for (bool pairsRoute : {false, true}) {
                if (pairsRoute && call == LZ77BlockStored) continue;
                StatePtr st = newState();
                const QomStatus r = pairsRoute ? pairsCall(st.get(), *block, 10, call).status
                                               : directCall(st.get(), *block, 10, call).status;
                EXPECT_EQ(r, qomStatusError) << "block " << kind << " call " << call;
                EXPECT_GE(st->bitCount, 3);
                EXPECT_EQ(st->decodeStep, 0);
                const uint8_t* p = block->data();
                int32_t len = 0;
                LZ77BlockMode mode = -1;
                EXPECT_EQ(qomsDecodeLZ77GetBlockType_8u(&p, &len, &mode, st.get()), qomStatusOk);
                EXPECT_EQ(mode, kind);
            }
        }
    }
}

TEST(LZ77DecodeHuffman, ArgumentChecksInOrder) {
    using PairsFn =
        QomStatus (*)(const uint8_t**, int32_t*, LZ77Pair**, int32_t*, LZ77Flush, LZ77DecoderState*);
    using BytesFn = QomStatus (*)(const uint8_t**, int32_t*, uint8_t**, int32_t*, int32_t, LZ77DecoderState*);
    StatePtr st = newState();
    const uint8_t src[2] = {0x03, 0x00};
    LZ77Pair pairs[4];
    uint8_t out[4];
    // Pointers in parameter order, then the lengths, then no room at all;
    // none of them moves the source. The same for pairs and for bytes out.
    const auto checkOrder = [&](auto f, auto* dst) {
        const uint8_t* p = src;
        int32_t len = 2, room = 4;
        EXPECT_EQ(f(nullptr, &len, &dst, &room, 0, st.get()), qomStatusNullPointer);
        EXPECT_EQ(f(&p, &len, nullptr, &room, 0, st.get()), qomStatusNullPointer);
        EXPECT_EQ(f(&p, &len, &dst, &room, 0, nullptr), qomStatusNullPointer);
        EXPECT_EQ(f(&p, nullptr, &dst, &room, 0, st.get()), qomStatusNullPointer);
        EXPECT_EQ(f(&p, &len, &dst, nullptr, 0, st.get()), qomStatusNullPointer);
        len = -1;
        EXPECT_EQ(f(&p, &len, &dst, &room, 0, st.get()), qomStatusBadSize);
        len = 2, room = -1;
        EXPECT_EQ(f(&p, &len, &dst, &room, 0, st.get()), qomStatusBadSize);
        EXPECT_EQ(p, src);
    };
    for (PairsFn f : {qomsDecodeLZ77FixedHuff_8u, qomsDecodeLZ77DynamicHuff_8u}) {
        checkOrder(f, pairs);
        const uint8_t* none = nullptr;
        LZ77Pair* q = pairs;
        int32_t len = 2, room = 4;
        EXPECT_EQ(f(&none, &len, &q, &room, 0, st.get()), qomStatusNullPointer);
    }
    for (BytesFn f : {qomsDecodeLZ77FixedHuffFull_8u, qomsDecodeLZ77DynamicHuffFull_8u}) checkOrder(f, out);
}

}  // namespace
