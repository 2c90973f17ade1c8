// Many threads at once, each with its own states of every family, sharing
// only the library's constant tables and its once-made CPU dispatch: every
// thread must get exactly the bytes one thread gets. Built under
// ThreadSanitizer (scripts/test.sh) this is also the race check; in the
// other builds it checks that the results do not depend on the thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "qomdc.h"
#include "support/data.hpp"

namespace {

using Bytes = std::vector<uint8_t>;

// What one round produces: the output of every stage, in a fixed order. A
// failed step records a marker, so a fault shows up as a difference.
struct Results {
    // The worker threads compare only this list with the reference, so anything that has to count
    // as a difference must be added here. The order of the parts matters as much as their content.
    std::vector<Bytes> parts;
    std::vector<std::string> failures;
    void add(const Bytes& b) { parts.push_back(b); }
    void add(const uint8_t* p, size_t n) { parts.emplace_back(p, p + n); }
    // Splits the value low byte first by shifts, so the part does not depend on the machine's byte
    // order: 0x01020304 becomes 04 03 02 01.
    void add32(uint32_t v) { add(Bytes{uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}); }
    // Records the failure twice: failures names it for the assertion on the reference rounds,
    // while the same text in parts makes a worker's result differ from a reference that did not
    // fail.
    void fail(const char* what) {
        failures.emplace_back(what);
        add(Bytes(what, what + std::strlen(what)));
    }
};

void checksums(const Bytes& d, Results& r) {
    // Adler-32 starts from 1, its value for empty input; both CRCs start from 0. Each call updates
    // its running value in place.
    uint32_t a = 1, c = 0, b = 0;
    qomsAdler32_8u(d.data(), static_cast<int32_t>(d.size()), &a);
    qomsCRC32_8u(d.data(), static_cast<int32_t>(d.size()), &c);
    qomsCRC32_BZ2_8u(d.data(), static_cast<int32_t>(d.size()), &b);
    r.add32(a);
    r.add32(c);
    r.add32(b);
}

// Deflate: the match finder and the chosen coder block by block, then the
// decoder on both routes.
void deflate(const Bytes& d, LZ77Level level, Results& r) {
    LZ77EncoderState* enc = nullptr;
    if (qomsEncodeLZ77InitAlloc_8u(level, LZ77ChecksumAdler32, &enc) != qomStatusOk)
        return r.fail("enc init");
    Bytes stream;
    // src and srcLen live outside the loop because the match finder advances them: each block
    // carries on where the last one stopped.
    const uint8_t* src = d.data();
    int32_t srcLen = static_cast<int32_t>(d.size());
    std::vector<uint8_t> buf(1 << 16);
    QomStatus s = qomStatusOk;
    // Each pass makes one block in two phases: the match finder fills the state's pair buffer,
    // then a Huffman coder turns those pairs into bits. qomStatusOk from the coder leads to
    // another block, qomStatusStreamEnd ends the loop.
    while (s != qomStatusStreamEnd) {
        qomsEncodeLZ77SetStatus_8u(LZ77PhaseMatch, enc);
        LZ77Pair* pairs = nullptr;
        int32_t idx = 0, len = 0;
        qomsEncodeLZ77GetPairs_8u(&pairs, &idx, &len, enc);
        // dst moves as pairs are written while pairs stays at the start, so dst - pairs is the
        // count handed back to the state.
        LZ77Pair* dst = pairs;
        int32_t room = len;
        qomsEncodeLZ77_8u(&src, &srcLen, &dst, &room, LZ77FlushFinal, enc);
        qomsEncodeLZ77SetPairs_8u(pairs, static_cast<int32_t>(dst - pairs), len, enc);
        qomsEncodeLZ77SetStatus_8u(LZ77PhaseCode, enc);
        // Fetched again because len changes its meaning: above it was the room for pairs, from
        // here on it is the number of pairs still to be coded.
        qomsEncodeLZ77GetPairs_8u(&pairs, &idx, &len, enc);
        LZ77BlockMode mode = LZ77BlockFixed;
        qomsEncodeLZ77SelectHuffMode_8u(pairs, len, &mode, enc);
        const LZ77Pair* pp = pairs;
        // Drains one block through the 64 KiB buffer. Only the output pointer and room are reset
        // on each turn; pp and len keep their place, so after qomStatusDstFull the coder resumes
        // with the pairs that are left.
        do {
            uint8_t* o = buf.data();
            int32_t orm = static_cast<int32_t>(buf.size());
            s = mode == LZ77BlockDynamic
                    ? qomsEncodeLZ77DynamicHuff_8u(&pp, &len, &o, &orm, LZ77FlushFinal, enc)
                    : qomsEncodeLZ77FixedHuff_8u(&pp, &len, &o, &orm, LZ77FlushFinal, enc);
            stream.insert(stream.end(), buf.data(), o);
        } while (s == qomStatusDstFull);
        // The state has to be freed on this early return too, since no later line would do it.
        if (s != qomStatusOk && s != qomStatusStreamEnd) {
            qomsLZ77Free_8u(enc);
            return r.fail("coder");
        }
    }
    // The trailer is written after the last block and kept as a part of its own. The stream
    // decoded below therefore ends with the deflate data, and the decoder is opened with
    // LZ77ChecksumNone.
    qomsEncodeLZ77SetStatus_8u(LZ77PhaseTrailer, enc);
    uint8_t trailer[8];
    uint8_t* t = trailer;
    int32_t tl = 8;
    qomsEncodeLZ77Flush_8u(&t, &tl, enc);
    qomsLZ77Free_8u(enc);
    r.add(stream);
    r.add(trailer, static_cast<size_t>(t - trailer));

    // Decodes the same stream twice: first straight from Huffman codes to bytes, then from codes
    // to pairs and from pairs to bytes. Both routes must give back d.
    for (const bool viaPairs : {false, true}) {
        LZ77DecoderState* dec = nullptr;
        if (qomsDecodeLZ77InitAlloc_8u(LZ77ChecksumNone, &dec) != qomStatusOk) return r.fail("dec init");
        const uint8_t* p = stream.data();
        int32_t pl = static_cast<int32_t>(stream.size());
        Bytes out;
        std::vector<LZ77Pair> pairs(4096);
        s = qomStatusOk;
        while (s == qomStatusOk) {
            LZ77BlockMode mode = -1;
            s = qomsDecodeLZ77GetBlockType_8u(&p, &pl, &mode, dec);
            // Leaves on the end of the stream as well as on an error; the check after the loop
            // tells them apart.
            if (s != qomStatusOk) break;
            do {
                uint8_t* o = buf.data();
                int32_t orm = static_cast<int32_t>(buf.size());
                // A stored block holds plain bytes and no pairs, so both routes share this call.
                if (mode == LZ77BlockStored) {
                    s = qomsDecodeLZ77StoredBlock_8u(&p, &pl, &o, &orm, dec);
                } else if (!viaPairs) {
                    s = mode == LZ77BlockFixed ? qomsDecodeLZ77FixedHuffFull_8u(&p, &pl, &o, &orm, 0, dec)
                                               : qomsDecodeLZ77DynamicHuffFull_8u(&p, &pl, &o, &orm, 0, dec);
                } else {
                    // Takes at most 4096 pairs at a time. When a block has more, s is
                    // qomStatusDstFull and the enclosing loop returns here once this batch has
                    // been expanded.
                    LZ77Pair* q = pairs.data();
                    int32_t qn = static_cast<int32_t>(pairs.size());
                    s = mode == LZ77BlockFixed
                            ? qomsDecodeLZ77FixedHuff_8u(&p, &pl, &q, &qn, LZ77FlushNone, dec)
                            : qomsDecodeLZ77DynamicHuff_8u(&p, &pl, &q, &qn, LZ77FlushNone, dec);
                    const LZ77Pair* e = pairs.data();
                    int32_t en = static_cast<int32_t>(q - pairs.data());
                    QomStatus x;
                    // One batch can outgrow the buffer: 4096 pairs at deflate's longest match of
                    // 258 bytes make 1056768 bytes, which is 17 fills of 64 KiB.
                    do {
                        o = buf.data();
                        orm = static_cast<int32_t>(buf.size());
                        x = qomsDecodeLZ77_8u(&e, &en, &o, &orm, LZ77FlushNone, dec);
                        out.insert(out.end(), buf.data(), o);
                    } while (x == qomStatusDstFull);
                    // A negative status from the expansion replaces the Huffman decoder's and so
                    // ends the decoding. Otherwise s is kept, because it says whether the block
                    // has more pairs.
                    if (x < 0) s = x;
                    // The bytes were already appended in the loop above; moving o back makes the
                    // shared insert below add nothing.
                    o = buf.data();
                }
                out.insert(out.end(), buf.data(), o);
            } while (s == qomStatusDstFull);
        }
        qomsLZ77Free_8u(dec);
        if (s != qomStatusStreamEnd || out != d) return r.fail(viaPairs ? "pairs route" : "direct route");
    }
}

void lzss(const Bytes& d, Results& r) {
    LZSSState* enc = nullptr;
    LZSSState* dec = nullptr;
    if (qomsEncodeLZSSInitAlloc_8u(&enc) != qomStatusOk || qomsDecodeLZSSInitAlloc_8u(&dec) != qomStatusOk) {
        qomsLZSSFree_8u(enc);
        return r.fail("lzss init");
    }
    // Room for nine bits per input byte, the cost of a literal with its one-bit flag, and a little
    // over: 20000 bytes get 22564.
    Bytes coded(d.size() * 9 / 8 + 64);
    const uint8_t* s = d.data();
    int32_t sl = static_cast<int32_t>(d.size());
    uint8_t* o = coded.data();
    int32_t ol = static_cast<int32_t>(coded.size());
    qomsEncodeLZSS_8u(&s, &sl, &o, &ol, enc);
    // The flush goes on from the same o and ol, so the coded size can be taken only after it.
    qomsEncodeLZSSFlush_8u(&o, &ol, enc);
    coded.resize(static_cast<size_t>(o - coded.data()));
    Bytes back(d.size());
    const uint8_t* c = coded.data();
    int32_t cl = static_cast<int32_t>(coded.size());
    uint8_t* b = back.data();
    int32_t bl = static_cast<int32_t>(back.size());
    qomsDecodeLZSS_8u(&c, &cl, &b, &bl, dec);
    qomsLZSSFree_8u(enc);
    qomsLZSSFree_8u(dec);
    r.add(coded);
    if (back != d) r.fail("lzss back");
}

// The block-sorting chain forward, then backward.
void blocksort(const Bytes& d, Results& r) {
    RLEState_BZ2* rle = nullptr;
    if (qomsEncodeRLEInitAlloc_BZ2_8u(&rle) != qomStatusOk) return r.fail("rle init");
    // The worst case of this run-length code is a run of exactly four, which becomes five bytes,
    // the four and a count; hence 5/4 of the input.
    Bytes runs(d.size() * 5 / 4 + 16);
    const uint8_t* s = d.data();
    int32_t sl = static_cast<int32_t>(d.size());
    // rl goes in as the room and comes back as the bytes written. The flush then starts at that
    // offset with what room is left, and its own count comes back in fl.
    int32_t rl = static_cast<int32_t>(runs.size());
    qomsEncodeRLE_BZ2_8u(&s, &sl, runs.data(), &rl, rle);
    int32_t fl = static_cast<int32_t>(runs.size()) - rl;
    qomsEncodeRLEFlush_BZ2_8u(runs.data() + rl, &fl, rle);
    runs.resize(static_cast<size_t>(rl + fl));
    uint8_t inUse[256];
    // The table must be read before the state is freed. It is used twice below, to reduce the
    // alphabet and to expand it again.
    qomsRLEGetInUseTable_8u(inUse, rle);
    qomsRLEFree_BZ2_8u(rle);
    r.add(runs);
    const int32_t n = static_cast<int32_t>(runs.size());

    int32_t size = 0;
    qomsBWTFwdGetSize_8u(n, &size);
    Bytes work(static_cast<size_t>(size)), last(runs.size());
    // The transform's last column cannot be inverted without this index, so it is recorded as a
    // part and passed to the inverse below.
    int32_t index = -1;
    if (qomsBWTFwd_8u(runs.data(), last.data(), n, &index, work.data()) != qomStatusOk) return r.fail("bwt");
    r.add(last);
    r.add32(static_cast<uint32_t>(index));
    // The small-block variant must give the same column and index as the general one. An input of
    // 20000 bytes is at most 25000 after the run-length step, so it always takes this branch.
    if (n <= 32768) {
        qomsBWTGetSize_SmallBlock_8u(n, &size);
        Bytes small(static_cast<size_t>(size)), lastSmall(runs.size());
        int32_t smallIndex = -1;
        qomsBWTFwd_SmallBlock_8u(runs.data(), lastSmall.data(), n, &smallIndex, small.data());
        if (lastSmall != last || smallIndex != index) r.fail("small block transform");
    }
    Bytes symbols = last;
    int32_t dict = 0;
    qomsReduceDictionary_8u_I(inUse, symbols.data(), n, &dict);
    MTFState* mtf = nullptr;
    if (qomsMTFInitAlloc_8u(&mtf) != qomStatusOk) return r.fail("mtf init");
    qomsMTFFwd_8u(symbols.data(), symbols.data(), n, mtf);
    r.add(symbols);
    // Zero runs are written in two run symbols as a bijective base-2 number, so they never grow:
    // five zeros take two symbols. The other values take one symbol each, shifted up by one, which
    // is why freq has 257 entries.
    std::vector<uint16_t> z(runs.size() + 16);
    std::vector<int32_t> freq(257, 0);
    const uint8_t* zs = symbols.data();
    int32_t zsl = n;
    int32_t zl = static_cast<int32_t>(z.size());
    qomsEncodeZ1Z2_BZ2_8u16u(&zs, &zsl, z.data(), &zl, freq.data());
    z.resize(static_cast<size_t>(zl));
    // The symbols are added as they lie in memory; the byte order does not matter because parts
    // are compared only within this process.
    r.add(reinterpret_cast<const uint8_t*>(z.data()), z.size() * 2);

    // Backward.
    Bytes m(runs.size());
    const uint16_t* zp = z.data();
    int32_t zpl = static_cast<int32_t>(z.size());
    int32_t ml = n;
    qomsDecodeZ1Z2_BZ2_16u8u(&zp, &zpl, m.data(), &ml);
    // The forward pass has moved the list about, so it must be put back to its starting order
    // before the same state can serve the inverse.
    qomsMTFInit_8u(mtf);
    qomsMTFInv_8u(m.data(), m.data(), n, mtf);
    qomsMTFFree_8u(mtf);
    // The steps are undone in reverse: zero runs, move-to-front, dictionary, block sort, then the
    // first run-length code. Expanding the dictionary before the move-to-front inverse would map
    // list positions, not symbols.
    qomsExpandDictionary_8u_I(inUse, m.data(), n, dict);
    qomsBWTInvGetSize_8u(n, &size);
    Bytes inv(static_cast<size_t>(size)), rebuilt(runs.size());
    qomsBWTInv_8u(m.data(), rebuilt.data(), n, index, inv.data());
    Bytes plain(d.size() + 300);
    const uint8_t* rp = rebuilt.data();
    int32_t rpl = n;
    int32_t pl = static_cast<int32_t>(plain.size());
    qomsDecodeRLE_BZ2_8u(&rp, &rpl, plain.data(), &pl);
    plain.resize(static_cast<size_t>(pl));
    if (rebuilt != runs || plain != d) r.fail("blocksort back");
}

void huffman(const Bytes& d, Results& r) {
    std::vector<int32_t> freq(256, 0);
    for (uint8_t b : d) ++freq[b];
    HuffEncodeState* enc = nullptr;
    if (qomsEncodeHuffInitAlloc_8u(freq.data(), &enc) != qomStatusOk) {
        qomsHuffFree_8u(enc);
        return r.fail("huff init");
    }
    std::vector<int32_t> lengths(256);
    qomsHuffGetLenCodeTable_8u(lengths.data(), enc);
    // The decoder below is built from the unpacked form of this table and not from lengths, so the
    // round trip covers packing and unpacking as well.
    uint8_t packed[256];
    int32_t pn = 256;
    qomsHuffLenCodeTablePack_8u(lengths.data(), packed, &pn);
    r.add(packed, static_cast<size_t>(pn));
    int32_t encSize = 0;
    qomsHuffGetDstBuffSize_8u(lengths.data(), static_cast<int32_t>(d.size()), &encSize, nullptr);
    Bytes coded(static_cast<size_t>(encSize) + 8);
    int32_t cl = 0;
    qomsEncodeHuff_8u(d.data(), static_cast<int32_t>(d.size()), coded.data(), &cl, enc);
    int32_t tl = 0;
    // The final call writes what the encoder still holds directly after the cl bytes already
    // written, so the coded size is cl + tl.
    qomsEncodeHuffFinal_8u(coded.data() + cl, &tl, enc);
    coded.resize(static_cast<size_t>(cl + tl));
    qomsHuffFree_8u(enc);
    r.add(coded);
    std::vector<int32_t> unpacked(256);
    int32_t used = pn;
    qomsHuffLenCodeTableUnpack_8u(packed, &used, unpacked.data());
    HuffDecodeState* dec = nullptr;
    if (qomsDecodeHuffInitAlloc_8u(unpacked.data(), &dec) != qomStatusOk) {
        qomsHuffFree_8u(dec);
        return r.fail("huff dec init");
    }
    Bytes back(d.size());
    int32_t bl = static_cast<int32_t>(back.size());
    qomsDecodeHuff_8u(coded.data(), static_cast<int32_t>(coded.size()), back.data(), &bl, dec);
    qomsHuffFree_8u(dec);
    if (back != d) r.fail("huff back");

    // The generic run-length code.
    Bytes rle(d.size() * 3 / 2 + 8);
    const uint8_t* s = d.data();
    int32_t sl = static_cast<int32_t>(d.size());
    int32_t rl = static_cast<int32_t>(rle.size());
    qomsEncodeRLE_8u(&s, &sl, rle.data(), &rl);
    rle.resize(static_cast<size_t>(rl));
    r.add(rle);
    Bytes plain(d.size());
    const uint8_t* q = rle.data();
    int32_t ql = rl;
    int32_t pl = static_cast<int32_t>(plain.size());
    qomsDecodeRLE_8u(&q, &ql, plain.data(), &pl);
    if (plain != d) r.fail("rle back");
}

void git(const Bytes& d, GITStrategy strategy, Results& r) {
    const int32_t n = static_cast<int32_t>(d.size());
    const int32_t room = n + n / 8 + 8192;
    GITEncodeState* enc = nullptr;
    const QomStatus st = qomsEncodeGITInitAlloc_8u(n, room, &enc);
    // qomStatusDstFull from the init is not taken as a failure: encoding goes ahead and the round
    // trip decides.
    if (st != qomStatusOk && st != qomStatusDstFull) return r.fail("git init");
    Bytes coded(static_cast<size_t>(room));
    int32_t cl = 0;
    qomsEncodeGIT_8u(d.data(), n, coded.data(), &cl, strategy, enc);
    qomsGITFree_8u(enc);
    coded.resize(static_cast<size_t>(cl));
    r.add(coded);
    GITDecodeState* dec = nullptr;
    if (qomsDecodeGITInitAlloc_8u(n, n, &dec) != qomStatusOk) return r.fail("git dec init");
    Bytes back(d.size());
    int32_t bl = 0;
    // The decoder must be given the strategy the encoder used.
    qomsDecodeGIT_8u(coded.data(), cl, back.data(), &bl, strategy, dec);
    qomsGITFree_8u(dec);
    // back has its full size from the start, so the decoded length is checked separately through
    // bl.
    if (bl != n || back != d) r.fail("git back");
}

void vlc(const Bytes& d, Results& r) {
    // Values -4..4: 0 has one bit, the others grow by one bit per magnitude.
    const VLCCodeEntry table[] = {{0, 0x0, 1},  {1, 0x4, 3},   {-1, 0x5, 3}, {2, 0xC, 4},  {-2, 0xD, 4},
                                  {3, 0x1C, 5}, {-3, 0x1D, 5}, {4, 0x3C, 6}, {-4, 0x3D, 6}};
    const int32_t sizes[] = {4, 4};
    VLCEncodeSpec* enc = nullptr;
    VLCDecodeSpec* dec = nullptr;
    if (qomsVLCEncodeInitAlloc_32s(table, 9, &enc) != qomStatusOk ||
        qomsVLCDecodeInitAlloc_32s(table, 9, sizes, 2, &dec) != qomStatusOk) {
        qomsVLCEncodeFree_32s(enc);
        qomsVLCDecodeFree_32s(dec);
        return r.fail("vlc init");
    }
    std::vector<int16_t> values(d.size());
    // Folds each byte into the table's nine values: 0 gives -4, 8 gives 4, and 255 gives 255 % 9 -
    // 4 = -1.
    for (size_t i = 0; i < d.size(); ++i) values[i] = static_cast<int16_t>(d[i] % 9) - 4;
    // The longest code has 6 bits, so one byte per value is more than enough: 20000 values need at
    // most 15000 bytes. The zero fill gives the last byte added below a defined value even if no
    // bit was written to it.
    Bytes bits(d.size() + 16, 0);
    uint8_t* p = bits.data();
    int32_t off = 0;
    qomsVLCEncodeBlock_16s1u(values.data(), static_cast<int32_t>(values.size()), &p, &off, enc);
    // p points at the byte where the next bit would go and off is the bit position in it; the
    // extra byte takes in that partly filled one.
    r.add(bits.data(), static_cast<size_t>(p - bits.data()) + 1);
    std::vector<int16_t> back(values.size());
    const uint8_t* q = bits.data();
    int32_t qoff = 0;
    qomsVLCDecodeBlock_1u16s(&q, &qoff, back.data(), static_cast<int32_t>(back.size()), dec);
    qomsVLCEncodeFree_32s(enc);
    qomsVLCDecodeFree_32s(dec);
    // The decoder must also stop at the very byte and bit where the encoder stopped, which shows a
    // wrong code length even when the values agree.
    if (back != values || q != p || qoff != off) r.fail("vlc back");
}

// The result depends on the seed alone, and all states and buffers are local, so rounds can run
// side by side. Seeds 0 to 5 cover the input sizes 20000, 27000 and 34000, level values 0 to 2 and
// strategy values 0 to 3.
Results round(uint32_t seed) {
    // Matches near and far and runs: every stage has work to do.
    const Bytes d = qomdc_test::mixed(20000 + 7000 * (seed % 3), seed);
    Results r;
    checksums(d, r);
    deflate(d, static_cast<LZ77Level>(seed % 3), r);
    lzss(d, r);
    blocksort(d, r);
    huffman(d, r);
    git(d, static_cast<GITStrategy>(seed % 4), r);
    vlc(d, r);
    return r;
}

TEST(Threads, EveryFamilyAtOnceGivesTheSingleThreadResults) {
    constexpr uint32_t kSeeds = 6;
    std::vector<Results> reference;
    for (uint32_t s = 0; s < kSeeds; ++s) reference.push_back(round(s));
    // Needed before any comparison: a step that failed alike in the reference and in the threads
    // would leave equal markers and pass unseen.
    for (uint32_t s = 0; s < kSeeds; ++s)
        ASSERT_TRUE(reference[s].failures.empty()) << "seed " << s << ": " << reference[s].failures.front();

    // hardware_concurrency may return 0 when the count is unknown; the clamp makes that 4 threads,
    // and 64 becomes 8.
    const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 4u, 8u);
    std::atomic<int> mismatches{0};
    // Holds the threads back until the whole pool exists, so that their rounds overlap instead of
    // the first ones finishing early.
    std::atomic<bool> go{false};
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < threads; ++t) {
        // t is captured by value because the loop changes it. The rest is shared by reference and
        // outlives the threads, which are joined before the test returns; reference is only read
        // by them.
        pool.emplace_back([&, t] {
            while (!go.load()) std::this_thread::yield();
            // Each thread takes the seeds in its own order, twice.
            for (uint32_t k = 0; k < 2 * kSeeds; ++k) {
                // Thread 1 runs seeds 1, 2, 3, 4, 5, 0 and then the same again, so neighbouring
                // threads tend to work on different inputs.
                const uint32_t s = (k + t) % kSeeds;
                if (round(s).parts != reference[s].parts) ++mismatches;
            }
        });
    }
    go = true;
    for (auto& th : pool) th.join();
    // Read after the joins, when the count is final.
    EXPECT_EQ(mismatches.load(), 0);
}

}  // namespace
