// GIT block coder and decoder: the worked blocks, the limits and statuses,
// round trips for every strategy, and the literal coder as an oracle for the
// fast one on valid and on arbitrary input.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "arch/kernels.hpp"
#include "git/decode/state.hpp"
#include "git/encode/state.hpp"
#include "git/reference/literal_codec.hpp"
#include "git/rice_model.hpp"
#include "qomdc.h"
#include "test_support.hpp"

namespace {

using qomdc_test::corpusDir;
using qomdc_test::corpusFiles;
using qomdc_test::randomBytes;
using qomdc_test::readFile;
using Bytes = std::vector<uint8_t>;

// Every decoder variant of the kernel table that this process may run.
const auto kDecodeVariants = qomdc::arch::runnable(qomdc::arch::kGitDecodeBlock);

// 7 and -1 name no strategy. They stay in the list because every strategy number has to
// round-trip, and the format tests expect such values to prime their streams as the named
// strategies other than Fixed do. The list has six entries, and corpusRoundTrip relies on that
// number when it rotates.
constexpr GITStrategy kStrategies[] = {
    GITStrategyDefault, GITStrategyToFront, GITStrategyToBack, GITStrategyFixed, 7, -1};

// Lets unique_ptr own an encoder state. The states come from the library's InitAlloc calls, so
// they go back through its own free function and not through delete.
struct EncoderDeleter {
    void operator()(GITEncodeState* s) const { qomsGITFree_8u(s); }
};
// The same free function name is used for the decoder state; the pointer type selects the
// overload.
struct DecoderDeleter {
    void operator()(GITDecodeState* s) const { qomsGITFree_8u(s); }
};
using EncoderPtr = std::unique_ptr<GITEncodeState, EncoderDeleter>;
using DecoderPtr = std::unique_ptr<GITDecodeState, DecoderDeleter>;

// The coded size can exceed the block a little (1024 bytes of lengths and the
// priming codes); this room always suffices for the blocks used here.
int32_t codedRoom(int32_t maxSrcLen) { return maxSrcLen + maxSrcLen / 8 + 8192; }

// Returns an owned state for blocks of up to maxSrcLen bytes. The output limit is
// codedRoom(maxSrcLen), so callers should pass that value, or less, as the size of their buffers.
EncoderPtr makeEncoder(int32_t maxSrcLen) {
    GITEncodeState* s = nullptr;
    const QomStatus st = qomsEncodeGITInitAlloc_8u(maxSrcLen, codedRoom(maxSrcLen), &s);
    // qomStatusDstFull is accepted because a maxSrcLen below 4096 yields it together with a usable
    // state. EXPECT is used instead of ASSERT since a fatal assertion needs a function returning
    // void.
    EXPECT_TRUE(st == qomStatusOk || st == qomStatusDstFull);
    return EncoderPtr(s);
}
// maxLen bounds the length of a single coded stream and maxDstLen bounds the decoded block. Both
// must be positive, or the call reports qomStatusBadSize and the returned pointer is null.
DecoderPtr makeDecoder(int32_t maxLen, int32_t maxDstLen) {
    GITDecodeState* s = nullptr;
    EXPECT_EQ(qomsDecodeGITInitAlloc_8u(maxLen, maxDstLen, &s), qomStatusOk);
    return DecoderPtr(s);
}

// Codes src into a buffer of room bytes and returns just the coded part. A failure is recorded as
// a non-fatal test failure and the caller carries on, so the result must be well formed even then.
Bytes encode(GITEncodeState* st, const Bytes& src, GITStrategy strategy, int32_t room) {
    Bytes out(static_cast<size_t>(room));
    int32_t len = -1;
    // An empty vector may return a null data(), which the coder would answer with
    // qomStatusNullPointer. The dummy byte gives an empty block a valid address.
    const uint8_t dummy = 0;
    EXPECT_EQ(qomsEncodeGIT_8u(src.empty() ? &dummy : src.data(), static_cast<int32_t>(src.size()),
                               out.data(), &len, strategy, st),
              qomStatusOk);
    // A failed call leaves len at -1. Clamping to 0 turns that into an empty result instead of a
    // huge size after the cast to size_t.
    out.resize(static_cast<size_t>(std::max(len, 0)));
    return out;
}

// Counterpart of encode. maxDstLen should be the limit the state was made with, since the decoder
// takes its output limit from the state and not from this call.
Bytes decode(GITDecodeState* st, const Bytes& coded, GITStrategy strategy, int32_t maxDstLen) {
    // The extra byte keeps the buffer non-empty, so data() is a real address even for a maxDstLen
    // of 0.
    Bytes out(static_cast<size_t>(maxDstLen) + 1);
    int32_t len = -1;
    EXPECT_EQ(
        qomsDecodeGIT_8u(coded.data(), static_cast<int32_t>(coded.size()), out.data(), &len, strategy, st),
        qomStatusOk);
    out.resize(static_cast<size_t>(std::max(len, 0)));
    return out;
}

// Reads a coded block's streams back out of it.
std::vector<Bytes> splitStreams(const Bytes& coded) {
    // A block is 256 records, each a 32-bit big-endian length followed by that many bytes. Stream
    // i belongs to byte value 255 - i, so stream 0 is for byte 255 and stream 255 for byte 0.
    std::vector<Bytes> streams;
    size_t at = 0;
    for (int i = 0; i < 256; ++i) {
        EXPECT_LE(at + 4, coded.size());
        // The most significant byte comes first: 00 00 01 02 gives 256 + 2 = 258.
        const uint32_t len = (uint32_t{coded[at]} << 24) | (uint32_t{coded[at + 1]} << 16) |
                             (uint32_t{coded[at + 2]} << 8) | coded[at + 3];
        at += 4;
        streams.emplace_back(coded.begin() + static_cast<long>(at),
                             coded.begin() + static_cast<long>(at + len));
        at += len;
    }
    // The last stream has to end exactly at the end of the block, so an encoder that reported a
    // length too large would be noticed here.
    EXPECT_EQ(at, coded.size());
    return streams;
}

// Builds a block from streams.
Bytes joinStreams(const std::vector<Bytes>& streams) {
    // Inverse of splitStreams. It checks nothing, so tests can use it to build blocks that no
    // encoder would emit; the caller has to supply 256 streams for a complete block.
    Bytes out;
    for (const Bytes& s : streams) {
        const auto len = static_cast<uint32_t>(s.size());
        // Shifts of 24, 16, 8 and 0 write the length with its top byte first, so a length of 2
        // becomes 00 00 00 02.
        for (int b = 3; b >= 0; --b) out.push_back(static_cast<uint8_t>(len >> (8 * b)));
        out.insert(out.end(), s.begin(), s.end());
    }
    return out;
}

// Reads the first n bits, most significant bit of each byte first, as codes are packed. n may be
// at most 32 and s must hold that many bits. For 7D 1F and n = 11 the bits are 01111101 000, which
// is 1000.
uint32_t leadingBits(const Bytes& s, int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) v = (v << 1) | ((s[static_cast<size_t>(i / 8)] >> (7 - i % 8)) & 1u);
    return v;
}

