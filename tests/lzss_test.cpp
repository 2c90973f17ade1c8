// LZSS encoder and decoder: the token stream checked by an independent
// bit-level reader, split-call oracles against one-call results, corpus
// round trips, argument tests and the long-stream renormalisation.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "lzss/state.hpp"
#include "qomdc.h"
#include "test_support.hpp"

namespace {

using qomdc_test::corpusDir;
using qomdc_test::corpusFiles;
using qomdc_test::randomBytes;
using qomdc_test::readFile;
using Bytes = std::vector<uint8_t>;
using Sizer = std::function<int32_t()>;

// ---------------------------------------------------------------------------
// Independent reference: token reader and expander written from the format.

struct Token {
    // The flag selects which fields count: a literal carries byte with distance 0 and length 1, a
    // match carries distance and length with byte 0. Setting length to 1 for literals lets callers
    // add up output sizes without checking the kind.
    bool literal;
    uint8_t byte;
    int32_t distance;
    int32_t length;
    uint64_t bitEnd;  // stream bit position just after the token
};

// Walks the stream one token at a time. A leading 1 bit means 8 bits of literal follow, 9 bits in
// all; a leading 0 bit means 15 bits of distance and 8 bits of length follow, 24 in all. Reading
// stops at the first token that does not fit in the remaining bits, which is how the zero padding
// of the last byte drops out.
std::vector<Token> readTokens(const Bytes& stream) {
    std::vector<Token> tokens;
    const uint64_t total = stream.size() * 8ull;
    // Bits are numbered from the top of each byte: bit 10 is in byte 1, shifted down by 7 - 2 = 5.
    auto bit = [&](uint64_t i) { return (stream[i >> 3] >> (7 - (i & 7))) & 1u; };
    auto field = [&](uint64_t at, int n) {
        uint32_t v = 0;
        for (int i = 0; i < n; ++i) v = (v << 1) | bit(at + i);
        return v;
    };
    uint64_t pos = 0;
    while (pos < total) {
        if (bit(pos)) {
            // The loop condition keeps pos below total, so this unsigned subtraction cannot wrap.
            if (total - pos < 9) break;
            tokens.push_back({true, static_cast<uint8_t>(field(pos + 1, 8)), 0, 1, pos + 9});
            pos += 9;
        } else {
            if (total - pos < 24) break;
            // The length field holds length minus 3, so its values 0 to 255 stand for lengths 3 to
            // 258. The distance field spans 0 to 32767.
            tokens.push_back({false, 0, static_cast<int32_t>(field(pos + 1, 15)),
                              static_cast<int32_t>(field(pos + 16, 8)) + 3, pos + 24});
            pos += 24;
        }
    }
    return tokens;
}

// Bytes before the start of the stream, and distance 0, read as zeros.
Bytes expandTokens(const std::vector<Token>& tokens) {
    Bytes out;
    for (const Token& t : tokens) {
        if (t.literal) {
            out.push_back(t.byte);
            continue;
        }
        // Copies byte by byte because a match may overlap its own output: distance 1 with length 5
        // repeats the last byte five times, each step reading the byte the previous one wrote.
        for (int32_t i = 0; i < t.length; ++i) {
            // out grows on every pass, so from moves forward with it. The signed type lets a
            // distance longer than the output so far show up as a negative index instead of
            // wrapping.
            const int64_t from = static_cast<int64_t>(out.size()) - t.distance;
            out.push_back(t.distance == 0 || from < 0 ? 0 : out[static_cast<size_t>(from)]);
        }
    }
    return out;
}

// MSB-first packer for hand-made streams.
struct BitPacker {
    Bytes bytes;
    // The value 8 means no byte is open, so the first put starts a new one.
    int used = 8;
    // Writes the low n bits of v, highest first. New bytes start at zero, so unused bits at the
    // end of the last byte are already the zero padding.
    void put(uint32_t v, int n) {
        for (int i = n - 1; i >= 0; --i) {
            if (used == 8) {
                bytes.push_back(0);
                used = 0;
            }
            bytes.back() |= static_cast<uint8_t>(((v >> i) & 1u) << (7 - used));
            ++used;
        }
    }
    // The ninth bit is the literal flag: 'x' is 0x78, so the nine bits of 0x178 go out, a 1
    // followed by the byte.
    void literal(uint8_t b) { put(0x100u | b, 9); }
    // The flag 0 comes from the empty top bit of the 24, so distance must not exceed 32767 and
    // length must lie in 3 to 258. For example, match(1, 258) packs 0x0001FF.
    void match(int distance, int length) { put((distance << 8) | (length - 3), 24); }
};

// ---------------------------------------------------------------------------
// Drivers over the public interface.

struct StateDeleter {
    // One free function serves encoder and decoder states alike, so a single owning pointer type
    // is enough for both.
    void operator()(LZSSState* p) const { qomsLZSSFree_8u(p); }
};
using StatePtr = std::unique_ptr<LZSSState, StateDeleter>;

// A failed allocation is recorded by EXPECT and the function still returns. ASSERT cannot be used
// here because it needs a void function.
StatePtr newEncoder() {
    LZSSState* p = nullptr;
    EXPECT_EQ(qomsEncodeLZSSInitAlloc_8u(&p), qomStatusOk);
    return StatePtr(p);
}

StatePtr newDecoder() {
    LZSSState* p = nullptr;
    EXPECT_EQ(qomsDecodeLZSSInitAlloc_8u(&p), qomStatusOk);
    return StatePtr(p);
}

// A Sizer that repeats one value. The drivers below need sizes of at least 1, since a source piece
// of 0 would leave their position where it was.
Sizer fixed(int32_t n) {
    return [n] { return n; };
}

// Returns sizes from 1 to max, reproducible from the seed; max must be at least 1. The generator
// sits behind a shared pointer, so copies of the Sizer continue one common sequence. A new call
// with the same seed starts the sequence again, which tests use to repeat a split exactly.
Sizer randomUpTo(int32_t max, uint64_t seed) {
    auto rng = std::make_shared<std::mt19937_64>(seed);
    return [rng, max] {
        // Mostly small pieces, now and then a large one.
        const uint64_t r = (*rng)();
        // One draw in four may use the full range; the others are capped at 16, or at max if that
        // is smaller.
        const int32_t cap = (r & 3) == 0 ? max : std::min<int32_t>(max, 16);
        // The size comes from bits above the two that chose the cap, so the two choices do not
        // disturb each other.
        return static_cast<int32_t>(1 + ((r >> 8) % static_cast<uint64_t>(cap)));
    };
}

// Every call gets exactly the room it is offered, in a buffer of that size, so
// the sanitizers see any write past it.
void appendFromCall(Bytes& out, int32_t room, const std::function<QomStatus(uint8_t**, int32_t*)>& call,
                    QomStatus& status) {
    std::unique_ptr<uint8_t[]> buf(new uint8_t[static_cast<size_t>(room)]);
    uint8_t* dst = buf.get();
    int32_t dstLen = room;
    // The status goes back through a reference because the ASSERT below needs a void function.
    status = call(&dst, &dstLen);
    // The pointer must advance by exactly the amount the length drops. On a mismatch the function
    // returns here and appends nothing.
    ASSERT_EQ(dst - buf.get(), room - dstLen);
    // Output is kept whatever the status, since a call that ends with a full destination has still
    // produced valid bytes.
    out.insert(out.end(), buf.get(), dst);
}

// Feeds the input in pieces through a state the caller has already initialised, then flushes. The
// pieces do not affect what the stream decodes to, but they do affect its tokens, because matches
// stop short of the end of each call's source. An empty input goes straight to the flush.
Bytes encodeWith(LZSSState* st, const Bytes& in, const Sizer& srcPiece, const Sizer& room) {
    Bytes out;
    size_t pos = 0;
    while (pos < in.size()) {
        const int32_t piece = static_cast<int32_t>(std::min<size_t>(srcPiece(), in.size() - pos));
        // Each piece lives in its own exact allocation, released before the next piece is offered.
        // An encoder that read past the piece, or went back to an earlier one through an old
        // pointer, would touch memory the sanitizers watch.
        std::unique_ptr<uint8_t[]> chunk(new uint8_t[static_cast<size_t>(piece)]);
        std::memcpy(chunk.get(), in.data() + pos, static_cast<size_t>(piece));
        const uint8_t* src = chunk.get();
        int32_t srcLen = piece;
        // The loop ends on consumed source, not on the status. Bits still held when the piece is
        // used up go out with the next piece or with the flush.
        while (srcLen > 0) {
            QomStatus s = qomStatusOk;
            appendFromCall(
                out, room(),
                [&](uint8_t** d, int32_t* dl) { return qomsEncodeLZSS_8u(&src, &srcLen, d, dl, st); }, s);
            EXPECT_TRUE(s == qomStatusOk || s == qomStatusDstFull) << s;
            if (s != qomStatusOk && s != qomStatusDstFull) return out;
            EXPECT_EQ(src - chunk.get(), piece - srcLen);
        }
        pos += static_cast<size_t>(piece);
    }
    // Flush is repeated until it returns Ok. A full destination asks for another call even when
    // the last byte has just been written, so one extra call that writes nothing is normal.
    for (;;) {
        QomStatus s = qomStatusOk;
        appendFromCall(
            out, room(), [&](uint8_t** d, int32_t* dl) { return qomsEncodeLZSSFlush_8u(d, dl, st); }, s);
        if (s == qomStatusOk) break;
        EXPECT_EQ(s, qomStatusDstFull);
        if (s != qomStatusDstFull) break;
    }
    return out;
}

Bytes encode(const Bytes& in, const Sizer& srcPiece, const Sizer& room) {
    StatePtr st = newEncoder();
    return encodeWith(st.get(), in, srcPiece, room);
}

// Encodes with the whole input offered at once and room for the worst case. If every byte becomes
// a 9-bit literal, 1000 bytes need 1125, and the room given is 1000 + 125 + 16 = 1141. The minimum
// of 1 keeps the sizes valid for empty input.
Bytes encodeOneCall(const Bytes& in) {
    const int32_t n = static_cast<int32_t>(std::max<size_t>(in.size(), 1));
    return encode(in, fixed(n), fixed(n + n / 8 + 16));
}

// Counterpart of encodeWith for the decoder, again on a state the caller has initialised. There is
// no flush step: the stream is done once its last piece returns Ok.
Bytes decodeWith(LZSSState* st, const Bytes& stream, const Sizer& srcPiece, const Sizer& room) {
    Bytes out;
    size_t pos = 0;
    QomStatus s = qomStatusOk;
    // The body runs at least once, so an empty stream still makes one decode call with a source
    // length of 0.
    do {
        const int32_t piece = static_cast<int32_t>(std::min<size_t>(srcPiece(), stream.size() - pos));
        std::unique_ptr<uint8_t[]> chunk(new uint8_t[static_cast<size_t>(std::max(piece, 1))]);
        if (piece > 0) std::memcpy(chunk.get(), stream.data() + pos, static_cast<size_t>(piece));
        const uint8_t* src = chunk.get();
        int32_t srcLen = piece;
        // Unlike the encoder loop, this one follows the status. A match cut by a full destination
        // can still owe output after all source bytes are consumed, so stopping at srcLen 0 would
        // lose its tail.
        do {
            appendFromCall(
                out, room(),
                [&](uint8_t** d, int32_t* dl) { return qomsDecodeLZSS_8u(&src, &srcLen, d, dl, st); }, s);
            EXPECT_TRUE(s == qomStatusOk || s == qomStatusDstFull) << s;
            if (s != qomStatusOk && s != qomStatusDstFull) return out;
            EXPECT_EQ(src - chunk.get(), piece - srcLen);
        } while (s == qomStatusDstFull);
        // Ok promises that the whole piece was taken; bits of an unfinished token are then held in
        // the state, not left in the source.
        EXPECT_EQ(srcLen, 0);
        pos += static_cast<size_t>(piece);
    } while (pos < stream.size());
    return out;
}

Bytes decode(const Bytes& stream, const Sizer& srcPiece, const Sizer& room) {
    StatePtr st = newDecoder();
    return decodeWith(st.get(), stream, srcPiece, room);
}

// The one spare byte keeps a correct result from filling the destination, so one call can finish
// with Ok. If the decoder produced too much, the driver would go on collecting it and the
// comparison would fail.
Bytes decodeOneCall(const Bytes& stream, size_t expected) {
    return decode(stream, fixed(static_cast<int32_t>(std::max<size_t>(stream.size(), 1))),
                  fixed(static_cast<int32_t>(expected + 1)));
}

// ---------------------------------------------------------------------------
// Test data.

// Text-like bytes with repeats at all distances, from a small vocabulary.
Bytes wordySource(size_t n, uint64_t seed) {
    static const char* const kWords[] = {"the ",    "of ",   "and ", "window ",  "match ", "literal ",
                                         "stream ", "bits ", "\n",   "history ", "32767 ", "a "};
    std::mt19937_64 rng(seed);
    Bytes b;
    while (b.size() < n) {
        const uint64_t r = rng();
        // Of 64 equally likely values, one copies earlier data, one adds a raw byte and the rest
        // add a word. While the buffer is still at most 300 bytes, the copy case falls through to
        // a word.
        if ((r & 63) == 0 && b.size() > 300) {
            // Copy an earlier stretch from anywhere within reach.
            const size_t len = 3 + (r >> 8) % 300;
            // Distances go up to 40000, past the 32767 a token can express, and the copy lengths
            // of 3 to 302 exceed the 258 limit, so both limits are exercised.
            const size_t back = 1 + (r >> 20) % std::min<size_t>(b.size(), 40000);
            const size_t from = b.size() - back;
            // Reads by index because push_back may move the buffer. If len is greater than back,
            // the copy repeats bytes it has just added.
            for (size_t i = 0; i < len; ++i) b.push_back(b[from + i]);
        } else if ((r & 63) == 1) {
            b.push_back(static_cast<uint8_t>(r >> 32));
        } else {
            const char* w = kWords[(r >> 8) % std::size(kWords)];
            b.insert(b.end(), w, w + std::strlen(w));
        }
    }
    // The last word or copy may overshoot, so the result is cut to exactly n bytes.
    b.resize(n);
    return b;
}

// ---------------------------------------------------------------------------
// State size, life cycle and argument tests.

TEST(LZSSState, SizeIsTheSameOnEveryTarget) {
    int32_t size = 0;
    EXPECT_EQ(qomsLZSSGetSize_8u(&size), qomStatusOk);
    // Pinning the exact number makes any change to the size of the state visible, which matters to
    // callers that provide the memory themselves.
    EXPECT_EQ(size, 327724);
    EXPECT_EQ(qomsLZSSGetSize_8u(nullptr), qomStatusNullPointer);
}

TEST(LZSSState, InitOnCallerMemoryAndAnyFreeNameForInitAlloc) {
    int32_t size = 0;
    ASSERT_EQ(qomsLZSSGetSize_8u(&size), qomStatusOk);
    // A vector of 32-bit words gives the state 4-byte alignment, which a byte vector would not
    // promise. The size is 81931 words, plus one spare.
    std::vector<uint32_t> mem(static_cast<size_t>(size) / 4 + 1);
    auto* st = reinterpret_cast<LZSSState*>(mem.data());
    EXPECT_EQ(qomsEncodeLZSSInit_8u(nullptr), qomStatusNullPointer);
    EXPECT_EQ(qomsDecodeLZSSInit_8u(nullptr), qomStatusNullPointer);
    EXPECT_EQ(qomsEncodeLZSSInitAlloc_8u(nullptr), qomStatusNullPointer);
    EXPECT_EQ(qomsDecodeLZSSInitAlloc_8u(nullptr), qomStatusNullPointer);

    const Bytes in = wordySource(5000, 1);
    ASSERT_EQ(qomsEncodeLZSSInit_8u(st), qomStatusOk);
    const Bytes coded = encodeWith(st, in, fixed(5000), fixed(8000));
    // A state in caller memory must give the same stream as one the library allocated.
    EXPECT_EQ(coded, encodeOneCall(in));
    // The memory still holds the encoder's tables here, so the decoder's init has to work on
    // memory with old contents.
    ASSERT_EQ(qomsDecodeLZSSInit_8u(st), qomStatusOk);
    EXPECT_EQ(decodeWith(st, coded, fixed(100000), fixed(100000)), in);

    LZSSState* a = nullptr;
    ASSERT_EQ(qomsEncodeLZSSInitAlloc_8u(&a), qomStatusOk);
    ASSERT_NE(a, nullptr);
    // Releases an LZSS state through the free function of another codec, which is the interchange
    // the test name refers to. Freeing a null pointer on the next line must simply return.
    qomsMTFFree_8u(a);
    qomsLZSSFree_8u(nullptr);
}

struct CallArgs {
    const uint8_t** ppSrc;
    int32_t* pSrcLen;
    uint8_t** ppDst;
    int32_t* pDstLen;
};

TEST(LZSSArguments, TestedInOrderAndChangeNothing) {
    uint8_t srcBuf[16] = {1, 2, 3, 4, 5, 6, 7, 8};
    uint8_t dstBuf[16] = {};
    StatePtr enc = newEncoder();
    StatePtr dec = newDecoder();
    // Takes a copy of the first 64 bytes of the encoder state, compared again after the table has
    // run to show that those calls left them alone.
    const Bytes encBefore(reinterpret_cast<uint8_t*>(enc.get()), reinterpret_cast<uint8_t*>(enc.get()) + 64);

    struct Case {
        const char* what;
        int nullArg;  // -1: none; 0..4: that argument; 5: *ppSrc; 6: *ppDst
        int32_t srcLen, dstLen;
        QomStatus encodeStatus, decodeStatus;
    };
    // The rows fix the order of the checks: null pointers win over bad lengths, and bad room wins
    // over an empty source. They also record where the two directions differ: zero room is DstFull
    // for the encoder and BadSize for the decoder, and a negative source length is Ok for the
    // encoder and BadSize for the decoder.
    const Case cases[] = {
        {"null ppSrc", 0, 8, 8, qomStatusNullPointer, qomStatusNullPointer},
        {"null pSrcLen", 1, 8, 8, qomStatusNullPointer, qomStatusNullPointer},
        {"null ppDst", 2, 8, 8, qomStatusNullPointer, qomStatusNullPointer},
        {"null pDstLen", 3, 8, 8, qomStatusNullPointer, qomStatusNullPointer},
        {"null state", 4, 8, 8, qomStatusNullPointer, qomStatusNullPointer},
        {"null pointer before bad length", 2, 8, -1, qomStatusNullPointer, qomStatusNullPointer},
        {"null source buffer", 5, 8, 8, qomStatusNullPointer, qomStatusNullPointer},
        {"null destination buffer", 6, 8, 8, qomStatusNullPointer, qomStatusNullPointer},
        {"no room", -1, 8, 0, qomStatusDstFull, qomStatusBadSize},
        {"negative room", -1, 8, -3, qomStatusBadSize, qomStatusBadSize},
        {"negative room before empty source", -1, 0, -3, qomStatusBadSize, qomStatusBadSize},
        {"no room before empty source", -1, 0, 0, qomStatusDstFull, qomStatusBadSize},
        {"empty source", -1, 0, 8, qomStatusOk, qomStatusOk},
        {"negative source", -1, -5, 8, qomStatusOk, qomStatusBadSize},
    };
    for (const Case& c : cases) {
        for (int dir = 0; dir < 2; ++dir) {
            const uint8_t* src = c.nullArg == 5 ? nullptr : srcBuf;
            uint8_t* dst = c.nullArg == 6 ? nullptr : dstBuf;
            int32_t srcLen = c.srcLen, dstLen = c.dstLen;
            LZSSState* st = c.nullArg == 4 ? nullptr : (dir == 0 ? enc.get() : dec.get());
            // Only the address passed to the call becomes null; the local variables keep their
            // values, so the checks below can confirm that all of them are unchanged in every row.
            const CallArgs a{c.nullArg == 0 ? nullptr : &src, c.nullArg == 1 ? nullptr : &srcLen,
                             c.nullArg == 2 ? nullptr : &dst, c.nullArg == 3 ? nullptr : &dstLen};
            const QomStatus s = dir == 0 ? qomsEncodeLZSS_8u(a.ppSrc, a.pSrcLen, a.ppDst, a.pDstLen, st)
                                         : qomsDecodeLZSS_8u(a.ppSrc, a.pSrcLen, a.ppDst, a.pDstLen, st);
            EXPECT_EQ(s, dir == 0 ? c.encodeStatus : c.decodeStatus) << c.what << " dir " << dir;
            EXPECT_EQ(srcLen, c.srcLen) << c.what;
            EXPECT_EQ(dstLen, c.dstLen) << c.what;
            EXPECT_EQ(src, c.nullArg == 5 ? nullptr : srcBuf) << c.what;
            EXPECT_EQ(dst, c.nullArg == 6 ? nullptr : dstBuf) << c.what;
        }
    }
    EXPECT_EQ(Bytes(reinterpret_cast<uint8_t*>(enc.get()), reinterpret_cast<uint8_t*>(enc.get()) + 64),
              encBefore);
    // Even the rows that return Ok must write no output.
    EXPECT_EQ(Bytes(dstBuf, dstBuf + 16), Bytes(16, 0));

    // A null source buffer is fine when there is nothing to read.
    const uint8_t* none = nullptr;
    int32_t zero = 0;
    uint8_t* dst = dstBuf;
    int32_t room = 16;
    EXPECT_EQ(qomsDecodeLZSS_8u(&none, &zero, &dst, &room, dec.get()), qomStatusOk);
    EXPECT_EQ(qomsEncodeLZSS_8u(&none, &zero, &dst, &room, enc.get()), qomStatusOk);

    // Flush: pointers, then a positive room.
    EXPECT_EQ(qomsEncodeLZSSFlush_8u(nullptr, &room, enc.get()), qomStatusNullPointer);
    EXPECT_EQ(qomsEncodeLZSSFlush_8u(&dst, nullptr, enc.get()), qomStatusNullPointer);
    EXPECT_EQ(qomsEncodeLZSSFlush_8u(&dst, &room, nullptr), qomStatusNullPointer);
    uint8_t* nullDst = nullptr;
    EXPECT_EQ(qomsEncodeLZSSFlush_8u(&nullDst, &room, enc.get()), qomStatusNullPointer);
    int32_t bad = 0;
    // Zero room is BadSize for flush, whereas the encode call above reports DstFull for it.
    EXPECT_EQ(qomsEncodeLZSSFlush_8u(&dst, &bad, enc.get()), qomStatusBadSize);
    bad = -1;
    // Both the destination buffer and the room are invalid here, and BadSize wins. The null buffer
    // is reported only when the room is positive, as in the check a few lines up.
    EXPECT_EQ(qomsEncodeLZSSFlush_8u(&nullDst, &bad, enc.get()), qomStatusBadSize);
    EXPECT_EQ(dst, dstBuf);
}

// ---------------------------------------------------------------------------
// The token stream.

TEST(LZSSEncoder, ThreeHundredEqualBytes) {
    const Bytes in(300, 'x');
    const Bytes coded = encodeOneCall(in);
    BitPacker want;
    want.literal('x');
    want.match(1, 258);
    // The first literal and the longest match cover 259 bytes, leaving 41. The last two must be
    // literals, so this match stops at 39.
    want.match(1, 39);
    want.literal('x');
    want.literal('x');
    // Three literals and two matches give 3 * 9 + 2 * 24 = 75 bits, rounded up to 10 bytes.
    EXPECT_EQ(want.bytes.size(), 10u);  // 75 bits
    EXPECT_EQ(coded, want.bytes);
    EXPECT_EQ(decodeOneCall(coded, in.size()), in);
    EXPECT_EQ(decode(coded, fixed(1), fixed(1)), in);
}

TEST(LZSSEncoder, TokensOfShortCalls) {
    struct Case {
        std::string in;
        std::vector<Token> tokens;  // literal: {true, byte}; match: {false, 0, d, l}
    };
    // The bit position is left at 0 in expected tokens because the loop below does not compare it.
    auto L = [](char c) { return Token{true, static_cast<uint8_t>(c), 0, 1, 0}; };
    auto M = [](int d, int l) { return Token{false, 0, d, l, 0}; };
    // With \"aaaaa\", four bytes remain after the first literal; setting two aside leaves 2, below
    // the minimum match of 3. One more byte makes M(1, 3) possible. In \"abcabcabc\", six bytes
    // remain after the three literals, so the match covers four of them and ends before the
    // closing \"bc\".
    const Case cases[] = {
        {"a", {L('a')}},
        {"aa", {L('a'), L('a')}},
        {"aaa", {L('a'), L('a'), L('a')}},
        {"aaaa", {L('a'), L('a'), L('a'), L('a')}},
        // A match never covers the last two bytes of the call.
        {"aaaaa", {L('a'), L('a'), L('a'), L('a'), L('a')}},
        {"aaaaaa", {L('a'), M(1, 3), L('a'), L('a')}},
        {"abcabcabc", {L('a'), L('b'), L('c'), M(3, 4), L('b'), L('c')}},
        // The longer candidate further back wins over the nearer short one.
        {"abcdxabcyabcdzz",
         {L('a'), L('b'), L('c'), L('d'), L('x'), M(5, 3), L('y'), M(9, 4), L('z'), L('z')}},
    };
    for (const Case& c : cases) {
        const Bytes in(c.in.begin(), c.in.end());
        const Bytes coded = encodeOneCall(in);
        const std::vector<Token> got = readTokens(coded);
        ASSERT_EQ(got.size(), c.tokens.size()) << c.in;
        uint64_t bits = 0;
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].literal, c.tokens[i].literal) << c.in << " token " << i;
            if (got[i].literal)
                EXPECT_EQ(got[i].byte, c.tokens[i].byte) << c.in << " token " << i;
            else
                EXPECT_EQ(std::pair(got[i].distance, got[i].length),
                          std::pair(c.tokens[i].distance, c.tokens[i].length))
                    << c.in << " token " << i;
            // The bit count is summed from the tokens to pin the stream size as well: \"aaaaaa\"
            // takes 9 + 24 + 9 + 9 = 51 bits, so 7 bytes.
            bits += got[i].literal ? 9 : 24;
        }
        EXPECT_EQ(coded.size(), (bits + 7) / 8) << c.in;
        EXPECT_EQ(decodeOneCall(coded, in.size()), in) << c.in;
    }
}

