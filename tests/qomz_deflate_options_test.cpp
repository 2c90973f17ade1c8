// libqomz's deflate options: window limit, strategies and a preset history,
// judged by the tokens of the streams (read back with libqomdc's pairs
// decoder) and by the system zlib decoding them.
#include <gtest/gtest.h>
#include <qomdc.h>
#include <qomz.h>
#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

Bytes sample(size_t n, uint32_t seed) {
    Bytes v;
    const char* words[] = {"alpha ", "beta ", "gamma ", "aaaaaaaaaaaa", "\n", "delta "};
    while (v.size() < n) {
        seed = seed * 1103515245u + 12345u;
        const uint32_t r = seed >> 16;
        if (r % 5 == 0 && v.size() > 33000) {
            const size_t d = 1 + r % 32768, len = 3 + r % 100;
            for (size_t i = 0; i < len; ++i) v.push_back(v[v.size() - d]);
        } else {
            v.insert(v.end(), words[r % 6], words[r % 6] + std::strlen(words[r % 6]));
        }
    }
    v.resize(n);
    return v;
}

Bytes encode(const Bytes& data, int level, int windowBits, int strategy, const Bytes& dict = {},
             int threads = 1, int engine = QOMZ_ENGINE_LEVELS) {
    qomz_encoder_options o;
    qomz_encoder_options_init(&o, QOMZ_DEFLATE, level, threads);
    o.engine = engine;
    o.window_bits = windowBits;
    o.strategy = strategy;
    o.dictionary = dict.data();
    o.dictionary_len = dict.size();
    qomz_encoder* e = nullptr;
    EXPECT_EQ(qomz_encoder_new_with(&o, &e), QOMZ_OK);
    Bytes out(qomz_compress_bound(QOMZ_DEFLATE, data.size()) + 64);
    const uint8_t* in = data.data();
    size_t inLen = data.size();
    uint8_t* dst = out.data();
    size_t room = out.size();
    EXPECT_EQ(qomz_encode(e, &in, &inLen, &dst, &room, QOMZ_FINISH), QOMZ_STREAM_END);
    out.resize(out.size() - room);
    qomz_encoder_free(e);
    return out;
}

struct Tokens {
    uint32_t maxDistance = 0;
    bool otherThanOne = false;  // a match of distance other than 1
    int matches = 0, dynamicBlocks = 0;
};

// The tokens of a raw stream, through libqomdc's pairs route.
Tokens tokensOf(const Bytes& stream) {
    Tokens t;
    LZ77DecoderState* st = nullptr;
    EXPECT_EQ(qomsDecodeLZ77InitAlloc_8u(LZ77ChecksumNone, &st), qomStatusOk);
    std::vector<LZ77Pair> pairs(4096);
    Bytes sink(1 << 16);
    const uint8_t* src = stream.data();
    int32_t srcLen = int32_t(stream.size());
    bool ended = false;
    while (!ended) {
        LZ77BlockMode mode;
        if (qomsDecodeLZ77GetBlockType_8u(&src, &srcLen, &mode, st) != qomStatusOk) break;
        if (mode == LZ77BlockDynamic) ++t.dynamicBlocks;
        for (;;) {
            QomStatus s;
            if (mode == LZ77BlockStored) {
                uint8_t* dst = sink.data();
                int32_t room = int32_t(sink.size());
                s = qomsDecodeLZ77StoredBlock_8u(&src, &srcLen, &dst, &room, st);
            } else {
                LZ77Pair* p = pairs.data();
                int32_t room = int32_t(pairs.size());
                s = mode == LZ77BlockFixed
                        ? qomsDecodeLZ77FixedHuff_8u(&src, &srcLen, &p, &room, LZ77FlushNone, st)
                        : qomsDecodeLZ77DynamicHuff_8u(&src, &srcLen, &p, &room, LZ77FlushNone, st);
                for (LZ77Pair* q = pairs.data(); q < p; ++q) {
                    if (q->distance == 0) continue;
                    ++t.matches;
                    t.maxDistance = std::max<uint32_t>(t.maxDistance, q->distance);
                    if (q->distance != 1) t.otherThanOne = true;
                }
                const LZ77Pair* e = pairs.data();
                int32_t n = int32_t(p - pairs.data());
                QomStatus x;
                do {
                    uint8_t* dst = sink.data();
                    int32_t sinkRoom = int32_t(sink.size());
                    x = qomsDecodeLZ77_8u(&e, &n, &dst, &sinkRoom, 0, st);
                } while (x == qomStatusDstFull);
            }
            if (s == qomStatusOk) break;
            if (s == qomStatusDstFull) continue;
            ended = true;  // the end, an error or the input ran out
            break;
        }
    }
    qomsLZ77Free_8u(st);
    return t;
}

