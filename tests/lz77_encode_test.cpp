// Deflate encoder: worked examples, argument and phase rules, and oracle tests
// (zlib's raw, zlib-framed and gzip-framed inflate; one call against any split
// of the destination).
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "arch/kernels.hpp"
#include "lz77/encode/bit_writer.hpp"
#include "lz77/encode/chain_links.hpp"
#include "lz77/encode/code_builder.hpp"
#include "lz77/encode/code_tables.hpp"
#include "lz77/encode/encoder_state.hpp"
#include "lz77/encode/hash_tables.hpp"
#include "lz77/encode/huffman_block.hpp"
#include "lz77/encode/pair_coder.hpp"
#include "qomdc.h"
#include "support/zlib_peer.hpp"
#include "test_support.hpp"

// Defined at global scope, beside the pair type, so that argument-dependent lookup finds it from
// inside std::vector comparison, std::equal and the gtest macros. Moved into the unnamed namespace
// below, it would be invisible to those templates and the pair-list comparisons would not compile.
static bool operator==(LZ77Pair a, LZ77Pair b) {
    return a.literalOrLength == b.literalOrLength && a.distance == b.distance;
}

namespace {

using qomdc_test::mixed;
using qomdc_test::randomBytes;
using qomdc_test::textLike;
using Bytes = std::vector<uint8_t>;
namespace enc = qomdc::lz77::encode;

// ---------------------------------------------------------------- fixtures

// Owns a library-allocated state.
struct State {
    LZ77EncoderState* p = nullptr;
    // Uses EXPECT because gtest's ASSERT macros return from the enclosing function and cannot be
    // used in a constructor. A failed allocation is therefore reported, but the test body goes on
    // with whatever `p` holds.
    explicit State(LZ77Level level = LZ77LevelGreedy, LZ77Checksum kind = LZ77ChecksumNone) {
        EXPECT_EQ(qomsEncodeLZ77InitAlloc_8u(level, kind, &p), qomStatusOk);
    }
    ~State() { qomsLZ77Free_8u(p); }
    // Copying is deleted because two owners of one pointer would free the same block twice.
    State(const State&) = delete;
    State& operator=(const State&) = delete;
    // Turns the opaque public handle into the internal struct, so tests can read counters the
    // public calls do not return and can plant values such as `renumberAt` or `totalIn`.
    enc::EncoderState& internal() { return *enc::state(p); }
};

// ---------------------------------------------------------------- oracles

// zlib inflate of a raw (-15), zlib (15) or gzip (31) stream; true on Z_STREAM_END
// with every input byte used.
bool inflateWith(const Bytes& in, int windowBits, Bytes& out) {
    const qomdc_test::Inflated z = qomdc_test::zlibInflate(in, windowBits);
    out = z.out;
    // The consumed-length test matters as much as the return code: inflate stops at the end of the
    // final block, so an encoder that wrote stray bytes after it would otherwise pass. `out` is
    // replaced even when the result is false.
    return z.rc == Z_STREAM_END && z.consumed == in.size();
}

bool rawInflate(const Bytes& in, Bytes& out) { return inflateWith(in, -15, out); }

// How encodeWith codes its blocks. Select asks the library to choose fixed or dynamic codes for
// each block. Stored copies source bytes and ignores the pairs, yet the match finder still runs
// over those bytes, because it keeps the checksum, the byte count and the history.
enum class Mode {
    Fixed,
    Dynamic,
    Select,
    Stored
};

// The recipe encodeWith follows for one stream. Tests fill it by position, as in
// `Plan{LZ77LevelLazy, LZ77ChecksumCRC32}`, so level and checksum have to stay the first two
// fields. With the defaults the whole input goes through as one chunk, and 1 MiB of output room is
// offered per coder call.
struct Plan {
    LZ77Level level = LZ77LevelGreedy;
    LZ77Checksum checksum = LZ77ChecksumNone;
    Mode mode = Mode::Select;
    // SIZE_MAX means one chunk: encodeWith takes the smaller of this and what is left of the data.
    size_t inputChunk = SIZE_MAX;        // source bytes per match-finder call
    int32_t pairRoom = 65536;            // pair room per match-finder call
    int32_t outChunk = 1 << 20;          // destination room per coder call
    LZ77Flush midFlush = LZ77FlushNone;  // flush kind of every input chunk but the last
};

// The trailer is kept apart from the deflate bytes so a test can inflate the raw stream alone, or
// put a zlib or gzip header in front and the trailer behind.
struct Encoded {
    Bytes deflate;  // the RFC 1951 stream
    Bytes trailer;
    std::vector<LZ77Pair> pairs;  // every pair the match finder produced
};

// Collects the coder's output over calls of at most outChunk bytes.
template <typename Call>
QomStatus drive(Bytes& out, int32_t outChunk, Call call) {
    // The buffer is reused for each call, so `outChunk` must be at least 1: a coder given no room
    // answers DstFull each time and the loop below would not end.
    Bytes buf(static_cast<size_t>(outChunk));
    // Each turn offers fresh room but does not rewind the input. The callable has to hold its own
    // source cursor by reference, so that a repeated call continues where the last one stopped.
    for (;;) {
        uint8_t* d = buf.data();
        int32_t room = outChunk;
        const QomStatus st = call(&d, &room);
        // Output is appended before the status is looked at, so bytes written by a call that then
        // reports full, finished or refused are kept. Tests that expect a refusal can check that
        // `out` stayed empty.
        out.insert(out.end(), buf.data(), d);
        if (st != qomStatusDstFull) return st;
    }
}

// Codes one collected block of pairs (and its source bytes for a stored block).
void codeBlock(LZ77EncoderState* st, const Plan& plan, const uint8_t* blockSrc, int32_t blockLen,
               LZ77Flush flush, bool last, Encoded& e) {
    // Entering the code phase turns the fill index recorded by SetPairs into the block's length
    // and rewinds the index to 0. That is why GetPairs below yields exactly the pairs of this
    // block, and why the index is asserted to be 0. It also marks a block header as due.
    ASSERT_EQ(qomsEncodeLZ77SetStatus_8u(LZ77PhaseCode, st), qomStatusOk);
    LZ77Pair* arr = nullptr;
    int32_t idx = -1, len = -1;
    ASSERT_EQ(qomsEncodeLZ77GetPairs_8u(&arr, &idx, &len, st), qomStatusOk);
    ASSERT_EQ(idx, 0);
    e.pairs.insert(e.pairs.end(), arr, arr + len);
    // Only a Huffman coder reports StreamEnd on the last block. The stored coder says Ok even for
    // a final block, so its branch below does not use `expect`.
    const QomStatus expect = last ? qomStatusStreamEnd : qomStatusOk;
    if (plan.mode == Mode::Stored) {
        // Local cursors, captured by reference: the stored coder advances `s` and lowers `n`, and
        // the next call from `drive` picks up from there.
        const uint8_t* s = blockSrc;
        int32_t n = blockLen;
        const QomStatus r = drive(e.deflate, plan.outChunk, [&](uint8_t** d, int32_t* room) {
            return qomsEncodeLZ77StoredBlock_8u(&s, &n, d, room, flush, st);
        });
        ASSERT_EQ(r, qomStatusOk);
        return;
    }
    // For Select the Fixed value is just a starting value; the selection call below overwrites it.
    // That call also counts the block's symbols, and the dynamic coder then builds its codes from
    // those counts.
    LZ77BlockMode mode = plan.mode == Mode::Dynamic ? LZ77BlockDynamic : LZ77BlockFixed;
    if (plan.mode == Mode::Select) {
        ASSERT_EQ(qomsEncodeLZ77SelectHuffMode_8u(arr, len, &mode, st), qomStatusOk);
    }
    const LZ77Pair* pp = arr;
    int32_t np = len;
    const QomStatus r = drive(e.deflate, plan.outChunk, [&](uint8_t** d, int32_t* room) {
        return mode == LZ77BlockDynamic ? qomsEncodeLZ77DynamicHuff_8u(&pp, &np, d, room, flush, st)
                                        : qomsEncodeLZ77FixedHuff_8u(&pp, &np, d, room, flush, st);
    });
    ASSERT_EQ(r, expect);
    ASSERT_EQ(np, 0);
}

// The whole sequence of calls a caller makes for one stream.
void encodeWith(LZ77EncoderState* st, const Bytes& data, const Plan& plan, Encoded& e) {
    size_t pos = 0;
    // A do loop, so empty data still makes one pass with a zero-length final chunk. Without that
    // pass no final block would be written, and the stream could not be inflated.
    do {
        size_t chunk = std::min(plan.inputChunk, data.size() - pos);
        // True at once for empty data, since 0 + 0 equals the size. Chunks before the last use the
        // plan's middle flush, and the last one uses Final.
        const bool lastChunk = pos + chunk == data.size();
        const LZ77Flush flush = lastChunk ? LZ77FlushFinal : plan.midFlush;
        static const uint8_t kNone = 0;  // an empty stream still passes a real pointer
        const uint8_t* src = data.empty() ? &kNone : data.data() + pos;
        int32_t srcLen = static_cast<int32_t>(chunk);
        // Blocks of this chunk: each takes pairs until the array is full (and,
        // for stored blocks, at most 65535 bytes).
        do {
            // Each block starts by returning to the match phase, which resets the pair index to 0
            // and the usable length to the full 65536. Without it the finder would still see the
            // short length left by the code phase.
            ASSERT_EQ(qomsEncodeLZ77SetStatus_8u(LZ77PhaseMatch, st), qomStatusOk);
            LZ77Pair* arr = nullptr;
            int32_t idx = 0, len = 0;
            ASSERT_EQ(qomsEncodeLZ77GetPairs_8u(&arr, &idx, &len, st), qomStatusOk);
            const uint8_t* blockSrc = src;
            for (;;) {
                LZ77Pair* d = arr + idx;
                // The room offered is the smaller of what the array has left and the plan's limit.
                // A small `pairRoom` therefore splits one block over several finder calls, while a
                // large one cannot run past the array.
                int32_t room = std::min(len - idx, plan.pairRoom);
                int32_t take = srcLen;
                // A stored block's length field has 16 bits, so the finder must not take more than
                // 65535 bytes for one block. What earlier calls of this block took is subtracted
                // first.
                if (plan.mode == Mode::Stored)
                    take = std::min<int32_t>(take, 65535 - static_cast<int32_t>(src - blockSrc));
                // Bytes hidden from this call by the stored limit. The finder lowers `callLen` to
                // what it left untaken, and `held` is added back afterwards to get the true
                // remainder of the chunk.
                const int32_t held = srcLen - take;
                int32_t callLen = take;
                const QomStatus r = qomsEncodeLZ77_8u(&src, &callLen, &d, &room, flush, st);
                ASSERT_TRUE(r == qomStatusOk || r == qomStatusDstFull);
                srcLen = callLen + held;
                idx = static_cast<int32_t>(d - arr);
                // Records how far the array is filled. The code phase takes its block length from
                // this, so leaving it out would give the coder a wrong number of pairs.
                ASSERT_EQ(qomsEncodeLZ77SetPairs_8u(arr, idx, len, st), qomStatusOk);
                // The block ends when the chunk is used up or the array is full. Otherwise the
                // finder stopped at `pairRoom` and is called again to continue the same block.
                if (srcLen == 0 || idx == len) break;
                if (plan.mode == Mode::Stored && src - blockSrc == 65535) break;
            }
            // A stored block is final whenever its flush says so; Huffman
            // blocks also look at what the match finder left untaken.
            const bool last = lastChunk && srcLen == 0;
            LZ77Flush blockFlush = flush;
            // A final flag on an inner block would stop the decoder early. For 150000 zero bytes
            // in one stored chunk, the blocks hold 65535, 65535 and 18930 bytes; the first two are
            // sent with no flush and the third with Final.
            if (plan.mode == Mode::Stored && lastChunk && !last) blockFlush = LZ77FlushNone;
            codeBlock(st, plan, blockSrc, static_cast<int32_t>(src - blockSrc), blockFlush, last, e);
            // A failed ASSERT inside codeBlock leaves only that function. Without this check the
            // loop would go on with a state whose last block was not completed.
            if (::testing::Test::HasFatalFailure()) return;
        } while (srcLen > 0);
        pos += chunk;
    } while (pos < data.size());
    ASSERT_EQ(qomsEncodeLZ77SetStatus_8u(LZ77PhaseTrailer, st), qomStatusOk);
    // The trailer is 4 or 8 bytes long. With room for exactly 8, an 8-byte trailer reports DstFull
    // and a second call, which writes nothing, reports Ok; `drive` takes care of both.
    const QomStatus r = drive(e.trailer, std::min(plan.outChunk, 8), [&](uint8_t** d, int32_t* room) {
        return qomsEncodeLZ77Flush_8u(d, room, st);
    });
    ASSERT_EQ(r, qomStatusOk);
}

// Codes on a fresh state. When an assertion fails inside encodeWith, the partial result still
// comes back, so callers look at HasFatalFailure or compare the bytes.
Encoded encode(const Bytes& data, const Plan& plan) {
    State st(plan.level, plan.checksum);
    Encoded e;
    encodeWith(st.p, data, plan, e);
    return e;
}

// Encodes, then lets zlib decode the raw deflate bytes; the trailer is not looked at here.
// SCOPED_TRACE adds `what` to failures raised in the helpers too, which would otherwise not tell
// which input was in use.
void expectRoundTrip(const Bytes& data, const Plan& plan, const char* what) {
    SCOPED_TRACE(what);
    const Encoded e = encode(data, plan);
    if (::testing::Test::HasFatalFailure()) return;
    Bytes back;
    ASSERT_TRUE(rawInflate(e.deflate, back));
    ASSERT_EQ(back.size(), data.size());
    ASSERT_TRUE(back == data);
}

// ---------------------------------------------------------------- state calls

TEST(LZ77EncodeState, SizeAndInitAlloc) {
    int32_t size = 0;
    EXPECT_EQ(qomsEncodeLZ77GetSize_8u(nullptr), qomStatusNullPointer);
    EXPECT_EQ(qomsEncodeLZ77GetSize_8u(&size), qomStatusOk);
    // Pins the exact size. Adding or resizing a field of the state changes it, and the
    // caller-allocated block below is sized from the same number.
    EXPECT_EQ(size, 599620);
    EXPECT_EQ(qomsEncodeLZ77InitAlloc_8u(LZ77LevelGreedy, LZ77ChecksumNone, nullptr), qomStatusNullPointer);
    EXPECT_EQ(qomsEncodeLZ77Init_8u(LZ77LevelGreedy, LZ77ChecksumNone, nullptr), qomStatusNullPointer);

    // A caller-allocated block works like an allocated one.
    std::vector<uint64_t> mem(599620 / 8 + 1);
    // The vector of 64-bit words gives the block 8-byte alignment. 599620 / 8 + 1 is 74953 words,
    // or 599624 bytes, 4 more than the state needs.
    auto* own = reinterpret_cast<LZ77EncoderState*>(mem.data());
    ASSERT_EQ(qomsEncodeLZ77Init_8u(LZ77LevelLazy, LZ77ChecksumCRC32, own), qomStatusOk);
    LZ77Pair* arr = nullptr;
    // The -1 starting values cannot come from a working call, so a getter that returned Ok without
    // writing would be caught.
    int32_t idx = -1, len = -1;
    LZ77Phase phase = -1;
    ASSERT_EQ(qomsEncodeLZ77GetPairs_8u(&arr, &idx, &len, own), qomStatusOk);
    // GetPairs hands out the state's own array, not a copy, which is what lets callers have the
    // finder write pairs straight into it.
    EXPECT_EQ(arr, enc::state(own)->pairs);
    EXPECT_EQ(idx, 0);
    EXPECT_EQ(len, 65536);
    ASSERT_EQ(qomsEncodeLZ77GetStatus_8u(&phase, own), qomStatusOk);
    EXPECT_EQ(phase, LZ77PhaseStart);
    const Bytes data = textLike(100000, 1);
    Encoded a, b;
    // Runs the same input through the caller's block and through an allocated state. Equal bytes
    // show that Init sets up everything the encoder reads, whatever the memory held before.
    encodeWith(own, data, Plan{LZ77LevelLazy, LZ77ChecksumCRC32}, a);
    b = encode(data, Plan{LZ77LevelLazy, LZ77ChecksumCRC32});
    EXPECT_EQ(a.deflate, b.deflate);
    EXPECT_EQ(a.trailer, b.trailer);
}

TEST(LZ77EncodeState, LevelsAndChecksumStart) {
    struct Case {
        LZ77Level given;
        int32_t stored;
    };
    // Levels 0, 1 and 2 are stored as given, and anything else, above or below, becomes 1. The
    // value is normalised at Init, as `internal().level` shows.
    for (const Case c : {Case{0, 0}, Case{1, 1}, Case{2, 2}, Case{7, 1}, Case{-1, 1}}) {
        State st(c.given, LZ77ChecksumNone);
        EXPECT_EQ(st.internal().level, c.stored) << c.given;
    }
    // Unlisted levels code like level 1.
    const Bytes data = mixed(50000, 2);
    Plan p;
    p.level = 7;
    const Encoded odd = encode(data, p);
    p.level = LZ77LevelGreedy;
    EXPECT_EQ(odd.deflate, encode(data, p).deflate);

    for (const LZ77Checksum k :
         std::vector<LZ77Checksum>{LZ77ChecksumNone, LZ77ChecksumAdler32, LZ77ChecksumCRC32, 9}) {
        State st(LZ77LevelGreedy, k);
        // Adler-32 starts at 1, and the other kinds, including the unlisted 9, start at 0.
        EXPECT_EQ(st.internal().header.checksum, k == LZ77ChecksumAdler32 ? 1u : 0u);
        const uint8_t* src = reinterpret_cast<const uint8_t*>("xyz");
        int32_t n = 3, room = 10;
        LZ77Pair* d = st.internal().pairs;
        // Three bytes go through first so that a running checksum has moved away from its start
        // value. Otherwise the check after Reset would pass even if Reset did nothing.
        ASSERT_EQ(qomsEncodeLZ77_8u(&src, &n, &d, &room, LZ77FlushNone, st.p), qomStatusOk);
        ASSERT_EQ(qomsEncodeLZ77Reset_8u(st.p), qomStatusOk);
        EXPECT_EQ(st.internal().header.checksum, k == LZ77ChecksumAdler32 ? 1u : 0u);
        // Reset puts the checksum back to its start but keeps the kind chosen at Init, even one
        // outside the listed values.
        EXPECT_EQ(st.internal().header.checksumKind, k);
    }
}

TEST(LZ77EncodeState, PhasesAndPairs) {
    State st;
    LZ77Pair* arr = nullptr;
    int32_t idx = 0, len = 0;
    LZ77Phase phase = 0;
    ASSERT_EQ(qomsEncodeLZ77GetPairs_8u(&arr, &idx, &len, st.p), qomStatusOk);
    // Pretends that the finder has filled 1000 of the 65536 places. The code phase must then
    // present 1000 pairs from index 0, and going back to the match phase must restore the full
    // 65536.
    ASSERT_EQ(qomsEncodeLZ77SetPairs_8u(arr, 1000, 65536, st.p), qomStatusOk);
    ASSERT_EQ(qomsEncodeLZ77SetStatus_8u(LZ77PhaseCode, st.p), qomStatusOk);
    ASSERT_EQ(qomsEncodeLZ77GetPairs_8u(&arr, &idx, &len, st.p), qomStatusOk);
    EXPECT_EQ(idx, 0);
    EXPECT_EQ(len, 1000);
    EXPECT_EQ(st.internal().blockStep, enc::kStepHeaderPending);
    ASSERT_EQ(qomsEncodeLZ77SetStatus_8u(LZ77PhaseMatch, st.p), qomStatusOk);
    ASSERT_EQ(qomsEncodeLZ77GetPairs_8u(&arr, &idx, &len, st.p), qomStatusOk);
    EXPECT_EQ(idx, 0);
    EXPECT_EQ(len, 65536);

    // An unlisted phase is stored without side effects; Flush refuses it.
    ASSERT_EQ(qomsEncodeLZ77SetPairs_8u(arr, 7, 9, st.p), qomStatusOk);
    ASSERT_EQ(qomsEncodeLZ77SetStatus_8u(5, st.p), qomStatusOk);
    ASSERT_EQ(qomsEncodeLZ77GetStatus_8u(&phase, st.p), qomStatusOk);
    EXPECT_EQ(phase, 5);
    ASSERT_EQ(qomsEncodeLZ77GetPairs_8u(&arr, &idx, &len, st.p), qomStatusOk);
    EXPECT_EQ(idx, 7);
    EXPECT_EQ(len, 9);
    // The checks below use one output buffer throughout, so the final look at `d` and `room`
    // covers both refusals: Flush in the unlisted phase and Flush in the code phase.
    uint8_t out[16];
    uint8_t* d = out;
    int32_t room = 16;
    EXPECT_EQ(qomsEncodeLZ77Flush_8u(&d, &room, st.p), qomStatusError);
    ASSERT_EQ(qomsEncodeLZ77SetStatus_8u(LZ77PhaseCode, st.p), qomStatusOk);
    EXPECT_EQ(qomsEncodeLZ77Flush_8u(&d, &room, st.p), qomStatusError);
    EXPECT_EQ(d, out);
    EXPECT_EQ(room, 16);
    EXPECT_EQ(qomsEncodeLZ77SetStatus_8u(LZ77PhaseCode, nullptr), qomStatusNullPointer);
    EXPECT_EQ(qomsEncodeLZ77Reset_8u(nullptr), qomStatusNullPointer);

    // Null arguments of GetPairs write nothing.
    LZ77Pair* const sentinel = reinterpret_cast<LZ77Pair*>(&out);
    arr = sentinel;
    idx = len = -5;
    EXPECT_EQ(qomsEncodeLZ77GetPairs_8u(nullptr, &idx, &len, st.p), qomStatusNullPointer);
    EXPECT_EQ(qomsEncodeLZ77GetPairs_8u(&arr, nullptr, &len, st.p), qomStatusNullPointer);
    EXPECT_EQ(qomsEncodeLZ77GetPairs_8u(&arr, &idx, nullptr, st.p), qomStatusNullPointer);
    EXPECT_EQ(qomsEncodeLZ77GetPairs_8u(&arr, &idx, &len, nullptr), qomStatusNullPointer);
    EXPECT_EQ(arr, sentinel);
    EXPECT_EQ(idx, -5);
    EXPECT_EQ(len, -5);
}

// Leaves a state full of tables, history, flush state and checksum from one stream, resets it, and
// codes unrelated data. Any leftover that could still influence a match would make the second
// stream differ from the one a fresh state gives.
TEST(LZ77EncodeState, ResetGivesTheSameStreamAsInit) {
    const Bytes first = mixed(120000, 3);
    const Bytes second = textLike(90000, 4);
    for (const LZ77Level level : {0, 1, 2}) {
        // Both kinds of middle flush are run because a full flush restarts the position numbering
        // while keeping the tables, so it leaves a different kind of residue for Reset to deal
        // with.
        for (const LZ77Flush mid : {LZ77FlushNone, LZ77FlushFull}) {
            Plan p;
            p.level = level;
            p.checksum = LZ77ChecksumCRC32;
            p.inputChunk = 40000;
            p.midFlush = mid;
            State st(level, LZ77ChecksumCRC32);
            Encoded a, b;
            encodeWith(st.p, first, p, a);
            ASSERT_EQ(qomsEncodeLZ77Reset_8u(st.p), qomStatusOk);
            LZ77Phase phase = 0;
            ASSERT_EQ(qomsEncodeLZ77GetStatus_8u(&phase, st.p), qomStatusOk);
            EXPECT_EQ(phase, LZ77PhaseTrailer);  // Reset keeps the phase
            encodeWith(st.p, second, p, b);
            const Encoded fresh = encode(second, p);
            EXPECT_EQ(b.deflate, fresh.deflate) << "level " << level << " flush " << mid;
            EXPECT_EQ(b.trailer, fresh.trailer);
        }
    }
}

// Pins the first entries and the range of the three hash tables. Different values would change
// which positions share a chain, and with that the chosen pairs and the output bytes.
TEST(LZ77EncodeState, HashTablesStartAsGiven) {
    const auto& t = enc::kHashTables;
    EXPECT_EQ((std::vector<int>{t.t0[0], t.t0[1], t.t0[2], t.t0[3]}),
              (std::vector<int>{18845, 15810, 11527, 28763}));
    EXPECT_EQ((std::vector<int>{t.t1[0], t.t1[1], t.t1[2], t.t1[3]}),
              (std::vector<int>{23403, 25964, 7330, 5756}));
    EXPECT_EQ((std::vector<int>{t.t2[0], t.t2[1], t.t2[2], t.t2[3]}),
              (std::vector<int>{23616, 7640, 29028, 30668}));
    // The hash is the XOR of one entry from each table. Entries of at most 15 bits give a result
    // of at most 15 bits, so it can index the 32768 heads without a mask. Three zero bytes, for
    // example, give 18845 ^ 23403 ^ 23616 = 20150.
    for (const auto* table : {&t.t0, &t.t1, &t.t2})
        for (const int16_t v : *table) ASSERT_TRUE(v >= 0 && v <= 32767);
}

}  // namespace