TEST(LZSSEncoder, LastTwoBytesOfEveryCallAreLiterals) {
    const Bytes in(1000, 'q');
    // Pieces of 3 leave a single byte outside the two closing literals, too few for a match, while
    // 258 and 259 sit around the maximum match length.
    for (int32_t piece : {3, 7, 100, 258, 259}) {
        const Bytes coded = encode(in, fixed(piece), fixed(4096));
        const std::vector<Token> tokens = readTokens(coded);
        // Walk the tokens along the output and check the literals that close
        // each call's piece.
        size_t out = 0;
        std::vector<bool> literalAt(in.size(), false);
        for (const Token& t : tokens) {
            if (t.literal) literalAt[out] = true;
            // The first and last byte covered by a token must fall in the same piece. With pieces
            // of 100, a match over bytes 1 to 97 gives 0 on both sides.
            EXPECT_EQ(out / piece, (out + t.length - 1) / piece) << "token crosses a call, piece " << piece;
            out += static_cast<size_t>(t.length);
        }
        ASSERT_EQ(out, in.size());
        // Checks the end of each full piece. When the piece size does not divide 1000, the shorter
        // remainder at the end is not looked at here.
        for (size_t end = piece; end <= in.size(); end += piece) {
            EXPECT_TRUE(literalAt[end - 1] && literalAt[end - 2]) << "piece " << piece << " end " << end;
        }
        EXPECT_EQ(expandTokens(tokens), in);
    }
}