// The system zlib with the given window, one output byte per call, so
// that its distance check is strict.
Bytes zlibInflate(const Bytes& stream, int windowBits, const Bytes& dict = {}, int* ret = nullptr) {
    z_stream s{};
    EXPECT_EQ(inflateInit2(&s, -windowBits), Z_OK);
    if (!dict.empty()) {
        EXPECT_EQ(inflateSetDictionary(&s, dict.data(), uInt(dict.size())), Z_OK);
    }
    Bytes out;
    s.next_in = const_cast<Bytef*>(stream.data());
    s.avail_in = uInt(stream.size());
    int r;
    do {
        uint8_t b;
        s.next_out = &b;
        s.avail_out = 1;
        r = inflate(&s, Z_NO_FLUSH);
        if (s.avail_out == 0) out.push_back(b);
    } while (r == Z_OK);
    if (ret) *ret = r;
    inflateEnd(&s);
    return out;
}

TEST(QomzDeflateOptions, WindowLimitKeepsEveryDistanceInside) {
    const Bytes data = sample(120000, 3);
    // libqomz's own finders at each kind of level (fast, greedy, lazy
    // chains, near-optimal parse) and the library's three.
    const std::pair<int, std::vector<int>> runs[] = {{QOMZ_ENGINE_LEVELS, {1, 2, 6, 9, 10, 12}},
                                                     {QOMZ_ENGINE_LIBRARY, {1, 6, 9}}};
    for (const auto& [engine, levels] : runs) {
        for (int bits : {9, 10, 12, 15}) {
            for (int level : levels) {
                const Bytes stream = encode(data, level, bits, QOMZ_STRATEGY_DEFAULT, {}, 1, engine);
                const Tokens t = tokensOf(stream);
                EXPECT_LE(t.maxDistance, 1u << bits) << engine << " " << bits << " " << level;
                EXPECT_GT(t.matches, 100) << engine << " " << bits << " " << level;
                int r = 0;
                EXPECT_TRUE(zlibInflate(stream, bits, {}, &r) == data)
                    << engine << " " << bits << " " << level;
                EXPECT_EQ(r, Z_STREAM_END);
            }
        }
        // Threads cut chunks with their own histories: the limit holds there too.
        const Bytes big = sample(3 << 20, 4);
        const Bytes stream = encode(big, 6, 10, QOMZ_STRATEGY_DEFAULT, {}, 4, engine);
        EXPECT_LE(tokensOf(stream).maxDistance, 1024u) << engine;
    }
}

// The zlib header names the window the matches keep to, so a reader with
// just that window (zlib refuses a header asking for more) decodes the
// stream; gzip names no window.
TEST(QomzDeflateOptions, WrappedStreamsDecodeWithTheirWindow) {
    const Bytes data = sample(50000, 5);
    for (qomz_format f : {QOMZ_ZLIB, QOMZ_GZIP}) {
        for (int bits = 9; bits <= 15; ++bits) {
            qomz_encoder_options o;
            qomz_encoder_options_init(&o, f, 6, 1);
            o.window_bits = bits;
            qomz_encoder* e = nullptr;
            ASSERT_EQ(qomz_encoder_new_with(&o, &e), QOMZ_OK);
            Bytes out(qomz_compress_bound(f, data.size()));
            const uint8_t* in = data.data();
            size_t inLen = data.size(), room = out.size();
            uint8_t* dst = out.data();
            EXPECT_EQ(qomz_encode(e, &in, &inLen, &dst, &room, QOMZ_FINISH), QOMZ_STREAM_END);
            qomz_encoder_free(e);
            out.resize(out.size() - room);
            if (f == QOMZ_ZLIB) {
                EXPECT_EQ(out[0], (bits - 8) << 4 | 8) << bits;
            }
            int r = 0;
            // zlibInflate negates its window (raw streams); a wrapped one is positive.
            EXPECT_TRUE(zlibInflate(out, -(f == QOMZ_ZLIB ? bits : bits + 16), {}, &r) == data)
                << f << " " << bits;
            EXPECT_EQ(r, Z_STREAM_END) << f << " " << bits;
        }
    }
}

