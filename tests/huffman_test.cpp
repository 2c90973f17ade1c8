// Byte Huffman coder, packed length tables and generic run-length code:
// worked examples, corpus round trips, one call against many, the table
// decoder against the plain length scan, and hostile tables and streams.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <queue>
#include <random>
#include <string>
#include <vector>

#include "huffman/huffman.hpp"
#include "qomdc.h"
#include "test_support.hpp"

namespace {

using qomdc_test::corpusDir;
using qomdc_test::corpusFiles;
using qomdc_test::CorpusNotes;
using qomdc_test::readFile;
using Bytes = std::vector<uint8_t>;
using Table = std::vector<int32_t>;
namespace hf = qomdc::huffman;

// Counts how often each byte value occurs, so the entries add up to data.size(). Empty data gives
// an all-zero table, which the encoder's Init rejects with qomStatusBadFrequencies; the corpus
// tests skip empty files for that reason.
Table histogram(const Bytes& data) {
    Table f(256, 0);
    for (uint8_t b : data) ++f[b];
    return f;
}

// Halves the frequencies (keeping non-zero ones non-zero) until the code fits
// 32 bits, as a caller of the encoder is told to.
Table fittedHistogram(const Bytes& data) {
    // The encoder's own Init is the test for fitting, so no length limit is repeated here. A
    // status other than qomStatusCodeTooLong also ends the loop, and callers check Init again when
    // they build their encoder.
    Table f = histogram(data);
    std::vector<uint8_t> state(hf::kStateSize);
    auto* s = reinterpret_cast<HuffEncodeState*>(state.data());
    // Halving ends at the latest when all used entries are 1, because up to 256 equal frequencies
    // need no more than 8 bits. An entry of 3 becomes 1 and then stays: without the x > 1 guard it
    // would drop to 0, the value would lose its code, and the encoder would skip it silently.
    while (qomsEncodeHuffInit_8u(f.data(), s) == qomStatusCodeTooLong)
        for (auto& x : f)
            if (x > 1) x /= 2;
    return f;
}

// Owns the state block as plain bytes and shows it in two ways: state() is the pointer the public
// calls take, view() reads the same bytes as the internal struct so tests can look at lengths and
// codes. Because the block is a vector, assigning it makes the byte-wise copy that
// StateCopiesContinueTheStream depends on.
struct Encoder {
    std::vector<uint8_t> block = std::vector<uint8_t>(hf::kStateSize);
    HuffEncodeState* state() { return reinterpret_cast<HuffEncodeState*>(block.data()); }
    const hf::EncodeState& view() { return *reinterpret_cast<hf::EncodeState*>(block.data()); }
};

// The decoder's counterpart of Encoder. Its view() is not const because hf::decodeStream works
// directly on the internal struct and carries leftover bits there from one call to the next.
struct Decoder {
    std::vector<uint8_t> block = std::vector<uint8_t>(hf::kStateSize);
    HuffDecodeState* state() { return reinterpret_cast<HuffDecodeState*>(block.data()); }
    hf::DecodeState& view() { return *reinterpret_cast<hf::DecodeState*>(block.data()); }
};

// Encodes in calls of the sizes `chunk` returns, then the tail.
Bytes encodeStream(const Table& freq, const Bytes& data, const std::function<size_t()>& chunk) {
    Encoder e;
    EXPECT_EQ(qomsEncodeHuffInit_8u(freq.data(), e.state()), qomStatusOk);
    Bytes out;
    Bytes buf;
    // Empty data makes no encode call, and just the tail is fetched. chunk() has to return at
    // least 1 while data remains, or pos would not advance.
    for (size_t pos = 0; pos < data.size();) {
        const size_t n = std::min(chunk(), data.size() - pos);
        // A code is at most 32 bits, so n values add at most 4 * n bytes; the extra 4 bytes leave
        // room for bits still pending from the call before.
        buf.assign(4 * (n + 1), 0);
        // The starting value -1 fails the multiple-of-four check below if the call never sets the
        // length.
        int32_t written = -1;
        EXPECT_EQ(
            qomsEncodeHuff_8u(data.data() + pos, static_cast<int32_t>(n), buf.data(), &written, e.state()),
            qomStatusOk);
        // Output leaves the encoder in whole 4-byte words. The remaining bits wait in the state,
        // which is why the pieces can be joined without gaps whatever the call sizes are.
        EXPECT_EQ(written % 4, 0);
        out.insert(out.end(), buf.begin(), buf.begin() + written);
        pos += n;
    }
    // The pending bits are rounded up to whole bytes here. Leaving this step out would lose the
    // last values of the stream: a stream of 5 bits, for example, produces nothing before it.
    uint8_t tail[8] = {};
    int32_t tailLen = -1;
    EXPECT_EQ(qomsEncodeHuffFinal_8u(tail, &tailLen, e.state()), qomStatusOk);
    out.insert(out.end(), tail, tail + tailLen);
    return out;
}

// Returning the full size as the chunk makes the loop in encodeStream run once, which gives the
// reference the chunked encodes are compared with.
Bytes encodeOnce(const Table& freq, const Bytes& data) {
    return encodeStream(freq, data, [&] { return data.size(); });
}

// Decodes `count` values giving the source in pieces of the sizes `piece`
// returns; every call asks for all values that remain, as the decoder's
// piece rule requires.
Bytes decodePieces(const Table& lengths, const Bytes& stream, size_t count,
                   const std::function<size_t()>& piece, bool allowFast = true) {
    // The state is set up once and then kept over all pieces, since a code may begin in one piece
    // and end in the next.
    Decoder d;
    EXPECT_EQ(qomsDecodeHuffInit_8u(lengths.data(), d.state()), qomStatusOk);
    Bytes out(count);
    size_t produced = 0;
    // Ends when the stream is used up or when count values are out. The second condition matters
    // because the zero bits that pad the last byte can look like further codes. piece() must
    // return at least 1.
    for (size_t pos = 0; pos < stream.size() && produced < count;) {
        const size_t n = std::min(piece(), stream.size() - pos);
        // In: the room left, here all values still wanted. Out: the number decoded in this call,
        // which may be 0 when a piece holds no complete code.
        int32_t got = static_cast<int32_t>(count - produced);
        if (allowFast) {
            EXPECT_EQ(qomsDecodeHuff_8u(stream.data() + pos, static_cast<int32_t>(n), out.data() + produced,
                                        &got, d.state()),
                      qomStatusOk);
        } else {
            // The internal entry point with its last argument false uses the plain length scan
            // instead of the tables. It returns the count rather than writing it through a pointer
            // and gives no status to check.
            got = hf::decodeStream(d.view(), stream.data() + pos, static_cast<int32_t>(n),
                                   out.data() + produced, got, false);
        }
        produced += static_cast<size_t>(got);
        pos += n;
    }
    // Cutting the buffer to what was decoded lets a comparison with the source check the number of
    // values along with their contents.
    out.resize(produced);
    return out;
}

// Reads the lengths through the public getter rather than through view(). They are all a decoder
// needs, since its Init rebuilds the codes from them.
Table lengthsOf(HuffEncodeState* s) {
    Table t(256);
    EXPECT_EQ(qomsHuffGetLenCodeTable_8u(t.data(), s), qomStatusOk);
    return t;
}

// n carries the capacity in and the packed size out. The 300 bytes are ample:
// RoundTripRandomTables checks that its packed tables stay within 256.
Bytes pack(const Table& t) {
    Bytes out(300);
    int32_t n = static_cast<int32_t>(out.size());
    EXPECT_EQ(qomsHuffLenCodeTablePack_8u(t.data(), out.data(), &n), qomStatusOk);
    out.resize(static_cast<size_t>(n));
    return out;
}

// Optimal total code length of a frequency table, by the textbook
// priority-queue construction: the oracle for the encoder's code.
uint64_t optimalCost(const Table& freq) {
    std::priority_queue<uint64_t, std::vector<uint64_t>, std::greater<>> q;
    for (int32_t f : freq)
        if (f > 0) q.push(static_cast<uint64_t>(f));
    // A lone value has no merge and would cost 0 below, but the encoder gives it a 1-bit code, so
    // the cost equals its frequency.
    if (q.size() == 1) return q.top();
    uint64_t cost = 0;
    // Each merge puts one more bit in front of everything beneath it, so adding up the merged sums
    // gives the total length. For 10, 5, 5 the merges are 5 + 5 = 10 and 10 + 10 = 20, in total
    // 30, the same as 10 * 1 + 5 * 2 + 5 * 2.
    while (q.size() > 1) {
        const uint64_t a = q.top();
        q.pop();
        const uint64_t b = q.top();
        q.pop();
        cost += a + b;
        q.push(a + b);
    }
    return cost;
}

// Gives the values 0 .. count - 1 the frequencies 1, 1, 2, 3, 5 and so on. Each merged sum is
// joined by just one further value, so the tree is a chain and count values need count - 1 bits.
// The sum c stays within int32_t for counts up to 44.
Table fibonacciFrequencies(int count) {
    Table f(256, 0);
    int32_t a = 1, b = 1;
    for (int v = 0; v < count; ++v) {
        f[v] = a;
        const int32_t c = a + b;
        a = b;
        b = c;
    }
    return f;
}

// ---------------------------------------------------------------------------
// Code construction

TEST(HuffmanBuild, WorkedExamples) {
    // The two fives merge first, so 65 gets 1 bit and 66 and 67 get 2. The longest codes are the
    // smallest, and within a length the larger value comes first: 67 is 00, 66 is 01, 65 is 1.
    Encoder e;
    Table f(256, 0);
    f[65] = 10;
    f[66] = 5;
    f[67] = 5;
    ASSERT_EQ(qomsEncodeHuffInit_8u(f.data(), e.state()), qomStatusOk);
    EXPECT_EQ(e.view().lengths[65], 1);
    EXPECT_EQ(e.view().lengths[66], 2);
    EXPECT_EQ(e.view().lengths[67], 2);
    // Codes are stored right-aligned, so 1 for value 65 and 01 for value 66 both read as 1; they
    // differ only by their lengths.
    EXPECT_EQ(e.view().codes[65], 1u);
    EXPECT_EQ(e.view().codes[66], 1u);
    EXPECT_EQ(e.view().codes[67], 0u);
    EXPECT_EQ(e.view().maxLength, 2);

    // A single used value still gets a 1-bit code, so that its repetitions take up bits and can be
    // counted by a decoder.
    Table single(256, 0);
    single[200] = 7;
    ASSERT_EQ(qomsEncodeHuffInit_8u(single.data(), e.state()), qomStatusOk);
    EXPECT_EQ(e.view().lengths[200], 1);
    EXPECT_EQ(e.view().codes[200], 0u);
    for (int v = 0; v < 256; ++v)
        if (v != 200) {
            // The state is used again after the code for 65, 66 and 67, so this also shows that
            // Init clears the lengths of the former table.
            EXPECT_EQ(e.view().lengths[v], 0);
        }

    // 256 equal frequencies give a full tree of depth 8. Larger values get smaller codes, hence
    // 255 - v.
    Table flat(256, 3);
    ASSERT_EQ(qomsEncodeHuffInit_8u(flat.data(), e.state()), qomStatusOk);
    for (int v = 0; v < 256; ++v) {
        EXPECT_EQ(e.view().lengths[v], 8);
        EXPECT_EQ(e.view().codes[v], static_cast<uint32_t>(255 - v));
    }

    // 33 Fibonacci frequencies need exactly 32 bits; 34 need 33.
    ASSERT_EQ(qomsEncodeHuffInit_8u(fibonacciFrequencies(33).data(), e.state()), qomStatusOk);
    EXPECT_EQ(e.view().maxLength, 32);
    EXPECT_EQ(qomsEncodeHuffInit_8u(fibonacciFrequencies(34).data(), e.state()), qomStatusCodeTooLong);
    // The state held a valid 32-bit code just before, so the failing Init must have cleared it.
    for (int v = 0; v < 256; ++v) EXPECT_EQ(e.view().lengths[v], 0) << "no usable code after a failure";
}

// Ties decide the lengths, so the sort's handling of equal frequencies is
// part of the format. Expected lengths worked out by hand from the sort and
// merge rules: three equal values (selection sort orders them 1, 2, 0: 1 and 2
// merge first), and ten equal values (one partition that leaves the order
// 0 .. 9, then the merge list).
TEST(HuffmanBuild, TiesFollowTheSortAndMergeRules) {
    struct Case {
        int count;
        std::vector<int32_t> lengths;
    };
    // In the second case the neighbours merge into five pairs of weight 2. Pairs 0-1 and 2-3 join,
    // then 4-5 and 6-7; the pair 8-9 joins the first group of four, and that joins the second. So
    // 0 .. 3 end 4 deep and the others 3 deep. Giving the 4-bit codes to other values would cost
    // the same but change the stream.
    const Case cases[] = {
        {3, {1, 2, 2}},
        {10, {4, 4, 4, 4, 3, 3, 3, 3, 3, 3}},
    };
    Encoder e;
    for (const auto& c : cases) {
        Table f(256, 0);
        for (int v = 0; v < c.count; ++v) f[v] = 1;
        ASSERT_EQ(qomsEncodeHuffInit_8u(f.data(), e.state()), qomStatusOk);
        EXPECT_EQ(Table(e.view().lengths, e.view().lengths + c.count), c.lengths) << c.count << " values";
    }
}

TEST(HuffmanBuild, BadFrequencies) {
    Encoder e;
    struct Case {
        const char* name;
        std::vector<std::pair<int, int32_t>> entries;
    };
    // The total has to lie between 1 and 2^31 - 1. The third case is one above the limit; the last
    // adds up to 2^32, which is 0 in 32 bits, so the sum has to be checked in a way that wrapping
    // cannot hide.
    const Case cases[] = {
        {"all zero", {}},
        {"negative", {{3, 5}, {9, -1}}},
        {"total 2^31", {{0, 0x40000000}, {1, 0x40000000}}},
        {"total wraps", {{0, 0x7FFFFFFF}, {1, 0x7FFFFFFF}, {2, 2}}},
    };
    for (const auto& c : cases) {
        Table f(256, 0);
        for (auto [v, x] : c.entries) f[v] = x;
        EXPECT_EQ(qomsEncodeHuffInit_8u(f.data(), e.state()), qomStatusBadFrequencies) << c.name;
    }
    Table ok(256, 0);
    ok[0] = 0x3FFFFFFF;
    ok[1] = 0x40000000;  // total 2^31 - 1 is allowed
    EXPECT_EQ(qomsEncodeHuffInit_8u(ok.data(), e.state()), qomStatusOk);
}

// The built code is optimal, complete and canonical (longest codes smallest),
// over tables full of ties and over skewed ones.
TEST(HuffmanBuild, OptimalCompleteCanonical) {
    std::mt19937 rng(7);
    Encoder e;
    for (int round = 0; round < 400; ++round) {
        Table f(256, 0);
        // Draws may hit the same value twice, so this is an upper limit on the number of used
        // values.
        const int used = 1 + static_cast<int>(rng() % 256);
        // Small spreads such as 3 and 20 fill the table with ties, and large ones vary the depths.
        // The total stays below 256 * 2^20 + 2^24, well under 2^31, so qomStatusBadFrequencies
        // cannot come up in this test.
        const int spread = round % 4 == 0 ? 3 : round % 4 == 1 ? 1000 : round % 4 == 2 ? 1 << 20 : 20;
        for (int k = 0; k < used; ++k) f[rng() % 256] = 1 + static_cast<int32_t>(rng() % spread);
        if (round % 7 == 0) f[rng() % 256] = 1 << 24;
        const QomStatus st = qomsEncodeHuffInit_8u(f.data(), e.state());
        ASSERT_TRUE(st == qomStatusOk || st == qomStatusCodeTooLong);
        if (st != qomStatusOk) continue;
        const auto& s = e.view();
        // kraft counts code space in units of 2^-32: a code of length L takes 2^(32 - L). Lengths
        // 1, 2, 2 give 2^31 + 2^30 + 2^30 = 2^32, which is complete. The sum needs 64 bits because
        // a complete code does not fit 32.
        uint64_t cost = 0, kraft = 0;
        int count = 0, maxLen = 0;
        for (int v = 0; v < 256; ++v) {
            ASSERT_EQ(f[v] != 0, s.lengths[v] != 0);
            if (f[v] == 0) continue;
            ++count;
            cost += static_cast<uint64_t>(f[v]) * s.lengths[v];
            kraft += uint64_t{1} << (32 - s.lengths[v]);
            maxLen = std::max(maxLen, s.lengths[v]);
        }
        // Compares the cost and not the lengths, since ties allow several optimal sets of lengths.
        EXPECT_EQ(cost, optimalCost(f));
        EXPECT_EQ(s.maxLength, maxLen);
        // A single value uses one 1-bit code and leaves half of the code space free, so
        // completeness holds from two values on.
        if (count > 1) {
            EXPECT_EQ(kraft, uint64_t{1} << 32);
        }
        // Canonical: ordering values by (longer first, larger value first)
        // gives increasing codes once aligned to the maximum length.
        std::vector<int> order;
        for (int v = 0; v < 256; ++v)
            if (s.lengths[v]) order.push_back(v);
        std::sort(order.begin(), order.end(), [&](int a, int b) {
            return s.lengths[a] != s.lengths[b] ? s.lengths[a] > s.lengths[b] : a > b;
        });
        // The order starts with the longest code of the largest value, and numbering starts there
        // at 0.
        EXPECT_EQ(s.codes[order[0]], 0u);
        // Every built table survives packing.
        const Table lengths(s.lengths, s.lengths + 256);
        const Bytes packed = pack(lengths);
        Table back(256);
        // In: the bytes available. Out: the bytes taken. Equality with the packed size shows that
        // packing and unpacking agree on where the table ends.
        int32_t usedBytes = static_cast<int32_t>(packed.size());
        ASSERT_EQ(qomsHuffLenCodeTableUnpack_8u(packed.data(), &usedBytes, back.data()), qomStatusOk);
        EXPECT_EQ(usedBytes, static_cast<int32_t>(packed.size()));
        EXPECT_EQ(back, lengths);
        // Shifting by the missing length compares the codes as left-aligned bit strings. With
        // lengths 1, 2, 2 the order 67, 66, 65 gives 0, 1 and 1 << 1 = 2. Strictly increasing also
        // means no two codes are equal.
        for (size_t k = 1; k < order.size(); ++k) {
            const uint64_t prev = uint64_t{s.codes[order[k - 1]]} << (maxLen - s.lengths[order[k - 1]]);
            const uint64_t cur = uint64_t{s.codes[order[k]]} << (maxLen - s.lengths[order[k]]);
            EXPECT_LT(prev, cur);
        }
    }
}

// ---------------------------------------------------------------------------
// Encoder

TEST(HuffmanEncode, ThreeValuesAndTail) {
    Table f(256, 0);
    f[65] = 10;
    f[66] = 5;
    f[67] = 5;
    Encoder e;
    ASSERT_EQ(qomsEncodeHuffInit_8u(f.data(), e.state()), qomStatusOk);
    // The codes 1, 01 and 00 make the 5 bits 10100. That is less than a 4-byte word, so the encode
    // call writes nothing and the tail call pads them with zeros to 10100000, which is 0xA0.
    const uint8_t src[] = {65, 66, 67};
    uint8_t dst[8] = {};
    int32_t n = -1;
    ASSERT_EQ(qomsEncodeHuff_8u(src, 3, dst, &n, e.state()), qomStatusOk);
    EXPECT_EQ(n, 0);
    ASSERT_EQ(qomsEncodeHuffFinal_8u(dst, &n, e.state()), qomStatusOk);
    EXPECT_EQ(n, 1);
    EXPECT_EQ(dst[0], 0xA0);
    // Final leaves the pending bits, so it can be asked again.
    ASSERT_EQ(qomsEncodeHuffFinal_8u(dst, &n, e.state()), qomStatusOk);
    EXPECT_EQ(n, 1);
    // A value without a code adds nothing.
    const uint8_t none[] = {1, 2, 3};
    // The stream encoder reports success for values without a code, so a table that doesn't cover
    // the data loses values without an error. EncodeHuffOne reports the same situation as
    // qomStatusBadCodeLength.
    ASSERT_EQ(qomsEncodeHuff_8u(none, 3, dst, &n, e.state()), qomStatusOk);
    EXPECT_EQ(n, 0);
    ASSERT_EQ(qomsEncodeHuffFinal_8u(dst, &n, e.state()), qomStatusOk);
    EXPECT_EQ(n, 1);
    EXPECT_EQ(dst[0], 0xA0);
}

// EncodeHuffOne at every offset writes exactly the bits of the stream, ORs
// the first byte, overwrites the rest and clears bits after the code.
TEST(HuffmanEncode, OneValueAtEveryOffset) {
    Encoder e;
    ASSERT_EQ(qomsEncodeHuffInit_8u(fibonacciFrequencies(33).data(), e.state()), qomStatusOk);
    const auto& s = e.view();
    for (int v = 0; v < 33; ++v) {
        // The stream encoder is the reference here: a stream of one value is its code starting at
        // bit 0.
        const Bytes stream = encodeOnce(fibonacciFrequencies(33), Bytes{static_cast<uint8_t>(v)});
        for (int off = 0; off < 8; ++off) {
            const int len = s.lengths[v];
            // The number of bytes the code touches. Offset 7 with 32 bits is the widest case: (7 +
            // 32 + 7) / 8 = 5 bytes.
            const int bytes = (off + len + 7) / 8;
            // Filling with ones makes bits that should be cleared visible, and the spare bytes
            // show a write past the end.
            Bytes dst(bytes + 2, 0xFF);
            // Offset 3 gives 0xE0: three ones to keep and zeros from the offset on. The zeros are
            // needed, as the first byte is combined by OR and stray ones would end up in the code.
            dst[0] = static_cast<uint8_t>(0xFF00 >> off);  // bits before the offset kept
            ASSERT_EQ(qomsEncodeHuffOne_8u(static_cast<uint8_t>(v), dst.data(), off, e.state()), qomStatusOk);
            // Compare bit by bit with the stream written at offset 0.
            for (int b = 0; b < len; ++b) {
                // Bits are numbered from the top of each byte, so bit 0 is 0x80.
                const int sb = (stream[b / 8] >> (7 - b % 8)) & 1;
                const int db = (dst[(off + b) / 8] >> (7 - (off + b) % 8)) & 1;
                ASSERT_EQ(sb, db) << "value " << v << " offset " << off << " bit " << b;
            }
            for (int b = 0; b < off; ++b) EXPECT_EQ((dst[0] >> (7 - b)) & 1, 1);
            // The rest of the last touched byte must be zero, which lets the next value be ORed in
            // at that position.
            for (int b = off + len; b < 8 * bytes; ++b) EXPECT_EQ((dst[b / 8] >> (7 - b % 8)) & 1, 0);
            EXPECT_EQ(dst[bytes], 0xFF) << "byte after the code untouched";
        }
    }
    // Offset 6 with a 5-bit code: 2 bits into the first byte, 3 at the top
    // of the second.
    Table f(256, 0);
    for (int v = 0; v < 32; ++v) f[v] = 1;
    // 32 equal frequencies give 5-bit codes, and value 0, the smallest, gets the largest of them,
    // 11111.
    ASSERT_EQ(qomsEncodeHuffInit_8u(f.data(), e.state()), qomStatusOk);
    ASSERT_EQ(e.view().lengths[0], 5);
    ASSERT_EQ(e.view().codes[0], 31u);
    uint8_t two[2] = {0x00, 0xAA};
    // Two ones go into the low end of the first byte, giving 0x03, and three to the top of the
    // second, giving 0xE0. Its former 0xAA is overwritten and not merged.
    ASSERT_EQ(qomsEncodeHuffOne_8u(0, two, 6, e.state()), qomStatusOk);
    EXPECT_EQ(two[0], 0x03);
    EXPECT_EQ(two[1], 0xE0);
    EXPECT_EQ(qomsEncodeHuffOne_8u(200, two, 0, e.state()), qomStatusBadCodeLength);
}

// ---------------------------------------------------------------------------
// Decoder

TEST(HuffmanDecode, WorkedExamples) {
    Table t(256, 0);
    t[65] = 1;
    t[66] = 2;
    t[67] = 2;
    Decoder d;
    const uint8_t a0 = 0xA0;
    uint8_t out[8] = {};
    ASSERT_EQ(qomsDecodeHuffInit_8u(t.data(), d.state()), qomStatusOk);
    // 0xA0 is 1 01 00 followed by three padding bits. Asking for three values stops the decoder
    // before the padding.
    int32_t n = 3;
    ASSERT_EQ(qomsDecodeHuff_8u(&a0, 1, out, &n, d.state()), qomStatusOk);
    ASSERT_EQ(n, 3);
    EXPECT_EQ(Bytes(out, out + 3), (Bytes{65, 66, 67}));

    // Init has to run again, since the state still holds the unread bits of the first decode.
    ASSERT_EQ(qomsDecodeHuffInit_8u(t.data(), d.state()), qomStatusOk);
    // With more room the padding is read as well: 00 is another 67, and one zero bit is left over.
    // The stream has no end mark, so the caller must know the number of values.
    n = 5;
    ASSERT_EQ(qomsDecodeHuff_8u(&a0, 1, out, &n, d.state()), qomStatusOk);
    ASSERT_EQ(n, 4);
    EXPECT_EQ(Bytes(out, out + 4), (Bytes{65, 66, 67, 67}));
    // Unread bits may sit in the window or be counted as zeros, so the sum is checked and not how
    // they are split.
    EXPECT_EQ(d.view().windowBits + d.view().zeroBits, 1) << "one zero bit kept";

    // With 8 bits for all values the code of v is 255 - v, so each source byte b decodes by itself
    // to 255 - b.
    Table eights(256, 8);
    ASSERT_EQ(qomsDecodeHuffInit_8u(eights.data(), d.state()), qomStatusOk);
    Bytes all(256);
    for (int b = 0; b < 256; ++b) all[b] = static_cast<uint8_t>(b);
    Bytes got(256);
    n = 256;
    ASSERT_EQ(qomsDecodeHuff_8u(all.data(), 256, got.data(), &n, d.state()), qomStatusOk);
    ASSERT_EQ(n, 256);
    for (int b = 0; b < 256; ++b) EXPECT_EQ(got[b], 255 - b);
    for (int b = 0; b < 256; ++b) {
        uint8_t v = 0;
        ASSERT_EQ(qomsDecodeHuffOne_8u(&all[b], 0, &v, d.state()), qomStatusOk);
        EXPECT_EQ(v, 255 - b);
    }
}

// Codes of 32 bits: the single-value decoder at offset 7 reads exactly five
// bytes (an exact-size heap buffer catches more), the stream decoder takes
// them whatever their zero prefix.
TEST(HuffmanDecode, ThirtyTwoBitCodes) {
    const Table f = fibonacciFrequencies(33);
    Encoder e;
    ASSERT_EQ(qomsEncodeHuffInit_8u(f.data(), e.state()), qomStatusOk);
    const Table lengths = lengthsOf(e.state());
    Decoder d;
    ASSERT_EQ(qomsDecodeHuffInit_8u(lengths.data(), d.state()), qomStatusOk);
    for (int v = 0; v < 33; ++v) {
        for (int off = 0; off < 8; ++off) {
            // Sized for the longest code and not for this value's own: the decoder may look at 32
            // bits before it knows the length. That is 4 bytes at offset 0 and 5 at the other
            // offsets.
            const int bytes = (off + 32 + 7) / 8;
            std::unique_ptr<uint8_t[]> buf(new uint8_t[bytes]());
            // The value's code at the offset, other values' codes after it.
            ASSERT_EQ(qomsEncodeHuffOne_8u(static_cast<uint8_t>(v), buf.get(), off, e.state()), qomStatusOk);
            // 0xEE is not among the values 0 .. 32, so a result left unwritten fails the
            // comparison.
            uint8_t got = 0xEE;
            ASSERT_EQ(qomsDecodeHuffOne_8u(buf.get(), off, &got, d.state()), qomStatusOk);
            EXPECT_EQ(got, v) << "offset " << off;
        }
    }
    std::mt19937 rng(3);
    Bytes data(20000);
    for (auto& b : data) b = static_cast<uint8_t>(rng() % 33);
    // Runs of one value repeat the same code many times. Value 1 has the all-zero 32-bit code
    // here, so its 40 copies give 1280 zero bits in a row.
    for (int v = 0; v < 33; ++v) data.insert(data.end(), 40, static_cast<uint8_t>(v));
    // Uniform values make pairs of long and short codes meet every pending
    // count, the accumulator's tightest case.
    for (int k = 0; k < 200000; ++k) data.push_back(static_cast<uint8_t>(rng() % 33));
    const Bytes stream = encodeOnce(f, data);
    // One value per call takes the pending bits through the state after each code, and the stream
    // must still be identical.
    EXPECT_EQ(stream, encodeStream(f, data, [] { return 1; }));
    EXPECT_EQ(stream, encodeStream(f, data, [&] { return 1 + rng() % 5; }));
    EXPECT_EQ(decodePieces(lengths, stream, data.size(), [&] { return stream.size(); }), data);
    EXPECT_EQ(decodePieces(lengths, stream, data.size(), [&] { return 1 + rng() % 7; }), data);
}

// The corpus: one-call and chunked encodes agree, the buffer-size bound
// holds, one-call and piecewise decodes give the data back, the table decoder
// matches the plain length scan, and the length table survives packing.
TEST(HuffmanRoundTrip, Corpus) {
    const auto files = corpusFiles(CorpusNotes::Include);
    if (files.empty()) GTEST_SKIP() << "corpus not found at " << corpusDir();
    std::mt19937 rng(11);
    for (const auto& path : files) {
        SCOPED_TRACE(path.filename().string());
        const Bytes data = readFile(path);
        if (data.empty()) continue;
        // The true histogram may need codes above 32 bits. Used values keep a code in the fitted
        // one, so the data still round-trips, at some loss of size.
        const Table freq = fittedHistogram(data);
        const Bytes once = encodeOnce(freq, data);
        const Bytes chunked = encodeStream(freq, data, [&] { return 1 + rng() % 9000; });
        ASSERT_EQ(once, chunked);
        // One call per byte is slow, so it runs on the first 16 KiB here; CorpusOneBytePerCall
        // does it for whole files. The table comes from the whole file, so the head has no value
        // without a code.
        const size_t head = std::min<size_t>(data.size(), 1 << 14);
        const Bytes headData(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(head));
        ASSERT_EQ(encodeOnce(freq, headData), encodeStream(freq, headData, [] { return 1; }));

        Encoder e;
        ASSERT_EQ(qomsEncodeHuffInit_8u(freq.data(), e.state()), qomStatusOk);
        const Table lengths = lengthsOf(e.state());
        int32_t encSize = 0, decSize = 0;
        ASSERT_EQ(
            qomsHuffGetDstBuffSize_8u(lengths.data(), static_cast<int32_t>(data.size()), &encSize, &decSize),
            qomStatusOk);
        // The bound is worked out from the lengths and the number of values alone, so a caller can
        // allocate before encoding.
        EXPECT_LE(once.size(), static_cast<size_t>(encSize));

        EXPECT_EQ(decodePieces(lengths, once, data.size(), [&] { return once.size(); }), data);
        EXPECT_EQ(decodePieces(lengths, once, data.size(), [&] { return 1 + rng() % 5000; }), data);
        EXPECT_EQ(decodePieces(
                      lengths, once, data.size(), [&] { return 1 + rng() % 5000; }, false),
                  data);
        // The cut at 8 KiB may fall inside a code. Both decoders are asked for more values than
        // the head can hold, so they must also agree on where the input runs out.
        const Bytes headStream(
            once.begin(), once.begin() + static_cast<std::ptrdiff_t>(std::min<size_t>(once.size(), 1 << 13)));
        EXPECT_EQ(decodePieces(lengths, headStream, data.size(), [] { return 1; }),
                  decodePieces(
                      lengths, headStream, data.size(), [&] { return headStream.size(); }, false));

        // Walking the stream with the single-value decoder.
        Decoder d;
        ASSERT_EQ(qomsDecodeHuffInit_8u(lengths.data(), d.state()), qomStatusOk);
        Bytes padded(once);
        // A code at offset 7 can reach over 5 bytes, so reading near the end of the stream needs
        // spare bytes behind it.
        padded.resize(once.size() + 8, 0);
        size_t bit = 0;
        for (size_t k = 0; k < std::min<size_t>(data.size(), 2000); ++k) {
            uint8_t v = 0;
            ASSERT_EQ(qomsDecodeHuffOne_8u(&padded[bit / 8], static_cast<int32_t>(bit % 8), &v, d.state()),
                      qomStatusOk);
            ASSERT_EQ(v, data[k]) << "value " << k;
            // DecodeHuffOne does not report how many bits it took, so the position advances by the
            // length of the value found.
            bit += static_cast<size_t>(lengths[v]);
        }

        const Bytes packed = pack(lengths);
        // -1 is no valid length, so an entry that unpacking leaves out is noticed.
        Table back(256, -1);
        int32_t usedBytes = static_cast<int32_t>(packed.size());
        ASSERT_EQ(qomsHuffLenCodeTableUnpack_8u(packed.data(), &usedBytes, back.data()), qomStatusOk);
        EXPECT_EQ(usedBytes, static_cast<int32_t>(packed.size()));
        EXPECT_EQ(back, lengths);
    }
}

// Whole corpus files one byte per call, both directions (slow: long run).
TEST(HuffmanRoundTripLongTest, CorpusOneBytePerCall) {
    const auto files = corpusFiles(CorpusNotes::Include);
    if (files.empty()) GTEST_SKIP() << "corpus not found at " << corpusDir();
    for (const auto& path : files) {
        SCOPED_TRACE(path.filename().string());
        const Bytes data = readFile(path);
        if (data.empty()) continue;
        const Table freq = fittedHistogram(data);
        const Bytes once = encodeOnce(freq, data);
        // Besides the encoder's pending bits, this exercises the decoder below with codes cut at
        // all byte borders they cross.
        ASSERT_EQ(encodeStream(freq, data, [] { return 1; }), once);
        Encoder e;
        ASSERT_EQ(qomsEncodeHuffInit_8u(freq.data(), e.state()), qomStatusOk);
        ASSERT_EQ(decodePieces(lengthsOf(e.state()), once, data.size(), [] { return 1; }), data);
    }
}

// Random complete codes and random bit streams: the table decoder gives the
// values and counts of the plain length scan for every output size, in one
// call and in pieces.
TEST(HuffmanDecode, TableDecoderMatchesLengthScan) {
    std::mt19937 rng(5);
    for (int round = 0; round < 150; ++round) {
        Table f(256, 0);
        const int used = 2 + static_cast<int>(rng() % 255);
        // Odd rounds draw from 1 .. 4 and are full of ties; even rounds spread up to 100000 and
        // give more uneven lengths.
        for (int k = 0; k < used; ++k)
            f[rng() % 256] = 1 + static_cast<int32_t>(rng() % (round % 2 ? 4 : 100000));
        Encoder e;
        // Tables whose code would be too long are passed over; this test is about decoding.
        if (qomsEncodeHuffInit_8u(f.data(), e.state()) != qomStatusOk) continue;
        const Table lengths = lengthsOf(e.state());
        Bytes stream(1 + rng() % 3000);
        // Extra zero bytes produce long runs of zeros, which favour the longest codes because
        // those are the smallest.
        for (auto& b : stream) b = static_cast<uint8_t>(rng() % 4 == 0 ? 0 : rng());
        // Small room stops the decoder in the middle of the stream. The stream has at most 3000
        // bytes, or 24000 bits, so with room for 100000 the input ends first.
        for (int32_t cap : {1, 2, 3, 7, 64, 1000, 100000}) {
            Decoder fast, plain;
            ASSERT_EQ(qomsDecodeHuffInit_8u(lengths.data(), fast.state()), qomStatusOk);
            ASSERT_EQ(qomsDecodeHuffInit_8u(lengths.data(), plain.state()), qomStatusOk);
            ASSERT_TRUE(fast.view().fastUsable);
            Bytes a(static_cast<size_t>(cap)), b(static_cast<size_t>(cap));
            int32_t na = cap;
            ASSERT_EQ(qomsDecodeHuff_8u(stream.data(), static_cast<int32_t>(stream.size()), a.data(), &na,
                                        fast.state()),
                      qomStatusOk);
            const int32_t nb = hf::decodeStream(plain.view(), stream.data(),
                                                static_cast<int32_t>(stream.size()), b.data(), cap, false);
            ASSERT_EQ(na, nb) << "round " << round << " cap " << cap;
            // Both buffers start as zeros and are compared over their full capacity, so bytes
            // beyond the returned count must agree too.
            ASSERT_EQ(a, b);
        }
        // A code has at least one bit, so a byte yields at most 8 values. This room is never used
        // up, and the stream alone ends the decode.
        const size_t all = stream.size() * 8 + 64;
        EXPECT_EQ(decodePieces(lengths, stream, all, [&] { return 1 + rng() % 40; }),
                  decodePieces(
                      lengths, stream, all, [&] { return stream.size(); }, false));
    }
}

// Tables that pass Init but are no complete code (incomplete, over-
// subscribed, single values at any length) and arbitrary streams: decoding
// stays inside its buffers (the sanitizer build checks) and terminates.
TEST(HuffmanDecode, HostileTablesAndStreams) {
    std::mt19937 rng(9);
    for (int round = 0; round < 400; ++round) {
        Table t(256, 0);
        const int used = 1 + static_cast<int>(rng() % (round % 3 == 0 ? 3 : 256));
        // The lengths are drawn independently, with no regard to whether they form a code. Init
        // accepts them, since its check covers the range of each length and not their sum.
        for (int k = 0; k < used; ++k) t[rng() % 256] = 1 + static_cast<int32_t>(rng() % 32);
        Decoder d;
        ASSERT_EQ(qomsDecodeHuffInit_8u(t.data(), d.state()), qomStatusOk);
        const size_t len = 1 + rng() % 600;
        // Exact-size heap blocks for source and destination let a memory checker catch an access
        // one byte outside.
        std::unique_ptr<uint8_t[]> src(new uint8_t[len]);
        for (size_t k = 0; k < len; ++k) src[k] = static_cast<uint8_t>(rng() % 3 == 0 ? 0 : rng());
        const int32_t cap = 1 + static_cast<int32_t>(rng() % 9000);
        std::unique_ptr<uint8_t[]> dst(new uint8_t[static_cast<size_t>(cap)]);
        // The state is not reset between the calls, so leftover bits from a garbage stream run
        // into the next one.
        for (int call = 0; call < 3; ++call) {
            int32_t n = cap;
            ASSERT_EQ(qomsDecodeHuff_8u(src.get(), static_cast<int32_t>(len), dst.get(), &n, d.state()),
                      qomStatusOk);
            ASSERT_GE(n, 0);
            ASSERT_LE(n, cap);
            for (int32_t k = 0; k < n; ++k) ASSERT_NE(t[dst[k]], 0) << "only values with a code come out";
        }
        const int maxLen = d.view().maxLength;
        for (int off = 0; off < 8; ++off) {
            // The smallest buffer DecodeHuffOne may be given: it may read up to the longest code's
            // length from the offset, even if the value found is shorter.
            const size_t bytes = static_cast<size_t>((off + maxLen + 7) / 8);
            std::unique_ptr<uint8_t[]> one(new uint8_t[bytes]);
            for (size_t k = 0; k < bytes; ++k) one[k] = static_cast<uint8_t>(rng());
            uint8_t v = 0;
            ASSERT_EQ(qomsDecodeHuffOne_8u(one.get(), off, &v, d.state()), qomStatusOk);
            EXPECT_NE(t[v], 0);
        }
    }
    // A garbage 32-bit table whose short code has many zeros in front
    // (decoded length below the counted zero bits).
    Table t(256, 0);
    t[1] = 1;
    t[2] = 32;
    Decoder d;
    ASSERT_EQ(qomsDecodeHuffInit_8u(t.data(), d.state()), qomStatusOk);
    // 64 bytes are 512 bits, at most 512 values, so the input ends the decode and not the room of
    // 4096.
    const Bytes zeros(64, 0);
    Bytes out(4096);
    int32_t n = static_cast<int32_t>(out.size());
    ASSERT_EQ(qomsDecodeHuff_8u(zeros.data(), 64, out.data(), &n, d.state()), qomStatusOk);
    EXPECT_GT(n, 0);
}

// The states hold offsets, not pointers: a byte-wise copy taken mid-stream
// continues exactly like the original.
TEST(HuffmanDecode, StateCopiesContinueTheStream) {
    std::mt19937 rng(21);
    Bytes data(50000);
    // Mostly values 0 .. 8 with some from the full range, which gives codes of quite different
    // lengths.
    for (auto& b : data) b = static_cast<uint8_t>(rng() % 7 == 0 ? rng() : rng() % 9);
    const Table freq = histogram(data);
    // Encoder: copy after the first half.
    Encoder e;
    ASSERT_EQ(qomsEncodeHuffInit_8u(freq.data(), e.state()), qomStatusOk);
    // 4 bytes for each value is the most a 32-bit code can take; the 16 more cover the tail.
    Bytes out(data.size() * 4 + 16);
    int32_t n1 = 0, n2 = 0, tail = 0;
    ASSERT_EQ(qomsEncodeHuff_8u(data.data(), 25001, out.data(), &n1, e.state()), qomStatusOk);
    Encoder copy;
    // The copy is taken with the encoder in the middle of the stream, so pending bits have to
    // travel with the block. The second call writes directly behind the first one's whole words.
    copy.block = e.block;
    ASSERT_EQ(qomsEncodeHuff_8u(data.data() + 25001, 24999, out.data() + n1, &n2, copy.state()), qomStatusOk);
    ASSERT_EQ(qomsEncodeHuffFinal_8u(out.data() + n1 + n2, &tail, copy.state()), qomStatusOk);
    out.resize(static_cast<size_t>(n1 + n2 + tail));
    ASSERT_EQ(out, encodeOnce(freq, data));
    // Decoder: the first piece with the original, the rest with a copy.
    Decoder d;
    ASSERT_EQ(qomsDecodeHuffInit_8u(lengthsOf(e.state()).data(), d.state()), qomStatusOk);
    Bytes got(data.size());
    // Asks for all values although the piece holds fewer, in line with the decoder's piece rule;
    // g1 comes back as the number decoded.
    int32_t g1 = static_cast<int32_t>(data.size());
    ASSERT_EQ(qomsDecodeHuff_8u(out.data(), 9999, got.data(), &g1, d.state()), qomStatusOk);
    Decoder dc;
    dc.block = d.block;
    // Overwriting the original makes an address pointing back into it lead to garbage, so the copy
    // can succeed only if it is self-contained.
    d.block.assign(d.block.size(), 0xCD);  // the original is gone
    int32_t g2 = static_cast<int32_t>(data.size()) - g1;
    ASSERT_EQ(qomsDecodeHuff_8u(out.data() + 9999, static_cast<int32_t>(out.size()) - 9999, got.data() + g1,
                                &g2, dc.state()),
              qomStatusOk);
    ASSERT_EQ(g1 + g2, static_cast<int32_t>(data.size()));
    EXPECT_EQ(got, data);
}

// All-zero lengths are valid for Init, as a table may be empty, but the decode calls refuse such a
// state with qomStatusBadSize and leave the count and the output alone.
TEST(HuffmanDecode, TablesWithoutCodes) {
    Decoder d;
    Table zero(256, 0);
    ASSERT_EQ(qomsDecodeHuffInit_8u(zero.data(), d.state()), qomStatusOk);
    const uint8_t src[4] = {1, 2, 3, 4};
    uint8_t out[4] = {9, 9, 9, 9};
    int32_t n = 4;
    EXPECT_EQ(qomsDecodeHuff_8u(src, 4, out, &n, d.state()), qomStatusBadSize);
    EXPECT_EQ(n, 4);
    EXPECT_EQ(out[0], 9);
    EXPECT_EQ(qomsDecodeHuffOne_8u(src, 0, out, d.state()), qomStatusBadSize);
    // Valid lengths are 0 .. 32, so -1 and 33 are the nearest values outside. One bad entry among
    // 256 is enough to reject the table.
    for (int32_t bad : {-1, 33, INT32_MIN, INT32_MAX}) {
        Table t(256, 4);
        t[17] = bad;
        EXPECT_EQ(qomsDecodeHuffInit_8u(t.data(), d.state()), qomStatusBadCodeLength) << bad;
        n = 4;
        EXPECT_EQ(qomsDecodeHuff_8u(src, 4, out, &n, d.state()), qomStatusBadSize)
            << "unusable after failure";
    }
}

// ---------------------------------------------------------------------------
// Packed length tables and buffer sizes

TEST(HuffmanLengthTable, WorkedExamples) {
    // Pins the packed size and the first bytes of the empty table, because a round trip alone
    // would not notice a change of the format.
    const Bytes zeros = pack(Table(256, 0));
    ASSERT_EQ(zeros.size(), 20u);
    EXPECT_EQ(Bytes(zeros.begin(), zeros.begin() + 5), (Bytes{0x00, 0xF6, 0xD0, 0x0F, 0x6D}));
    EXPECT_EQ(pack(Table(256, 8)).size(), 20u);

    Table t(256, 0);
    t[65] = 1;
    t[66] = 2;
    t[67] = 2;
    int32_t enc = 0, dec = 0;
    ASSERT_EQ(qomsHuffGetDstBuffSize_8u(t.data(), 10, &enc, &dec), qomStatusOk);
    // 10 values at the longest length of 2 are 20 bits, rounded up to 3 bytes. The decoder's size
    // is 64 times the length passed, so 10 gives 640.
    EXPECT_EQ(enc, 3);
    EXPECT_EQ(dec, 640);
    // Either result pointer may be null if the caller wants just the other size.
    ASSERT_EQ(qomsHuffGetDstBuffSize_8u(t.data(), 10, nullptr, &dec), qomStatusOk);

    // Capacity too small: the bytes that fit, then BadSize.
    Bytes small(5);
    int32_t n = 5;
    EXPECT_EQ(qomsHuffLenCodeTablePack_8u(Table(256, 0).data(), small.data(), &n), qomStatusBadSize);
    EXPECT_EQ(n, 5);
    EXPECT_EQ(small, Bytes(zeros.begin(), zeros.begin() + 5));

    // Truncated input.
    for (size_t cut = 1; cut < zeros.size(); ++cut) {
        Table back(256, -7);
        int32_t used = static_cast<int32_t>(cut);
        EXPECT_EQ(qomsHuffLenCodeTableUnpack_8u(zeros.data(), &used, back.data()), qomStatusBadSize) << cut;
        EXPECT_EQ(used, static_cast<int32_t>(cut));
        EXPECT_EQ(back[0], -7) << "nothing written";
    }
}

TEST(HuffmanLengthTable, RoundTripRandomTables) {
    std::mt19937 rng(13);
    for (int round = 0; round < 3000; ++round) {
        Table t(256);
        int32_t v = static_cast<int32_t>(rng() % 33);
        for (int k = 0; k < 256; ++k) {
            // Sets the run lengths: at round % 40 == 0 each entry is drawn anew, and at 39 one in
            // 40 on average, so short and long repetitions are both covered.
            if (rng() % (1 + round % 40) == 0) v = static_cast<int32_t>(rng() % 33);
            t[k] = v;
        }
        const Bytes packed = pack(t);
        ASSERT_LE(packed.size(), 256u);
        // Trailing bytes after the table are not taken.
        Bytes withTail(packed);
        // The table marks its own end, and used reports it, so other data can follow directly in
        // the same buffer.
        withTail.insert(withTail.end(), {0x12, 0x34, 0x56});
        Table back(256, -1);
        int32_t used = static_cast<int32_t>(withTail.size());
        ASSERT_EQ(qomsHuffLenCodeTableUnpack_8u(withTail.data(), &used, back.data()), qomStatusOk);
        ASSERT_EQ(used, static_cast<int32_t>(packed.size()));
        ASSERT_EQ(back, t);
        // With too little room the output must be an exact prefix of the full one and the status
        // qomStatusBadSize, so a partial table can be told from a complete one.
        for (int32_t cap = 1; cap < static_cast<int32_t>(packed.size()); cap += 7) {
            Bytes part(static_cast<size_t>(cap));
            int32_t n = cap;
            ASSERT_EQ(qomsHuffLenCodeTablePack_8u(t.data(), part.data(), &n), qomStatusBadSize);
            ASSERT_EQ(n, cap);
            ASSERT_EQ(part, Bytes(packed.begin(), packed.begin() + cap));
        }
    }
}

TEST(HuffmanLengthTable, OutOfRangeLengthsAndHostileCounts) {
    Table t(256, 5);
    t[3] = 33;
    t[4] = -2;
    Bytes out(200);
    int32_t n = 200;
    // A length outside 0 .. 32 does not stop packing: it is stored as 0, the rest of the table is
    // complete, and the status reports the problem. A caller that ignores the status would lose
    // these values' codes.
    EXPECT_EQ(qomsHuffLenCodeTablePack_8u(t.data(), out.data(), &n), qomStatusBadCodeLength);
    ASSERT_GT(n, 0);
    Table back(256);
    int32_t used = n;
    ASSERT_EQ(qomsHuffLenCodeTableUnpack_8u(out.data(), &used, back.data()), qomStatusOk);
    EXPECT_EQ(back[3], 0);
    EXPECT_EQ(back[4], 0);
    EXPECT_EQ(back[5], 5);

    // Selector 15 with digit 12 is 38 everywhere: lengths and a count of 38
    // copies that reach past the table.
    Bytes hostile(200, 0xFC);
    hostile[0] = 0xFC;
    used = static_cast<int32_t>(hostile.size());
    // Unpacking cuts the repetition at 256 entries but does not check the lengths, so it succeeds
    // with 38. The range check is left to the calls that use the table, as the two below show.
    ASSERT_EQ(qomsHuffLenCodeTableUnpack_8u(hostile.data(), &used, back.data()), qomStatusOk);
    for (int v = 0; v < 256; ++v) EXPECT_EQ(back[v], 38);
    int32_t enc = 0;
    EXPECT_EQ(qomsHuffGetDstBuffSize_8u(back.data(), 10, &enc, nullptr), qomStatusBadCodeLength);
    Decoder d;
    EXPECT_EQ(qomsDecodeHuffInit_8u(back.data(), d.state()), qomStatusBadCodeLength);
}

TEST(HuffmanLengthTable, BufferSizesDoNotWrap) {
    Table t(256, 0);
    t[0] = 32;
    t[1] = 1;
    int32_t enc = -1, dec = -1;
    // INT32_MAX values of up to 32 bits need about 2^33 bytes, too much for the int32_t result, so
    // the call fails and enc keeps its -1.
    EXPECT_EQ(qomsHuffGetDstBuffSize_8u(t.data(), INT32_MAX, &enc, nullptr), qomStatusBadSize);
    // 33554431 * 64 = 2147483584 still fits int32_t. One more gives exactly 2^31 and is refused.
    EXPECT_EQ(qomsHuffGetDstBuffSize_8u(t.data(), INT32_MAX / 64, nullptr, &dec), qomStatusOk);
    EXPECT_EQ(dec, INT32_MAX / 64 * 64);
    EXPECT_EQ(qomsHuffGetDstBuffSize_8u(t.data(), INT32_MAX / 64 + 1, nullptr, &dec), qomStatusBadSize);
    EXPECT_EQ(enc, -1);
    Table neg(256, 3);
    neg[9] = -1;
    EXPECT_EQ(qomsHuffGetDstBuffSize_8u(neg.data(), 5, &enc, &dec), qomStatusBadCodeLength);
}

// ---------------------------------------------------------------------------
// Argument checks

TEST(HuffmanArguments, OrderAndStatuses) {
    Table f(256, 1);
    Encoder e;
    Decoder d;
    ASSERT_EQ(qomsEncodeHuffInit_8u(f.data(), e.state()), qomStatusOk);
    ASSERT_EQ(qomsDecodeHuffInit_8u(lengthsOf(e.state()).data(), d.state()), qomStatusOk);
    uint8_t buf[16] = {};
    int32_t n = 4, size = 0;
    int32_t zeroLen = 0;
    Table lens(256, 8);
    HuffEncodeState* es = nullptr;
    HuffDecodeState* ds = reinterpret_cast<HuffDecodeState*>(&n);  // must stay untouched
    // The calls run while the array is being built, in the order of the rows and on the same n,
    // buffers and states. The loop below just compares the results, so a row that changed n would
    // affect those after it.
    struct Case {
        const char* name;
        QomStatus got, want;
    };
    // Some rows break two rules at once and so fix the order of the checks: a null destination
    // with offset 9, or a null state with length 0, must report the null pointer and not the size.
    const Case cases[] = {
        {"size null", qomsHuffGetSize_8u(nullptr), qomStatusNullPointer},
        {"init table null", qomsEncodeHuffInit_8u(nullptr, e.state()), qomStatusNullPointer},
        {"init state null", qomsEncodeHuffInit_8u(f.data(), nullptr), qomStatusNullPointer},
        {"alloc pp null", qomsEncodeHuffInitAlloc_8u(f.data(), nullptr), qomStatusNullPointer},
        {"alloc table null", qomsEncodeHuffInitAlloc_8u(nullptr, &es), qomStatusNullPointer},
        {"one dst null", qomsEncodeHuffOne_8u(0, nullptr, 9, e.state()), qomStatusNullPointer},
        {"one offset", qomsEncodeHuffOne_8u(0, buf, 8, e.state()), qomStatusBadSize},
        {"one offset neg", qomsEncodeHuffOne_8u(0, buf, -1, e.state()), qomStatusBadSize},
        {"enc src null", qomsEncodeHuff_8u(nullptr, 0, buf, &n, e.state()), qomStatusNullPointer},
        {"enc len null", qomsEncodeHuff_8u(buf, 0, buf, nullptr, e.state()), qomStatusNullPointer},
        {"enc len zero", qomsEncodeHuff_8u(buf, 0, buf, &n, e.state()), qomStatusBadSize},
        {"final null", qomsEncodeHuffFinal_8u(buf, nullptr, e.state()), qomStatusNullPointer},
        {"table null", qomsHuffGetLenCodeTable_8u(nullptr, e.state()), qomStatusNullPointer},
        {"table state null", qomsHuffGetLenCodeTable_8u(lens.data(), nullptr), qomStatusNullPointer},
        {"dinit null", qomsDecodeHuffInit_8u(nullptr, d.state()), qomStatusNullPointer},
        {"dalloc table null", qomsDecodeHuffInitAlloc_8u(nullptr, &ds), qomStatusNullPointer},
        {"done src null", qomsDecodeHuffOne_8u(nullptr, 9, buf, d.state()), qomStatusNullPointer},
        {"done offset", qomsDecodeHuffOne_8u(buf, 8, buf, d.state()), qomStatusBadSize},
        {"dec state null", qomsDecodeHuff_8u(buf, 0, buf, &n, nullptr), qomStatusNullPointer},
        {"dec src len", qomsDecodeHuff_8u(buf, 0, buf, &n, d.state()), qomStatusBadSize},
        {"dec dst len", qomsDecodeHuff_8u(buf, 4, buf, &zeroLen, d.state()), qomStatusBadSize},
        {"size table null", qomsHuffGetDstBuffSize_8u(nullptr, 0, &n, &n), qomStatusNullPointer},
        {"size len", qomsHuffGetDstBuffSize_8u(lens.data(), 0, &n, &n), qomStatusBadSize},
        {"pack null", qomsHuffLenCodeTablePack_8u(lens.data(), nullptr, &n), qomStatusNullPointer},
        {"pack cap", qomsHuffLenCodeTablePack_8u(lens.data(), buf, &zeroLen), qomStatusBadSize},
        {"unpack null", qomsHuffLenCodeTableUnpack_8u(buf, nullptr, lens.data()), qomStatusNullPointer},
        {"unpack len", qomsHuffLenCodeTableUnpack_8u(buf, &zeroLen, lens.data()), qomStatusBadSize},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
    // The failed calls must leave the output pointer, the lengths and the size as they were.
    EXPECT_EQ(es, nullptr);
    EXPECT_EQ(n, 4);
    EXPECT_EQ(size, 0);
    ASSERT_EQ(qomsHuffGetSize_8u(&size), qomStatusOk);
    // Callers allocate the block themselves from this number, so a change of the state's size must
    // not go unnoticed.
    EXPECT_EQ(size, 2596);

    // InitAlloc: the block is usable and released by the shared free.
    ASSERT_EQ(qomsEncodeHuffInitAlloc_8u(f.data(), &es), qomStatusOk);
    ASSERT_NE(es, nullptr);
    ASSERT_EQ(qomsHuffGetLenCodeTable_8u(lens.data(), es), qomStatusOk);
    // The 256 equal frequencies in f give 8 bits to each value.
    EXPECT_EQ(lens, Table(256, 8));
    qomsHuffFree_8u(es);
    HuffDecodeState* dd = nullptr;
    ASSERT_EQ(qomsDecodeHuffInitAlloc_8u(lens.data(), &dd), qomStatusOk);
    Table copy(256);
    // The length getter accepts a decoder's state as well as an encoder's.
    ASSERT_EQ(qomsHuffGetLenCodeTable_8u(copy.data(), dd), qomStatusOk);
    EXPECT_EQ(copy, lens);
    qomsHuffFree_8u(dd);
    // A failed Init keeps the block, which the caller frees.
    Table bad(256, 0);
    // Set back to null because es still holds the freed address, which would make the check below
    // pass by itself.
    es = nullptr;
    EXPECT_EQ(qomsEncodeHuffInitAlloc_8u(bad.data(), &es), qomStatusBadFrequencies);
    EXPECT_NE(es, nullptr);
    qomsHuffFree_8u(es);
}

// ---------------------------------------------------------------------------
// Generic run-length code

struct RleResult {
    // Result of one run-length call: out holds just the bytes reported as written, and consumed is
    // the part of the source that was taken.
    QomStatus status;
    Bytes out;
    int32_t consumed;
};

// Serves the encoder and the decoder, which share a signature: the source pointer and its length
// are advanced by the call, and n is room in and bytes out.
RleResult rleCall(QomStatus (*fn)(const uint8_t**, int32_t*, uint8_t*, int32_t*), const Bytes& src,
                  int32_t cap) {
    // Allocated at exactly the capacity, so a write beyond it can be caught.
    std::unique_ptr<uint8_t[]> dst(new uint8_t[static_cast<size_t>(cap)]);
    const uint8_t* p = src.data();
    int32_t len = static_cast<int32_t>(src.size());
    int32_t n = cap;
    const QomStatus st = fn(&p, &len, dst.get(), &n);
    // The pointer must have moved by as much as the length went down, or a caller continuing from
    // them would lose its place.
    EXPECT_EQ(p - src.data(), static_cast<std::ptrdiff_t>(src.size()) - len);
    return {st, Bytes(dst.get(), dst.get() + n), static_cast<int32_t>(src.size()) - len};
}

TEST(Rle, WorkedExamples) {
    const uint8_t a = 'a', b = 'b', c = 'c';
    struct Case {
        Bytes src;
        int32_t cap;
        Bytes want;
        int32_t consumed;
        QomStatus status;
    };
    // Two equal bytes are followed by a count of further copies, 0 .. 255, so one run covers at
    // most 2 + 255 = 257 bytes. Byte 258 starts afresh as a single one.
    Bytes run257(257, a), run258(258, a);
    // If a pair fills the destination exactly, its count is left out: a, b, c, c with room for 4
    // is complete. With room for 2, a, a, a, b stops after the pair, and the third a belongs to
    // the next unit.
    const Case encodes[] = {
        {{a, a, a, b}, 100, {a, a, 1, b}, 4, qomStatusOk}, {{a, b}, 100, {a, b}, 2, qomStatusOk},
        {{a, a}, 100, {a, a, 0}, 2, qomStatusOk},          {run257, 100, {a, a, 255}, 257, qomStatusOk},
        {run258, 100, {a, a, 255, a}, 258, qomStatusOk},   {{a, b, c, c}, 4, {a, b, c, c}, 4, qomStatusOk},
        {{a, a, a, b}, 2, {a, a}, 2, qomStatusDstFull},    {{a, b}, 2, {a, b}, 2, qomStatusOk},
    };
    for (const auto& t : encodes) {
        const RleResult r = rleCall(qomsEncodeRLE_8u, t.src, t.cap);
        EXPECT_EQ(r.status, t.status);
        EXPECT_EQ(r.out, t.want);
        EXPECT_EQ(r.consumed, t.consumed);
    }
    // A pair at the very end of the source needs no count, which matches what the encoder leaves
    // out. A run is written whole or not at all: a, a, 5 needs 7 bytes, so with room for 6 nothing
    // is written or consumed.
    const Case decodes[] = {
        {{a, b, c, c}, 100, {a, b, c, c}, 4, qomStatusOk},
        {{a, a, 5}, 6, {}, 0, qomStatusDstFull},
        {{a, a, 5}, 7, Bytes(7, a), 3, qomStatusOk},
        {{a, a, 1, b}, 100, {a, a, a, b}, 4, qomStatusOk},
        {{a, a}, 100, {a, a}, 2, qomStatusOk},
        {{b, a, a, 0}, 1, {b}, 1, qomStatusDstFull},
    };
    for (const auto& t : decodes) {
        const RleResult r = rleCall(qomsDecodeRLE_8u, t.src, t.cap);
        EXPECT_EQ(r.status, t.status);
        EXPECT_EQ(r.out, t.want);
        EXPECT_EQ(r.consumed, t.consumed);
    }
}

// Encodes into units of the given capacity and decodes every unit on its own
// with outputs of the given capacity; returns the bytes and checks that each
// unit decodes to what it consumed.
Bytes rleRoundTrip(const Bytes& data, int32_t encCap, int32_t decCap) {
    Bytes result;
    std::unique_ptr<uint8_t[]> unit(new uint8_t[static_cast<size_t>(encCap)]);
    std::unique_ptr<uint8_t[]> out(new uint8_t[static_cast<size_t>(decCap)]);
    const uint8_t* p = data.data();
    int32_t left = static_cast<int32_t>(data.size());
    // One pass fills one unit. p and left are advanced by the encoder, so the next unit starts
    // where this one stopped.
    while (left > 0) {
        int32_t n = encCap;
        const QomStatus st = qomsEncodeRLE_8u(&p, &left, unit.get(), &n);
        EXPECT_EQ(st, left > 0 ? qomStatusDstFull : qomStatusOk);
        // Without output the source position would stay the same and the loop would not end.
        if (n <= 0) {
            ADD_FAILURE() << "no progress";
            break;
        }
        const uint8_t* q = unit.get();
        int32_t qLeft = n;
        // The unit is decoded without its neighbours, so a pair whose count was left out at the
        // end of a unit must not take the next unit's first byte for it.
        while (qLeft > 0) {
            int32_t m = decCap;
            const QomStatus ds = qomsDecodeRLE_8u(&q, &qLeft, out.get(), &m);
            EXPECT_EQ(ds, qLeft > 0 ? qomStatusDstFull : qomStatusOk);
            if (m == 0 && qLeft > 0) {
                // A run longer than the room: only a larger destination helps.
                EXPECT_LT(decCap, 257);
                // 257 is the longest run a count can describe, so this room is enough for any
                // single run. The decoder took nothing in the failed call, so it starts again at
                // the same run.
                int32_t big = 257;
                std::unique_ptr<uint8_t[]> room(new uint8_t[257]);
                qomsDecodeRLE_8u(&q, &qLeft, room.get(), &big);
                result.insert(result.end(), room.get(), room.get() + big);
                continue;
            }
            result.insert(result.end(), out.get(), out.get() + m);
        }
    }
    return result;
}

TEST(Rle, RunsAroundTheLimitWithSmallDestinations) {
    // Lengths up to 600 pass the borders at 257 and 514, where a second and a third run begin. The
    // different bytes on both sides show a count that is off by one.
    for (int r = 1; r <= 600; ++r) {
        Bytes data(static_cast<size_t>(r), 'x');
        data.insert(data.begin(), 'y');
        data.push_back('z');
        // A decoder room of 1 sends each run through the 257-byte fallback, while 300 holds any
        // run and never needs it.
        for (int32_t encCap = 1; encCap <= 12; ++encCap)
            ASSERT_EQ(rleRoundTrip(data, encCap, r % 3 == 0 ? 1 : 300), data) << r << " " << encCap;
        for (int32_t decCap = 1; decCap <= 12; ++decCap)
            ASSERT_EQ(rleRoundTrip(data, 4096, decCap), data) << r << " " << decCap;
        // A run alone, with the run at the very end of the unit.
        const Bytes plain(static_cast<size_t>(r), 'q');
        ASSERT_EQ(rleRoundTrip(plain, 4096, 4096), plain);
        // Three bytes hold exactly one pair with its count, so units end right at a run's border;
        // a decoder room of 2 takes a bare pair but no longer run.
        ASSERT_EQ(rleRoundTrip(plain, 3, 2), plain);
    }
}

TEST(Rle, CorpusRoundTrip) {
    const auto files = corpusFiles(CorpusNotes::Include);
    if (files.empty()) GTEST_SKIP() << "corpus not found at " << corpusDir();
    for (const auto& path : files) {
        SCOPED_TRACE(path.filename().string());
        const Bytes data = readFile(path);
        if (data.empty()) continue;
        ASSERT_EQ(
            rleRoundTrip(data, static_cast<int32_t>(data.size() * 2 + 8), static_cast<int32_t>(data.size())),
            data);
        // The small capacities below mean many calls, so they run on the first 20000 bytes.
        const Bytes head(data.begin(),
                         data.begin() + static_cast<std::ptrdiff_t>(std::min<size_t>(data.size(), 20000)));
        ASSERT_EQ(rleRoundTrip(head, 5, 3), head);
        ASSERT_EQ(rleRoundTrip(head, 1000, 17), head);
        // One large decode equals the same unit decoded into one-byte room.
        const RleResult unit = rleCall(qomsEncodeRLE_8u, head, static_cast<int32_t>(head.size() * 2 + 8));
        ASSERT_EQ(rleRoundTrip(head, static_cast<int32_t>(head.size() * 2 + 8), 1), head);
        EXPECT_EQ(rleCall(qomsDecodeRLE_8u, unit.out, static_cast<int32_t>(head.size())).out, head);
    }
}

TEST(Rle, Arguments) {
    const Bytes src{1, 2, 3};
    uint8_t dst[8];
    const uint8_t* p = src.data();
    const uint8_t* nullSrc = nullptr;
    int32_t len = 3, cap = 8, zero = 0;
    // Encoder and decoder have the same signature and must make the same checks in the same order.
    for (auto fn : {qomsEncodeRLE_8u, qomsDecodeRLE_8u}) {
        EXPECT_EQ(fn(nullptr, &len, dst, &cap), qomStatusNullPointer);
        EXPECT_EQ(fn(&p, &len, nullptr, &cap), qomStatusNullPointer);
        EXPECT_EQ(fn(&p, nullptr, dst, &cap), qomStatusNullPointer);
        EXPECT_EQ(fn(&p, &len, dst, nullptr), qomStatusNullPointer);
        // The pointer variable exists but holds null. With both lengths 0 as well, the null source
        // must be reported ahead of the sizes.
        EXPECT_EQ(fn(&nullSrc, &zero, dst, &zero), qomStatusNullPointer);
        EXPECT_EQ(fn(&p, &zero, dst, &zero), qomStatusBadSize);
        EXPECT_EQ(fn(&p, &len, dst, &zero), qomStatusBadSize);
        // After all the refused calls the source position and the lengths are unchanged, so a
        // caller can correct the argument and call again.
        EXPECT_EQ(p, src.data());
        EXPECT_EQ(len, 3);
        EXPECT_EQ(cap, 8);
    }
}

}  // namespace