TEST(LZSSEncoder, MatchesReach32767BackAndNever32768) {
    // 32767 is the largest distance 15 bits can hold, so the first period is just reachable and
    // the other two are not.
    for (const int32_t period : {32767, 32768, 40000}) {
        // A random block repeated: the repeat sits exactly `period` back.
        const Bytes block = randomBytes(static_cast<size_t>(period), 7);
        Bytes in = block;
        in.insert(in.end(), block.begin(), block.begin() + 20000);
        for (const bool split : {false, true}) {
            const Bytes coded =
                split ? encode(in, randomUpTo(5000, 3), randomUpTo(3000, 4)) : encodeOneCall(in);
            const std::vector<Token> tokens = readTokens(coded);
            int32_t maxDistance = 0;
            size_t longFar = 0;  // bytes matched from the block's first copy
            for (const Token& t : tokens) {
                if (t.literal) continue;
                EXPECT_GE(t.distance, 1);
                maxDistance = std::max(maxDistance, t.distance);
                if (t.distance == 32767) longFar += static_cast<size_t>(t.length);
            }
            EXPECT_LE(maxDistance, 32767);
            // The repeat is 20000 bytes long. The margin of 1000 allows for the literals that
            // close each call and for pieces too short to match.
            if (period == 32767)
                EXPECT_GT(longFar, 19000u) << "split " << split;
            else
                EXPECT_LT(coded.size(), in.size() * 9 / 8 + 1);  // random bytes stay literals
            EXPECT_EQ(expandTokens(tokens), in) << "period " << period << " split " << split;
            EXPECT_EQ(decodeOneCall(coded, in.size()), in);
        }
    }
}