namespace {

// ---------------------------------------------------------------- match finder

std::vector<LZ77Pair> findPairs(LZ77EncoderState* st, const Bytes& data, LZ77Flush flush = LZ77FlushNone,
                                int32_t room = 1 << 20, QomStatus expect = qomStatusOk) {
    // One extra element keeps the data pointer non-null even for a room of 0, which matters
    // because a null destination gets a different status.
    std::vector<LZ77Pair> out(static_cast<size_t>(room) + 1);
    const uint8_t* src = data.data();
    int32_t n = static_cast<int32_t>(data.size());
    LZ77Pair* d = out.data();
    int32_t r = room;
    // EXPECT and not ASSERT, because the function returns a value. After a mismatch the caller
    // still gets the pairs that were written.
    EXPECT_EQ(qomsEncodeLZ77_8u(&src, &n, &d, &r, flush, st), expect);
    out.resize(static_cast<size_t>(d - out.data()));
    return out;
}

// Expands pairs against the history `before` (bytes preceding them).
Bytes expand(const std::vector<LZ77Pair>& pairs, Bytes before = {}) {
    Bytes out = std::move(before);
    for (const LZ77Pair p : pairs) {
        // A distance of 0 marks a literal, whose byte value sits in `literalOrLength`; otherwise
        // that field is the match length.
        if (p.distance == 0) {
            out.push_back(static_cast<uint8_t>(p.literalOrLength));
        } else {
            EXPECT_LE(p.distance, out.size());
            // Stops before reading in front of the data. The empty result then fails the caller's
            // comparison as well.
            if (p.distance > out.size()) return {};
            // The copy goes byte by byte because source and target may overlap. `out.size()` grows
            // with each push, so the source index moves along: after one 'z', the pair {258, 1}
            // reads the byte just written and yields 258 more.
            for (int i = 0; i < p.literalOrLength; ++i) out.push_back(out[out.size() - p.distance]);
        }
    }
    return out;
}

// The match finder's rules written out plainly, call by call: positions
// counted from 0 at Init and after each full-flush call, every byte of the
// current numbering kept in one flat buffer, the hash tables never cleared.
// The pair room is unlimited.
struct ReferenceFinder {
    LZ77Level level;
    // The empty mark -32768 needs no test of its own. Even from position 0 it is exactly 32768
    // away, and `usable` accepts distances below 32768 only.
    std::vector<int32_t> head = std::vector<int32_t>(32768, -32768);
    std::vector<int32_t> prev = std::vector<int32_t>(32768, -32768);
    Bytes history;  // the bytes at positions 0 .. windowCount - 1
    // Remembered because a full flush affects two calls: the one that carries it and the one after
    // it.
    LZ77Flush lastFlush = LZ77FlushNone;

    explicit ReferenceFinder(LZ77Level l) : level(l) {}