// Runs the literal encoder with the same kind of arguments as encode. It keeps no state object, so
// the caller supplies the limits and a scratch area with room for 256 streams of maxSrcLen bytes.
Bytes referenceEncode(const Bytes& block, GITStrategy strategy, int32_t maxSrcLen, int32_t room) {
    Bytes scratch(256 * static_cast<size_t>(maxSrcLen));
    Bytes out(static_cast<size_t>(room));
    int32_t len = -1;
    const QomStatus st =
        qomdc::git::reference::encode(block.data(), static_cast<int32_t>(block.size()), out.data(), &len,
                                      strategy, maxSrcLen, room, scratch.data());
    EXPECT_EQ(st, qomStatusOk);
    out.resize(static_cast<size_t>(std::max(len, 0)));
    return out;
}

// Fast coder against the literal one, and the round trip, for one block.
void checkAgainstReference(const Bytes& block, GITStrategy strategy, int32_t maxSrcLen) {
    // The encoder state and the literal encoder get the same output room, so that neither can
    // refuse a block the other accepts for lack of space.
    const int32_t room = codedRoom(maxSrcLen);
    EncoderPtr enc = makeEncoder(maxSrcLen);
    const Bytes coded = encode(enc.get(), block, strategy, room);

    // The fast encoder raises a small maxSrcLen to 4096, as its size query shows, so the literal
    // one gets the same floor. The assertion is fatal because the decoding below is pointless on
    // bytes that already differ.
    ASSERT_EQ(coded, referenceEncode(block, strategy, std::max(maxSrcLen, 4096), room))
        << "strategy " << strategy;

    // One more than the block needs, because a maxDstLen of 0 is refused and the empty block must
    // pass through here as well.
    const auto maxDst = static_cast<int32_t>(block.size()) + 1;
    DecoderPtr dec = makeDecoder(std::max(maxSrcLen, 4096), maxDst);
    EXPECT_EQ(decode(dec.get(), coded, strategy, maxDst), block) << "strategy " << strategy;
    Bytes refOut(static_cast<size_t>(maxDst));
    int32_t refOutLen = -1;
    // The literal decoder reads the same coded bytes. That way an error shared by the fast encoder
    // and the fast decoder, which would cancel out in a plain round trip, still shows up.
    ASSERT_EQ(qomdc::git::reference::decode(coded.data(), static_cast<int32_t>(coded.size()), refOut.data(),
                                            &refOutLen, strategy, maxDst, 0),
              qomStatusOk);
    refOut.resize(static_cast<size_t>(refOutLen));
    EXPECT_EQ(refOut, block) << "strategy " << strategy;
    // The public call runs just one kernel. Calling each runnable entry of the table directly
    // covers the others too, on the same state, which the earlier decode has already used.
    for (auto v : kDecodeVariants) {
        Bytes out(static_cast<size_t>(maxDst));
        int32_t len = -1;
        ASSERT_EQ(v.fn(coded.data(), static_cast<int32_t>(coded.size()), out.data(), &len, strategy,
                       qomdc::git::decoderTables(dec.get())),
                  qomStatusOk);
        out.resize(static_cast<size_t>(len));
        EXPECT_EQ(out, block) << "strategy " << strategy << " variant " << v.name;
    }
}

// ---------------------------------------------------------------------------
// Size queries and initialisation

TEST(GitSize, EncoderSizeQuery) {
    // Expected result of one size query: the status, and the size in bytes or -1 when the limits
    // are refused.
    struct Case {
        int32_t maxSrc, maxDst;
        QomStatus status;
        int64_t size;
    };
    // The size is 256 stream buffers of maxSrc + 32 bytes, the output room and a fixed part. A
    // maxSrc below 4096 gives qomStatusDstFull and counts as 4096 with 8192 bytes of room,
    // whatever maxDst says. Otherwise both limits are rounded down to a multiple of 8: 5003 counts
    // as 5000 and 7 as 0. For 8400000 the streams alone take 2150408192 bytes, more than
    // INT32_MAX.
    const Case cases[] = {
        {100, 5, qomStatusDstFull, 256 * (4096 + 32) + 8192 + 25720},
        {4095, 1 << 20, qomStatusDstFull, 256 * (4096 + 32) + 8192 + 25720},
        {4096, 10000, qomStatusOk, 256 * (4096 + 32) + 10000 + 25720},
        {5003, 7, qomStatusOk, 256 * (5000 + 32) + 0 + 25720},
        {1 << 20, (1 << 20) + 9, qomStatusOk, 256 * ((1 << 20) + 32) + (1 << 20) + 8 + 25720},
        {0, 100, qomStatusBadSize, -1},
        {4096, 0, qomStatusBadSize, -1},
        {-5, -5, qomStatusBadSize, -1},
        // States that would not fit a 32-bit size.
        {8400000, 4096, qomStatusBadSize, -1},
        {INT32_MAX, INT32_MAX, qomStatusBadSize, -1},
    };
    for (const Case& c : cases) {
        int32_t size = -1;
        EXPECT_EQ(qomsEncodeGITGetSize_8u(c.maxSrc, c.maxDst, &size), c.status) << c.maxSrc;
        EXPECT_EQ(size, c.size) << c.maxSrc;
        if (c.status != qomStatusBadSize) {
            // The block has exactly the queried size, so Init must manage without a byte more. It
            // has to return the same status as the query, including qomStatusDstFull.
            Bytes block(static_cast<size_t>(c.size));
            EXPECT_EQ(
                qomsEncodeGITInit_8u(c.maxSrc, c.maxDst, reinterpret_cast<GITEncodeState*>(block.data())),
                c.status);
        } else {
            // Refused limits must be noticed before the state is touched, so a probe of 8 bytes is
            // enough here.
            uint8_t probe[8] = {};
            EXPECT_EQ(qomsEncodeGITInit_8u(c.maxSrc, c.maxDst, reinterpret_cast<GITEncodeState*>(probe)),
                      qomStatusBadSize);
            // Starting from a non-null pointer makes it visible that a refused InitAlloc leaves
            // the caller's variable as it was.
            GITEncodeState* s = reinterpret_cast<GITEncodeState*>(probe);
            EXPECT_EQ(qomsEncodeGITInitAlloc_8u(c.maxSrc, c.maxDst, &s), qomStatusBadSize);
            EXPECT_EQ(s, reinterpret_cast<GITEncodeState*>(probe));
        }
    }
    // The limits 0 and 0 are invalid too, so these calls also fix the order of the checks: a null
    // pointer is reported ahead of a bad size.
    EXPECT_EQ(qomsEncodeGITGetSize_8u(0, 0, nullptr), qomStatusNullPointer);
    EXPECT_EQ(qomsEncodeGITInit_8u(0, 0, nullptr), qomStatusNullPointer);
    EXPECT_EQ(qomsEncodeGITInitAlloc_8u(0, 0, nullptr), qomStatusNullPointer);
    GITEncodeState* s = nullptr;
    // qomStatusDstFull is a warning here and not a failure: a state is still allocated, and the
    // caller must free it.
    EXPECT_EQ(qomsEncodeGITInitAlloc_8u(100, 1, &s), qomStatusDstFull);
    ASSERT_NE(s, nullptr);
    qomsGITFree_8u(s);
}