// A committed stream pins the hash tables and the search; the independent
// reader confirms the fixture itself.
TEST(LZSSEncoder, FixtureStreamIsReproduced) {
    const std::filesystem::path dir = QOMDC_TEST_DATA_DIR "/lzss";
    const Bytes text = readFile(dir / "sample.txt");
    const Bytes stream = readFile(dir / "sample.lzss");
    // Guards against a missing or cut-down sample, with which the comparisons below would prove
    // little.
    ASSERT_GT(text.size(), 10000u);
    ASSERT_FALSE(stream.empty());
    EXPECT_EQ(expandTokens(readTokens(stream)), text);
    // Requires identical bytes, not merely a stream that decodes correctly. A search that picked a
    // different candidate would fail here even if the result were valid.
    EXPECT_EQ(encodeOneCall(text), stream);
    EXPECT_EQ(decode(stream, randomUpTo(40, 5), randomUpTo(600, 6)), text);
}

// The independent reader agrees with the library's decoder and with the input
// on data whose matches come from the history, the look-ahead and the source.
TEST(LZSSEncoder, CorpusRoundTripsAndReferenceReader) {
    const auto files = corpusFiles();
    if (files.empty()) GTEST_SKIP() << "corpus not found at " << corpusDir();
    for (const auto& f : files) {
        const Bytes in = readFile(f);
        const Bytes coded = encodeOneCall(in);
        EXPECT_EQ(decodeOneCall(coded, in.size()), in) << f;
        // Larger files, apart from the one named here, are checked through the library's decoder
        // alone, because the reference reader works bit by bit and stores every token.
        if (in.size() <= (1u << 20) || f.filename() == "kjv.txt") {
            EXPECT_EQ(expandTokens(readTokens(coded)), in) << f;
        }
    }
}

