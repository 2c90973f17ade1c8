// The bzip2 block stages of qomz, driven directly: the randomised-block bit
// of old encoders, and hostile block headers.
#include <gtest/gtest.h>

// GCC 12 reports a false overflow in vector growth once the bit writer is
// inlined here.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wstringop-overflow"
#endif

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include "bzip2_block.hpp"

namespace {

using namespace qomz::codec;
using namespace qomz::codec::bzip2;
using Bytes = std::vector<uint8_t>;

constexpr int32_t kRand[512] = {
#include "bzip2_rand_table.inc"
};

uint32_t combine(uint32_t c, uint32_t b) { return ((c << 1) | (c >> 31)) ^ b; }

// A whole stream around one coded block.
Bytes stream(const CodedBlock& blk, uint32_t crc) {
    MsbBitWriter w;
    for (char ch : std::string("BZh9")) w.put(uint8_t(ch), 8);
    w.append(blk.bytes.data(), blk.bits);
    w.put(uint32_t(kEndMagic >> 24), 24);
    w.put(uint32_t(kEndMagic & 0xFFFFFF), 24);
    w.put32(combine(0, crc));
    uint64_t bits;
    return w.finish(&bits);
}

Bytes bzip2Decode(const Bytes& in, int* code) {
    std::string dir = ::testing::TempDir();
    std::string a = dir + "/rand.bz2", b = dir + "/rand.out";
    std::ofstream(a, std::ios::binary)
        .write(reinterpret_cast<const char*>(in.data()), std::streamsize(in.size()));
    int st = std::system(("bzip2 -dc " + a + " > " + b + " 2>/dev/null").c_str());
    *code = st;
    std::ifstream is(b, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(is)), std::istreambuf_iterator<char>());
}

TEST(QomzBzip2Block, RandomisedBlocksDecode) {
    Bytes data;
    std::mt19937 g(3);
    while (data.size() < 200000) data.push_back(uint8_t('a' + g() % 7));
    BlockSplitter split(9);
    std::vector<RleBlock> blocks;
    split.feed(data.data(), data.size(), blocks);
    split.finish(blocks);
    ASSERT_EQ(blocks.size(), 1u);
    RleBlock b = std::move(blocks[0]);
    // What an old encoder did: flip bytes of the transform's input at the
    // table's gaps, and say so in the header.
    int32_t toGo = 0, tPos = 0;
    for (uint8_t& c : b.data) {
        if (toGo == 0) {
            toGo = kRand[tPos];
            tPos = (tPos + 1) & 511;
        }
        if (--toGo == 1) c ^= 1;
    }
    std::fill(std::begin(b.inUse), std::end(b.inUse), 0);
    for (uint8_t c : b.data) b.inUse[c] = 1;
    CodedBlock coded;
    std::string why;
    ASSERT_TRUE(encodeBlock(b, &coded, &why)) << why;
    coded.bytes[10] |= 0x80;  // the bit after magic (48) and CRC (32)
    Bytes file = stream(coded, b.crc);
    int code = -1;
    EXPECT_EQ(bzip2Decode(file, &code), data);  // the reference agrees
    EXPECT_EQ(code, 0);
    MsbBitReader r(coded.bytes.data(), coded.bytes.size(), 48);
    ParsedBlock p;
    ASSERT_TRUE(parseBlock(r, 9, &p, &why)) << why;
    EXPECT_TRUE(p.randomised);
    Bytes out;
    ASSERT_TRUE(decodeBlock(p, 9, &out, &why)) << why;
    EXPECT_EQ(out, data);
}

TEST(QomzBzip2Block, HostileBlocksAreRefused) {
    Bytes data(50000, 'q');
    for (size_t i = 0; i < data.size(); i += 7) data[i] = uint8_t(i);
    BlockSplitter split(1);
    std::vector<RleBlock> blocks;
    split.feed(data.data(), data.size(), blocks);
    split.finish(blocks);
    CodedBlock coded;
    std::string why;
    ASSERT_TRUE(encodeBlock(blocks[0], &coded, &why));
    // Every single-bit flip and every truncation of the block either
    // decodes to the original or fails cleanly; none may crash or hang.
    std::mt19937 g(5);
    for (int trial = 0; trial < 400; ++trial) {
        Bytes bad = coded.bytes;
        size_t len = bad.size();
        if (trial % 4 == 3) {
            len = g() % bad.size();
        } else {
            bad[g() % bad.size()] ^= uint8_t(1u << (g() % 8));
        }
        MsbBitReader r(bad.data(), len, 48);
        ParsedBlock p;
        if (!parseBlock(r, 1, &p, &why)) continue;
        Bytes out;
        if (decodeBlock(p, 1, &out, &why)) {
            EXPECT_EQ(out, data);
        }
    }
    // An origin pointer past the end of the block.
    MsbBitReader r(coded.bytes.data(), coded.bytes.size(), 48);
    ParsedBlock p;
    ASSERT_TRUE(parseBlock(r, 1, &p, &why));
    p.origPtr = 0xFFFFFF;
    Bytes out;
    EXPECT_FALSE(decodeBlock(p, 1, &out, &why));
}

}  // namespace