// Counterpart for the decoder, whose size depends on maxLen alone. The output limit is handed to
// Init and does not enter the query.
TEST(GitSize, DecoderSizeQuery) {
    struct Case {
        int32_t maxLen;
        QomStatus status;
        int64_t size;
    };
    // Each of the 256 streams takes maxLen rounded down to a multiple of 8, plus 8 bytes. A maxLen
    // of 1 rounds to 0 and leaves 256 * 8; 100 rounds to 96. At 8400000 the total no longer fits
    // in 32 bits.
    const Case cases[] = {
        {1, qomStatusOk, 256 * 8 + 26776},
        {100, qomStatusOk, 256 * (96 + 8) + 26776},
        {4096, qomStatusOk, 256 * (4096 + 8) + 26776},
        {0, qomStatusBadSize, -1},
        {-1, qomStatusBadSize, -1},
        {8400000, qomStatusBadSize, -1},
    };
    for (const Case& c : cases) {
        int32_t size = -1;
        EXPECT_EQ(qomsDecodeGITGetSize_8u(c.maxLen, &size), c.status) << c.maxLen;
        EXPECT_EQ(size, c.size) << c.maxLen;
        GITDecodeState* s = nullptr;
        EXPECT_EQ(qomsDecodeGITInitAlloc_8u(c.maxLen, 10, &s), c.status);
        // The pointer must be set exactly when the call succeeds. The free below therefore also
        // runs with a null pointer for the refused cases.
        EXPECT_EQ(s == nullptr, c.status != qomStatusOk);
        qomsGITFree_8u(s);
    }
    uint8_t block[64];
    EXPECT_EQ(qomsDecodeGITGetSize_8u(0, nullptr), qomStatusNullPointer);
    EXPECT_EQ(qomsDecodeGITInit_8u(0, nullptr), qomStatusNullPointer);
    // With a valid address the output limit of 0 is what gets refused; the line before has the
    // same limit and a null state, and there the pointer decides.
    EXPECT_EQ(qomsDecodeGITInit_8u(0, reinterpret_cast<GITDecodeState*>(block)), qomStatusBadSize);
    EXPECT_EQ(qomsDecodeGITInitAlloc_8u(0, 0, nullptr), qomStatusNullPointer);
    GITDecodeState* s = nullptr;
    EXPECT_EQ(qomsDecodeGITInitAlloc_8u(4096, 0, &s), qomStatusBadSize);
    EXPECT_EQ(s, nullptr);
}

// ---------------------------------------------------------------------------
// Worked blocks

TEST(GitFormat, EmptyFixedBlockIs1281Bytes) {
    EncoderPtr enc = makeEncoder(4096);
    // A negative length counts as an empty block and is no error, so both lengths must give the
    // same bytes.
    for (int32_t srcLen : {0, -3}) {
        Bytes out(8192);
        int32_t len = -1;
        const uint8_t src = 0;
        ASSERT_EQ(qomsEncodeGIT_8u(&src, srcLen, out.data(), &len, GITStrategyFixed, enc.get()), qomStatusOk);
        ASSERT_EQ(len, 1281);
        out.resize(1281);
        // A stream without values is one fill byte 0xFF. Stream 255 holds the count of zero bytes,
        // 0 with k = 10: eleven zero bits and five fill bits, 00 1F. In total 255 * (4 + 1) + (4 +
        // 2) = 1281 bytes.
        std::vector<Bytes> expected(255, Bytes{0xFF});
        expected.push_back(Bytes{0x00, 0x1F});
        EXPECT_EQ(out, joinStreams(expected));
    }
    // The decoder gets a block built by hand, so this half does not depend on what the encoder
    // produced.
    DecoderPtr dec = makeDecoder(4096, 100);
    std::vector<Bytes> streams(255, Bytes{0xFF});
    streams.push_back(Bytes{0x00, 0x1F});
    EXPECT_TRUE(decode(dec.get(), joinStreams(streams), GITStrategyFixed, 100).empty());
}

TEST(GitFormat, ZeroBlockFixedIsTheCountAlone) {
    // 1000 with k = 10: a zero bit and 1111101000, then five fill bits.
    EncoderPtr enc = makeEncoder(4096);
    // With fixed ranks zero bytes are not interval-coded, so a thousand of them cost no more than
    // the count in stream 255. The other streams are the same as for the empty block.
    const Bytes zeros(1000, 0);
    const Bytes coded = encode(enc.get(), zeros, GITStrategyFixed, 8192);
    std::vector<Bytes> expected(255, Bytes{0xFF});
    expected.push_back(Bytes{0x7D, 0x1F});
    EXPECT_EQ(coded, joinStreams(expected));
    DecoderPtr dec = makeDecoder(4096, 1000);
    EXPECT_EQ(decode(dec.get(), coded, GITStrategyFixed, 1000), zeros);
}