// ---------------------------------------------------------------------------
// Split oracles.

TEST(LZSSSplit, AnyEncoderSplitDecodesAndOneCallIsSplitIndependentInRoom) {
    struct Case {
        const char* what;
        Bytes in;
    };
    std::vector<Case> cases = {
        {"wordy", wordySource(150000, 11)},
        {"random", randomBytes(70000, 12)},
        {"runs", Bytes(100000, 0)},
    };
    const auto files = corpusFiles();
    // Adds every third corpus file. Without a corpus the loop adds nothing and the three generated
    // inputs still run.
    for (size_t i = 0; i < files.size(); i += 3) cases.push_back({"corpus", readFile(files[i], 120000)});
    for (const Case& c : cases) {
        const Bytes one = encodeOneCall(c.in);
        // Only the room varies: the same tokens, so the same bytes.
        EXPECT_EQ(encode(c.in, fixed(static_cast<int32_t>(c.in.size())), randomUpTo(40, 21)), one) << c.what;
        // One byte of room makes the encoder stop and resume inside tokens, since both token kinds
        // are longer than 8 bits.
        EXPECT_EQ(encode(c.in, fixed(static_cast<int32_t>(c.in.size())), fixed(1)), one) << c.what;
        // Source splits change the tokens but never the bytes they decode to.
        const Bytes split = encode(c.in, randomUpTo(3000, 22), randomUpTo(700, 23));
        EXPECT_EQ(decodeOneCall(split, c.in.size()), c.in) << c.what;
        EXPECT_EQ(expandTokens(readTokens(split)), c.in) << c.what;
    }
}