    std::vector<LZ77Pair> call(const Bytes& src, LZ77Flush flush) {
        std::vector<LZ77Pair> out;
        // Returns before `lastFlush` is touched, as the library does: an empty call with a full
        // flush does not put the next call on the full-flush path.
        if (src.empty()) return out;
        // Take calls flushed Full, None, None. The first two are on the full path, and both end
        // with an empty history; the third is normal and starts numbering at 0.
        const bool fullPath = flush == LZ77FlushFull || lastFlush == LZ77FlushFull;
        lastFlush = flush;
        Bytes d = history;
        d.insert(d.end(), src.begin(), src.end());
        const int64_t end = static_cast<int64_t>(d.size());
        // On the full path position 0 is not accepted as a match source, so the lowest candidate
        // is 1. Otherwise the bound is so low that only the distance rule counts.
        const int64_t minPos = fullPath ? 1 : -(int64_t{1} << 40);
        const auto& t = enc::kHashTables;
        // Reads three bytes from `p`, so callers must keep `p` at or below end - 3. The loop
        // limits and the reserve in `bound` ensure this.
        const auto hash = [&](int64_t p) -> uint32_t {
            if (level == LZ77LevelSingleProbe)
                return ((uint32_t{d[p]} << 10) ^ (uint32_t{d[p + 1]} << 5) ^ d[p + 2]) & 32767u;
            return static_cast<uint32_t>(t.t0[d[p]] ^ t.t1[d[p + 1]] ^ t.t2[d[p + 2]]);
        };
        // Makes `p` the newest position for its hash. The older head moves into `prev`, in a slot
        // chosen by the low 15 bits, so a position replaces the link of the one 32768 before it.
        // The single-probe level keeps no links.
        const auto insert = [&](int64_t p) {
            const uint32_t h = hash(p);
            if (level != LZ77LevelSingleProbe) prev[p & 32767] = head[h];
            head[h] = static_cast<int32_t>(p);
        };
        // The test c < p looks redundant but is needed: after a full flush the numbering restarts
        // while the tables stay, so a stored position can lie at or ahead of the current one.
        const auto usable = [&](int64_t c, int64_t p) { return c < p && p - c < 32768 && c >= minPos; };
        const auto length = [&](int64_t p, int64_t c, int32_t maxLen) {
            int32_t n = 0;
            while (n < maxLen && d[p + n] == d[c + n]) ++n;
            return n;
        };
        // Chain search from candidate c: best length (2 when none is longer) and its candidate.
        const auto search = [&](int64_t p, int64_t c, int32_t maxLen, int chain, int64_t& best) {
            int32_t b = 2;
            // A starting length of 2 means that only matches of 3 or more count as found. With a
            // bound of 2 or less nothing can beat that, so the search ends before it reads
            // candidate bytes.
            if (!usable(c, p) || maxLen <= 2) return b;
            for (int k = 0; k < chain; ++k) {
                // A cheap filter that does not change the result: a candidate longer than `b` must
                // agree at offsets b - 1 and b. With b = 2 it compares the second and third bytes
                // before measuring the full length.
                if (d[c + b - 1] == d[p + b - 1] && d[c + b] == d[p + b]) {
                    const int32_t len = length(p, c, maxLen);
                    // Strictly longer, so among candidates of equal length the one reached first
                    // wins. In a chain built in order that is the nearest one, with the smallest
                    // distance.
                    if (len > b) b = len, best = c;
                }
                if (b >= maxLen) break;
                // Follows whatever the slot holds. After 32768 newer positions, or after a full
                // flush, the link may belong to another position; it is used all the same,
                // provided the next candidate is usable.
                c = prev[c & 32767];
                if (!usable(c, p)) break;
            }
            return b;
        };
        const auto bound = [&](int64_t p, int64_t reserve) {
            // Besides the format's limit of 258, the match must stop `reserve` bytes before the
            // end. With a reserve of 2, the last covered position is at most end - 3, so it can
            // still be hashed and inserted.
            return static_cast<int32_t>(std::min<int64_t>(258, end - p - reserve));
        };
        const auto literal = [&](int64_t p) { out.push_back({d[p], 0}); };
        const auto match = [&](int32_t len, int64_t dist) {
            out.push_back({static_cast<uint16_t>(len), static_cast<uint16_t>(dist)});
        };
        int64_t p = static_cast<int64_t>(history.size());
        if (level == LZ77LevelLazy) {
            // `fresh` means that no result is at hand for `p`. After a literal, the search already
            // made for p + 1 is the one needed next, so `u` and `w` are carried over and the
            // search is not repeated.
            bool fresh = true;
            int32_t u = 2;
            int64_t w = 0;
            // One byte stricter than the other levels, because the loop hashes p + 1 as well,
            // which reads up to p + 3.
            while (p < end - 3) {
                // The head must be read before `p` is inserted; afterwards it would name `p`
                // itself. The look-ahead search below runs after the insert, so there `p` is a
                // proper candidate at distance 1.
                const int64_t c = head[hash(p)];
                insert(p);
                if (fresh) u = search(p, c, bound(p, 3), 512, w);
                int64_t w1 = 0;
                const int32_t u1 = search(p + 1, head[hash(p + 1)], bound(p + 1, 3), 512, w1);
                // The current match is taken when the next position offers nothing longer. A
                // length of 3 must also lie within 4096 bytes. A length of 2 stands for "none
                // found" and fails both arms.
                if (u >= u1 && (u >= 4 || (u == 3 && p - w <= 4096))) {
                    match(u, p - w);
                    // Positions inside the match are inserted too, so later data can match from
                    // the middle of it. Skipping them would shorten the chains and change the
                    // pairs.
                    for (int64_t q = p + 1; q < p + u; ++q) insert(q);
                    fresh = true;
                    p += u;
                } else {
                    literal(p);
                    u = u1;
                    w = w1;
                    fresh = false;
                    ++p;
                }
            }
        } else {
            while (p < end - 2) {
                const int64_t c = head[hash(p)];
                insert(p);
                int64_t best = c;
                int32_t len = 0;
                if (level == LZ77LevelSingleProbe) {
                    // One candidate, no chain. The comparison of first bytes saves a length count
                    // that would give 0 anyway, since different strings can share a hash.
                    if (usable(c, p) && d[c] == d[p]) len = length(p, c, bound(p, 2));
                } else {
                    len = search(p, c, bound(p, 2), 16, best);
                }
                if (len >= 3) {
                    match(len, p - best);
                    for (int64_t q = p + 1; q < p + len; ++q) insert(q);
                    p += len;
                } else {
                    literal(p);
                    ++p;
                }
            }
        }
        while (p < end) literal(p++);
        // A call on the full path leaves no history, so the next one numbers from 0 again. `head`
        // and `prev` are deliberately left alone; their old positions are the stale candidates
        // that two later tests exercise.
        if (fullPath)
            history.clear();
        else
            history = std::move(d);
        return out;
    }
};

// One call on a fresh state.
std::vector<LZ77Pair> referencePairs(const Bytes& d, LZ77Level level) {
    return ReferenceFinder(level).call(d, LZ77FlushNone);
}

// Four letters: every hash chain is long, so the candidate limits decide.
Bytes fourLetters(size_t n, uint32_t seed) {
    // A fixed mt19937 seed gives the same sequence on every platform, so the generated text is
    // repeatable.
    std::mt19937 rng(seed);
    Bytes out;
    while (out.size() < n) {
        // Once 64 bytes exist, about one turn in three copies 8 to 47 earlier bytes, drawing a new
        // letter for about one byte in 16. The start may lie up to 40000 back, so some repeats are
        // beyond the reach of a match and others compete with slightly shorter ones.
        if (out.size() > 64 && rng() % 3 == 0) {  // an inexact repeat
            const size_t from = out.size() - 1 - rng() % std::min<size_t>(out.size() - 1, 40000);
            for (size_t i = 0, k = 8 + rng() % 40; i < k; ++i)
                out.push_back(rng() % 16 ? out[from + i] : "ACGT"[rng() % 4]);
        } else {
            out.push_back("ACGT"[rng() % 4]);
        }
    }
    out.resize(n);
    return out;
}

// Compares whole pair lists, not just the decoded bytes. A finder that chose a different but valid
// match would still round-trip, yet it would change the output and fail here.
TEST(LZ77EncodeMatch, PairsFollowThePlainRules) {
    const struct {
        const char* name;
        Bytes data;
    } cases[] = {{"mixed", mixed(160000, 21)},
                 {"text", textLike(120000, 22)},
                 {"four letters", fourLetters(100000, 23)},
                 {"random", randomBytes(40000, 24)},
                 {"one byte", Bytes(70000, 'q')}};
    for (const auto& c : cases) {
        for (const LZ77Level level : {0, 1, 2}) {
            State st(level);
            EXPECT_EQ(findPairs(st.p, c.data), referencePairs(c.data, level))
                << c.name << ", level " << level;
        }
    }
}

TEST(LZ77EncodeMatch, ArgumentChecks) {
    State st;
    const uint8_t bytes[4] = {1, 2, 3, 4};
    const uint8_t* src = bytes;
    const uint8_t* nullSrc = nullptr;
    LZ77Pair pairs[8];
    LZ77Pair* dst = pairs;
    LZ77Pair* nullDst = nullptr;
    int32_t n = 4, room = 8, neg = -1;
    // Each pointer is null once while the others are valid, then the two pointers behind the
    // double indirection. The cursors are checked at the end, so a call that moved one before
    // refusing would be noticed.
    EXPECT_EQ(qomsEncodeLZ77_8u(nullptr, &n, &dst, &room, 0, st.p), qomStatusNullPointer);
    EXPECT_EQ(qomsEncodeLZ77_8u(&src, nullptr, &dst, &room, 0, st.p), qomStatusNullPointer);
    EXPECT_EQ(qomsEncodeLZ77_8u(&src, &n, nullptr, &room, 0, st.p), qomStatusNullPointer);
    EXPECT_EQ(qomsEncodeLZ77_8u(&src, &n, &dst, nullptr, 0, st.p), qomStatusNullPointer);
    EXPECT_EQ(qomsEncodeLZ77_8u(&nullSrc, &n, &dst, &room, 0, st.p), qomStatusNullPointer);
    EXPECT_EQ(qomsEncodeLZ77_8u(&src, &n, &nullDst, &room, 0, st.p), qomStatusNullPointer);
    EXPECT_EQ(qomsEncodeLZ77_8u(&src, &n, &dst, &room, 0, nullptr), qomStatusNullPointer);
    EXPECT_EQ(qomsEncodeLZ77_8u(&src, &neg, &dst, &room, 0, st.p), qomStatusBadSize);
    EXPECT_EQ(qomsEncodeLZ77_8u(&src, &n, &dst, &neg, 0, st.p), qomStatusBadSize);
    EXPECT_EQ(src, bytes);
    EXPECT_EQ(dst, pairs);
    // Refused calls do not record the source length either. This matters later, because the coders
    // use `srcRemaining` to decide whether a final block may be marked final.
    EXPECT_EQ(st.internal().srcRemaining, 0);

    // Room 0 is DstFull even for an empty source; an empty source with room
    // touches nothing, not even a full flush's history rule.
    int32_t zero = 0, empty = 0;
    EXPECT_EQ(qomsEncodeLZ77_8u(&src, &n, &dst, &zero, 0, st.p), qomStatusDstFull);
    // A call without room is not a refusal: it records that 4 bytes remain, so a final block coded
    // now would not be marked as the last.
    EXPECT_EQ(st.internal().srcRemaining, 4);
    EXPECT_EQ(qomsEncodeLZ77_8u(&src, &empty, &dst, &zero, 0, st.p), qomStatusDstFull);
    EXPECT_EQ(qomsEncodeLZ77_8u(&src, &empty, &dst, &room, LZ77FlushFull, st.p), qomStatusOk);
    // If the empty call had recorded the full flush, the next real call would run on the full path
    // and lose its history.
    EXPECT_EQ(st.internal().lastFlush, LZ77FlushNone);
    EXPECT_EQ(st.internal().windowCount, 0);
    EXPECT_EQ(src, bytes);
    EXPECT_EQ(dst, pairs);
}

TEST(LZ77EncodeMatch, ThreeHundredEqualBytesAtLevelOne) {
    State st(LZ77LevelGreedy);
    const Bytes data(300, 'z');
    // Position 0 has no candidate. At 1 the limit is min(258, 300 - 1 - 2) = 258. At 259 it is
    // min(258, 300 - 259 - 2) = 39, which ends at 298. The last two bytes are too few to hash and
    // stay literals.
    const std::vector<LZ77Pair> want = {{'z', 0}, {258, 1}, {39, 1}, {'z', 0}, {'z', 0}};
    EXPECT_EQ(findPairs(st.p, data), want);
}

TEST(LZ77EncodeMatch, ShortSourcesAreLiterals) {
    for (const LZ77Level level : {0, 1, 2}) {
        // Levels 0 and 1 hash three bytes, so up to 2 bytes skip the search. The lazy level also
        // hashes the next position and needs four, so 3 bytes are still plain literals there.
        for (size_t n = 1; n <= (level == 2 ? 3u : 2u); ++n) {
            State st(level);
            const Bytes data(n, 'q');
            const auto pairs = findPairs(st.p, data);
            ASSERT_EQ(pairs.size(), n);
            for (const LZ77Pair p : pairs) EXPECT_EQ(p.distance, 0);
        }
    }
}

// Filler whose 3-byte substrings are all distinct and never meet the markers.
Bytes filler(size_t n, size_t from = 0) {
    Bytes out;
    // Bytes come in pairs holding a counter k = j / 2: first 0x80 + (k >> 7), then the low 7 bits.
    // k = 130 gives 0x81, 0x02. An even `from` starts the counter higher, so several fillers in
    // one input do not repeat each other.
    for (size_t j = from; out.size() < n; ++j)
        out.push_back(static_cast<uint8_t>(j % 2 == 0 ? 0x80 + ((j / 2) >> 7) : (j / 2) & 0x7F));
    return out;
}

// The same formula as level 0 in ReferenceFinder, repeated here so markerData can reject data in
// which another position would share the marker's hash.
uint32_t hashSingle(const uint8_t* p) {
    return ((uint32_t{p[0]} << 10) ^ (uint32_t{p[1]} << 5) ^ p[2]) & 32767u;
}
uint32_t hashChained(const uint8_t* p) {
    const auto& t = enc::kHashTables;
    return static_cast<uint32_t>(t.t0[p[0]] ^ t.t1[p[1]] ^ t.t2[p[2]]);
}

// "QRS", random filler, "QRS" `distance` bytes later, filler: the only
// repeated 3-byte string is the marker, and no other position shares its hash
// at any level, so every level finds exactly that candidate.
Bytes markerData(size_t distance) {
    // Tries seeds until the data meets the conditions below, so the result depends only on
    // `distance`.
    for (uint32_t seed = 1;; ++seed) {
        std::mt19937 rng(seed);
        Bytes d = {'Q', 'R', 'S'};
        while (d.size() < distance) d.push_back(static_cast<uint8_t>(rng()));
        d.insert(d.end(), {'Q', 'R', 'S'});
        // The tail gives the second marker enough bytes behind it for the reserve at the end of
        // the input; without it the match could not reach length 3.
        for (int i = 0; i < 20; ++i) d.push_back(static_cast<uint8_t>(rng()));
        std::vector<uint32_t> grams;
        bool ok = true;
        for (size_t i = 0; i + 2 < d.size() && ok; ++i) {
            // The two markers are the intended repeat, so they are left out of both checks.
            if (i == 0 || i == distance) continue;
            grams.push_back(uint32_t{d[i]} << 16 | uint32_t{d[i + 1]} << 8 | d[i + 2]);
            // Another position with the marker's hash could replace it as head, and the single
            // probe would lose its candidate. It also rules out a third "QRS", since equal strings
            // have equal hashes.
            ok = hashSingle(&d[i]) != hashSingle(d.data()) && hashChained(&d[i]) != hashChained(d.data());
        }
        std::sort(grams.begin(), grams.end());
        // With all other 3-byte strings distinct, the bytes after the two markers must differ too,
        // or "RS" plus that byte would occur twice. The match is therefore exactly 3 long.
        if (ok && std::adjacent_find(grams.begin(), grams.end()) == grams.end()) return d;
    }
}

TEST(LZ77EncodeMatch, LengthThreeMatchesAndTheDistanceRule) {
    struct Case {
        LZ77Level level;
        size_t distance;
        bool matched;
    };
    // Length 3 is accepted at any tested distance by levels 0 and 1, but the lazy level accepts it
    // up to 4096 only. The input at 5000 therefore comes out as literals there, while 4096 itself
    // is still allowed.
    const Case cases[] = {{0, 5000, true}, {1, 5000, true}, {2, 5000, false},
                          {0, 4096, true}, {1, 4096, true}, {2, 4096, true}};
    for (const Case c : cases) {
        const Bytes data = markerData(c.distance);
        State st(c.level);
        const auto pairs = findPairs(st.p, data);
        int matches = 0;
        for (const LZ77Pair p : pairs) {
            if (p.distance == 0) continue;
            ++matches;
            EXPECT_EQ(p.literalOrLength, 3);
            EXPECT_EQ(p.distance, c.distance);
        }
        EXPECT_EQ(matches, c.matched ? 1 : 0) << "level " << c.level << " distance " << c.distance;
        // Holds whether or not the match was taken: rejecting it must cost bytes, not data.
        EXPECT_EQ(expand(pairs), data);
    }
}

TEST(LZ77EncodeMatch, LazyPrefersTheLongerMatchOneByteLater) {
    // "abcd" and "bcdefgh" occur earlier; at "abcdefgh" the match at the next
    // position is longer, so 'a' becomes a literal.
    Bytes data;
    const auto add = [&](const std::string& s) { data.insert(data.end(), s.begin(), s.end()); };
    add("abcd");
    const Bytes f1 = filler(40);
    data.insert(data.end(), f1.begin(), f1.end());
    add("bcdefgh");
    const Bytes f2 = filler(40, 1000);
    data.insert(data.end(), f2.begin(), f2.end());
    // The layout is "abcd" at 0, filler at 4, "bcdefgh" at 44, filler at 51, so `at` is 91. The
    // fillers put different bytes behind the earlier strings, which keeps the matches at exactly 4
    // and 7 bytes.
    const size_t at = data.size();
    add("abcdefgh");
    const Bytes f3 = filler(10, 3000);
    data.insert(data.end(), f3.begin(), f3.end());

    State lazy(LZ77LevelLazy);
    auto pairs = findPairs(lazy.p, data);
    size_t pos = 0;
    size_t i = 0;
    while (pos < at) pos += pairs[i].distance ? pairs[i].literalOrLength : 1, ++i;
    // Walking the pairs must land exactly on `at`. Stepping over it would mean that a match ran
    // from the filler into the target string.
    ASSERT_EQ(pos, at);
    EXPECT_TRUE((pairs[i] == LZ77Pair{'a', 0}));
    // At 91 the match has length 4 and at 92 it has length 7, so the longer one wins. Its distance
    // is 92 - 44 = 48. The greedy run below takes the 4 bytes at distance 91 instead.
    EXPECT_TRUE((pairs[i + 1] == LZ77Pair{7, static_cast<uint16_t>(at + 1 - 44)}));

    State greedy(LZ77LevelGreedy);  // greedy takes "abcd" at once
    pairs = findPairs(greedy.p, data);
    pos = 0;
    i = 0;
    while (pos < at) pos += pairs[i].distance ? pairs[i].literalOrLength : 1, ++i;
    EXPECT_TRUE((pairs[i] == LZ77Pair{4, static_cast<uint16_t>(at)}));
}

TEST(LZ77EncodeMatch, PairRoomSplitsGiveTheSamePairs) {
    const Bytes data = mixed(150000, 5);
    for (const LZ77Level level : {0, 1, 2}) {
        // The reference is one call with ample room. Splits must reproduce it pair for pair, so
        // whatever the finder knows about the next position has to survive a call that ends for
        // lack of room.
        State whole(level);
        const auto want = findPairs(whole.p, data);
        EXPECT_EQ(expand(want), data);
        for (const int32_t room : {1, 7, 1000}) {
            State st(level);
            std::vector<LZ77Pair> got;
            const uint8_t* src = data.data();
            int32_t n = static_cast<int32_t>(data.size());
            std::vector<LZ77Pair> buf(static_cast<size_t>(room));
            int calls = 0;
            // The call limit ends the loop if the finder should stop making progress, so the test
            // fails and does not hang.
            while (n > 0 && calls < 400000) {
                const uint8_t* before = src;
                LZ77Pair* d = buf.data();
                int32_t r = room;
                const QomStatus s = qomsEncodeLZ77_8u(&src, &n, &d, &r, LZ77FlushNone, st.p);
                // DstFull goes with source left over. When the last pair uses the last byte the
                // status is Ok, even if the room is then also used up.
                ASSERT_EQ(s, n > 0 ? qomStatusDstFull : qomStatusOk);
                // The finder looks ahead to choose a pair but must not count those bytes as taken.
                // The source pointer moves by the pair's length, or by 1 for a literal.
                if (room == 1 && n > 0) {  // one pair: its bytes exactly
                    const size_t took = static_cast<size_t>(src - before);
                    ASSERT_EQ(took, buf[0].distance ? buf[0].literalOrLength : 1u);
                }
                got.insert(got.end(), buf.data(), d);
                ++calls;
                if (room == 1 && calls > 3000) break;  // the rule is shown; keep it quick
            }
            if (room == 1) {
                // `got` is only the beginning of the list here, because the loop may stop early,
                // so it is compared against the same number of leading pairs.
                ASSERT_TRUE(std::equal(got.begin(), got.end(), want.begin()));
            } else {
                EXPECT_EQ(got, want) << "level " << level << " room " << room;
            }
        }
    }
}

TEST(LZ77EncodeMatch, MatchesReachAcrossCalls) {
    // The second call repeats data of the first 30000 bytes back and one that
    // starts in the window and runs on into the new source.
    Bytes first = randomBytes(40000, 6);
    Bytes second(first.end() - 30000, first.end() - 29000);
    // The last 100 bytes of the first call followed by the first 200 of the second. They land at
    // position 41000 and repeat what starts at 39900, so the match at distance 1100 has a source
    // that crosses the call boundary at 40000.
    Bytes crossing(first.end() - 100, first.end());
    crossing.insert(crossing.end(), second.begin(), second.begin() + 200);
    second.insert(second.end(), crossing.begin(), crossing.end());
    for (const LZ77Level level : {0, 1, 2}) {
        State st(level);
        const auto a = findPairs(st.p, first);
        const auto b = findPairs(st.p, second);
        EXPECT_EQ(expand(b, first), [&] {
            Bytes all = first;
            all.insert(all.end(), second.begin(), second.end());
            return all;
        }());
        ASSERT_FALSE(b.empty());
        // The second call starts at position 40000 and repeats position 10000, so its first pair
        // must already use history from the first call, at the full length of 258.
        EXPECT_TRUE((b[0] == LZ77Pair{258, 30000})) << "level " << level;
        size_t longest = 0;
        for (const LZ77Pair p : b) longest = std::max<size_t>(longest, p.distance ? p.literalOrLength : 0);
        EXPECT_EQ(longest, 258u);
        (void)a;
    }
}

TEST(LZ77EncodeMatch, LongCallKeepsTheLast32768Bytes) {
    const Bytes data = randomBytes(100000, 7);
    for (const LZ77Level level : {0, 1, 2}) {
        State st(level);
        findPairs(st.p, data);
        const auto& s = st.internal();
        // The count covers all positions since numbering began, not the bytes still held. Position
        // p is found at window[windowBase + p], which is how the comparison below locates the last
        // 32768 bytes.
        EXPECT_EQ(s.windowCount, 100000);
        // The bytes reachable as history are the last 32768 taken.
        EXPECT_EQ(
            std::memcmp(s.window + (s.windowBase + 100000 - 32768), data.data() + 100000 - 32768, 32768), 0);
        // A repeat of the oldest reachable bytes is still found, at distance
        // 32767 (the single probe may have lost it to a newer position).
        const Bytes again(data.end() - 32767, data.end() - 32767 + 300);
        // The repeat starts at position 100000 and its source at 67233, a distance of 32767: the
        // largest that `usable` accepts in the reference rules.
        const auto pairs = findPairs(st.p, again);
        if (level != LZ77LevelSingleProbe) {
            EXPECT_TRUE((pairs[0] == LZ77Pair{258, 32767})) << "level " << level;
        }
    }
}

TEST(LZ77EncodeMatch, FullFlushEndsTheHistory) {
    const Bytes a = textLike(50000, 8);
    const Bytes b = textLike(30000, 8);  // same words: matches are plentiful
    const Bytes c = textLike(30000, 9);
    for (const LZ77Level level : {0, 1, 2}) {
        State st(level);
        findPairs(st.p, a, LZ77FlushFull);
        EXPECT_EQ(st.internal().windowCount, 0);
        // Called without a flush, yet it follows one, so it still runs on the full path and drops
        // its own bytes at the end. That is why `c` must decode on its own and why the count
        // afterwards is 30000, not 60000.
        const auto pb = findPairs(st.p, b);  // still on the full-flush path
        const auto pc = findPairs(st.p, c);  // normal again, but b is not history
        EXPECT_EQ(expand(pb), b) << "level " << level;
        EXPECT_EQ(expand(pc), c) << "level " << level;
        EXPECT_EQ(st.internal().windowCount, 30000);
        // Position 0 of b is never a match source.
        size_t pos = 0;
        for (const LZ77Pair p : pb) {
            if (p.distance) {
                // The source of a match is pos - distance. Strictly less means the source is at
                // least 1, so position 0 has not been used.
                EXPECT_LT(p.distance, pos);
            }
            pos += p.distance ? p.literalOrLength : 1;
        }
    }
}

// After a full flush the tables keep positions of the old numbering, and a
// stale candidate is compared against the new data at its position like any
// other, its chain followed as stored. Many tiny calls leave positions that
// never go in (each call's last bytes), so stale candidates land on slots no
// new position has written. Every call's pairs equal the plain rules'.
TEST(LZ77EncodeMatch, StaleCandidatesAfterFullFlushesFollowThePlainRules) {
    const Bytes data = textLike(400000, 31);
    // There are 17 sizes and a full flush on each 23rd call. The data lasts 52 calls, so the
    // flushes fall on calls 0, 23 and 46, whose sizes are 90000, 2 and 1: one that fills the
    // tables, then two too short to insert anything.
    const size_t sizes[] = {90000, 1, 2, 3, 7, 1, 2, 50, 1, 3, 900, 2, 1, 20000, 1, 2, 5000};
    for (const LZ77Level level : {0, 1, 2}) {
        State st(level);
        ReferenceFinder ref(level);
        size_t pos = 0;
        for (unsigned call = 0; pos < data.size(); ++call) {
            const size_t n = std::min(sizes[call % std::size(sizes)], data.size() - pos);
            const Bytes piece(data.begin() + static_cast<std::ptrdiff_t>(pos),
                              data.begin() + static_cast<std::ptrdiff_t>(pos + n));
            const LZ77Flush flush = call % 23 == 0 ? LZ77FlushFull : LZ77FlushNone;
            // Stops at the first differing call. Library and reference carry state from call to
            // call, so later differences would only be consequences.
            ASSERT_EQ(findPairs(st.p, piece, flush), ref.call(piece, flush))
                << "level " << level << ", call " << call;
            pos += n;
        }
    }
}

// Tables holding positions of every kind, as a full flush leaves them: each
// slot's link written by a position other than the one a walk reaches it
// from, forward links, links out of reach. The chains must be followed
// exactly as stored.
TEST(LZ77EncodeMatch, StaleTablesAreFollowedAsStored) {
    const Bytes data = fourLetters(60000, 32);
    // Level 0 is left out because it keeps no chains.
    for (const LZ77Level level : {1, 2}) {
        for (const LZ77Flush flush : {LZ77FlushNone, LZ77FlushFull}) {
            State st(level);
            ReferenceFinder ref(level);
            std::mt19937 rng(33);
            enc::EncoderState& s = st.internal();
            for (uint32_t i = 0; i < 32768; ++i) {
                // Positions 0 .. 99999 or the empty mark; no stream leaves others.
                const auto position = [&] {
                    // One slot in eight gets the empty mark. The rest may point behind, ahead of
                    // or far away from the positions of the 60000-byte input.
                    return rng() % 8 == 0 ? -32768 : static_cast<int32_t>(rng() % 100000);
                };
                const int32_t head = position();
                const int32_t link = position();
                // The writer is a position whose low 15 bits are `i`, as for any position that
                // owns slot `i`. It is needed because the lazy level stores a link encoded
                // relative to its writer, while level 1 stores the plain position.
                const int64_t writer = i + 32768 * static_cast<int64_t>(rng() % 4);
                const enc::ChainLink l = enc::encodeLink(writer, link);
                // Library and reference get the same heads and links, so a difference in the pairs
                // can only come from how the chains are followed.
                ref.head[i] = s.hashHead[i] = head;
                ref.prev[i] = link;
                if (level == LZ77LevelLazy) {
                    s.chains.split.step[i] = l.step;
                    s.chains.split.high[i] = l.high;
                } else {
                    s.chains.positions[i] = link;
                }
            }
            // Set by hand, because the tables were planted directly and not left by a real full
            // flush.
            s.staleChains = 1;
            for (size_t pos = 0; pos < data.size(); pos += 20000) {
                const Bytes piece(data.begin() + static_cast<std::ptrdiff_t>(pos),
                                  data.begin() + static_cast<std::ptrdiff_t>(pos + 20000));
                ASSERT_EQ(findPairs(st.p, piece, flush), ref.call(piece, flush)) << "level " << level;
            }
        }
    }
}

TEST(LZ77EncodeMatch, ChecksumCoversTakenBytes) {
    const Bytes data = mixed(70000, 10);
    for (const LZ77Checksum kind : {LZ77ChecksumAdler32, LZ77ChecksumCRC32}) {
        State st(LZ77LevelGreedy, kind);
        const uint8_t* src = data.data();
        int32_t n = static_cast<int32_t>(data.size());
        std::vector<LZ77Pair> buf(5000);
        while (n > 0) {
            LZ77Pair* d = buf.data();
            int32_t room = 5000;
            // 12345 bytes with room for 5000 pairs: some calls can end for lack of source and
            // others for lack of room. After the call `callLen` holds the untaken part, so `n`
            // falls by what was really taken.
            const int32_t len = std::min(n, 12345);
            int32_t callLen = len;
            qomsEncodeLZ77_8u(&src, &callLen, &d, &room, LZ77FlushNone, st.p);
            n -= len - callLen;
        }
        // The two checksums have different start values, 1 for Adler-32 and 0 for CRC-32. zlib
        // gets the whole data at once, so a byte counted twice or skipped at a call boundary would
        // show.
        const uLong want = kind == LZ77ChecksumAdler32
                               ? adler32(1, data.data(), static_cast<uInt>(data.size()))
                               : crc32(0, data.data(), static_cast<uInt>(data.size()));
        EXPECT_EQ(st.internal().header.checksum, want);
        EXPECT_EQ(st.internal().totalIn, data.size());
    }
}

// Positions are renumbered long before they could overflow; moving the point
// down to the first window slide shows the output does not change.
TEST(LZ77EncodeMatch, RenumberingKeepsTheOutput) {
    const Bytes data = mixed(700000, 11);
    for (const LZ77Level level : {0, 1, 2}) {
        for (const LZ77Flush mid : {LZ77FlushNone, LZ77FlushFull}) {
            Plan p;
            p.level = level;
            p.inputChunk = 250000;
            p.midFlush = mid;
            const Encoded want = encode(data, p);
            State st(level);
            // Set on the internal state before any input. Chunks of 250000 bytes then pass the
            // threshold within the first call, far earlier than in normal use.
            st.internal().renumberAt = 100000;
            Encoded got;
            encodeWith(st.p, data, p, got);
            EXPECT_EQ(got.deflate, want.deflate) << "level " << level;
            // Shows that renumbering really took place. With no middle flush the count would
            // otherwise have reached 700000, and equal output alone would prove nothing.
            EXPECT_LT(st.internal().windowCount, 300000);
        }
    }
}

}  // namespace

