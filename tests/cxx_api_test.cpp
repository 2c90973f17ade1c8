// The C++ conveniences of qomdc.hpp: owners release through the right free
// function (the sanitizer build catches leaks and mismatches), statuses have
// distinct texts, and cursors advance the way the streaming calls do.
#include <gtest/gtest.h>

#include <qomdc.hpp>

#include <array>
#include <set>
#include <string>
#include <vector>

namespace {

// Adding a status code means adding it to this list too, since the loop checks only what is named
// here.
TEST(CxxApi, EveryStatusHasItsOwnMessage) {
    const QomStatus all[] = {qomStatusOk,
                             qomStatusNullPointer,
                             qomStatusBadSize,
                             qomStatusBadArgument,
                             qomStatusNoMemory,
                             qomStatusError,
                             qomStatusSrcEmpty,
                             qomStatusDstFull,
                             qomStatusStreamEnd,
                             qomStatusVLCError,
                             qomStatusVLCBadTable,
                             qomStatusBadFrequencies,
                             qomStatusBadCodeLength,
                             qomStatusCodeTooLong};
    std::set<std::string> seen;
    for (QomStatus s : all) {
        std::string m = qomdc::statusMessage(s);
        EXPECT_NE(m, "unknown status") << s;
        // insert reports false in second when the text is already in the set, which is how two
        // codes sharing a message are found.
        EXPECT_TRUE(seen.insert(m).second) << m;
    }
    // An unlisted number must give the fallback text, the same text the loop above rules out for
    // real codes.
    EXPECT_STREQ(qomdc::statusMessage(12345), "unknown status");
    EXPECT_TRUE(qomdc::isProgress(qomStatusDstFull));
    EXPECT_FALSE(qomdc::isProgress(qomStatusBadSize));
}

// Encodes in two passes over one state, first text to pairs and then pairs to fixed Huffman bytes,
// and decodes the result. The phase has to be set before each pass.
TEST(CxxApi, OwnersRoundTripADeflateStream) {
    auto enc = qomdc::makeLZ77Encoder(LZ77LevelGreedy, LZ77ChecksumNone);
    auto dec = qomdc::makeLZ77Decoder(LZ77ChecksumNone);
    ASSERT_TRUE(enc) << qomdc::statusMessage(enc.status);
    ASSERT_TRUE(dec);
    std::string text = "to be or not to be, that is the question; to be or not to be";
    std::vector<uint8_t> src(text.begin(), text.end());
    std::array<LZ77Pair, 256> pairs{};
    std::array<uint8_t, 512> coded{}, back{};

    qomsEncodeLZ77SetStatus_8u(LZ77PhaseMatch, enc.get());
    // The calls take the addresses of ptr and len and update both, so afterwards len is what
    // remains: unread input or unused room.
    qomdc::Cursor<const uint8_t> in{std::span<const uint8_t>(src)};
    qomdc::Cursor<LZ77Pair> pout{std::span<LZ77Pair>(pairs)};
    ASSERT_EQ(qomsEncodeLZ77_8u(&in.ptr, &in.len, &pout.ptr, &pout.len, LZ77FlushFinal, enc.get()),
              qomStatusOk);
    EXPECT_TRUE(in.empty());
    qomsEncodeLZ77SetStatus_8u(LZ77PhaseCode, enc.get());
    // Capacity minus the room left is the number of pairs written; a remaining len of 200 would
    // mean 56 pairs. Passing the whole array would encode unused entries as well.
    qomdc::Cursor<const LZ77Pair> pin(pairs.data(), int32_t(pairs.size()) - pout.len);
    qomdc::Cursor<uint8_t> out{std::span<uint8_t>(coded)};
    ASSERT_EQ(qomsEncodeLZ77FixedHuff_8u(&pin.ptr, &pin.len, &out.ptr, &out.len, LZ77FlushFinal, enc.get()),
              qomStatusStreamEnd);
    size_t codedLen = coded.size() - size_t(out.len);

    qomdc::Cursor<const uint8_t> cin(coded.data(), int32_t(codedLen));
    qomdc::Cursor<uint8_t> bout{std::span<uint8_t>(back)};
    LZ77BlockMode mode;
    // The block type is read first, and the decoder then carries on from the same cursor and
    // state, so these two calls cannot be swapped.
    ASSERT_EQ(qomsDecodeLZ77GetBlockType_8u(&cin.ptr, &cin.len, &mode, dec.get()), qomStatusOk);
    ASSERT_EQ(mode, LZ77BlockFixed);
    ASSERT_EQ(
        qomsDecodeLZ77FixedHuffFull_8u(&cin.ptr, &cin.len, &bout.ptr, &bout.len, LZ77FlushNone, dec.get()),
        qomStatusStreamEnd);
    EXPECT_EQ(std::string(back.begin(), back.begin() + (int32_t(back.size()) - bout.len)), text);
    // The decoder must use up exactly the bytes the encoder reported, with nothing left over.
    EXPECT_EQ(cin.len, 0);
}

TEST(CxxApi, MakeReportsAFailedInitAllocWithoutAState) {
    // A GIT coder sized for nothing is refused before anything is allocated.
    auto bad = qomdc::make<GITEncodeState>(qomsEncodeGITInitAlloc_8u, 0, 0);
    // The owner tests false when it holds no state, while status still says why.
    EXPECT_FALSE(bad);
    EXPECT_EQ(bad.status, qomStatusBadSize);
    // make passes the arguments after the function on to the InitAlloc and supplies the state
    // pointer itself.
    auto ok = qomdc::make<GITEncodeState>(qomsEncodeGITInitAlloc_8u, 4096, 8192);
    EXPECT_TRUE(ok) << qomdc::statusMessage(ok.status);
    // Owners of every family's block release cleanly.
    auto mtf = qomdc::make<MTFState>(qomsMTFInitAlloc_8u);
    auto rle = qomdc::make<RLEState_BZ2>(qomsEncodeRLEInitAlloc_BZ2_8u);
    auto lzss = qomdc::make<LZSSState>(qomsEncodeLZSSInitAlloc_8u);
    EXPECT_TRUE(mtf && rle && lzss);
    // Read as value, code and length, the rows give the codes 0, 10 and 11, a complete prefix
    // code. The 3 in the next call is the number of rows and must follow any change here.
    const VLCCodeEntry table[] = {{0, 0, 1}, {1, 2, 2}, {2, 3, 2}};
    auto vlc = qomdc::make<VLCEncodeSpec>(qomsVLCEncodeInitAlloc_32s, table, 3);
    EXPECT_TRUE(vlc) << qomdc::statusMessage(vlc.status);
}

}  // namespace