TEST(LZSSSplit, AnyDecoderSplitOfStreamAndRoomReproducesTheInput) {
    const Bytes in = wordySource(120000, 31);
    const Bytes coded = encodeOneCall(in);
    struct Case {
        const char* what;
        Sizer src, room;
    };
    // Small rooms force matches of up to 258 bytes to be cut and resumed over many calls, and
    // one-byte source pieces force tokens to be assembled from bits held between calls.
    const Case cases[] = {
        {"one byte of stream a call", fixed(1), fixed(70000)},
        {"one byte of room a call", fixed(200000), fixed(1)},
        {"two bytes of room a call", fixed(200000), fixed(2)},
        {"random pieces", randomUpTo(5000, 32), randomUpTo(5000, 33)},
        {"small random pieces", randomUpTo(9, 34), randomUpTo(300, 35)},
    };
    for (const Case& c : cases) EXPECT_EQ(decode(coded, c.src, c.room), in) << c.what;
}

TEST(LZSSSplit, EveryDimensionOneByteAtATime) {
    const Bytes in = wordySource(6000, 41);
    const Bytes coded = encode(in, fixed(1), fixed(1));
    // One-byte calls leave nothing to match: all literals.
    EXPECT_EQ(coded.size(), (in.size() * 9 + 7) / 8);
    EXPECT_EQ(decode(coded, fixed(1), fixed(1)), in);
    // Three-byte calls still cannot hold a match, since two bytes are kept as literals, but the
    // one-byte room now interrupts each call.
    const Bytes two = encode(in, fixed(3), fixed(1));
    EXPECT_EQ(decode(two, fixed(1), fixed(1)), in);
}

// With one or two bytes of room a call, an encoder that only drains after a
// token would keep taking tokens while bits pile up; pending whole bytes must
// go out first.
TEST(LZSSSplit, TinyRoomNeverOverflowsTheAccumulator) {
    const Bytes in = wordySource(60000, 51);
    const Bytes one = encodeOneCall(in);
    for (const int32_t room : {1, 2}) {
        StatePtr st = newEncoder();
        // Views the opaque handle as the internal state so the test can read the number of held
        // bits.
        const auto* s = reinterpret_cast<const qomdc::lzss::State*>(st.get());
        const uint8_t* src = in.data();
        int32_t srcLen = static_cast<int32_t>(in.size());
        Bytes out;
        int maxBits = 0;
        while (srcLen > 0) {
            uint8_t buf[2];
            uint8_t* dst = buf;
            int32_t dstLen = room;
            const QomStatus status = qomsEncodeLZSS_8u(&src, &srcLen, &dst, &dstLen, st.get());
            ASSERT_TRUE(status == qomStatusOk || status == qomStatusDstFull);
            out.insert(out.end(), buf, dst);
            // Sampled between calls. The comparison with the one-call stream at the end would show
            // any bits lost within a call.
            maxBits = std::max(maxBits, s->bitCount);
        }
        for (;;) {
            uint8_t buf[2];
            uint8_t* dst = buf;
            int32_t dstLen = room;
            const QomStatus status = qomsEncodeLZSSFlush_8u(&dst, &dstLen, st.get());
            out.insert(out.end(), buf, dst);
            if (status == qomStatusOk) break;
            ASSERT_EQ(status, qomStatusDstFull);
        }
        // With whole bytes written out first, at most 7 bits remain, and one 24-bit match brings
        // the count to 31.
        EXPECT_LE(maxBits, 31) << "room " << room;
        EXPECT_EQ(out, one) << "room " << room;
    }
}

