// libqomz's deflate engine: the block strategy's exact sizes against what the
// library's coders write, and its cuts into blocks; every level of both
// match-finder engines judged by zlib and the gzip program; split
// invariance; the distance limits.
#include <gtest/gtest.h>
#include <zlib.h>

#include <qomz.h>
#include <qomdc.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "block_split.hpp"
#include "block_strategy.hpp"
#include "match_finder.hpp"
#include "optimal_relax.hpp"

namespace {

using namespace qomz::codec;

// Codes the pairs as one final block from a fresh state; the stream's length in bits, rounded up.
size_t codedBytes(const std::vector<LZ77Pair>& pairs, BlockChoice how) {
    auto enc = qomdc::makeLZ77Encoder(LZ77LevelGreedy, LZ77ChecksumNone);
    EXPECT_TRUE(enc);
    qomsEncodeLZ77SetStatus_8u(LZ77PhaseCode, enc.get());
    std::vector<uint8_t> out(pairs.size() * 4 + 2048);
    const LZ77Pair* p = pairs.data();
    int32_t n = int32_t(pairs.size());
    uint8_t* dst = out.data();
    int32_t room = int32_t(out.size());
    QomStatus s = how == BlockChoice::Fixed
                      ? qomsEncodeLZ77FixedHuff_8u(&p, &n, &dst, &room, LZ77FlushFinal, enc.get())
                      : qomsEncodeLZ77DynamicHuff_8u(&p, &n, &dst, &room, LZ77FlushFinal, enc.get());
    EXPECT_TRUE(s == qomStatusOk || s == qomStatusStreamEnd) << s;
    return out.size() - size_t(room);
}

std::vector<LZ77Pair> makePairs(int kind, size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<LZ77Pair> v;
    for (size_t i = 0; i < n; ++i) {
        LZ77Pair p{0, 0};
        switch (kind) {
            case 0: p.literalOrLength = 'a'; break;                    // one literal
            case 1: p.literalOrLength = uint16_t(rng() & 255); break;  // flat literals
            case 2: {                                                  // skewed mixture
                unsigned r = rng();
                if (r % 3 == 0) {
                    p.literalOrLength = uint16_t(3 + (r >> 8) % 256);
                    p.distance = uint16_t(1 + (r >> 16) % 32768);
                } else {
                    p.literalOrLength = uint16_t(__builtin_ctz(r | 0x10000) + 'a');
                }
                break;
            }
            case 3:  // matches of one distance code, every length
                p.literalOrLength = uint16_t(3 + i % 256);
                p.distance = 7;
                break;
            case 4: {  // very skewed: deep trees that need the 15-bit limit
                unsigned r = rng();
                int sym = __builtin_ctz(r | 0x40000000u);
                p.literalOrLength = uint16_t(sym * 7);
                if (sym > 20) p = LZ77Pair{uint16_t(3 + sym), uint16_t(1u << (sym - 15))};
                break;
            }
        }
        v.push_back(p);
    }
    return v;
}

TEST(BlockStrategy, ExactSizesAreTheCodersOutput) {
    for (int kind = 0; kind < 5; ++kind) {
        for (size_t n : {size_t(1), size_t(3), size_t(100), size_t(5000), size_t(60000)}) {
            const auto pairs = makePairs(kind, n, uint32_t(kind * 7919 + n));
            BlockCounts c;
            countPairs(pairs.data(), int32_t(pairs.size()), c);
            SCOPED_TRACE(testing::Message() << "kind " << kind << " pairs " << n);
            EXPECT_EQ(codedBytes(pairs, BlockChoice::Fixed), (fixedBits(c) + 7) / 8);
            EXPECT_EQ(codedBytes(pairs, BlockChoice::Dynamic), (dynamicBits(c) + 7) / 8);
        }
    }
}

TEST(BlockStrategy, StoredSizeAndTheChoice) {
    // A stored block from bit 0: 3 header bits, 5 padding, LEN, NLEN; each further 65535 bytes again.
    EXPECT_EQ(storedBits(0, 0), 40u);
    EXPECT_EQ(storedBits(5, 6), 8u * 5 + 3 + 7 + 32);
    EXPECT_EQ(storedBits(65536, 0), 8u * 65536 + 2 * 40);
    // Flat literals cost more than 8 bits each in any Huffman code: stored wins.
    const auto flat = makePairs(1, 4000, 1);
    BlockCounts c;
    countPairs(flat.data(), int32_t(flat.size()), c);
    Tuning t;
    EXPECT_EQ(chooseBlock(c, flat.size(), 0, t).choice, BlockChoice::Stored);
    const auto one = makePairs(0, 4000, 1);
    countPairs(one.data(), int32_t(one.size()), c);
    EXPECT_EQ(chooseBlock(c, one.size(), 0, t).choice, BlockChoice::Dynamic);
}

TEST(BlockStrategy, CutsAtTheCheapestPoints) {
    // Three stretches of their own statistics: the cut finds their borders,
    // and the blocks cost less than one block of everything.
    std::vector<LZ77Pair> t;
    for (int kind : {2, 0, 3}) {
        const auto p = makePairs(kind, 12000, uint32_t(kind));
        t.insert(t.end(), p.begin(), p.end());
    }
    auto bits = [](const LZ77Pair* p, int32_t n) {
        BlockCounts c;
        countPairs(p, n, c);
        return std::min(dynamicBits(c), fixedBits(c));
    };
    const int32_t n = int32_t(t.size());
    int32_t ends[kMaxBlockParts];
    const int32_t k = cutByCost(t.data(), n, 12, ends);  // points every 3000 tokens
    ASSERT_GE(k, 3);
    EXPECT_EQ(ends[k - 1], n);
    EXPECT_TRUE(std::find(ends, ends + k, 12000) != ends + k);
    EXPECT_TRUE(std::find(ends, ends + k, 24000) != ends + k);
    uint64_t sum = 0;
    for (int32_t j = 0; j < k; ++j) {
        const int32_t from = j ? ends[j - 1] : 0;
        EXPECT_GT(ends[j], from);
        sum += bits(t.data() + from, ends[j] - from);
    }
    EXPECT_LT(sum, bits(t.data(), n));
    // Too few tokens for two blocks worth their tables.
    EXPECT_EQ(cutByCost(t.data(), 1500, 12, ends), 1);
    EXPECT_EQ(ends[0], 1500);
    // A border off the points (24000 tokens, points every 5142): refined,
    // a cut moves next to it (the 'a' run also suits the mixture before
    // it, so 12000 is no real border), and the blocks cost less.
    int32_t coarse[kMaxBlockParts];
    const int32_t kc = cutByCost(t.data(), n, 7, coarse);
    const int32_t kr = cutByCost(t.data(), n, 7, ends, true);
    ASSERT_EQ(kr, kc);
    auto total = [&](const int32_t* e, int32_t count) {
        uint64_t s = 0;
        for (int32_t j = 0; j < count; ++j)
            s += bits(t.data() + (j ? e[j - 1] : 0), e[j] - (j ? e[j - 1] : 0));
        return s;
    };
    EXPECT_LT(total(ends, kr), total(coarse, kc));
    EXPECT_TRUE(std::none_of(coarse, coarse + kc, [](int32_t e) { return std::abs(e - 24000) <= 64; }));
    EXPECT_TRUE(std::any_of(ends, ends + kr, [](int32_t e) { return std::abs(e - 24000) <= 64; }));
    EXPECT_EQ(ends[kr - 1], n);
}

using Bytes = std::vector<uint8_t>;

// Text-like bytes with words, far and near repeats, runs and noise.
Bytes corpusLike(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes out;
    static const char* words[] = {"match ", "finder ", "window ", "the ",
                                  "chain ", "lazy ",   "bytes\n", "{\"id\": "};
    while (out.size() < n) {
        const uint32_t r = rng() % 100;
        if (r < 60) {
            const char* w = words[rng() % 8];
            out.insert(out.end(), w, w + std::strlen(w));
        } else if (r < 72 && out.size() > 40000) {
            const size_t d = 1 + rng() % 32768, len = 3 + rng() % 300;
            for (size_t i = 0; i < len; ++i) out.push_back(out[out.size() - d]);
        } else if (r < 75) {
            out.insert(out.end(), 1 + rng() % 700, uint8_t(rng()));
        } else if (r < 77) {
            for (int i = 0; i < 3000; ++i) out.push_back(uint8_t(rng()));
        } else {
            out.push_back(uint8_t(rng()));
        }
    }
    out.resize(n);
    return out;
}

struct Engine {
    int engine;
    int maxLevel;
};
constexpr Engine kEngines[] = {{QOMZ_ENGINE_LEVELS, 12}, {QOMZ_ENGINE_LIBRARY, 9}};

// One stream through qomz_encode with the given input and output pieces.
Bytes encode(qomz_format f, int level, int engine, int threads, const Bytes& in, size_t inPiece = 0,
             size_t outPiece = 0) {
    qomz_encoder_options o;
    qomz_encoder_options_init(&o, f, level, threads);
    o.engine = engine;
    qomz_encoder* e = nullptr;
    EXPECT_EQ(qomz_encoder_new_with(&o, &e), QOMZ_OK);
    if (!e) return {};
    Bytes out;
    const uint8_t* p = in.data();
    size_t left = in.size();
    uint8_t buf[1 << 16];
    qomz_status s;
    do {
        size_t n = inPiece ? std::min(inPiece, left) : left;
        const size_t before = n;
        const bool last = n == left;
        uint8_t* dst = buf;
        size_t room = outPiece ? std::min(outPiece, sizeof buf) : sizeof buf;
        const size_t room0 = room;
        s = qomz_encode(e, &p, &n, &dst, &room, last ? QOMZ_FINISH : QOMZ_NO_FLUSH);
        left -= before - n;
        out.insert(out.end(), buf, buf + (room0 - room));
    } while (s == QOMZ_OK);
    EXPECT_EQ(s, QOMZ_STREAM_END);
    qomz_encoder_free(e);
    return out;
}

// zlib inflates raw deflate with a 32 KiB window: a farther distance is an error.
bool zlibInflates(const Bytes& z, const Bytes& expect) {
    z_stream st{};
    if (inflateInit2(&st, -15) != Z_OK) return false;
    Bytes out(expect.size() + 1);
    st.next_in = const_cast<Bytef*>(z.data());
    st.avail_in = uInt(z.size());
    st.next_out = out.data();
    st.avail_out = uInt(out.size());
    const int r = inflate(&st, Z_FINISH);
    const size_t got = out.size() - st.avail_out;
    inflateEnd(&st);
    return r == Z_STREAM_END && got == expect.size() && std::equal(expect.begin(), expect.end(), out.begin());
}

Bytes gunzip(const Bytes& gz) {
    char name[] = "/tmp/qomz_engine_testXXXXXX";
    const int fd = mkstemp(name);
    EXPECT_GE(fd, 0);
    FILE* f = fdopen(fd, "wb");
    fwrite(gz.data(), 1, gz.size(), f);
    fclose(f);
    FILE* p = popen((std::string("gzip -dc < ") + name).c_str(), "r");
    Bytes out;
    uint8_t buf[1 << 16];
    size_t k;
    while ((k = fread(buf, 1, sizeof buf, p)) > 0) out.insert(out.end(), buf, buf + k);
    EXPECT_EQ(pclose(p), 0);
    std::remove(name);
    return out;
}

struct Case {
    const char* name;
    Bytes data;
};

std::vector<Case> edgeCases() {
    Bytes runs;
    for (int i = 0; i < 40; ++i) runs.insert(runs.end(), size_t(1000 + 997 * i), uint8_t(i & 3));
    Bytes period;
    for (int i = 0; i < 300000; ++i) period.push_back(uint8_t("abcabd"[i % 6]));
    std::mt19937 rng(9);
    Bytes noise(300000);
    for (auto& b : noise) b = uint8_t(rng());
    Bytes letters(300000);  // few values: the lazy levels take only long matches
    for (auto& b : letters) b = uint8_t("ACGT"[rng() % 4]);
    return {{"empty", {}},
            {"one byte", {0x42}},
            {"four bytes", {1, 1, 1, 1}},
            {"incompressible", noise},
            {"four letters", letters},
            {"zeros", Bytes(700000, 0)},
            {"runs", runs},
            {"period", period},
            {"corpus-like", corpusLike(900000, 3)}};
}

TEST(OptimalParse, TheChosenStepIsThePortableOne) {
    // Every run length (the wide variant's masked tail included) and costs
    // on both sides of each comparison; nothing outside [from, top] moves.
    std::mt19937_64 rng(24);
    std::vector<uint64_t> term(300), start(300);
    for (auto& v : term) v = rng() >> 2;
    for (auto& v : start) v = rng() >> 1;
    const RelaxFn chosen = chooseRelax();
    for (int32_t from = 3; from < 20; ++from)
        for (int32_t top = from; top < 280; top += 1 + top / 16) {
            std::vector<uint64_t> a = start, b = start;
            const uint64_t add = rng() >> 2;
            relaxPortable(a.data(), term.data(), add, from, top);
            chosen(b.data(), term.data(), add, from, top);
            ASSERT_EQ(a, b) << from << ".." << top;
        }
}

TEST(DeflateEngine, EveryLevelOfBothEnginesJudgedByZlib) {
    for (const Case& c : edgeCases())
        for (const Engine& en : kEngines)
            for (int level = 0; level <= en.maxLevel; ++level) {
                SCOPED_TRACE(testing::Message() << c.name << " engine " << en.engine << " level " << level);
                const Bytes z = encode(QOMZ_DEFLATE, level, en.engine, 1, c.data);
                EXPECT_TRUE(zlibInflates(z, c.data));
                // Stored data never grows by more than the block headers.
                EXPECT_LE(z.size(), c.data.size() + 5 * (c.data.size() / 16000 + 1));
            }
}

TEST(DeflateEngine, EveryLevelWithThreadsJudgedByTheGzipProgram) {
    const Bytes data = corpusLike(2'500'000, 4);  // many parallel chunks
    for (int level = 1; level <= 12; ++level)
        for (int threads : {1, 3}) {
            SCOPED_TRACE(testing::Message() << "level " << level << " threads " << threads);
            EXPECT_TRUE(gunzip(encode(QOMZ_GZIP, level, QOMZ_ENGINE_LEVELS, threads, data)) == data);
        }
}

TEST(DeflateEngine, AnySplitGivesTheBytesOfOneCall) {
    // Past several blocks and a window slide (level 12's window holds two
    // stretches of 1 MiB: it slides past 2 MiB).
    const Bytes data = corpusLike(1'400'000, 5), longer = corpusLike(2'300'000, 5);
    for (int level : {1, 2, 4, 6, 9, 10, 12}) {
        SCOPED_TRACE(level);
        const Bytes& in = level == 12 ? longer : data;
        const Bytes one = encode(QOMZ_GZIP, level, QOMZ_ENGINE_LEVELS, 1, in);
        EXPECT_TRUE(gunzip(one) == in);
        EXPECT_TRUE(encode(QOMZ_GZIP, level, QOMZ_ENGINE_LEVELS, 1, in, 65537, 1001) == one);
        EXPECT_TRUE(encode(QOMZ_GZIP, level, QOMZ_ENGINE_LEVELS, 1, in, 258, 1 << 16) == one);
    }
    // Threads cut chunks at fixed input offsets, whatever the pieces given.
    for (int level : {1, 6}) {
        SCOPED_TRACE(testing::Message() << "level " << level << " threads 3");
        const Bytes one = encode(QOMZ_GZIP, level, QOMZ_ENGINE_LEVELS, 3, data);
        EXPECT_TRUE(encode(QOMZ_GZIP, level, QOMZ_ENGINE_LEVELS, 3, data, 65537, 1001) == one);
        EXPECT_TRUE(encode(QOMZ_GZIP, level, QOMZ_ENGINE_LEVELS, 3, data, 4099, 1 << 16) == one);
    }
    const Bytes small = corpusLike(60000, 6);
    EXPECT_TRUE(encode(QOMZ_ZLIB, 6, QOMZ_ENGINE_LEVELS, 1, small, 1, 1) ==
                encode(QOMZ_ZLIB, 6, QOMZ_ENGINE_LEVELS, 1, small));
}

// Tokens expanded back to bytes after the history.
bool expands(const Bytes& win, int32_t from, int32_t to, const LZ77Pair* t, int32_t n, int maxDist) {
    Bytes out(win.begin(), win.begin() + from);
    for (int32_t i = 0; i < n; ++i) {
        if (t[i].distance == 0) {
            out.push_back(uint8_t(t[i].literalOrLength));
            continue;
        }
        if (t[i].distance > maxDist || t[i].distance > out.size() || t[i].literalOrLength < 3 ||
            t[i].literalOrLength > 258)
            return false;
        for (int k = 0; k < t[i].literalOrLength; ++k) out.push_back(out[out.size() - t[i].distance]);
    }
    return out.size() == size_t(to) && std::equal(out.begin(), out.end(), win.begin());
}

TEST(DeflateEngine, FindersKeepToTheDistanceLimit) {
    // Repeats at every distance up to 40000, behind 32 KiB of history.
    Bytes win = corpusLike(200000, 7);
    std::mt19937 rng(8);
    for (size_t i = 100000; i + 300 < win.size(); i += 300) {
        const size_t d = 1 + rng() % 40000;
        for (size_t k = 0; k < 300; ++k) win[i + k] = win[i + k - d];
    }
    win.resize(win.size() + 16);  // the window's readable slack
    const int32_t end = int32_t(win.size() - 16);
    // Also: the counts the greedy and lazy parses keep are those of their tokens.
    for (int level : {1, 2, 5, 9, 12})
        for (int maxDist : {32768, 4096, 1}) {
            SCOPED_TRACE(testing::Message() << "level " << level << " limit " << maxDist);
            FinderParams p = tuningForLevel(level, false).finder;
            p.maxDistance = maxDist;
            MatchFinder f(p);
            ASSERT_TRUE(f.ok());
            f.insert(win.data(), 0, 32768, end);
            std::vector<LZ77Pair> tok(size_t(end) + 2);
            // The near-optimal parse returns where it ends a block.
            BlockCounts kept{}, recount;
            int32_t pos = 32768, n = 0;
            while (pos < end) {
                const int32_t before = pos;
                n += f.parse(win.data(), &pos, end, end, tok.data() + n, int32_t(tok.size()) - n, &kept);
                ASSERT_GT(pos, before);
            }
            EXPECT_TRUE(expands(win, 32768, end, tok.data(), n, maxDist));
            if (f.counts()) {
                countPairs(tok.data(), n, recount);
                kept.lit[256] = 1;
                EXPECT_EQ(std::memcmp(&kept, &recount, sizeof kept), 0);
            }
        }
}

TEST(DeflateEngine, FourGiBLongTest) {
    // Past every 32-bit position and length count: 4 GiB + 1 MiB through level 1 and
    // zlib's inflate, compared by CRC-32 and length as they stream.
    const Bytes base = corpusLike(1 << 20, 10);
    qomz_encoder* e = nullptr;
    ASSERT_EQ(qomz_encoder_new(QOMZ_DEFLATE, 1, 1, &e), QOMZ_OK);
    z_stream st{};
    ASSERT_EQ(inflateInit2(&st, -15), Z_OK);
    Bytes piece(base), zbuf(1 << 21), obuf(1 << 20);
    uint64_t inTotal = 0, outTotal = 0;
    uLong inCrc = crc32(0, nullptr, 0), outCrc = inCrc;
    const uint64_t total = (uint64_t(4) << 30) + (1 << 20);
    qomz_status s = QOMZ_OK;
    int zr = Z_OK;
    while (s == QOMZ_OK) {
        const bool last = inTotal + piece.size() >= total;
        std::memcpy(piece.data(), &inTotal, 8);  // every piece differs a little
        inCrc = crc32(inCrc, piece.data(), uInt(piece.size()));
        inTotal += piece.size();
        const uint8_t* p = piece.data();
        size_t n = piece.size();
        do {
            uint8_t* dst = zbuf.data();
            size_t room = zbuf.size();
            s = qomz_encode(e, &p, &n, &dst, &room, last ? QOMZ_FINISH : QOMZ_NO_FLUSH);
            st.next_in = zbuf.data();
            st.avail_in = uInt(zbuf.size() - room);
            do {
                st.next_out = obuf.data();
                st.avail_out = uInt(obuf.size());
                zr = inflate(&st, Z_NO_FLUSH);
                const size_t got = obuf.size() - st.avail_out;
                outCrc = crc32(outCrc, obuf.data(), uInt(got));
                outTotal += got;
            } while (zr == Z_OK && (st.avail_in > 0 || st.avail_out == 0));
        } while (s == QOMZ_OK && (n > 0 || last));
        ASSERT_TRUE(zr == Z_OK || zr == Z_STREAM_END);
    }
    EXPECT_EQ(s, QOMZ_STREAM_END);
    EXPECT_EQ(zr, Z_STREAM_END);
    EXPECT_EQ(outTotal, inTotal);
    EXPECT_EQ(outCrc, inCrc);
    inflateEnd(&st);
    qomz_encoder_free(e);
}

}  // namespace