namespace {

// ---------------------------------------------------------------- block coders

using Coder = QomStatus (*)(const LZ77Pair**, int32_t*, uint8_t**, int32_t*, LZ77Flush, LZ77EncoderState*);
// Both Huffman coders have the same signature, so one test body can loop over them.
const Coder kFixed = qomsEncodeLZ77FixedHuff_8u;
const Coder kDynamic = qomsEncodeLZ77DynamicHuff_8u;

// One block of pairs through a coder with outChunk bytes per call.
QomStatus codePairs(LZ77EncoderState* st, Coder coder, const std::vector<LZ77Pair>& pairs, LZ77Flush flush,
                    int32_t outChunk, Bytes& out) {
    static const LZ77Pair kNone{0, 0};
    // The coders refuse a null pair pointer even when the count is 0, so an empty list passes a
    // dummy that is not read.
    const LZ77Pair* pp = pairs.empty() ? &kNone : pairs.data();
    int32_t np = static_cast<int32_t>(pairs.size());
    return drive(out, outChunk,
                 [&](uint8_t** d, int32_t* room) { return coder(&pp, &np, d, room, flush, st); });
}

// A state whose match finder took all of `taken` (so a final flush ends the
// stream), with a block header pending.
void prepareBlock(State& st, const Bytes& taken = {}) {
    // The pairs found here are thrown away. What counts is the effect on the state: input was
    // taken and none remains. The test may then code pairs unrelated to `taken`, which is why a
    // single 'x' or 'q' is often enough.
    if (!taken.empty()) findPairs(st.p, taken);
    ASSERT_EQ(qomsEncodeLZ77SetStatus_8u(LZ77PhaseCode, st.p), qomStatusOk);
}

TEST(LZ77EncodeBlocks, CoderArgumentChecks) {
    for (const Coder coder : {kFixed, kDynamic}) {
        State st;
        prepareBlock(st);
        const LZ77Pair pair{'a', 0};
        const LZ77Pair* pp = &pair;
        const LZ77Pair* nullPairs = nullptr;
        uint8_t out[8];
        uint8_t* d = out;
        uint8_t* nullDst = nullptr;
        int32_t n = 1, room = 8, neg = -1, zero = 0;
        EXPECT_EQ(coder(nullptr, &n, &d, &room, 0, st.p), qomStatusNullPointer);
        EXPECT_EQ(coder(&pp, nullptr, &d, &room, 0, st.p), qomStatusNullPointer);
        EXPECT_EQ(coder(&pp, &n, nullptr, &room, 0, st.p), qomStatusNullPointer);
        EXPECT_EQ(coder(&pp, &n, &d, nullptr, 0, st.p), qomStatusNullPointer);
        EXPECT_EQ(coder(&nullPairs, &n, &d, &room, 0, st.p), qomStatusNullPointer);
        EXPECT_EQ(coder(&pp, &n, &nullDst, &room, 0, st.p), qomStatusNullPointer);
        EXPECT_EQ(coder(&pp, &n, &d, &room, 0, nullptr), qomStatusNullPointer);
        EXPECT_EQ(coder(&pp, &neg, &d, &room, 0, st.p), qomStatusBadSize);
        EXPECT_EQ(coder(&pp, &n, &d, &neg, 0, st.p), qomStatusBadSize);
        // Having no room is reported as full and not as an error, and, like the refusals above, it
        // moves neither cursor.
        EXPECT_EQ(coder(&pp, &n, &d, &zero, 0, st.p), qomStatusDstFull);
        EXPECT_EQ(pp, &pair);
        EXPECT_EQ(d, out);
        // The header is still pending after room 0: the next call writes it.
        Bytes bytes;
        EXPECT_EQ(codePairs(st.p, coder, {pair}, LZ77FlushFinal, 8, bytes), qomStatusStreamEnd);
        Bytes back;
        EXPECT_TRUE(rawInflate(bytes, back));
        EXPECT_EQ(back, Bytes{'a'});
    }
}

TEST(LZ77EncodeBlocks, FixedBlockOfOneLiteral) {
    struct Case {
        LZ77Flush flush;
        Bytes bytes;
        QomStatus status;
        int pendingBits;
    };
    // Worked out in bits, lowest first: the final flag, the two type bits, then the 8-bit code
    // 10010001 for 'a' and seven zeros to end the block, 18 bits in all. Two bytes are complete
    // and 2 bits stay pending without a flush. Final pads them to a third byte; Sync adds an empty
    // stored block, whose LEN and NLEN are 0000 and FFFF.
    const Case cases[] = {
        {LZ77FlushFinal, {0x4B, 0x04, 0x00}, qomStatusStreamEnd, 0},
        {LZ77FlushNone, {0x4A, 0x04}, qomStatusOk, 2},
        {LZ77FlushSync, {0x4A, 0x04, 0x00, 0x00, 0x00, 0xFF, 0xFF}, qomStatusOk, 0},
        {LZ77FlushFull, {0x4A, 0x04, 0x00, 0x00, 0x00, 0xFF, 0xFF}, qomStatusOk, 0},
    };
    for (const Case& c : cases) {
        for (const int32_t chunk : {1, 2, 64}) {
            State st;
            prepareBlock(st, {'a'});
            Bytes out;
            EXPECT_EQ(codePairs(st.p, kFixed, {{'a', 0}}, c.flush, chunk, out), c.status);
            EXPECT_EQ(out, c.bytes) << "flush " << c.flush << " chunk " << chunk;
            EXPECT_EQ(st.internal().bitCount, c.pendingBits);
            // The two bits left over belong to the end-of-block code, which is all zeros, so the
            // buffer is 0 in each case while the count tells them apart.
            EXPECT_EQ(st.internal().bitBuffer, 0u);
        }
    }
}

TEST(LZ77EncodeBlocks, FinalFlagNeedsAllInputTaken) {
    // The match finder left bytes untaken: the block is not final.
    State st;
    const Bytes data = textLike(1000, 12);
    const uint8_t* src = data.data();
    int32_t n = 1000, room = 10;
    LZ77Pair* d = st.internal().pairs;
    // Room for 10 pairs cannot cover 1000 bytes of this text, so the finder stops with source left
    // over. The flush already says Final, and it is the leftover that must keep the block from
    // being marked final.
    ASSERT_EQ(qomsEncodeLZ77_8u(&src, &n, &d, &room, LZ77FlushFinal, st.p), qomStatusDstFull);
    ASSERT_GT(st.internal().srcRemaining, 0);
    prepareBlock(st);
    const std::vector<LZ77Pair> pairs(st.internal().pairs, st.internal().pairs + 10);
    Bytes out;
    EXPECT_EQ(codePairs(st.p, kFixed, pairs, LZ77FlushFinal, 100, out), qomStatusOk);
    EXPECT_EQ(out[0] & 7, 2);  // BFINAL 0, BTYPE 01
    EXPECT_EQ(st.internal().blockStep, enc::kStepBlockClosed);
}

TEST(LZ77EncodeBlocks, LargeDistancesUseTheBaseTable) {
    // Distance 257 is code 16 with 7 extra bits 0; 32768 is code 29 with 13
    // extra bits 8191. zlib reads them back over a 32 KiB history.
    for (const Coder coder : {kFixed, kDynamic}) {
        Bytes data = randomBytes(32768, 13);
        std::vector<LZ77Pair> pairs;
        for (const uint8_t b : data) pairs.push_back({b, 0});
        // The match follows exactly 32768 literals, so distance 32768 reaches the very first byte.
        // The finder's own limit is 32767; this shows that the coders accept the format's full
        // range.
        pairs.push_back({5, 32768});
        pairs.push_back({4, 257});
        pairs.push_back({3, 300});
        // The expected bytes are built one at a time from the growing data, in the same order as
        // the three pairs.
        for (int i = 0; i < 5; ++i) data.push_back(data[data.size() - 32768]);
        for (int i = 0; i < 4; ++i) data.push_back(data[data.size() - 257]);
        for (int i = 0; i < 3; ++i) data.push_back(data[data.size() - 300]);
        State st;
        prepareBlock(st, {'x'});
        Bytes out, back;
        ASSERT_EQ(codePairs(st.p, coder, pairs, LZ77FlushFinal, 1 << 20, out), qomStatusStreamEnd);
        ASSERT_TRUE(rawInflate(out, back));
        EXPECT_EQ(back, data);
    }
}

// Any split of the destination, down to one byte per call, gives the bytes of
// one large call, for every coder and flush kind.
TEST(LZ77EncodeBlocks, DestinationSplitsGiveTheSameBytes) {
    const Bytes data = mixed(90000, 14);
    for (const Mode mode : {Mode::Fixed, Mode::Dynamic, Mode::Select, Mode::Stored}) {
        for (const LZ77Flush mid : {LZ77FlushNone, LZ77FlushSync, LZ77FlushFull}) {
            Plan p;
            p.mode = mode;
            p.midFlush = mid;
            p.inputChunk = 30011;
            // Gives an 8-byte trailer, so room sizes below 8 split the trailer as well as the
            // blocks.
            p.checksum = LZ77ChecksumCRC32;
            const Encoded want = encode(data, p);
            for (const int32_t chunk : {1, 2, 3, 7, 61, 4096}) {
                p.outChunk = chunk;
                const Encoded got = encode(data, p);
                ASSERT_EQ(got.deflate, want.deflate)
                    << "mode " << static_cast<int>(mode) << " flush " << mid << " chunk " << chunk;
                ASSERT_EQ(got.trailer, want.trailer);
            }
            // One decode per combination is enough: the split runs have just been shown to give
            // the same bytes.
            Bytes back;
            ASSERT_TRUE(rawInflate(want.deflate, back));
            ASSERT_EQ(back, data);
        }
    }
}

TEST(LZ77EncodeBlocks, RoundTripsThroughZlib) {
    struct Source {
        const char* name;
        Bytes data;
    };
    const Source sources[] = {
        {"text", textLike(200000, 15)},
        {"random", randomBytes(70000, 16)},
        {"mixed", mixed(300000, 17)},
        {"zeros", Bytes(150000, 0)},
        {"two symbols",
         [] {
             Bytes b = randomBytes(100000, 18);
             // Keeps only the lowest bit of each random byte, so the data has two symbols but no
             // regular pattern.
             for (auto& x : b) x &= 1;
             return b;
         }()},
        {"tiny", {'x', 'y'}},
        {"one byte", {0}},
        {"empty", {}},
    };
    for (const Source& src : sources) {
        for (const LZ77Level level : {0, 1, 2}) {
            for (const Mode mode : {Mode::Fixed, Mode::Dynamic, Mode::Select, Mode::Stored}) {
                Plan p;
                p.level = level;
                p.mode = mode;
                expectRoundTrip(src.data, p, src.name);
                // Many small chunks, each closed by a sync marker and each using at most 1000
                // pairs per finder call.
                p.inputChunk = 777;
                p.midFlush = LZ77FlushSync;
                p.pairRoom = 1000;
                expectRoundTrip(src.data, p, src.name);
                // 65539 bytes is 4 more than a stored block can hold, so a full chunk needs a
                // second stored block before its flush.
                p.inputChunk = 65536 + 3;
                p.midFlush = LZ77FlushFull;
                p.pairRoom = 65536;
                expectRoundTrip(src.data, p, src.name);
            }
        }
    }
}

// Input split at any points, pairs arrays filled partially, flushes mixed.
TEST(LZ77EncodeBlocks, RandomCallPatternsRoundTrip) {
    std::mt19937 rng(19);
    for (int round = 0; round < 40; ++round) {
        const Bytes data = mixed(1 + rng() % 120000, rng());
        Plan p;
        p.level = static_cast<LZ77Level>(rng() % 3);
        p.mode = static_cast<Mode>(rng() % 4);
        p.inputChunk = 1 + rng() % 50000;
        // May exceed the array's 65536 places; encodeWith limits it to what is left.
        p.pairRoom = 1 + static_cast<int32_t>(rng() % 70000);
        p.outChunk = 1 + static_cast<int32_t>(rng() % 5000);
        p.midFlush = static_cast<LZ77Flush>(rng() % 4);
        if (p.midFlush == LZ77FlushFinal) p.midFlush = 9;  // unlisted: acts as none
        SCOPED_TRACE(round);
        expectRoundTrip(data, p, "random pattern");
        // Ends at the first failing round, whose number the trace reports.
        if (HasFatalFailure()) return;
    }
}

TEST(LZ77EncodeBlocks, ZlibAndGzipFraming) {
    const Bytes data = mixed(250000, 20);
    for (const LZ77Flush mid : {LZ77FlushNone, LZ77FlushFull}) {
        Plan p;
        p.inputChunk = 40000;
        p.midFlush = mid;
        p.checksum = LZ77ChecksumAdler32;
        Encoded e = encode(data, p);
        // The two bytes read as 0x7801 = 31 * 991; zlib requires the header to be a multiple of
        // 31. The trailer that follows is the 4-byte Adler-32, which inflate checks before it
        // reports the end.
        Bytes z = {0x78, 0x01};
        z.insert(z.end(), e.deflate.begin(), e.deflate.end());
        z.insert(z.end(), e.trailer.begin(), e.trailer.end());
        Bytes back;
        EXPECT_TRUE(inflateWith(z, 15, back));
        EXPECT_EQ(back, data);

        // gzip checks CRC-32 and ISIZE: the total length, also across full flushes.
        p.checksum = LZ77ChecksumCRC32;
        e = encode(data, p);
        // A minimal gzip header: the two magic bytes, method 8, no flags, no time, no extra flags
        // and an unknown system. The encoder writes neither this nor the zlib header; framing is
        // left to the caller.
        Bytes g = {0x1f, 0x8b, 8, 0, 0, 0, 0, 0, 0, 0xff};
        g.insert(g.end(), e.deflate.begin(), e.deflate.end());
        g.insert(g.end(), e.trailer.begin(), e.trailer.end());
        EXPECT_TRUE(inflateWith(g, 31, back)) << "flush " << mid;
        EXPECT_EQ(back, data);
    }
}

TEST(LZ77EncodeBlocks, DecodableFromAFullFlushPoint) {
    const Bytes a = textLike(60000, 21);
    // The same seed gives the same text, so matches back into `a` would be attractive if the
    // history were still in use.
    const Bytes b = textLike(60000, 21);
    for (const LZ77Level level : {0, 1, 2}) {
        State st(level);
        Bytes out;
        const auto pa = findPairs(st.p, a, LZ77FlushFull);
        prepareBlock(st);
        ASSERT_EQ(codePairs(st.p, kDynamic, pa, LZ77FlushFull, 1 << 20, out), qomStatusOk);
        // The full flush closed its block with an empty stored block, which ends on a byte
        // boundary, so decoding can begin at this offset.
        const size_t cut = out.size();
        ASSERT_EQ(qomsEncodeLZ77SetStatus_8u(LZ77PhaseMatch, st.p), qomStatusOk);
        const auto pb = findPairs(st.p, b, LZ77FlushFinal);
        prepareBlock(st);
        ASSERT_EQ(codePairs(st.p, kDynamic, pb, LZ77FlushFinal, 1 << 20, out), qomStatusStreamEnd);
        Bytes back;
        // The decoder gets only the part after the cut and has no earlier bytes. A distance that
        // reached back across the flush would make inflate fail.
        ASSERT_TRUE(rawInflate(Bytes(out.begin() + static_cast<long>(cut), out.end()), back)) << level;
        EXPECT_EQ(back, b);
    }
}

}  // namespace