// Apart from GITStrategyFixed, each strategy acts as if every byte value had been seen once before
// the block. This shows as one extra code at the start of each stream.
TEST(GitFormat, PrimedStreamsBeginWithTheirByte) {
    EncoderPtr enc = makeEncoder(4096);
    const Bytes block = randomBytes(3000, 5, 40);
    for (GITStrategy strategy : kStrategies) {
        if (strategy == GITStrategyFixed) continue;
        const std::vector<Bytes> streams = splitStreams(encode(enc.get(), block, strategy, 8192));
        // The priming code of byte v is v with k = 10: a zero and 10 bits.
        for (int i = 0; i < 255; ++i) {
            // Eleven bits need two bytes, and leadingBits does not check the length itself, so
            // this must hold before it is called.
            ASSERT_GE(streams[static_cast<size_t>(i)].size(), 2u);
            EXPECT_EQ(leadingBits(streams[static_cast<size_t>(i)], 11), static_cast<uint32_t>(255 - i))
                << "stream " << i << " strategy " << strategy;
        }
        // Stream 255 holds the count of zero bytes plus the primed one.
        const auto zeros = static_cast<uint32_t>(std::count(block.begin(), block.end(), 0));
        // Reading the count as a zero and 10 bits works only while it is below 1024. A larger
        // value has a quotient of at least 1 and would start with a one bit.
        EXPECT_EQ(leadingBits(streams[255], 11), zeros + 1);
    }
    // With fixed ranks, byte 0 is never interval-coded and nothing is primed.
    const std::vector<Bytes> fixed =
        splitStreams(encode(enc.get(), Bytes{0x61, 0, 0}, GITStrategyFixed, 8192));
    // Byte 0x61 is 97, so its single value sits in stream 255 - 97 = 158: eleven bits with k = 10,
    // hence two bytes. The other streams are one fill byte. Stream 255 is left out since it holds
    // the count of zeros.
    for (int i = 0; i < 255; ++i)
        EXPECT_EQ(fixed[static_cast<size_t>(i)].size(), i == 255 - 0x61 ? 2u : 1u) << i;
}

// ---------------------------------------------------------------------------
// Limits

TEST(GitLimits, EncoderLimits) {
    // The length starts at 12345 so that a refused call that wrote to it would be noticed.
    EncoderPtr enc = makeEncoder(4096);
    Bytes src(4097, 1);
    Bytes out(16384, 0xAA);
    int32_t len = 12345;
    EXPECT_EQ(qomsEncodeGIT_8u(src.data(), 4097, out.data(), &len, 0, enc.get()), qomStatusBadSize);
    EXPECT_EQ(len, 12345);
    // The length 4097 is over the limit as well; the null source has to be reported first.
    EXPECT_EQ(qomsEncodeGIT_8u(nullptr, 4097, out.data(), &len, 0, enc.get()), qomStatusNullPointer);
    EXPECT_EQ(qomsEncodeGIT_8u(src.data(), 1, nullptr, &len, 0, enc.get()), qomStatusNullPointer);
    EXPECT_EQ(qomsEncodeGIT_8u(src.data(), 1, out.data(), nullptr, 0, enc.get()), qomStatusNullPointer);
    EXPECT_EQ(qomsEncodeGIT_8u(src.data(), 1, out.data(), &len, 0, nullptr), qomStatusNullPointer);

    // The output limit: the empty fixed block needs exactly 1281 bytes.
    for (int32_t maxDst : {1280, 1281}) {
        GITEncodeState* s = nullptr;
        ASSERT_EQ(qomsEncodeGITInitAlloc_8u(4096, maxDst, &s), qomStatusOk);
        // Takes ownership, so the state is freed on every way out of the loop body; s stays usable
        // next to it.
        EncoderPtr e(s);
        std::fill(out.begin(), out.end(), 0xAA);
        len = 12345;
        const QomStatus st = qomsEncodeGIT_8u(src.data(), 0, out.data(), &len, GITStrategyFixed, s);
        if (maxDst == 1280) {
            // One byte too few must be refused without a single byte written, not after a partial
            // block. The limit is exact although the size query rounds it: 1281 counts as 1280 in
            // the size, yet 1281 bytes are accepted.
            EXPECT_EQ(st, qomStatusBadSize);
            EXPECT_EQ(len, 12345);
            EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](uint8_t b) { return b == 0xAA; }));
        } else {
            EXPECT_EQ(st, qomStatusOk);
            EXPECT_EQ(len, 1281);
        }
    }
}

TEST(GitLimits, StreamCapacityOverflowIsRefused) {
    // No block within the public limits fills a stream of maxSrcLen bytes, so
    // the internal Init builds a state whose streams hold a single byte.
    Bytes block(static_cast<size_t>(qomdc::git::encoderStateBytes(1, 4096)) + 8);
    auto* t = qomdc::git::encoderTables(block.data());
    // The public calls would raise a maxSrcLen of 1 to 4096, so the limits are passed to the
    // internal function unchanged.
    qomdc::git::initEncoder(t, {1, 4096, qomStatusOk});
    Bytes out(4096, 0xAA);
    int32_t len = 12345;
    // Stream 255 needs two bytes for the count 0 with k = 10.
    EXPECT_EQ(qomdc::git::encodeBlock(out.data(), 0, out.data(), &len, GITStrategyFixed, t),
              qomStatusBadSize);
    // With this strategy the priming codes take eleven bits each, so a stream is too small even
    // before the block contributes anything.
    EXPECT_EQ(qomdc::git::encodeBlock(out.data(), 0, out.data(), &len, GITStrategyToFront, t),
              qomStatusBadSize);
    EXPECT_EQ(len, 12345);
}

// Unlike the encoder, the decoder may have written output by the time it finds the block too long.
// The test fixes what holds then: the bytes up to the limit are correct, nothing beyond it is
// touched and the length is not set.
TEST(GitLimits, DecoderOutputLimit) {
    EncoderPtr enc = makeEncoder(4096);
    const Bytes block = randomBytes(2000, 9, 16);
    for (GITStrategy strategy : kStrategies) {
        const Bytes coded = encode(enc.get(), block, strategy, 8192);
        for (int32_t maxDst : {1, 1999, 2000}) {
            DecoderPtr dec = makeDecoder(4096, maxDst);
            Bytes out(2000, 0xEE);
            int32_t len = 12345;
            const QomStatus st = qomsDecodeGIT_8u(coded.data(), static_cast<int32_t>(coded.size()),
                                                  out.data(), &len, strategy, dec.get());
            if (maxDst < 2000) {
                EXPECT_EQ(st, qomStatusBadSize);
                EXPECT_EQ(len, 12345);
                EXPECT_TRUE(std::equal(block.begin(), block.begin() + maxDst, out.begin()));
                // For a limit of 1999 this is the last byte of the buffer, for a limit of 1 the
                // second one. A decoder that writes first and checks afterwards would change it.
                EXPECT_EQ(out[static_cast<size_t>(maxDst)], 0xEE);
            } else {
                EXPECT_EQ(st, qomStatusOk);
                EXPECT_EQ(len, 2000);
                EXPECT_EQ(out, block);
            }
        }
    }
}

