// libqomz's deflate engine, driven directly: the block strategy's exact sizes
// against what the library's coders write.
#include <gtest/gtest.h>

#include <qomdc.hpp>

#include <random>
#include <vector>

#include "block_strategy.hpp"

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
        case 0: p.literalOrLength = 'a'; break;                       // one literal
        case 1: p.literalOrLength = uint16_t(rng() & 255); break;     // flat literals
        case 2: {                                                     // skewed mixture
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

}  // namespace