namespace {

// ---------------------------------------------------------------- stored blocks and trailer

QomStatus storeBytes(LZ77EncoderState* st, const Bytes& data, LZ77Flush flush, int32_t outChunk, Bytes& out) {
    static const uint8_t kNone = 0;
    // Like codePairs, an empty list still needs a non-null pointer. The result is Ok even for a
    // final block, since the stored coder does not report the end of the stream.
    const uint8_t* s = data.empty() ? &kNone : data.data();
    int32_t n = static_cast<int32_t>(data.size());
    return drive(out, outChunk, [&](uint8_t** d, int32_t* room) {
        return qomsEncodeLZ77StoredBlock_8u(&s, &n, d, room, flush, st);
    });
}

TEST(LZ77EncodeStored, EmptyFinalBlockAndTrailers) {
    const Bytes abc = {'a', 'b', 'c'};
    struct Case {
        LZ77Checksum kind;
        Bytes trailer;
    };
    // For "abc" the Adler sums are 295 and 589, or 0x0127 and 0x024D, written with the high byte
    // first. CRC-32 is written low byte first and followed by the length 3. With no checksum the
    // same 8 bytes appear with a zero sum.
    const Case cases[] = {
        {LZ77ChecksumAdler32, {0x02, 0x4D, 0x01, 0x27}},
        {LZ77ChecksumCRC32, {0xC2, 0x41, 0x24, 0x35, 0x03, 0x00, 0x00, 0x00}},
        {LZ77ChecksumNone, {0, 0, 0, 0, 0x03, 0x00, 0x00, 0x00}},
    };
    for (const Case& c : cases) {
        State st(LZ77LevelGreedy, c.kind);
        Bytes out;
        ASSERT_EQ(storeBytes(st.p, {}, LZ77FlushFinal, 64, out), qomStatusOk);
        // The header byte with only the final flag set, then LEN 0 and its complement. No data
        // follows.
        EXPECT_EQ(out, (Bytes{0x01, 0x00, 0x00, 0xFF, 0xFF}));
        EXPECT_EQ(st.internal().blockStep, enc::kStepStreamClosed);
        // The stream above has been closed. Reset makes the state usable for the trailer check,
        // which needs the checksum and count of "abc" alone.
        ASSERT_EQ(qomsEncodeLZ77Reset_8u(st.p), qomStatusOk);
        findPairs(st.p, abc);
        ASSERT_EQ(qomsEncodeLZ77SetStatus_8u(LZ77PhaseTrailer, st.p), qomStatusOk);
        // One byte per call: every call that uses up its room says DstFull,
        // the one after writes nothing and says Ok.
        Bytes trailer;
        for (size_t i = 0; i < c.trailer.size(); ++i) {
            uint8_t b = 0xEE;
            uint8_t* d = &b;
            int32_t room = 1;
            ASSERT_EQ(qomsEncodeLZ77Flush_8u(&d, &room, st.p), qomStatusDstFull);
            ASSERT_EQ(room, 0);
            trailer.push_back(b);
        }
        uint8_t b = 0xEE;
        uint8_t* d = &b;
        int32_t room = 1;
        EXPECT_EQ(qomsEncodeLZ77Flush_8u(&d, &room, st.p), qomStatusOk);
        EXPECT_EQ(room, 1);
        EXPECT_EQ(trailer, c.trailer);
        // With room to spare the trailer comes in one call.
        ASSERT_EQ(qomsEncodeLZ77SetStatus_8u(LZ77PhaseTrailer, st.p), qomStatusOk);
        // Setting the trailer phase again rewinds the trailer, so a second read yields the same
        // bytes.
        Bytes again;
        EXPECT_EQ(
            drive(again, 16, [&](uint8_t** dd, int32_t* r) { return qomsEncodeLZ77Flush_8u(dd, r, st.p); }),
            qomStatusOk);
        EXPECT_EQ(again, c.trailer);
    }
}

TEST(LZ77EncodeStored, FlushChecks) {
    State st(LZ77LevelGreedy, 7);
    uint8_t out[8];
    uint8_t* d = out;
    uint8_t* nullDst = nullptr;
    int32_t room = 8, zero = 0, neg = -3;
    EXPECT_EQ(qomsEncodeLZ77Flush_8u(nullptr, &room, st.p), qomStatusNullPointer);
    EXPECT_EQ(qomsEncodeLZ77Flush_8u(&d, nullptr, st.p), qomStatusNullPointer);
    EXPECT_EQ(qomsEncodeLZ77Flush_8u(&nullDst, &room, st.p), qomStatusNullPointer);
    EXPECT_EQ(qomsEncodeLZ77Flush_8u(&d, &room, nullptr), qomStatusNullPointer);
    EXPECT_EQ(qomsEncodeLZ77Flush_8u(&d, &neg, st.p), qomStatusBadSize);
    // Flush needs the trailer phase; a new state is still in its start phase. The pointers and the
    // size are valid here, so the phase is the only reason for the error.
    EXPECT_EQ(qomsEncodeLZ77Flush_8u(&d, &room, st.p), qomStatusError);  // phase Start
    ASSERT_EQ(qomsEncodeLZ77SetStatus_8u(LZ77PhaseTrailer, st.p), qomStatusOk);
    // Init accepted the unlisted checksum kind 7 without complaint. It is refused here, where a
    // trailer would have to be written for it.
    EXPECT_EQ(qomsEncodeLZ77Flush_8u(&d, &room, st.p), qomStatusError);  // unlisted kind
    State ok(LZ77LevelGreedy, LZ77ChecksumCRC32);
    ASSERT_EQ(qomsEncodeLZ77SetStatus_8u(LZ77PhaseTrailer, ok.p), qomStatusOk);
    EXPECT_EQ(qomsEncodeLZ77Flush_8u(&d, &zero, ok.p), qomStatusDstFull);
    EXPECT_EQ(d, out);
}

TEST(LZ77EncodeStored, ArgumentsAndLengthLimit) {
    State st;
    const Bytes big(65536, 7);
    const uint8_t* s = big.data();
    const uint8_t* nullSrc = nullptr;
    uint8_t out[16];
    uint8_t* d = out;
    uint8_t* nullDst = nullptr;
    int32_t n = 65536, room = 16, neg = -1, zero = 0;
    EXPECT_EQ(qomsEncodeLZ77StoredBlock_8u(nullptr, &n, &d, &room, 0, st.p), qomStatusNullPointer);
    EXPECT_EQ(qomsEncodeLZ77StoredBlock_8u(&s, nullptr, &d, &room, 0, st.p), qomStatusNullPointer);
    EXPECT_EQ(qomsEncodeLZ77StoredBlock_8u(&s, &n, nullptr, &room, 0, st.p), qomStatusNullPointer);
    EXPECT_EQ(qomsEncodeLZ77StoredBlock_8u(&s, &n, &d, nullptr, 0, st.p), qomStatusNullPointer);
    EXPECT_EQ(qomsEncodeLZ77StoredBlock_8u(&nullSrc, &n, &d, &room, 0, st.p), qomStatusNullPointer);
    EXPECT_EQ(qomsEncodeLZ77StoredBlock_8u(&s, &n, &nullDst, &room, 0, st.p), qomStatusNullPointer);
    EXPECT_EQ(qomsEncodeLZ77StoredBlock_8u(&s, &n, &d, &room, 0, nullptr), qomStatusNullPointer);
    EXPECT_EQ(qomsEncodeLZ77StoredBlock_8u(&s, &n, &d, &neg, 0, st.p), qomStatusBadSize);
    // The length 65536 is already too long, yet the answer is DstFull: the missing room is noticed
    // before the length is judged.
    EXPECT_EQ(qomsEncodeLZ77StoredBlock_8u(&s, &n, &d, &zero, 0, st.p), qomStatusDstFull);
    EXPECT_EQ(d, out);
    // Too long: refused after the header byte, which stays written; a valid
    // length then continues the same block.
    EXPECT_EQ(qomsEncodeLZ77StoredBlock_8u(&s, &n, &d, &room, LZ77FlushFinal, st.p), qomStatusBadSize);
    EXPECT_EQ(d - out, 1);
    EXPECT_EQ(out[0], 0x01);
    EXPECT_EQ(n, 65536);
    // A negative length is refused at the same point as one that is too long. The header byte from
    // the call before is neither repeated nor removed.
    n = -2;
    EXPECT_EQ(qomsEncodeLZ77StoredBlock_8u(&s, &n, &d, &room, LZ77FlushFinal, st.p), qomStatusBadSize);
    EXPECT_EQ(d - out, 1);
    n = 5;
    EXPECT_EQ(qomsEncodeLZ77StoredBlock_8u(&s, &n, &d, &room, LZ77FlushFinal, st.p), qomStatusOk);
    // The header byte appears once although three calls saw this block. LEN is 0005, and NLEN is
    // its complement FFFA, both low byte first.
    EXPECT_EQ(Bytes(out, d), (Bytes{0x01, 0x05, 0x00, 0xFA, 0xFF, 7, 7, 7, 7, 7}));
}

TEST(LZ77EncodeStored, AfterAFixedBlockWithPendingBits) {
    // 'a' closed without flush leaves 2 bits; they, the 3 header bits and 3
    // zero bits make one byte, then LEN, NLEN and the data.
    for (const int32_t chunk : {1, 3, 100}) {
        State st;
        prepareBlock(st, {'a'});
        Bytes out;
        ASSERT_EQ(codePairs(st.p, kFixed, {{'a', 0}}, LZ77FlushNone, chunk, out), qomStatusOk);
        ASSERT_EQ(storeBytes(st.p, {'h', 'e', 'l', 'l', 'o'}, LZ77FlushFinal, chunk, out), qomStatusOk);
        // The third byte joins the blocks: bits 0 and 1 are the pending zeros, bit 2 is the final
        // flag and the rest are zeros, giving 0x04. LEN then starts on a byte boundary, as the
        // format demands.
        EXPECT_EQ(out, (Bytes{0x4A, 0x04, 0x04, 0x05, 0x00, 0xFA, 0xFF, 'h', 'e', 'l', 'l', 'o'})) << chunk;
        Bytes back;
        EXPECT_TRUE(rawInflate(out, back));
        EXPECT_EQ(back, (Bytes{'a', 'h', 'e', 'l', 'l', 'o'}));
    }
}

// ---------------------------------------------------------------- mode selection and code building

std::vector<LZ77Pair> literals(const std::string& s) {
    std::vector<LZ77Pair> v;
    // The cast to an unsigned byte comes first, so that a character above 127 would not turn into
    // a large 16-bit value, which the coders refuse as a literal.
    for (const char ch : s) v.push_back({static_cast<uint8_t>(ch), 0});
    return v;
}

TEST(LZ77EncodeSelect, Decisions) {
    struct Case {
        const char* name;
        std::vector<LZ77Pair> pairs;
        LZ77BlockMode mode;
    };
    // Both strings hold the same 100 literals, 97 'x' and one each of 'y', 'z' and 'w', in a
    // different order. The expected modes differ, so the order of the pairs takes part in the
    // decision and not just the counts.
    std::string evenFirst = "xyzw", skewFirst = "yzwx";
    evenFirst += std::string(96, 'x');
    skewFirst += std::string(96, 'x');
    const Case cases[] = {
        {"1000 equal literals", literals(std::string(1000, 'k')), LZ77BlockFixed},
        {"x first", literals(evenFirst), LZ77BlockFixed},
        {"y, z, w first", literals(skewFirst), LZ77BlockDynamic},
        {"three pairs", literals("aaa"), LZ77BlockDynamic},
        {"empty", {}, LZ77BlockFixed},
    };
    for (const Case& c : cases) {
        State st;
        prepareBlock(st);
        LZ77BlockMode mode = -1;
        const LZ77Pair dummy{0, 0};
        ASSERT_EQ(qomsEncodeLZ77SelectHuffMode_8u(c.pairs.empty() ? &dummy : c.pairs.data(),
                                                  static_cast<int32_t>(c.pairs.size()), &mode, st.p),
                  qomStatusOk);
        EXPECT_EQ(mode, c.mode) << c.name;
    }
    // A second call in the block repeats the first decision without counting.
    State st;
    prepareBlock(st);
    const auto fixedPairs = literals(std::string(1000, 'k'));
    const auto dynPairs = literals(skewFirst);
    LZ77BlockMode mode = -1;
    ASSERT_EQ(qomsEncodeLZ77SelectHuffMode_8u(dynPairs.data(), 100, &mode, st.p), qomStatusOk);
    const LZ77Pair* pp = dynPairs.data();
    int32_t np = 100;
    uint8_t byte = 0;
    uint8_t* d = &byte;
    int32_t room = 1;
    // The output room is one byte, so the coder stops inside the header. The block is now open,
    // but no pair has been consumed.
    ASSERT_EQ(qomsEncodeLZ77DynamicHuff_8u(&pp, &np, &d, &room, LZ77FlushNone, st.p), qomStatusDstFull);
    EXPECT_EQ(np, 100);  // the header fills the one-byte room
    // These pairs would give Fixed in a new block, as the first case shows. Changing the mode here
    // would spoil the stream, since part of a dynamic header has already been written.
    ASSERT_EQ(qomsEncodeLZ77SelectHuffMode_8u(fixedPairs.data(), 1000, &mode, st.p), qomStatusOk);
    EXPECT_EQ(mode, LZ77BlockDynamic);

    const LZ77Pair p{'a', 0};
    EXPECT_EQ(qomsEncodeLZ77SelectHuffMode_8u(nullptr, 1, &mode, st.p), qomStatusNullPointer);
    EXPECT_EQ(qomsEncodeLZ77SelectHuffMode_8u(&p, 1, nullptr, st.p), qomStatusNullPointer);
    EXPECT_EQ(qomsEncodeLZ77SelectHuffMode_8u(&p, 1, &mode, nullptr), qomStatusNullPointer);
    EXPECT_EQ(qomsEncodeLZ77SelectHuffMode_8u(&p, -1, &mode, st.p), qomStatusBadSize);
}

TEST(LZ77EncodeSelect, SelectedCountsCodeTheSameBlock) {
    const Bytes data = mixed(80000, 22);
    State probe;
    const auto pairs = findPairs(probe.p, Bytes(data.begin(), data.begin() + 60000));
    Bytes withSelect, without;
    for (const bool select : {true, false}) {
        State st;
        // One run hands the dynamic coder the counts of a selection and the other lets it count by
        // itself. Equal bytes mean that calling the selection does not influence the code lengths.
        prepareBlock(st, {'x'});
        if (select) {
            LZ77BlockMode mode;
            ASSERT_EQ(qomsEncodeLZ77SelectHuffMode_8u(pairs.data(), static_cast<int32_t>(pairs.size()), &mode,
                                                      st.p),
                      qomStatusOk);
        }
        ASSERT_EQ(codePairs(st.p, kDynamic, pairs, LZ77FlushFinal, 1 << 20, select ? withSelect : without),
                  qomStatusStreamEnd);
    }
    EXPECT_EQ(withSelect, without);
}

// Kraft sum in units of 2^-limit.
int64_t kraft(const uint8_t* lengths, int n, int limit) {
    // A prefix code is complete when the sum reaches 2^limit. Lengths 1, 2, 2 with limit 15 give
    // 16384 + 8192 + 8192 = 32768. Less would leave bit patterns unused; more would make codes
    // collide.
    int64_t sum = 0;
    for (int i = 0; i < n; ++i)
        if (lengths[i]) sum += int64_t{1} << (limit - lengths[i]);
    return sum;
}

TEST(LZ77EncodeCodes, LengthLimitKeepsCodesComplete) {
    struct Case {
        int n;
        int limit;
        const char* shape;
    };
    const Case cases[] = {{286, 15, "fibonacci"}, {30, 15, "fibonacci"}, {20, 7, "fibonacci"},
                          {286, 15, "powers"},    {20, 7, "powers"},     {286, 15, "random"},
                          {19, 7, "random"},      {286, 15, "flat"},     {30, 15, "two"}};
    std::mt19937 rng(23);
    for (const Case c : cases) {
        std::vector<enc::FreqEntry> e(static_cast<size_t>(c.n));
        int64_t a = 1, b = 1;
        for (int i = 0; i < c.n; ++i) {
            int32_t f = 0;
            const std::string shape = c.shape;
            if (shape == "fibonacci") {
                // Fibonacci counts give the deepest Huffman trees: 20 such symbols would need
                // codes up to 19 bits, far over the limit of 7. The cap keeps the counts, and
                // their sum over 286 symbols, within 32 bits.
                f = static_cast<int32_t>(std::min<int64_t>(a, 1 << 20));
                const int64_t t = std::min<int64_t>(a + b, 1 << 20);
                a = b;
                b = t;
            } else if (shape == "powers") {
                f = 1 << std::min(i, 20);
            } else if (shape == "random") {
                f = static_cast<int32_t>(rng() % 3 == 0 ? 0 : 1 + (rng() % 100000) / (1 + rng() % 1000));
            } else if (shape == "flat") {
                f = 5;
            } else {
                // Just two symbols in use, 3 and 17, so both must get a 1-bit code.
                f = i == 3 || i == 17 ? 9 : 0;
            }
            e[static_cast<size_t>(i)] = {i, f};
        }
        // Saved before the call because the builder gets the entries as a mutable array, and the
        // checks below need the counts in symbol order.
        std::vector<int32_t> freq(static_cast<size_t>(c.n));
        for (int i = 0; i < c.n; ++i) freq[static_cast<size_t>(i)] = e[static_cast<size_t>(i)].count;
        uint8_t lengths[286];
        const int32_t highest = enc::buildCodeLengths(e.data(), c.n, c.limit, lengths);
        int maxLen = 0, last = -1;
        for (int i = 0; i < c.n; ++i) {
            maxLen = std::max<int>(maxLen, lengths[i]);
            if (lengths[i]) last = i;
            // A code length of 0 means unused. A used symbol without a code could not be written,
            // and a code for an unused one would waste space.
            EXPECT_EQ(lengths[i] != 0, freq[static_cast<size_t>(i)] != 0) << c.shape << " symbol " << i;
        }
        EXPECT_LE(maxLen, c.limit) << c.shape;
        EXPECT_EQ(kraft(lengths, c.n, c.limit), int64_t{1} << c.limit) << c.shape << " n " << c.n;
        // The return value is one past the highest symbol with a code, so it can serve as a count.
        EXPECT_EQ(highest, last + 1);
        // More frequent symbols never get longer codes.
        for (int i = 0; i < c.n; ++i)
            for (int j = 0; j < c.n; ++j)
                if (lengths[i] && lengths[j] && freq[static_cast<size_t>(i)] > freq[static_cast<size_t>(j)]) {
                    ASSERT_LE(lengths[i], lengths[j]) << c.shape;
                }
    }
}

TEST(LZ77EncodeCodes, FewSymbolsStillGetTwoCodes) {
    // No matches: distance codes 0 and 1. One distance code c: c and its
    // partner from the front of the table.
    struct Case {
        std::vector<LZ77Pair> pairs;
        int codeA, codeB;
    };
    // The distances stand for codes 0, 1 and 4. When the pairs use fewer than two distance codes,
    // another is added, because a single 1-bit code would leave the set incomplete. The last case
    // uses distances 1 and 2000, codes 0 and 21, and needs no partner.
    const Case cases[] = {
        {literals("abcabc"), 0, 1},
        {{{'a', 0}, {'b', 0}, {3, 1}, {3, 1}}, 0, 1},
        {{{'a', 0}, {'b', 0}, {'c', 0}, {3, 2}}, 1, 0},
        {{{'a', 0}, {'b', 0}, {'c', 0}, {'d', 0}, {'e', 0}, {3, 5}}, 4, 1},
        {[] {
             auto v = literals(std::string(2000, 'a'));
             v.push_back({3, 1});
             v.push_back({3, 2000});
             return v;
         }(),
         0, 21},
    };
    for (const Case& c : cases) {
        State st;
        prepareBlock(st, {'q'});
        Bytes out;
        ASSERT_EQ(codePairs(st.p, kDynamic, c.pairs, LZ77FlushFinal, 1 << 16, out), qomStatusStreamEnd);
        // The distance codes used by the pairs must be two of the 1-bit codes;
        // every other code is unused.
        const auto& s = st.internal();
        std::vector<int> withCode;
        for (int i = 0; i < 30; ++i)
            if (enc::entryCount(s.distCodes[i]) != 0) {
                // `entryCount` yields the code length here. Two 1-bit codes form a complete set by
                // themselves.
                EXPECT_EQ(enc::entryCount(s.distCodes[i]), 1);
                withCode.push_back(i);
            }
        std::vector<int> want = {c.codeA, c.codeB};
        std::sort(want.begin(), want.end());
        EXPECT_EQ(withCode, want);
        Bytes back;
        EXPECT_TRUE(rawInflate(out, back));
        EXPECT_EQ(back, expand(c.pairs));
    }
}

TEST(LZ77EncodeCodes, EverySymbolWithSkewedCounts) {
    // Every literal, every length and every distance code, with counts so
    // skewed that unlimited codes would be far longer than 15 bits.
    std::vector<LZ77Pair> pairs;
    Bytes history;
    std::mt19937 rng(24);
    // 32768 literals come first, so any distance used afterwards lies within the data, in whatever
    // order the later pairs end up.
    for (int i = 0; i < 32768; ++i) {
        const uint8_t b = static_cast<uint8_t>(rng());
        pairs.push_back({b, 0});
        history.push_back(b);
    }
    int64_t weight = 1;
    for (int sym = 0; sym < 256; ++sym) {
        for (int64_t k = 0; k < std::min<int64_t>(weight, 4000); ++k)
            pairs.push_back({static_cast<uint16_t>(sym), 0});
        // The weight roughly doubles after every eighth symbol and ends near 2^33, hence the
        // 64-bit type. The loop above caps the repetitions at 4000.
        if (sym % 8 == 0) weight = weight * 2 + 1;
    }
    for (int len = 3; len <= 258; ++len) {
        const int reps = len < 20 ? 200 : 1;
        for (int r = 0; r < reps; ++r)
            pairs.push_back({static_cast<uint16_t>(len), static_cast<uint16_t>(1 + (len * 37 + r) % 32768)});
    }
    for (int c = 0; c < 30; ++c) {
        const int d = qomdc::lz77::tables::kDistBase[c];
        const int reps = 1 << std::min(c, 11);
        for (int r = 0; r < reps; ++r) pairs.push_back({3, static_cast<uint16_t>(d)});
    }
    // The opening literals stay in place; moving them could put a match before the bytes it refers
    // to.
    std::shuffle(pairs.begin() + 32768, pairs.end(), rng);
    // Cut to 65536, the number of pairs the state's own array holds for one block.
    if (pairs.size() > 65536) pairs.resize(65536);
    for (const int32_t chunk : {1 << 20, 5}) {
        State st;
        prepareBlock(st, {'q'});
        Bytes out;
        ASSERT_EQ(codePairs(st.p, kDynamic, pairs, LZ77FlushFinal, chunk, out), qomStatusStreamEnd);
        const auto& s = st.internal();
        uint8_t lit[286], dist[30];
        for (int i = 0; i < 286; ++i) lit[i] = static_cast<uint8_t>(enc::entryCount(s.litCodes[i]));
        for (int i = 0; i < 30; ++i) dist[i] = static_cast<uint8_t>(enc::entryCount(s.distCodes[i]));
        EXPECT_EQ(kraft(lit, 286, 15), 1 << 15);
        EXPECT_EQ(kraft(dist, 30, 15), 1 << 15);
        // A longest code of exactly 15 shows that the counts really pushed the builder to its
        // limit, while the sums above show that the code stayed complete.
        EXPECT_EQ(*std::max_element(lit, lit + 286), 15);
        Bytes back;
        ASSERT_TRUE(rawInflate(out, back));
        EXPECT_EQ(back, expand(pairs));
    }
}

}  // namespace