// The stream lengths are read from the input, so they must be checked against the bytes present
// and, for a state from InitAlloc, against maxLen. Both checks have to come before any output.
TEST(GitLimits, DecoderRefusesTablesBeyondSourceOrState) {
    EncoderPtr enc = makeEncoder(8192);
    const Bytes block = randomBytes(8000, 3);
    const Bytes coded = encode(enc.get(), block, GITStrategyToFront, codedRoom(8192));
    const std::vector<Bytes> streams = splitStreams(coded);
    // The longest stream gives the exact boundary for maxLen: one less must be refused, this value
    // must be accepted.
    const size_t longest =
        std::max_element(streams.begin(), streams.end(), [](const Bytes& a, const Bytes& b) {
            return a.size() < b.size();
        })->size();
    ASSERT_GT(longest, 40u);

    struct Case {
        const char* name;
        Bytes src;
        int32_t srcLen;
        int32_t maxLen;  // 0: a state from Init
    };
    Bytes huge = coded;
    // Byte 0 is the top byte of the first length. The value stays positive as a signed 32-bit
    // number, so it is the comparison with the source that has to refuse it, not a sign check.
    huge[0] = 0x7F;  // stream 0 announces ~2 GiB
    // 1023 is one byte short of 256 lengths of 4 bytes. Dropping the final byte of the block
    // instead leaves all lengths readable, but the last one then reaches past the source.
    std::vector<Case> cases = {
        {"shorter than the table", coded, 1023, 0},
        {"last stream cut", coded, static_cast<int32_t>(coded.size()) - 1, 0},
        {"length past the end", huge, static_cast<int32_t>(huge.size()), 0},
        {"empty source", coded, 0, 0},
        {"negative length", coded, -1, 0},
        {"stream above maxLen", coded, static_cast<int32_t>(coded.size()), static_cast<int32_t>(longest) - 1},
    };
    // A maxLen above 0 selects a state from InitAlloc, which knows that limit. The other cases use
    // a caller's block with Init, which is told only the output limit; own must outlive st there.
    for (const Case& c : cases) {
        DecoderPtr allocated;
        Bytes own;
        GITDecodeState* st = nullptr;
        if (c.maxLen > 0) {
            allocated = makeDecoder(c.maxLen, 10000);
            st = allocated.get();
        } else {
            int32_t size = 0;
            ASSERT_EQ(qomsDecodeGITGetSize_8u(4096, &size), qomStatusOk);
            own.resize(static_cast<size_t>(size));
            st = reinterpret_cast<GITDecodeState*>(own.data());
            ASSERT_EQ(qomsDecodeGITInit_8u(10000, st), qomStatusOk);
        }
        Bytes out(10000, 0xEE);
        int32_t len = 12345;
        EXPECT_EQ(qomsDecodeGIT_8u(c.src.data(), c.srcLen, out.data(), &len, GITStrategyToFront, st),
                  qomStatusBadSize)
            << c.name;
        EXPECT_EQ(len, 12345) << c.name;
        // The output must be untouched in every case, so a decoder cannot start writing before it
        // has checked the last stream.
        EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](uint8_t b) { return b == 0xEE; })) << c.name;
    }
    // At maxLen equal to the longest stream, and with trailing bytes, it decodes.
    DecoderPtr exact = makeDecoder(static_cast<int32_t>(longest), 10000);
    // Bytes after stream 255 are ignored: the lengths define where the block ends, and a longer
    // source is no error.
    Bytes trailing = coded;
    trailing.insert(trailing.end(), {1, 2, 3});
    EXPECT_EQ(decode(exact.get(), trailing, GITStrategyToFront, 10000), block);
    // A state prepared with Init is bounded by the source only.
    int32_t size = 0;
    ASSERT_EQ(qomsDecodeGITGetSize_8u(4096, &size), qomStatusOk);
    Bytes own(static_cast<size_t>(size));
    auto* st = reinterpret_cast<GITDecodeState*>(own.data());
    ASSERT_EQ(qomsDecodeGITInit_8u(10000, st), qomStatusOk);
    EXPECT_EQ(decode(st, coded, GITStrategyToFront, 10000), block);
}

// Each call has exactly one null argument. The source of 16 bytes is also too short for the 1024
// bytes of lengths, so the pointers must be checked before the content.
TEST(GitLimits, DecoderNullPointers) {
    DecoderPtr dec = makeDecoder(4096, 10);
    uint8_t buf[16] = {};
    int32_t len = 7;
    EXPECT_EQ(qomsDecodeGIT_8u(nullptr, 16, buf, &len, 0, dec.get()), qomStatusNullPointer);
    EXPECT_EQ(qomsDecodeGIT_8u(buf, 16, nullptr, &len, 0, dec.get()), qomStatusNullPointer);
    EXPECT_EQ(qomsDecodeGIT_8u(buf, 16, buf, nullptr, 0, dec.get()), qomStatusNullPointer);
    EXPECT_EQ(qomsDecodeGIT_8u(buf, 16, buf, &len, 0, nullptr), qomStatusNullPointer);
    EXPECT_EQ(len, 7);
}

// ---------------------------------------------------------------------------
// Escapes with wide parameters

// A byte at rank 0 with fixed ranks (byte 255) between runs of zero bytes:
// its intervals are the run lengths.
Bytes spacedBlock(const std::vector<uint32_t>& gaps) {
    // Each gap g becomes 0xFF and g zero bytes, and a last 0xFF closes the final gap. The gaps {2,
    // 1} give FF 00 00 FF 00 FF, so there is one 0xFF more than there are gaps.
    Bytes b;
    for (uint32_t g : gaps) {
        b.push_back(0xFF);
        b.insert(b.end(), g, 0);
    }
    b.push_back(0xFF);
    return b;
}