// After a full destination the decoder consumes only the bytes that the
// tokens so far needed, and a cut match carries over.
TEST(LZSSDecoder, FullDestinationConsumesOnlyWhatTheTokensNeeded) {
    const Bytes in = wordySource(20000, 61);
    const Bytes coded = encodeOneCall(in);
    const std::vector<Token> tokens = readTokens(coded);
    std::mt19937_64 rng(62);
    for (int trial = 0; trial < 200; ++trial) {
        // Room runs from 1 to one less than the full output, so the destination is certain to fill
        // before the stream ends and DstFull is the one correct status.
        const int32_t room = 1 + static_cast<int32_t>(rng() % (in.size() - 1));
        StatePtr st = newDecoder();
        const uint8_t* src = coded.data();
        int32_t srcLen = static_cast<int32_t>(coded.size());
        Bytes out(static_cast<size_t>(room));
        uint8_t* dst = out.data();
        int32_t dstLen = room;
        ASSERT_EQ(qomsDecodeLZSS_8u(&src, &srcLen, &dst, &dstLen, st.get()), qomStatusDstFull);
        EXPECT_EQ(dstLen, 0);
        size_t produced = 0;
        const Token* cut = nullptr;
        for (const Token& t : tokens) {
            produced += static_cast<size_t>(t.length);
            // Finds the token that supplies the last byte of the room. It may end exactly there or
            // run past it.
            if (produced >= static_cast<size_t>(room)) {
                cut = &t;
                break;
            }
        }
        ASSERT_NE(cut, nullptr);
        // The position after that token is rounded up to whole bytes. If a literal and a match end
        // at bit 33, exactly 5 bytes must be consumed, and a decoder that read ahead would report
        // more.
        EXPECT_EQ(src - coded.data(), static_cast<ptrdiff_t>((cut->bitEnd + 7) / 8)) << "room " << room;
        const auto* s = reinterpret_cast<const qomdc::lzss::State*>(st.get());
        // The part of the match that did not fit is owed to the next call. If the token reaches
        // 110 bytes and the room is 100, 10 are pending; if it ends exactly at the room, the value
        // is 0.
        EXPECT_EQ(s->pendingLength, static_cast<int32_t>(produced - static_cast<size_t>(room)));
        EXPECT_EQ(out, Bytes(in.begin(), in.begin() + room));
        // The rest follows from the remaining source.
        Bytes rest(in.size() - static_cast<size_t>(room) + 1);
        dst = rest.data();
        dstLen = static_cast<int32_t>(rest.size());
        // Continues with the source pointer and length that the first call left behind. The buffer
        // has one byte more than is still due, so the call ends with Ok and that byte, removed
        // below, stays unused.
        ASSERT_EQ(qomsDecodeLZSS_8u(&src, &srcLen, &dst, &dstLen, st.get()), qomStatusOk);
        EXPECT_EQ(dstLen, 1);
        rest.pop_back();
        EXPECT_EQ(rest, Bytes(in.begin() + room, in.end()));
    }
}

TEST(LZSSDecoder, PaddingAndEmptySourceProduceNothing) {
    const Bytes in = {'a', 'b', 'c'};  // 27 bits, 5 bits of padding
    const Bytes coded = encodeOneCall(in);
    ASSERT_EQ(coded.size(), 4u);
    StatePtr st = newDecoder();
    const uint8_t* src = coded.data();
    int32_t srcLen = 4;
    uint8_t out[8] = {};
    uint8_t* dst = out;
    int32_t dstLen = 8;
    EXPECT_EQ(qomsDecodeLZSS_8u(&src, &srcLen, &dst, &dstLen, st.get()), qomStatusOk);
    // The five padding bits look like the start of a match but are too few to form one. They are
    // taken from the source and held, and the repeated call below must not turn them into output.
    EXPECT_EQ(srcLen, 0);
    EXPECT_EQ(dstLen, 5);
    EXPECT_EQ(Bytes(out, out + 3), in);
    EXPECT_EQ(qomsDecodeLZSS_8u(&src, &srcLen, &dst, &dstLen, st.get()), qomStatusOk);
    EXPECT_EQ(dstLen, 5);

    // Up to 23 held bits that begin with 0 never form a token.
    BitPacker p;
    p.literal('z');
    // The 9-bit literal and these 23 zeros fill four bytes exactly. One more bit would complete a
    // 24-bit match token.
    p.put(0, 7 + 16);
    const Bytes tail = p.bytes;  // 32 bits: literal, then 23 zero bits
    EXPECT_EQ(decode(tail, fixed(1), fixed(4)), Bytes{'z'});
}

TEST(LZSSDecoder, FlushWithExactRoomThenEmptyFlush) {
    StatePtr st = newEncoder();
    const Bytes in = {'a', 'b', 'c'};
    const uint8_t* src = in.data();
    int32_t srcLen = 3;
    uint8_t out[8];
    uint8_t* dst = out;
    int32_t dstLen = 8;
    ASSERT_EQ(qomsEncodeLZSS_8u(&src, &srcLen, &dst, &dstLen, st.get()), qomStatusOk);
    ASSERT_EQ(dstLen, 5);  // 3 whole bytes of 27 bits written
    int32_t room = 1;
    // The flush writes the last three bits as a padded byte. That uses up the room, so it reports
    // DstFull although nothing is left.
    EXPECT_EQ(qomsEncodeLZSSFlush_8u(&dst, &room, st.get()), qomStatusDstFull);
    EXPECT_EQ(room, 0);
    room = 4;
    uint8_t* before = dst;
    // The following call finds nothing to write and returns Ok without moving the pointer or the
    // room.
    EXPECT_EQ(qomsEncodeLZSSFlush_8u(&dst, &room, st.get()), qomStatusOk);
    EXPECT_EQ(dst, before);
    EXPECT_EQ(room, 4);
    EXPECT_EQ(Bytes(out, dst), encodeOneCall(in));
}

TEST(LZSSDecoder, DistancesBeforeTheStreamReadZerosNeverStaleMemory) {
    // Use a state for a stream with nonzero history, then restart it.
    StatePtr st = newDecoder();
    // 40000 bytes exceed the longest distance, so every position a match can reach holds 0xAB
    // before the restart. Any old byte that leaked through would differ from the expected zeros.
    const Bytes first(40000, 0xAB);
    const Bytes firstCoded = encodeOneCall(first);
    EXPECT_EQ(decodeWith(st.get(), firstCoded, fixed(100000), fixed(100000)), first);
    ASSERT_EQ(qomsDecodeLZSSInit_8u(st.get()), qomStatusOk);

    BitPacker p;
    p.literal('k');
    p.match(1, 5);       // 'k' repeated
    p.match(30000, 10);  // 24 bytes before the start: zeros
    p.match(0, 4);       // distance 0: zeros
    p.literal('e');
    // Only 21 bytes have been written at this point, so the whole 258-byte match reads from before
    // the start of the stream.
    p.match(32767, 258);
    const Bytes want = expandTokens(readTokens(p.bytes));
    ASSERT_EQ(want.size(), 1 + 5 + 10 + 4 + 1 + 258u);
    // The zeros expected from the two matches above, 10 + 4 bytes after the six 'k', confirm the
    // reference reader before the decoder is compared with it.
    EXPECT_EQ(Bytes(want.begin() + 6, want.begin() + 20), Bytes(14, 0));
    EXPECT_EQ(decodeWith(st.get(), p.bytes, fixed(1000), fixed(1000)), want);
    // Small rooms cut these matches, so resuming one must also read zeros before the start.
    for (const int32_t room : {1, 3, 7}) EXPECT_EQ(decode(p.bytes, fixed(2), fixed(room)), want);
}