TEST(QomzDeflateOptions, StrategiesShapeTheTokens) {
    const Bytes data = sample(100000, 5);
    for (int engine : {QOMZ_ENGINE_LEVELS, QOMZ_ENGINE_LIBRARY}) {
        const Tokens huff = tokensOf(encode(data, 6, 15, QOMZ_STRATEGY_HUFFMAN_ONLY, {}, 1, engine));
        EXPECT_EQ(huff.matches, 0) << engine;
        const Tokens rle = tokensOf(encode(data, 6, 15, QOMZ_STRATEGY_RLE, {}, 1, engine));
        EXPECT_GT(rle.matches, 0) << engine;
        EXPECT_FALSE(rle.otherThanOne) << engine;
        const Tokens fixed = tokensOf(encode(data, 6, 15, QOMZ_STRATEGY_FIXED, {}, 1, engine));
        EXPECT_EQ(fixed.dynamicBlocks, 0) << engine;
        EXPECT_GT(fixed.matches, 100) << engine;
        for (int strategy = QOMZ_STRATEGY_DEFAULT; strategy <= QOMZ_STRATEGY_FIXED; ++strategy) {
            for (int bits : {9, 15}) {
                for (int level : {1, 4, 9}) {
                    EXPECT_TRUE(zlibInflate(encode(data, level, bits, strategy, {}, 1, engine), bits) == data)
                        << engine << " " << strategy << " " << level;
                }
            }
        }
    }
    // The near-optimal parse under a fixed code and a small window.
    const Tokens fixed12 = tokensOf(encode(data, 12, 9, QOMZ_STRATEGY_FIXED));
    EXPECT_EQ(fixed12.dynamicBlocks, 0);
    EXPECT_LE(fixed12.maxDistance, 512u);
    EXPECT_TRUE(zlibInflate(encode(data, 12, 9, QOMZ_STRATEGY_FIXED), 9) == data);
}

TEST(QomzDeflateOptions, DictionaryIsTheHistory) {
    const Bytes dict = sample(50000, 6), data(dict.end() - 20000, dict.end());
    // The library's single probe (its 1..3) gains less from the history; its
    // chains are tested.
    const std::pair<int, std::vector<int>> runs[] = {{QOMZ_ENGINE_LEVELS, {1, 6, 12}},
                                                     {QOMZ_ENGINE_LIBRARY, {6, 9}}};
    for (const auto& [engine, levels] : runs) {
        for (int level : levels) {
            for (int bits : {10, 15}) {
                const Bytes with = encode(data, level, bits, QOMZ_STRATEGY_DEFAULT, dict, 1, engine);
                const Bytes without = encode(data, level, bits, QOMZ_STRATEGY_DEFAULT, {}, 1, engine);
                if (bits == 15) {
                    EXPECT_LT(with.size() * 4, without.size() * 3) << engine << " " << level;
                }
                const Bytes last(dict.end() - (1 << bits), dict.end());
                EXPECT_TRUE(zlibInflate(with, bits, last) == data) << engine << " " << level << " " << bits;
                EXPECT_LE(tokensOf(with).maxDistance, 1u << bits) << engine << " " << level;
            }
        }
    }
}