// The parameter each value of a stream is coded with, from the shared model.
std::vector<uint32_t> parameters(const std::vector<uint32_t>& values) {
    // Follows the adaptation of one stream without writing codes. ks[i] is the parameter in force
    // before value i is recorded, which is the one that value is coded with.
    qomdc::git::RiceStats s{};
    qomdc::git::resetStats(s);
    std::vector<uint32_t> ks;
    for (uint32_t v : values) {
        ks.push_back(s.k);
        // A quotient of 8 or more is an escape, and escaped values do not enter the statistics, so
        // one huge interval leaves k as it was. Halving comes before recording; the other order
        // could change the parameters that follow.
        if ((uint64_t{v} >> s.k) < 8) {
            qomdc::git::halveIfDue(s);
            qomdc::git::recordValue(s, v);
        }
    }
    return ks;
}

TEST(GitEscape, ParametersOf32AndMoreRoundTrip) {
    struct Case {
        const char* name;
        std::vector<uint32_t> gaps;
    };
    // First escape at k = 16 (parameter 32); a second escape from k = 8 (8, 16, 32).
    const Case cases[] = {
        {"first escape at k 16", {40000, 40000, 40000, 40000, 40000, 40000, 40000, 40000, 600000}},
        {"second escape from k 8", {200, 200, 200, 200, 200, 200, 200, 200, 200, 600000, 300}},
    };
    for (const Case& c : cases) {
        std::vector<uint32_t> values{0};  // the first 0xFF follows nothing
        values.insert(values.end(), c.gaps.begin(), c.gaps.end());
        const std::vector<uint32_t> ks = parameters(values);
        // Finds the long gap, whose index in values is also its index in ks.
        const size_t big =
            static_cast<size_t>(std::find(values.begin(), values.end(), 600000u) - values.begin());
        const uint32_t k = ks[big];
        // The premise: the code of 600000 escapes into a parameter of 32 or more.
        uint64_t v = 600000, kk = k;
        ASSERT_GE(v >> kk, 8u) << c.name;
        // Each escape takes 8 << kk off the value and doubles the parameter. From 16, the quotient
        // of 600000 is 9, so 600000 - 524288 = 75712 remains and kk becomes 32, where the quotient
        // is 0. The variables have 64 bits because shifting a 32-bit value by 32 is undefined.
        while ((v >> kk) >= 8) {
            v -= uint64_t{8} << kk;
            kk *= 2;
        }
        ASSERT_GE(kk, 32u) << c.name;

        // Long runs make these blocks large: the first case has 920000 zero bytes and ten 0xFF.
        // The states are made for exactly that size.
        const Bytes block = spacedBlock(c.gaps);
        const auto maxSrc = static_cast<int32_t>(block.size());
        EncoderPtr enc = makeEncoder(maxSrc);
        DecoderPtr dec = makeDecoder(maxSrc, maxSrc);
        // The premise above is computed for fixed ranks. The other strategies may see different
        // intervals, but the block must still come back unchanged.
        for (GITStrategy strategy : kStrategies) {
            const Bytes coded = encode(enc.get(), block, strategy, codedRoom(maxSrc));
            EXPECT_EQ(decode(dec.get(), coded, strategy, maxSrc), block) << c.name << " " << strategy;
        }
        // Against the literal encoder once, with fixed ranks.
        const Bytes coded = encode(enc.get(), block, GITStrategyFixed, codedRoom(maxSrc));
        EXPECT_EQ(coded, referenceEncode(block, GITStrategyFixed, maxSrc, codedRoom(maxSrc))) << c.name;
    }
}

TEST(GitEscape, ValuesNoEncoderProducesAreRefused) {
    // Stream 0 (byte 255, rank 0, k = 10): eight ones, escape bits 1 then 0
    // (parameter 40), quotient 0, then 40 low bits. With the top low bit set
    // the value exceeds 2^30.
    auto streamWith = [](bool topBit, bool cut) {
        // Eight ones leave k = 10 and add 8 << 10 = 8192. The next one leaves 20 and adds 8 << 20
        // = 8388608, which with low bits of 0 makes the 8396800 named below. The two zeros end the
        // escapes and give the quotient.
        std::vector<int> bits(8, 1);
        bits.insert(bits.end(), {1, 0, 0});
        for (int i = 0; i < 40; ++i) bits.push_back(i == 0 ? (topBit ? 1 : 0) : 0);
        // The 51 bits go into (51 + 8) / 8 = 7 bytes. Starting from 0xFF and clearing the zero
        // bits leaves the five spare bits as ones, the fill the encoder uses; the added 8
        // guarantees at least one fill bit.
        Bytes s((bits.size() + 8) / 8, 0xFF);
        for (size_t i = 0; i < bits.size(); ++i)
            if (bits[i] == 0) s[i / 8] = static_cast<uint8_t>(s[i / 8] & ~(0x80 >> (i % 8)));
        // 51 / 8 = 6 bytes keep 48 bits, so the last three of the 40 low bits are gone.
        if (cut) s.resize(bits.size() / 8);  // the code's last bits are missing
        return s;
    };
    std::vector<Bytes> streams(255, Bytes{0xFF});
    streams.push_back(Bytes{0x00, 0x1F});
    struct Case {
        bool topBit, cut;
        QomStatus status;
    };
    // Low bits 0: value 8396800, valid. Top bit: 2^39 + ..., refused. Cut
    // short: no further value, so byte 255 simply does not occur.
    const Case cases[] = {
        {false, false, qomStatusOk}, {true, false, qomStatusBadSize}, {true, true, qomStatusOk}};
    for (const Case& c : cases) {
        // Only stream 0 differs between the cases. The other streams have no values and a zero
        // count of 0, so the status depends on this one code.
        streams[0] = streamWith(c.topBit, c.cut);
        const Bytes block = joinStreams(streams);
        DecoderPtr dec = makeDecoder(4096, 100);
        Bytes out(100);
        int32_t len = -1;
        EXPECT_EQ(qomsDecodeGIT_8u(block.data(), static_cast<int32_t>(block.size()), out.data(), &len,
                                   GITStrategyFixed, dec.get()),
                  c.status);
        int32_t refLen = -1;
        EXPECT_EQ(qomdc::git::reference::decode(block.data(), static_cast<int32_t>(block.size()), out.data(),
                                                &refLen, GITStrategyFixed, 100, 0),
                  c.status);
        // When a block is refused neither decoder may set its length, so both are still -1 and
        // this comparison holds as well.
        EXPECT_EQ(len, refLen);
    }
}

// ---------------------------------------------------------------------------
// Round trips