TEST(LZSSDecoder, ArbitraryBytesDecodeWithinBounds) {
    // Any bytes form some token stream; splits never change what they mean.
    for (uint64_t seed = 0; seed < 6; ++seed) {
        const Bytes junk = randomBytes(3000 + seed * 1000, 70 + seed);
        const Bytes want = expandTokens(readTokens(junk));
        // The room covers the worst case in one call: 8000 bytes hold at most 2666 matches of 258
        // bytes, about 688000 bytes.
        EXPECT_EQ(decode(junk, fixed(100000), fixed(2000000)), want);
        EXPECT_EQ(decode(junk, randomUpTo(50, seed), randomUpTo(300, seed + 9)), want);
    }
}

// ---------------------------------------------------------------------------
// Positions beyond the signed 32-bit range.

// A state whose position is placed just below the renormalisation point must
// code exactly as a fresh one: the search depends only on relative positions.
TEST(LZSSLongStream, RenormalisationKeepsTheTokenStream) {
    const Bytes in = wordySource(400000, 81);
    // The first start crosses the point partway through the input, the second within the first few
    // bytes, and the third begins beyond it, only 65536 below the signed 32-bit limit, which the
    // 400000 input bytes would overrun without renormalisation.
    for (const int32_t start : {(1 << 30) - 100000, (1 << 30) - 3, 0x7FFF0000}) {
        StatePtr st = newEncoder();
        auto* s = reinterpret_cast<qomdc::lzss::State*>(st.get());
        s->streamPosition = start;
        // Both fields move by the same amount in opposite directions, so their sum stays 0. This
        // has to be done before any data is encoded.
        s->windowBase = -start;
        const Bytes shifted = encodeWith(st.get(), in, randomUpTo(70000, 82), randomUpTo(9000, 83));
        EXPECT_LT(s->streamPosition, 1 << 30) << start;
        // Uses the same seeds as the call above, so both encoders see identical source pieces.
        // Different pieces would produce different tokens and make the comparison meaningless.
        const Bytes fresh = encode(in, randomUpTo(70000, 82), randomUpTo(9000, 83));
        EXPECT_EQ(shifted, fresh) << start;
        EXPECT_EQ(decodeOneCall(shifted, in.size()), in);
    }
}

// More than 4 GiB through one encoder and one decoder, compared by CRC-32 and
// length; run once by hand (label long).
TEST(LZSSLongStream, MoreThanFourGiBLongTest) {
    // The total is 4396 MiB, or 1099 pieces of 4 MiB. A position that was not pulled back would
    // pass both the signed and the unsigned 32-bit limit.
    constexpr uint64_t kTotal = (uint64_t{4} << 30) + (uint64_t{300} << 20);
    constexpr size_t kPiece = 1 << 22;
    // The extra 65536 bytes keep every shifted window inside the buffer, since the offset below
    // stays under 65536.
    const Bytes base = wordySource(kPiece + 65536, 91);
    StatePtr enc = newEncoder();
    StatePtr dec = newDecoder();
    const auto* es = reinterpret_cast<const qomdc::lzss::State*>(enc.get());
    Bytes coded(kPiece * 2);
    Bytes decoded(kPiece * 2);
    uLong crcIn = crc32(0, nullptr, 0), crcOut = crcIn;
    uint64_t in = 0, out = 0;
    int32_t maxPosition = 0;
    // Decodes one stretch of the stream and folds the output into the running CRC and length, so
    // gigabytes need not be kept. It repeats while the destination fills up. The pointer and
    // length are copies, so the caller's values do not move.
    auto decodeSome = [&](const uint8_t* p, int32_t n) {
        do {
            uint8_t* d = decoded.data();
            int32_t room = static_cast<int32_t>(decoded.size());
            const QomStatus s = qomsDecodeLZSS_8u(&p, &n, &d, &room, dec.get());
            ASSERT_TRUE(s == qomStatusOk || s == qomStatusDstFull);
            crcOut = crc32(crcOut, decoded.data(), static_cast<uInt>(d - decoded.data()));
            out += static_cast<uint64_t>(d - decoded.data());
            if (s == qomStatusOk) break;
        } while (true);
    };
    uint64_t round = 0;
    while (in < kTotal) {
        // Shift the source window each round so the data never repeats exactly.
        const size_t off = static_cast<size_t>((round * 7919) % 65536);
        const uint8_t* p = base.data() + off;
        int32_t n = static_cast<int32_t>(kPiece);
        crcIn = crc32(crcIn, p, static_cast<uInt>(n));
        in += static_cast<uint64_t>(n);
        while (n > 0) {
            uint8_t* d = coded.data();
            int32_t room = static_cast<int32_t>(coded.size());
            const QomStatus s = qomsEncodeLZSS_8u(&p, &n, &d, &room, enc.get());
            ASSERT_TRUE(s == qomStatusOk || s == qomStatusDstFull);
            maxPosition = std::max(maxPosition, es->streamPosition);
            // Decoded at once because the next encode call overwrites the coded buffer.
            decodeSome(coded.data(), static_cast<int32_t>(d - coded.data()));
        }
        ++round;
    }
    uint8_t* d = coded.data();
    // Sixteen bytes are more than the flush needs, so it must finish with Ok in a single call.
    int32_t room = 16;
    ASSERT_EQ(qomsEncodeLZSSFlush_8u(&d, &room, enc.get()), qomStatusOk);
    decodeSome(coded.data(), static_cast<int32_t>(d - coded.data()));
    EXPECT_EQ(out, in);
    EXPECT_EQ(crcOut, crcIn);
    // Sampled after every encode call, the position may pass the renormalisation point by at most
    // 512.
    EXPECT_LE(maxPosition, (1 << 30) + 512);
}

}  // namespace