// The threaded encoder gives each chunk the 32 KiB before it as history: the
// caller's dictionary for the first, the chunk before (or, after short
// chunks cut by flushes, what several of them and the dictionary left) for
// the others. A wrong history makes a match copy the wrong bytes, which the
// decoder cannot notice; zlib decoding the original proves each was right.
TEST(QomzDeflateOptions, ThreadedChunksSeeTheirHistory) {
    const Bytes dict = sample(40000, 9), data = sample(400000, 10);
    // Pieces and the flush after each: short pieces between flushes make
    // chunks shorter than the history.
    const std::pair<size_t, qomz_flush> pieces[] = {
        {1000, QOMZ_SYNC_FLUSH},    {70000, QOMZ_NO_FLUSH}, {5000, QOMZ_SYNC_FLUSH}, {3000, QOMZ_SYNC_FLUSH},
        {20000, QOMZ_SYNC_FLUSH},   {150000, QOMZ_NO_FLUSH}, {7000, QOMZ_FULL_FLUSH}, {2000, QOMZ_SYNC_FLUSH},
        {100000, QOMZ_NO_FLUSH},    {0, QOMZ_FINISH}};
    for (int level : {1, 6}) {
        qomz_encoder_options o;
        qomz_encoder_options_init(&o, QOMZ_DEFLATE, level, 3);
        o.dictionary = dict.data();
        o.dictionary_len = dict.size();
        qomz_encoder* e = nullptr;
        ASSERT_EQ(qomz_encoder_new_with(&o, &e), QOMZ_OK);
        Bytes out(qomz_compress_bound(QOMZ_DEFLATE, data.size()) + 4096);
        uint8_t* dst = out.data();
        size_t room = out.size();
        const uint8_t* in = data.data();
        size_t at = 0;
        for (const auto& [n, how] : pieces) {
            const size_t len = how == QOMZ_FINISH ? data.size() - at : n;
            size_t inLen = len;
            const qomz_status s = qomz_encode(e, &in, &inLen, &dst, &room, how);
            EXPECT_EQ(s, how == QOMZ_FINISH ? QOMZ_STREAM_END : QOMZ_OK) << level;
            EXPECT_EQ(inLen, 0u);
            at += len;
        }
        out.resize(out.size() - room);
        qomz_encoder_free(e);
        EXPECT_TRUE(zlibInflate(out, 15, dict) == data) << "level " << level;
    }
}

TEST(QomzDeflateOptions, ArgumentsAndOlderCallers) {
    qomz_encoder_options o;
    qomz_encoder* e = nullptr;
    for (int bits : {-1, 1, 8, 16}) {
        qomz_encoder_options_init(&o, QOMZ_DEFLATE, 6, 1);
        o.window_bits = bits;
        EXPECT_EQ(qomz_encoder_new_with(&o, &e), QOMZ_ERR_ARGUMENT) << bits;
    }
    qomz_encoder_options_init(&o, QOMZ_DEFLATE, 6, 1);
    o.strategy = 5;
    EXPECT_EQ(qomz_encoder_new_with(&o, &e), QOMZ_ERR_ARGUMENT);
    const uint8_t d[3] = {1, 2, 3};
    qomz_encoder_options_init(&o, QOMZ_ZLIB, 6, 1);
    o.dictionary = d;
    o.dictionary_len = 3;
    EXPECT_EQ(qomz_encoder_new_with(&o, &e), QOMZ_ERR_ARGUMENT);
    // A caller that knows the gzip fields but not the deflate ones keeps its
    // gzip name and gets the default window and strategy.
    qomz_encoder_options_init(&o, QOMZ_GZIP, 6, 1);
    o.struct_size = offsetof(qomz_encoder_options, window_bits);
    o.gzip_name = "kept";
    o.window_bits = 3;  // beyond its size: not read
    ASSERT_EQ(qomz_encoder_new_with(&o, &e), QOMZ_OK);
    uint8_t out[64];
    const uint8_t* in = nullptr;
    size_t inLen = 0, room = sizeof out;
    uint8_t* dst = out;
    EXPECT_EQ(qomz_encode(e, &in, &inLen, &dst, &room, QOMZ_FINISH), QOMZ_STREAM_END);
    EXPECT_EQ(0, std::memcmp(out + 10, "kept", 5));
    qomz_encoder_free(e);
    // A caller that knows the deflate fields but not the engine gets
    // libqomz's own finders, levels 10..12 included.
    qomz_encoder_options_init(&o, QOMZ_DEFLATE, 12, 1);
    o.struct_size = offsetof(qomz_encoder_options, engine);
    o.window_bits = 9;
    o.engine = 7;  // beyond its size: not read
    ASSERT_EQ(qomz_encoder_new_with(&o, &e), QOMZ_OK);
    qomz_encoder_free(e);
    e = nullptr;
    o.struct_size = sizeof o;
    EXPECT_EQ(qomz_encoder_new_with(&o, &e), QOMZ_ERR_ARGUMENT);
    o.engine = QOMZ_ENGINE_LIBRARY;
    EXPECT_EQ(qomz_encoder_new_with(&o, &e), QOMZ_ERR_ARGUMENT);
    o.level = 9;
    ASSERT_EQ(qomz_encoder_new_with(&o, &e), QOMZ_OK);
    qomz_encoder_free(e);
}

}  // namespace