namespace {

// ---------------------------------------------------------------- sound behaviour

TEST(LZ77EncodeSound, SelectionCountsServeOnlyTheirBlock) {
    // Block 1 is selected (counts of its symbols) but coded with fixed codes;
    // block 2 uses other symbols and the dynamic coder without a selection.
    const auto block1 = literals(std::string(500, 'a') + "bc");
    const auto block2 = literals("xyzxyzxyzqqqqqqqqqqqqqqrst");
    State st;
    prepareBlock(st, {'a'});
    LZ77BlockMode mode = -1;
    ASSERT_EQ(
        qomsEncodeLZ77SelectHuffMode_8u(block1.data(), static_cast<int32_t>(block1.size()), &mode, st.p),
        qomStatusOk);
    Bytes out;
    ASSERT_EQ(codePairs(st.p, kFixed, block1, LZ77FlushNone, 1 << 16, out), qomStatusOk);
    // Starts a new block, and this must discard the counts made for block 1. If they were kept,
    // 'x', 'y', 'z' and the others would have no code, and the dynamic coder would refuse the
    // block.
    ASSERT_EQ(qomsEncodeLZ77SetStatus_8u(LZ77PhaseCode, st.p), qomStatusOk);
    ASSERT_EQ(codePairs(st.p, kDynamic, block2, LZ77FlushFinal, 1 << 16, out), qomStatusStreamEnd);
    Bytes back;
    ASSERT_TRUE(rawInflate(out, back));
    std::vector<LZ77Pair> all = block1;
    all.insert(all.end(), block2.begin(), block2.end());
    EXPECT_EQ(back, expand(all));
}

TEST(LZ77EncodeSound, PairsOutsideTheCodesAreRefused) {
    struct Case {
        const char* name;
        LZ77Pair bad;
    };
    // Values just outside each range and at the 16-bit maximum. With distance 0 the first field
    // has to be a byte; otherwise it has to be a length from 3 to 258, with a distance of at most
    // 32768.
    const Case cases[] = {{"literal 256", {256, 0}},     {"literal 65535", {65535, 0}},
                          {"length 2", {2, 1}},          {"length 259", {259, 1}},
                          {"length 0", {0, 7}},          {"distance 32769", {3, 32769}},
                          {"distance 65535", {3, 65535}}};
    for (const Case& c : cases) {
        std::vector<LZ77Pair> pairs = literals("abcdefgh");
        // Four good pairs come first. The refusal must still take none of them, so the coder has
        // to examine the pairs before it changes anything the caller can see.
        pairs.insert(pairs.begin() + 4, c.bad);
        for (const Coder coder : {kFixed, kDynamic}) {
            State st;
            prepareBlock(st, {'a'});
            // A pending byte from an earlier block must stay pending as well.
            enc::appendBits(st.internal(), 0x5A, 8);
            uint8_t out[64];
            uint8_t* d = out;
            int32_t room = 64;
            const LZ77Pair* pp = pairs.data();
            int32_t n = static_cast<int32_t>(pairs.size());
            EXPECT_EQ(coder(&pp, &n, &d, &room, LZ77FlushFinal, st.p), qomStatusBadSize) << c.name;
            EXPECT_EQ(d, out);
            EXPECT_EQ(room, 64);
            EXPECT_EQ(pp, pairs.data());
            EXPECT_EQ(n, static_cast<int32_t>(pairs.size()));
            // The bit count is unchanged, so no header bits were added before the refusal.
            EXPECT_EQ(st.internal().bitCount, 8);
        }
        State st;
        prepareBlock(st);
        LZ77BlockMode mode = -1;
        EXPECT_EQ(
            qomsEncodeLZ77SelectHuffMode_8u(pairs.data(), static_cast<int32_t>(pairs.size()), &mode, st.p),
            qomStatusBadSize)
            << c.name;
        EXPECT_EQ(mode, -1);
        // Counts from a refused selection must not be marked usable, or a later dynamic block
        // would be built from half of the pairs.
        EXPECT_EQ(st.internal().freqValid, 0);
    }
    // The dynamic coder also refuses symbols the selection did not count.
    State st;
    prepareBlock(st, {'a'});
    const auto counted = literals("aaaabbbb");
    // 'z' was not counted by the selection and so has no code. The pair is valid in itself; it
    // only fails to fit this block's codes.
    const auto other = literals("aaaabbbz");
    LZ77BlockMode mode;
    ASSERT_EQ(qomsEncodeLZ77SelectHuffMode_8u(counted.data(), 8, &mode, st.p), qomStatusOk);
    Bytes out;
    EXPECT_EQ(codePairs(st.p, kDynamic, other, LZ77FlushFinal, 64, out), qomStatusBadSize);
    EXPECT_TRUE(out.empty());
    // ... and a block continued without a header, before any codes exist.
    State fresh;
    // This state has not entered the code phase, so no header is due and the coder would be
    // continuing a block that does not exist.
    EXPECT_EQ(codePairs(fresh.p, kDynamic, counted, LZ77FlushNone, 64, out), qomStatusBadSize);
    EXPECT_TRUE(out.empty());
}

// A refused pair takes nothing, also when the call has already drained
// waiting bytes, opened the block or queued its header: continuing with good
// pairs gives the bytes of the block coded in one call.
TEST(LZ77EncodeSound, RefusedPairKeepsWaitingOutput) {
    const Bytes text = textLike(3000, 31);
    State finder(LZ77LevelGreedy);
    const std::vector<LZ77Pair> pairs = findPairs(finder.p, text);
    ASSERT_GT(pairs.size(), 40u);
    for (const Coder coder : {kFixed, kDynamic}) {
        for (const bool select : {false, true}) {
            SCOPED_TRACE(std::string(coder == kFixed ? "fixed" : "dynamic") + (select ? ", selected" : ""));
            // A byte of an earlier block still queued, then the block's header pending.
            const auto start = [&](State& st) {
                prepareBlock(st, text);
                enc::appendBits(st.internal(), 0xA5, 8);
                // Moves the byte from the bit buffer into the pending output, so both places where
                // output can wait get used in this test.
                enc::queueWholeBytes(st.internal());
                LZ77BlockMode mode;
                if (select) {
                    ASSERT_EQ(qomsEncodeLZ77SelectHuffMode_8u(
                                  pairs.data(), static_cast<int32_t>(pairs.size()), &mode, st.p),
                              qomStatusOk);
                }
            };
            State whole;
            start(whole);
            Bytes want;
            ASSERT_EQ(codePairs(whole.p, coder, pairs, LZ77FlushFinal, 1 << 16, want), qomStatusStreamEnd);

            State st;
            start(st);
            // The spare 64 bytes mean that a run writing too much is caught by the comparison at
            // the end and not by a write outside the buffer.
            Bytes got(want.size() + 64);
            uint8_t* d = got.data();
            const LZ77Pair* pp = pairs.data();
            int32_t n = static_cast<int32_t>(pairs.size());
            // A literal the text lacks has no code once the block's codes
            // come from other pairs (a selection, or the block's first call).
            const auto refuse = [&](bool codesFixedBefore) {
                // One pair for each rule: distance too large, literal above 255, length below 3,
                // and length 0 with a distance.
                std::vector<LZ77Pair> bads = {{3, 40000}, {300, 0}, {1, 1}, {0, 5}};
                if (coder == kDynamic && codesFixedBefore) bads.push_back({1, 0});
                for (const LZ77Pair bad : bads) {
                    std::vector<LZ77Pair> rest(pp, pp + n);
                    // The bad pair replaces the middle one, so good pairs stand on both sides of
                    // it.
                    rest[rest.size() / 2] = bad;
                    const LZ77Pair* rp = rest.data();
                    int32_t rn = n;
                    uint8_t* const before = d;
                    // Offers the whole rest of the buffer, so lack of room cannot be what stopped
                    // the call.
                    int32_t big = static_cast<int32_t>(got.data() + got.size() - d);
                    // A full copy of the state before the call. The checks below compare the parts
                    // that decide what is written next: bit buffer, bit count, block step, open
                    // flag and pending bytes.
                    const enc::EncoderState copy = st.internal();
                    EXPECT_EQ(coder(&rp, &rn, &d, &big, LZ77FlushFinal, st.p), qomStatusBadSize)
                        << bad.literalOrLength << "/" << bad.distance;
                    EXPECT_EQ(d, before);
                    EXPECT_EQ(rp, rest.data());
                    EXPECT_EQ(rn, n);
                    const enc::EncoderState& now = st.internal();
                    EXPECT_EQ(now.bitBuffer, copy.bitBuffer);
                    EXPECT_EQ(now.bitCount, copy.bitCount);
                    EXPECT_EQ(now.blockStep, copy.blockStep);
                    EXPECT_EQ(now.blockOpen, copy.blockOpen);
                    // Only the unwritten part of the pending output is compared, by length and
                    // then by content, so a coder may move the waiting bytes to another place.
                    ASSERT_EQ(now.pendingLength - now.pendingPosition,
                              copy.pendingLength - copy.pendingPosition);
                    EXPECT_EQ(
                        0, std::memcmp(now.pending + now.pendingPosition, copy.pending + copy.pendingPosition,
                                       static_cast<size_t>(copy.pendingLength - copy.pendingPosition)));
                }
            };
            refuse(select);
            int32_t room = 3;  // the dynamic header does not fit: its bytes wait
            ASSERT_EQ(coder(&pp, &n, &d, &room, LZ77FlushFinal, st.p), qomStatusDstFull);
            // The same refusals again, now with the block open and output waiting. From here on
            // the codes are settled, so the uncounted literal is included for the dynamic coder.
            refuse(true);
            QomStatus r;
            do {
                // At most 5 bytes per call, so the rest of the block is also split. The final
                // comparison with `want` then covers refusals before the block, inside it, and the
                // ordinary resuming.
                room = std::min<int32_t>(5, static_cast<int32_t>(got.data() + got.size() - d));
                r = coder(&pp, &n, &d, &room, LZ77FlushFinal, st.p);
            } while (r == qomStatusDstFull);
            EXPECT_EQ(r, qomStatusStreamEnd);
            got.resize(static_cast<size_t>(d - got.data()));
            EXPECT_TRUE(got == want);
        }
    }
}

TEST(LZ77EncodeSound, EmptyFinalBlock) {
    // All input is gone and the last block has no pairs: a final call still
    // closes the stream with an empty final block.
    for (const Coder coder : {kFixed, kDynamic}) {
        for (const int32_t chunk : {1, 64}) {
            State st(LZ77LevelGreedy, LZ77ChecksumCRC32);
            Bytes out;
            const Bytes data = textLike(5000, 25);
            const auto pairs = findPairs(st.p, data);
            prepareBlock(st);
            ASSERT_EQ(codePairs(st.p, coder, pairs, LZ77FlushNone, chunk, out), qomStatusOk);
            prepareBlock(st);
            // The earlier block was closed without the final flag. A caller that learns too late
            // that it was the last one can still end the stream this way.
            ASSERT_EQ(codePairs(st.p, coder, {}, LZ77FlushFinal, chunk, out), qomStatusStreamEnd);
            Bytes back;
            ASSERT_TRUE(rawInflate(out, back));
            EXPECT_EQ(back, data);
        }
    }
    State st;
    prepareBlock(st);
    Bytes out;
    ASSERT_EQ(codePairs(st.p, kFixed, {}, LZ77FlushFinal, 8, out), qomStatusStreamEnd);
    // Three header bits and the 7-bit end-of-block code make 10 bits: 0x03, then 0x00 after
    // padding.
    EXPECT_EQ(out, (Bytes{0x03, 0x00}));
}

TEST(LZ77EncodeSound, CallWithoutPairsKeepsTheHeaderPending) {
    State st;
    prepareBlock(st, {'a'});
    Bytes out;
    ASSERT_EQ(codePairs(st.p, kFixed, {}, LZ77FlushNone, 8, out), qomStatusOk);
    EXPECT_TRUE(out.empty());  // no block written
    // There is no new SetStatus in between: the header from the first one is still due and is
    // written now, together with the pair.
    ASSERT_EQ(codePairs(st.p, kFixed, {{'a', 0}}, LZ77FlushFinal, 8, out), qomStatusStreamEnd);
    EXPECT_EQ(out, (Bytes{0x4B, 0x04, 0x00}));
}

TEST(LZ77EncodeSound, StoredBlockAfterAPendingSyncMarker) {
    // The sync marker of a block waits for room; a stored block then follows
    // it instead of being dropped.
    State st;
    prepareBlock(st, {'a'});
    const LZ77Pair pair{'a', 0};
    const LZ77Pair* pp = &pair;
    int32_t n = 1;
    uint8_t buf[3];
    uint8_t* d = buf;
    int32_t room = 3;
    // The block and its sync marker come to 7 bytes. 3 fit, so 4 wait in the state when the stored
    // coder is called.
    ASSERT_EQ(qomsEncodeLZ77FixedHuff_8u(&pp, &n, &d, &room, LZ77FlushSync, st.p), qomStatusDstFull);
    Bytes out(buf, d);
    ASSERT_EQ(storeBytes(st.p, {'h', 'i'}, LZ77FlushFinal, 2, out), qomStatusOk);
    // The first 7 bytes are the complete fixed block with its marker. The stored block starts
    // after them on a byte boundary: 0x01, LEN 2, its complement and the data.
    EXPECT_EQ(out, (Bytes{0x4A, 0x04, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0x01, 0x02, 0x00, 0xFD, 0xFF, 'h', 'i'}));
    Bytes back;
    ASSERT_TRUE(rawInflate(out, back));
    EXPECT_EQ(back, (Bytes{'a', 'h', 'i'}));
}

TEST(LZ77EncodeSound, TrailerCountsEveryByteSinceReset) {
    // windowCount restarts at each full flush; the trailer's count does not,
    // and it wraps modulo 2^32.
    State st(LZ77LevelGreedy, LZ77ChecksumCRC32);
    Plan p;
    p.inputChunk = 10000;
    p.midFlush = LZ77FlushFull;
    p.checksum = LZ77ChecksumCRC32;
    const Bytes data = textLike(35000, 26);
    Encoded e;
    encodeWith(st.p, data, p, e);
    ASSERT_EQ(e.trailer.size(), 8u);
    // The four length bytes put together low byte first. Three full flushes happened on the way,
    // so a count restarted at each flush would give 5000.
    EXPECT_EQ(e.trailer[4] | e.trailer[5] << 8 | e.trailer[6] << 16 | e.trailer[7] << 24, 35000);
    // 0xFFFFFFF0 is 16 below 2^32. Taking 20 more bytes wraps the count to 4, which is what the
    // trailer must show.
    st.internal().totalIn = 0xFFFFFFF0u;
    ASSERT_EQ(qomsEncodeLZ77SetStatus_8u(LZ77PhaseMatch, st.p), qomStatusOk);
    findPairs(st.p, Bytes(20, 'k'));
    ASSERT_EQ(qomsEncodeLZ77SetStatus_8u(LZ77PhaseTrailer, st.p), qomStatusOk);
    Bytes t;
    ASSERT_EQ(drive(t, 8, [&](uint8_t** d, int32_t* r) { return qomsEncodeLZ77Flush_8u(d, r, st.p); }),
              qomStatusOk);
    ASSERT_EQ(t.size(), 8u);
    EXPECT_EQ(t[4], 4);
    EXPECT_EQ(t[7], 0);
}

// Drives more than 4 GiB through one state and checks it with zlib's gzip
// decoder (CRC-32 and ISIZE), streaming so memory stays small.
TEST(LZ77EncodeSound, StreamOverFourGiBLongTest) {
    // Just over 2^32, so the 32-bit length in the trailer wraps to 123457, and positions pass the
    // renumbering point several times.
    const uint64_t total = (uint64_t{4} << 30) + 123457;
    const Bytes base = mixed(1 << 20, 27);
    State st(LZ77LevelSingleProbe, LZ77ChecksumCRC32);
    z_stream z{};
    ASSERT_EQ(inflateInit2(&z, 31), Z_OK);
    const uint8_t header[10] = {0x1f, 0x8b, 8, 0, 0, 0, 0, 0, 0, 0xff};
    Bytes inflated(1 << 22);
    uint64_t produced = 0, checked = 0;
    bool mismatch = false;
    int zrc = Z_OK;
    // Inflates what it is given and compares the result at once, so neither the compressed nor the
    // decoded stream is kept. After the end of the stream or an error, `zrc` is no longer Z_OK and
    // further input is ignored.
    auto feed = [&](const uint8_t* p, size_t n) {
        z.next_in = const_cast<Bytef*>(p);
        z.avail_in = static_cast<uInt>(n);
        while (z.avail_in > 0 && zrc == Z_OK) {
            z.next_out = inflated.data();
            z.avail_out = static_cast<uInt>(inflated.size());
            zrc = inflate(&z, Z_NO_FLUSH);
            const size_t got = inflated.size() - z.avail_out;
            // Checked in pieces of 4096 bytes, so the comparison stops soon after the first
            // difference.
            for (size_t i = 0; i < got && !mismatch; i += 4096) {
                const size_t k = std::min<size_t>(4096, got - i);
                const uint64_t at = checked + i;
                // The source is `base` repeated with a varying first byte per copy.
                for (size_t j = 0; j < k; ++j) {
                    const uint64_t q = at + j;
                    uint8_t want = base[q % base.size()];
                    // The first byte of each 1 MiB copy carries the copy's number modulo 256.
                    // Without it, a lost or doubled copy would not show in the comparison of
                    // contents.
                    if (q % base.size() == 0) want = static_cast<uint8_t>(q / base.size());
                    if (inflated[i + j] != want) mismatch = true;
                }
            }
            checked += got;
        }
    };
    feed(header, sizeof header);
    Bytes out(1 << 20);
    Bytes chunk;
    while (produced < total) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(base.size(), total - produced));
        chunk.assign(base.begin(), base.begin() + static_cast<long>(n));
        chunk[0] = static_cast<uint8_t>(produced / base.size());
        const uint8_t* src = chunk.data();
        int32_t srcLen = static_cast<int32_t>(n);
        const bool last = produced + n == total;
        // One chunk may need several blocks, since a block holds at most 65536 pairs. Although the
        // last chunk passes Final each time, only the block coded after the source ran out ends
        // the stream.
        while (srcLen > 0) {
            ASSERT_EQ(qomsEncodeLZ77SetStatus_8u(LZ77PhaseMatch, st.p), qomStatusOk);
            LZ77Pair* pairs;
            int32_t idx, len;
            qomsEncodeLZ77GetPairs_8u(&pairs, &idx, &len, st.p);
            LZ77Pair* d = pairs;
            int32_t room = len;
            const LZ77Flush flush = last ? LZ77FlushFinal : LZ77FlushNone;
            qomsEncodeLZ77_8u(&src, &srcLen, &d, &room, flush, st.p);
            qomsEncodeLZ77SetPairs_8u(pairs, static_cast<int32_t>(d - pairs), len, st.p);
            ASSERT_EQ(qomsEncodeLZ77SetStatus_8u(LZ77PhaseCode, st.p), qomStatusOk);
            qomsEncodeLZ77GetPairs_8u(&pairs, &idx, &len, st.p);
            const LZ77Pair* pp = pairs;
            QomStatus s;
            do {
                // The output buffer is emptied into the decoder after each call, so its start can
                // be reused.
                uint8_t* o = out.data();
                int32_t orm = static_cast<int32_t>(out.size());
                s = qomsEncodeLZ77DynamicHuff_8u(&pp, &len, &o, &orm, flush, st.p);
                feed(out.data(), static_cast<size_t>(o - out.data()));
            } while (s == qomStatusDstFull);
            ASSERT_EQ(s, last && srcLen == 0 ? qomStatusStreamEnd : qomStatusOk);
        }
        produced += n;
        // Positions stay a little above 2^30 at most, although more than 2^32 bytes pass through;
        // without renumbering the count would overflow 32 bits.
        ASSERT_LT(st.internal().windowCount, (1 << 30) + (1 << 17));  // renumbered
    }
    ASSERT_EQ(qomsEncodeLZ77SetStatus_8u(LZ77PhaseTrailer, st.p), qomStatusOk);
    // Nine bytes for an 8-byte trailer: with one byte to spare the call reports Ok at once, where
    // exactly 8 would give DstFull.
    uint8_t t[9];
    uint8_t* td = t;
    int32_t tr = 9;
    ASSERT_EQ(qomsEncodeLZ77Flush_8u(&td, &tr, st.p), qomStatusOk);
    ASSERT_EQ(td - t, 8);
    feed(t, 8);
    // zlib reports the end of a gzip stream only after the CRC-32 and the length in the trailer
    // agree with what it decoded.
    EXPECT_EQ(zrc, Z_STREAM_END);
    EXPECT_FALSE(mismatch);
    EXPECT_EQ(checked, total);
    inflateEnd(&z);
}

}  // namespace