TEST(GitRoundTrip, SyntheticBlocksMatchTheLiteralCoder) {
    struct Case {
        const char* name;
        Bytes block;
    };
    Bytes all256(256);
    for (int i = 0; i < 256; ++i) all256[static_cast<size_t>(i)] = static_cast<uint8_t>(i);
    Bytes all256Runs;
    // The runs have 1, 2 or 3 bytes depending on the repetition, 9984 bytes in all, with the
    // values going down from 255 to 0.
    for (int rep = 0; rep < 20; ++rep)
        for (int i = 255; i >= 0; --i)
            all256Runs.insert(all256Runs.end(), static_cast<size_t>(rep % 3 + 1), static_cast<uint8_t>(i));
    Bytes twoValues = randomBytes(5000, 11, 2);
    // Neither value is 0 or 255, the two ends of the fixed ranks. A later case covers exactly
    // those two.
    for (auto& b : twoValues) b = b ? 0xC3 : 0x3C;
    Bytes skewed = randomBytes(20000, 13);
    // Every third byte becomes the same value, so one stream gets many short intervals while the
    // rest stay spread out.
    for (size_t i = 0; i < skewed.size(); i += 3) skewed[i] = 'e';
    const std::vector<Case> cases = {
        {"empty", {}},
        {"one byte", {0x41}},
        {"one zero byte", {0}},
        {"one value", Bytes(6000, 0x41)},
        {"one value zero", Bytes(6000, 0)},
        {"one value 255", Bytes(6000, 0xFF)},
        {"two values", twoValues},
        {"zero and 255",
         [] {
             Bytes b = randomBytes(3000, 4, 2);
             for (auto& x : b) x = x ? 0xFF : 0;
             return b;
         }()},
        {"all 256 once", all256},
        {"all 256 in runs", all256Runs},
        {"random", randomBytes(30000, 1)},
        {"small alphabet", randomBytes(30000, 2, 5)},
        {"skewed", skewed},
    };
    // maxSrcLen is at least 4096, which avoids the warning status for small states, and otherwise
    // just the size of the block.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (GITStrategy strategy : kStrategies)
            checkAgainstReference(c.block, strategy,
                                  std::max<int32_t>(4096, static_cast<int32_t>(c.block.size())));
    }
}

// Every corpus file cut into blocks, every strategy; the default run takes a
// prefix of each file, the long run all of it. With rotate, file i runs two of
// the strategies in turn, so that together the files cover each strategy.
void corpusRoundTrip(size_t prefix, const std::vector<int32_t>& blockSizes, bool rotate = false) {
    const auto files = corpusFiles();
    // The skip returns from this helper only. That is enough because the tests calling it do
    // nothing afterwards.
    if (files.empty()) GTEST_SKIP() << "corpus not found at " << corpusDir();
    for (int32_t blockSize : blockSizes) {
        // One encoder and one decoder serve all files and strategies of a block size, so anything
        // a block left behind in a state would disturb a later one.
        EncoderPtr enc = makeEncoder(blockSize);
        DecoderPtr dec = makeDecoder(std::max(blockSize, 4096), blockSize);
        const int32_t room = codedRoom(blockSize);
        Bytes coded(static_cast<size_t>(room));
        Bytes out(static_cast<size_t>(blockSize));
        for (size_t fi = 0; fi < files.size(); ++fi) {
            const auto& f = files[fi];
            const Bytes data = readFile(f, prefix);
            for (size_t si = 0; si < std::size(kStrategies); ++si) {
                const GITStrategy strategy = kStrategies[si];
                // File 0 runs strategies 0 and 3, file 1 runs 1 and 4, file 2 runs 2 and 5, and
                // then it repeats. Three files are needed to cover the list, and the 6 must match
                // the number of entries in kStrategies.
                if (rotate && si != fi % 6 && si != (fi + 3) % 6) continue;
                // The last block may be shorter: 10000 bytes in blocks of 4096 give 4096, 4096 and
                // 1808.
                for (size_t at = 0; at < data.size(); at += static_cast<size_t>(blockSize)) {
                    const auto n = static_cast<int32_t>(
                        std::min<size_t>(static_cast<size_t>(blockSize), data.size() - at));
                    int32_t clen = -1, dlen = -1;
                    ASSERT_EQ(qomsEncodeGIT_8u(data.data() + at, n, coded.data(), &clen, strategy, enc.get()),
                              qomStatusOk)
                        << f << " block " << blockSize << " at " << at;
                    ASSERT_EQ(qomsDecodeGIT_8u(coded.data(), clen, out.data(), &dlen, strategy, dec.get()),
                              qomStatusOk)
                        << f << " block " << blockSize << " at " << at;
                    ASSERT_EQ(dlen, n);
                    // Only the first n bytes count. The buffer is reused, so behind a short block
                    // it still holds output of an earlier one.
                    ASSERT_TRUE(
                        std::equal(out.begin(), out.begin() + n, data.begin() + static_cast<long>(at)))
                        << f << " block " << blockSize << " strategy " << strategy << " at " << at;
                }
            }
        }
    }
}

// The prefix is 163840 bytes: 40 full blocks of 4096, while the two larger sizes end in a partial
// block. 100000 adds a size that is not a power of two.
TEST(GitRoundTrip, CorpusBlocks) { corpusRoundTrip(160 * 1024, {4096, 65536, 100000}); }
// Prefix and block size are equal, so each file gives at most one block, and rotation keeps the
// run to two strategies per file.
TEST(GitRoundTrip, CorpusBlocksMiB) { corpusRoundTrip(1 << 20, {1 << 20}, true); }
// SIZE_MAX as the prefix means no cut, so files are read whole and all strategies run on them.
TEST(GitRoundTrip, CorpusLongTest) { corpusRoundTrip(SIZE_MAX, {4096, 65536, 1 << 20}); }

// The comparison with the literal coder uses one block of up to 6000 bytes per file, with
// maxSrcLen set to the same 6000.
TEST(GitRoundTrip, CorpusSamplesMatchTheLiteralCoder) {
    const auto files = corpusFiles();
    if (files.empty()) GTEST_SKIP() << "corpus not found at " << corpusDir();
    for (const auto& f : files) {
        SCOPED_TRACE(f.string());
        const Bytes data = readFile(f, 6000);
        for (GITStrategy strategy : kStrategies) checkAgainstReference(data, strategy, 6000);
    }
}