namespace {

TEST(LZ77EncodeSound, StoredBlockTakesOnlyItsLength) {
    // A resumed call passes more than the block announced: only LEN bytes
    // are taken, the rest stays with the caller.
    State st;
    const Bytes data = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    const uint8_t* s = data.data();
    int32_t n = 4;
    uint8_t out[32];
    uint8_t* d = out;
    int32_t room = 6;  // header byte, LEN, NLEN and one data byte
    ASSERT_EQ(qomsEncodeLZ77StoredBlock_8u(&s, &n, &d, &room, LZ77FlushFinal, st.p), qomStatusDstFull);
    // Three announced bytes are still to come. LEN was fixed at 4 by the first call and has
    // already been written, so the resumed call cannot enlarge the block.
    EXPECT_EQ(n, 3);
    n = 8;  // the caller's whole remaining source
    room = 26;
    ASSERT_EQ(qomsEncodeLZ77StoredBlock_8u(&s, &n, &d, &room, LZ77FlushFinal, st.p), qomStatusOk);
    // The caller offered 8, the block took its last 3, and 5 remain, with the source pointer just
    // behind the fourth byte.
    EXPECT_EQ(n, 5);
    EXPECT_EQ(s, data.data() + 4);
    EXPECT_EQ(Bytes(out, d), (Bytes{0x01, 0x04, 0x00, 0xFB, 0xFF, 1, 2, 3, 4}));
}

TEST(LZ77EncodeSelect, SecondSelectionOfABlockRepeatsTheFirst) {
    State st;
    prepareBlock(st);
    const auto fixedPairs = literals(std::string(1000, 'k'));
    std::string skew = "yzwx" + std::string(96, 'x');
    const auto dynPairs = literals(skew);
    LZ77BlockMode mode = -1;
    ASSERT_EQ(qomsEncodeLZ77SelectHuffMode_8u(fixedPairs.data(), 1000, &mode, st.p), qomStatusOk);
    EXPECT_EQ(mode, LZ77BlockFixed);
    // The reverse of the case in Decisions: Fixed was chosen first, and pairs that would give
    // Dynamic do not change it. No coder has run in between, so the memory belongs to the
    // selection itself.
    ASSERT_EQ(qomsEncodeLZ77SelectHuffMode_8u(dynPairs.data(), 100, &mode, st.p), qomStatusOk);
    EXPECT_EQ(mode, LZ77BlockFixed);
    prepareBlock(st);  // the next block counts afresh
    ASSERT_EQ(qomsEncodeLZ77SelectHuffMode_8u(dynPairs.data(), 100, &mode, st.p), qomStatusOk);
    EXPECT_EQ(mode, LZ77BlockDynamic);
}

}  // namespace