TEST(GitRoundTrip, StateIsOnlyAWorkspace) {
    // A reused state, an unaligned caller block and in-place coding give the
    // bytes of a fresh state.
    const Bytes a = randomBytes(3000, 21, 30);
    const Bytes b = randomBytes(4000, 22, 200);
    EncoderPtr fresh = makeEncoder(4096);
    const Bytes codedB = encode(fresh.get(), b, GITStrategyToBack, 8192);
    EncoderPtr reused = makeEncoder(4096);
    // The result is dropped on purpose. The call only fills the state with the streams and ranks
    // of another block and strategy before it is used again.
    encode(reused.get(), a, GITStrategyToFront, 8192);
    EXPECT_EQ(encode(reused.get(), b, GITStrategyToBack, 8192), codedB);

    int32_t size = 0;
    ASSERT_EQ(qomsEncodeGITGetSize_8u(4096, 8192, &size), qomStatusOk);
    // Three bytes past the vector's start is an address without the alignment the allocator gives.
    // The state gets exactly the queried size from there, so any room needed for aligning has to
    // be part of that size.
    Bytes raw(static_cast<size_t>(size) + 3);
    auto* odd = reinterpret_cast<GITEncodeState*>(raw.data() + 3);
    ASSERT_EQ(qomsEncodeGITInit_8u(4096, 8192, odd), qomStatusOk);
    EXPECT_EQ(encode(odd, b, GITStrategyToBack, 8192), codedB);

    // The coded block starts with a length and soon overwrites the source it was made from. This
    // works only if source bytes have been consumed before output lands on them. The buffer is
    // enlarged to 8192 because the coded form may be longer than the 4000 source bytes.
    Bytes inPlace = b;
    inPlace.resize(8192);
    int32_t len = -1;
    ASSERT_EQ(qomsEncodeGIT_8u(inPlace.data(), 4000, inPlace.data(), &len, GITStrategyToBack, odd),
              qomStatusOk);
    inPlace.resize(static_cast<size_t>(len));
    EXPECT_EQ(inPlace, codedB);

    ASSERT_EQ(qomsDecodeGITGetSize_8u(4096, &size), qomStatusOk);
    Bytes rawDec(static_cast<size_t>(size) + 5);
    auto* oddDec = reinterpret_cast<GITDecodeState*>(rawDec.data() + 5);
    ASSERT_EQ(qomsDecodeGITInit_8u(4000, oddDec), qomStatusOk);
    EXPECT_EQ(decode(oddDec, codedB, GITStrategyToBack, 4000), b);
    // The second call on the same state must give the same bytes, so decoding may not depend on
    // what the previous call left there.
    EXPECT_EQ(decode(oddDec, codedB, GITStrategyToBack, 4000), b);
}

// ---------------------------------------------------------------------------
// Arbitrary input: the fast decoder agrees with the literal one and with its
// own plain lane operations on status and bytes, and stays inside its buffers
// (the sanitizer build checks that).

TEST(GitArbitraryInput, DecodersAgree) {
    // The fixed seed makes a failure repeatable from the iteration number in its message.
    std::mt19937 rng(77);
    EncoderPtr enc = makeEncoder(4096);
    const Bytes valid = encode(enc.get(), randomBytes(3000, 31, 12), GITStrategyToFront, 8192);
    const int32_t maxDst = 5000;
    DecoderPtr dec = makeDecoder(4096, maxDst);
    // The variants get a state of their own with the same limits, so they do not work on tables
    // the public call has just filled.
    DecoderPtr plainState = makeDecoder(4096, maxDst);
    auto* plain = qomdc::git::decoderTables(plainState.get());
    for (int iter = 0; iter < 300; ++iter) {
        Bytes block;
        if (iter % 2 == 0) {
            // Random streams of random small lengths.
            std::vector<Bytes> streams(256);
            for (auto& s : streams) {
                // Lengths run from 0 to 5, so there are streams with no bytes at all as well as
                // codes that break off in the middle.
                s.resize(rng() % 6);
                for (auto& x : s) x = static_cast<uint8_t>(rng() & (rng() % 2 ? 0xFF : 0xF0));
            }
            block = joinStreams(streams);
        } else {
            // A valid block with a few bits flipped inside its streams.
            block = valid;
            for (int f = 0; f < 1 + iter % 5; ++f) {
                // Starting at 4 spares the length of stream 0. A later length can be hit, which
                // moves the streams after it, so the decoders also have to agree on which blocks
                // they refuse.
                const size_t at = 4 + rng() % (block.size() - 4);
                block[at] = static_cast<uint8_t>(block[at] ^ (1u << (rng() % 8)));
            }
        }
        // The braces give all four entries the type GITStrategy, since the list must have a single
        // type. 9 stands for the numbers that name no strategy.
        for (GITStrategy strategy : {GITStrategy{GITStrategyToFront}, GITStrategy{GITStrategyToBack},
                                     GITStrategy{GITStrategyFixed}, GITStrategy{9}}) {
            // Both buffers start as zeros and are compared in full. That covers the partial output
            // of a refused block and would also reveal a write past the reported length.
            Bytes out(static_cast<size_t>(maxDst)), refOut(static_cast<size_t>(maxDst));
            int32_t len = -1, refLen = -1;
            const QomStatus st = qomsDecodeGIT_8u(block.data(), static_cast<int32_t>(block.size()),
                                                  out.data(), &len, strategy, dec.get());
            // The last argument is the 4096 that dec was made with as maxLen, so both decoders
            // apply the same limit to the streams.
            const QomStatus refSt =
                qomdc::git::reference::decode(block.data(), static_cast<int32_t>(block.size()), refOut.data(),
                                              &refLen, strategy, maxDst, 4096);
            ASSERT_EQ(st, refSt) << "iteration " << iter << " strategy " << strategy;
            ASSERT_EQ(len, refLen) << "iteration " << iter;
            ASSERT_EQ(out, refOut) << "iteration " << iter << " strategy " << strategy;
            // Each kernel is compared with the public result, which has already been matched to
            // the literal decoder, so agreement here extends to all of them.
            for (auto v : kDecodeVariants) {
                Bytes alt(static_cast<size_t>(maxDst));
                int32_t altLen = -1;
                ASSERT_EQ(v.fn(block.data(), static_cast<int32_t>(block.size()), alt.data(), &altLen,
                               strategy, plain),
                          st)
                    << "variant " << v.name;
                ASSERT_EQ(altLen, len);
                ASSERT_EQ(alt, out);
            }
        }
    }
}

}  // namespace