namespace {

// A caller that starts block after block without giving the output room to
// drain never makes the pending output outgrow the state.
TEST(LZ77EncodeSound, PendingOutputStaysBounded) {
    const auto pairs = literals("the quick brown fox jumps over the lazy dog");
    for (const Coder coder : {kFixed, kDynamic}) {
        for (const LZ77Flush flush : {LZ77FlushNone, LZ77FlushSync, LZ77FlushFinal}) {
            State st;
            prepareBlock(st, {'a'});
            Bytes out;
            // Each turn opens a new block but drains at most one byte, whereas the block needs
            // many more. Without a limit, 300 turns of headers, markers and codes would pile up in
            // the pending buffer.
            for (int i = 0; i < 300; ++i) {
                ASSERT_EQ(qomsEncodeLZ77SetStatus_8u(LZ77PhaseCode, st.p), qomStatusOk);
                const LZ77Pair* pp = pairs.data();
                int32_t n = static_cast<int32_t>(pairs.size());
                uint8_t b;
                uint8_t* d = &b;
                int32_t room = 1;
                const QomStatus r = coder(&pp, &n, &d, &room, flush, st.p);
                // All three answers are acceptable, because the loop ignores the normal order of
                // calls. The output is not decoded; only the limits of the buffers are at stake.
                ASSERT_TRUE(r == qomStatusDstFull || r == qomStatusOk || r == qomStatusStreamEnd);
                const auto& s = st.internal();
                ASSERT_LE(s.pendingLength, enc::kPendingBytes);
                ASSERT_LE(s.pendingPosition, s.pendingLength);
                ASSERT_LE(s.bitCount, 64);
            }
        }
    }
}

}  // namespace

namespace {

// Arbitrary valid pairs (not only what the match finder makes), coded in one
// call and with random destination rooms: the same bytes, and zlib restores
// the data they stand for.
TEST(LZ77EncodeBlocks, ArbitraryPairsAnySplit) {
    std::mt19937 rng(28);
    for (int round = 0; round < 30; ++round) {
        std::vector<LZ77Pair> pairs;
        uint64_t produced = 0;
        const int n = 1 + static_cast<int>(rng() % 20000);
        // Every third round is skewed, with 'e' for most literals and lengths from 256 to 258,
        // which gives very unequal counts. The other rounds draw evenly.
        const bool skewed = round % 3 == 0;
        for (int i = 0; i < n; ++i) {
            if (produced < 3 || rng() % 3 != 0) {
                const uint16_t lit =
                    static_cast<uint16_t>(skewed ? (rng() % 7 == 0 ? rng() % 256 : 'e') : rng() % 256);
                pairs.push_back({lit, 0});
                ++produced;
            } else {
                const uint16_t len = static_cast<uint16_t>(skewed ? 258 - rng() % 3 : 3 + rng() % 256);
                // A distance may reach back no further than the bytes produced so far, nor beyond
                // 32768. A quarter of the matches use exactly that limit.
                const uint64_t most = std::min<uint64_t>(produced, 32768);
                const uint16_t dist = static_cast<uint16_t>(rng() % 4 == 0 ? most : 1 + rng() % most);
                pairs.push_back({len, dist});
                produced += len;
            }
        }
        for (const Coder coder : {kFixed, kDynamic}) {
            Bytes whole, split;
            {
                State st;
                prepareBlock(st, {'x'});
                ASSERT_EQ(codePairs(st.p, coder, pairs, LZ77FlushFinal, 1 << 22, whole), qomStatusStreamEnd);
            }
            State st;
            prepareBlock(st, {'x'});
            const LZ77Pair* pp = pairs.data();
            int32_t np = static_cast<int32_t>(pairs.size());
            QomStatus r;
            Bytes buf(4096);
            do {
                uint8_t* d = buf.data();
                // The room is sometimes drawn from 1 to 3 and sometimes from 1 to 4096, so calls
                // stop both inside a single code and after long runs.
                int32_t room = 1 + static_cast<int32_t>(rng() % (rng() % 2 ? 3 : 4096));
                r = coder(&pp, &np, &d, &room, LZ77FlushFinal, st.p);
                split.insert(split.end(), buf.data(), d);
            } while (r == qomStatusDstFull);
            ASSERT_EQ(r, qomStatusStreamEnd);
            ASSERT_EQ(split, whole) << "round " << round;
            Bytes back;
            ASSERT_TRUE(rawInflate(whole, back)) << "round " << round;
            ASSERT_EQ(back, expand(pairs));
        }
    }
}

}  // namespace

namespace {

// Every pair coder this CPU runs against the portable one: the same pairs
// consumed, the same bytes and pending bits, and the same refusals, for
// fixed and dynamic codes, checked and unchecked, at every kind of room.
TEST(LZ77EncodeBlocks, PairCoderVariantsMatchPortable) {
    using Variant = qomdc::arch::KernelVariant<enc::PairCoder>;
    // Relies on the portable variant being the first entry of the table. It serves as the
    // reference for the others and is skipped in the loop below.
    const Variant portable = qomdc::arch::kLz77CodePairs[0];
    std::mt19937 rng(41);
    std::vector<std::vector<LZ77Pair>> sets;
    for (const LZ77Level level : {0, 1, 2}) {
        State st(level);
        sets.push_back(findPairs(st.p, mixed(60000, 40 + level)));
    }
    {
        // Nearly all literals, as incompressible data gives (the coder's
        // literal-run path), with a few matches among them.
        State st(LZ77LevelSingleProbe);
        Bytes data = randomBytes(30000, 44);
        // Four places, at 5000, 12000, 19000 and 26000, get a copy of the 40 bytes that lie 3000
        // earlier. They supply the few matches in otherwise random data.
        for (size_t at = 5000; at + 40 < data.size(); at += 7000)
            std::copy(data.begin() + static_cast<long>(at) - 3000,
                      data.begin() + static_cast<long>(at) - 2960, data.begin() + static_cast<long>(at));
        sets.push_back(findPairs(st.p, data));
        // Makes sure the set still qualifies for the literal-run path; otherwise this part would
        // pass without running it.
        ASSERT_TRUE(enc::looksLiteral(sets.back().data(), static_cast<int32_t>(sets.back().size())));
    }
    std::vector<LZ77Pair> wild;  // any values, most of them out of range or without a code
    for (int i = 0; i < 3000; ++i)
        wild.push_back({static_cast<uint16_t>(rng() % 8 ? rng() % 300 : rng()),
                        static_cast<uint16_t>(rng() % 3   ? 0
                                              : rng() % 4 ? 1 + rng() % 40000
                                                          : rng())});
    sets.push_back(wild);
    for (const Variant& v : qomdc::arch::runnable(qomdc::arch::kLz77CodePairs)) {
        if (v.isa == qomdc::cpu::Isa::portable) continue;
        for (size_t si = 0; si < sets.size(); ++si) {
            const std::vector<LZ77Pair>& pairs = sets[si];
            // The dynamic codes come from the counts of the first set and serve all sets. The code
            // structs point into this state, so it has to live until the loops over them are done.
            State codesFrom;
            enc::EncoderState& cs = codesFrom.internal();
            ASSERT_TRUE(enc::countPairs(cs, sets[0].data(), static_cast<int32_t>(sets[0].size())));
            enc::buildDynamicCodes(cs);
            const enc::BlockCodes dynamicCodes{cs.litCodes, cs.distCodes, cs.symbolTable, cs.distanceTable};
            const enc::BlockCodes fixedCodes{enc::kFixedCodes.lit.data(), enc::kFixedCodes.dist.data(),
                                             enc::kFixedCodes.symbol.data(),
                                             enc::kFixedCodes.distance.data()};
            for (const enc::BlockCodes& codes : {fixedCodes, dynamicCodes}) {
                for (const bool check : {true, false}) {
                    // Index 4 is the `wild` set: three sets come from the levels, and the mostly
                    // literal one is index 3. Adding a set before it means changing this number.
                    if (!check && si == 4) continue;  // unchecked coding takes only good pairs
                    for (const int32_t room : {1, 2, 9, 64, 1000, 1 << 20}) {
                        SCOPED_TRACE(std::string(v.name) + ", set " + std::to_string(si) + ", room " +
                                     std::to_string(room) + (check ? ", checked" : ""));
                        State a, b;
                        Bytes outA(static_cast<size_t>(room) + 16), outB(outA.size());
                        // Starts with the three bits 101 already waiting, so output begins off a
                        // byte boundary, as it does after a block header. Both states get the same
                        // bits.
                        a.internal().bitBuffer = b.internal().bitBuffer = 5;
                        a.internal().bitCount = b.internal().bitCount = 3;
                        enc::Output oa{outA.data(), room}, ob{outB.data(), room};
                        const int32_t n = enc::reachablePairs(static_cast<int32_t>(pairs.size()), room);
                        const int32_t ca = portable.fn(a.internal(), oa, pairs.data(), n, codes, check);
                        const int32_t cb = v.fn(b.internal(), ob, pairs.data(), n, codes, check);
                        // The return value is the number of pairs consumed. On a refusal or when
                        // the room runs out, both coders must stop at the same pair, or a resumed
                        // call would repeat or skip one.
                        ASSERT_EQ(cb, ca);
                        ASSERT_EQ(ob.room, oa.room);
                        ASSERT_EQ(ob.dst - outB.data(), oa.dst - outA.data());
                        ASSERT_TRUE(std::equal(outA.data(), oa.dst, outB.data()));
                        ASSERT_EQ(b.internal().bitCount, a.internal().bitCount);
                        // The bits beyond the last whole byte must agree as well. They go into the
                        // next call's output, so a difference here would show only later.
                        ASSERT_EQ(b.internal().bitBuffer, a.internal().bitBuffer);
                    }
                }
            }
        }
    }
}

}  // namespace
