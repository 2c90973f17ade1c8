// qomz bench: every codec of the library and the peers found on this system,
// run in one process on the same data, interleaved round by round, so that a
// noisy machine slows all of them alike. Figures are medians with the spread
// (lowest to highest) of the rounds.
#include <qomz.h>
#include <qomdc.hpp>

#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "bench_peers.hpp"
#include "commands.hpp"

namespace qomz {
namespace {

using Bytes = std::vector<uint8_t>;

// Holds one table entry: a name and a matched encode and decode pair. Both functions size out
// themselves, because benchCommand hands the same two buffers to each codec in turn. After a good
// decode, out must equal the original byte for byte, or the codec is dropped from the run.
struct Codec {
    std::string name;
    std::string family;  // codecs of one family can stand against each other
    bool ours = false;
    // Each returns false on failure. decode gets the original size.
    std::function<bool(const Bytes& in, Bytes& out)> encode;
    std::function<bool(const Bytes& in, size_t origLen, Bytes& out)> decode;
};

// ---- ours --------------------------------------------------------------

// libqomz's raw deflate on the library's match finder, at the user level that picks its level.
bool deflateOurs(LZ77Level level, const Bytes& in, Bytes& out) {
    // Single probe becomes user level 1, greedy 6, and whatever else is passed becomes 9.
    const int userLevel = level == LZ77LevelSingleProbe ? 1 : level == LZ77LevelGreedy ? 6 : 9;
    qomz_encoder_options o;
    qomz_encoder_options_init(&o, QOMZ_DEFLATE, userLevel, 1);
    o.engine = QOMZ_ENGINE_LIBRARY;
    qomz_encoder* e = nullptr;
    if (qomz_encoder_new_with(&o, &e) != QOMZ_OK) return false;
    // The buffer is sized to the bound so that one QOMZ_FINISH call can take the whole input and
    // end the stream. Any result other than QOMZ_STREAM_END counts as failure, as there is no
    // second call to go on with. The encoder is made and freed in each call, so its setup is part
    // of the timed cost.
    out.resize(qomz_compress_bound(QOMZ_DEFLATE, in.size()));
    const uint8_t* src = in.data();
    size_t srcLen = in.size();
    uint8_t* dst = out.data();
    size_t room = out.size();
    const bool ok = qomz_encode(e, &src, &srcLen, &dst, &room, QOMZ_FINISH) == QOMZ_STREAM_END;
    qomz_encoder_free(e);
    // room comes back as the bytes left unused, so the difference is what was written: a 1000-byte
    // buffer with 400 left keeps 600.
    out.resize(out.size() - room);
    return ok;
}

// Direct route (bytes straight out) or pairs route (pairs, then expansion).
bool inflateOurs(bool direct, const Bytes& in, size_t origLen, Bytes& out) {
    // The decoder and the pair buffer are made once per thread and kept. The warm-up pass in
    // benchCommand pays for them, so the timed rounds do not. The reset further down must run
    // before each stream, because the decoder still carries the state of the one before.
    static thread_local qomdc::Made<LZ77DecoderState> dec = qomdc::makeLZ77Decoder(LZ77ChecksumNone);
    static thread_local std::vector<LZ77Pair> pairs(65536);
    if (!dec) return false;
    qomsDecodeLZ77Reset_8u(dec.get());
    // One byte more than the original, so a stream that decodes too long shows up as a different
    // size. For an original of 100 bytes the buffer holds 101, and a 101-byte result then fails
    // the caller's comparison.
    out.resize(origLen + 1);
    const uint8_t* src = in.data();
    int32_t srcLen = int32_t(in.size());
    uint8_t* dst = out.data();
    int32_t room = int32_t(out.size());
    // Each turn handles one deflate block: read its header for the mode, then decode its body.
    // src, srcLen, dst and room are passed by address and carry the position from block to block.
    // The loop ends on qomStatusStreamEnd from a body, goes on to the next header on qomStatusOk,
    // and fails on anything else.
    for (;;) {
        LZ77BlockMode mode;
        QomStatus s = qomsDecodeLZ77GetBlockType_8u(&src, &srcLen, &mode, dec.get());
        if (s != qomStatusOk) return false;
        // Stored blocks hold no codes to turn into pairs, so both routes share this branch.
        if (mode == LZ77BlockStored) {
            s = qomsDecodeLZ77StoredBlock_8u(&src, &srcLen, &dst, &room, dec.get());
        } else if (direct) {
            s = mode == LZ77BlockFixed
                    ? qomsDecodeLZ77FixedHuffFull_8u(&src, &srcLen, &dst, &room, 0, dec.get())
                    : qomsDecodeLZ77DynamicHuffFull_8u(&src, &srcLen, &dst, &room, 0, dec.get());
        } else {
            // A block may hold more pairs than the buffer, so decoding and expansion alternate
            // until the block is done. s keeps the status of the Huffman step for the checks after
            // the loop, while e belongs to the expansion alone.
            for (;;) {
                LZ77Pair* p = pairs.data();
                int32_t n = int32_t(pairs.size());
                s = mode == LZ77BlockFixed
                        ? qomsDecodeLZ77FixedHuff_8u(&src, &srcLen, &p, &n, LZ77FlushNone, dec.get())
                        : qomsDecodeLZ77DynamicHuff_8u(&src, &srcLen, &p, &n, LZ77FlushNone, dec.get());
                const LZ77Pair* q = pairs.data();
                // n goes in as the room for pairs and comes back as the room left. If 60000 of
                // 65536 are still free, 5536 pairs wait to be expanded.
                int32_t have = int32_t(pairs.size()) - n;
                QomStatus e = qomsDecodeLZ77_8u(&q, &have, &dst, &room, 0, dec.get());
                // The expansion has to be checked here, since the code after the loop looks at s
                // only. Stream end is accepted as well as OK.
                if (e != qomStatusOk && e != qomStatusStreamEnd) return false;
                // qomStatusDstFull means the pair buffer filled up before the block ended, so
                // another turn is needed. OK, stream end and errors all leave the loop and are
                // told apart below.
                if (s != qomStatusDstFull) break;
            }
        }
        if (s == qomStatusStreamEnd) break;
        if (s != qomStatusOk) return false;
    }
    // Drops the spare byte and whatever else was not written; the exact length is left for the
    // caller to compare.
    out.resize(out.size() - size_t(room));
    return true;
}

// Compresses in a single call into a buffer of the library's own bound. out is cut to len on
// failure too, so only the return value tells whether its content counts.
bool bzip2Ours(const Bytes& in, Bytes& out) {
    out.resize(qomz_compress_bound(QOMZ_BZIP2, in.size()));
    size_t len = 0;
    bool ok = qomz_compress(QOMZ_BZIP2, 9, 1, in.data(), in.size(), out.data(), out.size(), &len) == QOMZ_OK;
    out.resize(len);
    return ok;
}

// As in inflateOurs, the buffer is one byte longer than the original, so an overlong result is
// seen by its size.
bool bunzip2Ours(const Bytes& in, size_t origLen, Bytes& out) {
    out.resize(origLen + 1);
    size_t len = 0;
    bool ok =
        qomz_decompress(QOMZ_BZIP2, in.data(), in.size(), out.data(), out.size(), &len, nullptr) == QOMZ_OK;
    out.resize(len);
    return ok;
}

// Makes a fresh state for each call, so its allocation is part of the measured time. Encoding and
// flushing write through the same dst and room, one after the other.
bool lzssOurs(const Bytes& in, Bytes& out) {
    auto st = qomdc::make<LZSSState>(qomsEncodeLZSSInitAlloc_8u);
    if (!st) return false;
    // Allows one extra bit per input byte, plus 64 bytes: 800 bytes of input get 800 + 100 + 64 =
    // 964.
    out.resize(in.size() + in.size() / 8 + 64);
    const uint8_t* src = in.data();
    int32_t srcLen = int32_t(in.size());
    uint8_t* dst = out.data();
    int32_t room = int32_t(out.size());
    // Only negative statuses are failures here; positive ones pass. That is why the function ends
    // by testing srcLen, which must be 0 for the whole input to have been taken.
    if (srcLen > 0 && qomsEncodeLZSS_8u(&src, &srcLen, &dst, &room, st.get()) < 0) return false;
    // The flush must come after the encoder and before the resize: it can still write output, and
    // room has to count those bytes. It runs for empty input too, where the encoder call is
    // skipped.
    if (qomsEncodeLZSSFlush_8u(&dst, &room, st.get()) < 0) return false;
    out.resize(out.size() - size_t(room));
    return srcLen == 0;
}

// The buffer is exactly the original size, and success means it was filled to the last byte. Wrong
// content of the right length is left to the caller's comparison.
bool unlzssOurs(const Bytes& in, size_t origLen, Bytes& out) {
    auto st = qomdc::make<LZSSState>(qomsDecodeLZSSInitAlloc_8u);
    if (!st) return false;
    out.resize(origLen);
    const uint8_t* src = in.data();
    int32_t srcLen = int32_t(in.size());
    uint8_t* dst = out.data();
    int32_t room = int32_t(out.size());
    if (srcLen > 0 && room > 0 && qomsDecodeLZSS_8u(&src, &srcLen, &dst, &room, st.get()) < 0) return false;
    return room == 0;
}

// Gives the encoder one and a half times the input plus 16 bytes: 1000 bytes get 1516. dstLen goes
// in as that room and comes back as the length written.
bool rleOurs(const Bytes& in, Bytes& out) {
    out.resize(in.size() + in.size() / 2 + 16);
    // The comma expression empties out and then returns true, so empty input never reaches the
    // library call.
    if (in.empty()) return out.clear(), true;
    const uint8_t* src = in.data();
    int32_t srcLen = int32_t(in.size()), dstLen = int32_t(out.size());
    if (qomsEncodeRLE_8u(&src, &srcLen, out.data(), &dstLen) != qomStatusOk) return false;
    out.resize(size_t(dstLen));
    return true;
}

// Mirrors rleOurs, with dstLen as room on the way in and length on the way out. Empty input stands
// for empty output, matching what the encoder produced.
bool unrleOurs(const Bytes& in, size_t origLen, Bytes& out) {
    out.resize(origLen + 1);
    if (in.empty()) return out.clear(), true;
    const uint8_t* src = in.data();
    int32_t srcLen = int32_t(in.size()), dstLen = int32_t(out.size());
    if (qomsDecodeRLE_8u(&src, &srcLen, out.data(), &dstLen) != qomStatusOk) return false;
    out.resize(size_t(dstLen));
    return true;
}

// Byte Huffman: the code-length table (packed) leads the stream.
bool huffOurs(const Bytes& in, Bytes& out) {
    // The codes are built from the byte counts of this very input, so the data is read twice: once
    // to count and once to encode.
    int32_t freq[256] = {};
    for (uint8_t c : in) ++freq[c];
    auto st = qomdc::make<HuffEncodeState>(qomsEncodeHuffInitAlloc_8u, freq);
    if (!st) return false;
    int32_t lens[256];
    // The code lengths are taken back from the state because the decoder needs them: unhuffOurs
    // builds its own state from the table packed at the front.
    qomsHuffGetLenCodeTable_8u(lens, st.get());
    int32_t encSize = 0, decSize = 0;
    qomsHuffGetDstBuffSize_8u(lens, int32_t(in.size()), &encSize, &decSize);
    // The extra 1024 bytes are for the packed table, which goes in front of the coded data. The
    // same figure is passed to the packing call as its limit.
    out.resize(size_t(encSize) + 1024);
    // Goes in as the room for the table and comes back as its real size, which is also the offset
    // where the coded data starts.
    int32_t packed = 1024;
    if (qomsHuffLenCodeTablePack_8u(lens, out.data(), &packed) != qomStatusOk) return false;
    int32_t body = int32_t(out.size()) - packed;
    if (!in.empty() &&
        qomsEncodeHuff_8u(in.data(), int32_t(in.size()), out.data() + packed, &body, st.get()) != qomStatusOk)
        return false;
    // With no input the encoder is skipped and body still holds the free room. It has to become 0,
    // or the final bytes would land at the wrong offset and the total would be wrong.
    if (in.empty()) body = 0;
    int32_t tail = 8;
    // Writes what the state still holds, directly behind the body. tail turns from room into
    // length, so a table of 100, a body of 5000 and a tail of 3 give 5103 bytes.
    if (qomsEncodeHuffFinal_8u(out.data() + packed + body, &tail, st.get()) != qomStatusOk) return false;
    out.resize(size_t(packed + body + tail));
    return true;
}

// Reads the layout huffOurs writes: the packed table first, then the coded bytes. The table has to
// be unpacked first, as both the decoder state and the start of the data depend on it.
bool unhuffOurs(const Bytes& in, size_t origLen, Bytes& out) {
    int32_t lens[256];
    const uint8_t* p = in.data();
    int32_t len = int32_t(in.size());
    if (qomsHuffLenCodeTableUnpack_8u(p, &len, lens) != qomStatusOk) return false;
    size_t used = size_t(len);  // bytes the table took
    auto st = qomdc::make<HuffDecodeState>(qomsDecodeHuffInitAlloc_8u, lens);
    if (!st) return false;
    out.resize(origLen);
    // An empty original has no codes to read, so the function stops once the table has proved
    // readable.
    if (origLen == 0) return true;
    // The expected count goes in as the limit and comes back as the number decoded; a shorter
    // result fails the test below.
    int32_t n = int32_t(origLen);
    return qomsDecodeHuff_8u(in.data() + used, int32_t(in.size() - used), out.data(), &n, st.get()) ==
               qomStatusOk &&
           size_t(n) == origLen;
}

// GIT codes the output of the transform and move-to-front, block by block.
struct GitInput {
    std::vector<Bytes> blocks;
};

// Sets the block length in mtfBlocks and the size of the GIT states and buffers in benchCommand,
// which must hold such a block. The BWT timing there has its own literal 900000, so a change here
// does not reach it.
constexpr int32_t kGitBlock = 900000;

// Prepares the input for the GIT measurement, outside any timing. The primary index of the
// transform is dropped, because GIT is checked against the move-to-front bytes and the transform
// is never undone here.
GitInput mtfBlocks(const Bytes& in) {
    GitInput g;
    for (size_t at = 0; at < in.size(); at += kGitBlock) {
        // The last block may be shorter: 2000000 bytes split into 900000, 900000 and 200000.
        int32_t n = int32_t(std::min<size_t>(kGitBlock, in.size() - at));
        Bytes bwt(static_cast<size_t>(n)), mtf(static_cast<size_t>(n));
        int32_t ws = 0, primary = 0;
        qomsBWTFwdGetSize_8u(n, &ws);
        Bytes work(static_cast<size_t>(ws));
        qomsBWTFwd_8u(in.data() + at, bwt.data(), n, &primary, work.data());
        // A new state per block makes each block start from the same initial order, independent of
        // the one before.
        auto m = qomdc::make<MTFState>(qomsMTFInitAlloc_8u);
        qomsMTFFwd_8u(bwt.data(), mtf.data(), n, m.get());
        g.blocks.push_back(std::move(mtf));
    }
    return g;
}

// ---- peers -------------------------------------------------------------

#ifdef QOMZ_HAVE_ZLIB
bool zlibDeflate(const Peers& p, int level, const Bytes& in, Bytes& out) {
    // compress2 writes the zlib format rather than raw deflate, so its header and Adler-32 trailer
    // count in the packed size. n is the buffer's room going in and the packed length coming out.
    uLongf n = p.zlib.compressBound(uLong(in.size()));
    out.resize(n);
    if (p.zlib.compress2(out.data(), &n, in.data(), uLong(in.size()), level) != Z_OK) return false;
    out.resize(n);
    return true;
}
bool zlibInflate(const Peers& p, const Bytes& in, size_t origLen, Bytes& out) {
    out.resize(origLen);
    // uncompress replaces n with the length it produced; the test against origLen catches a stream
    // that ends early.
    uLongf n = uLongf(origLen);
    return p.zlib.uncompress(out.data(), &n, in.data(), uLong(in.size())) == Z_OK && n == origLen;
}
#endif

#ifdef QOMZ_HAVE_LIBDEFLATE
bool ldDeflate(const Peers& p, int level, const Bytes& in, Bytes& out) {
    // The compressor is allocated and freed on every call, so the timing includes it, as it does
    // for the encoder in deflateOurs.
    libdeflate_compressor* c = p.libdeflate.allocCompressor(level);
    if (!c) return false;
    out.resize(p.libdeflate.compressBound(c, in.size()));
    size_t n = p.libdeflate.compress(c, in.data(), in.size(), out.data(), out.size());
    p.libdeflate.freeCompressor(c);
    out.resize(n);
    // libdeflate returns 0 when the output does not fit, so 0 is a failure unless there was no
    // input.
    return n > 0 || in.empty();
}
bool ldInflate(const Peers& p, const Bytes& in, size_t origLen, Bytes& out) {
    // Unlike the compressor, the decompressor is made once and lives in Peers, so it may be
    // missing and is tested before use.
    if (!p.libdeflate.decompressor) return false;
    out.resize(origLen);
    size_t n = 0;
    // With a pointer for the actual length, libdeflate accepts a stream that yields less than the
    // buffer holds. Comparing n with origLen is what rejects a short result.
    return p.libdeflate.decompress(p.libdeflate.decompressor, in.data(), in.size(), out.data(), out.size(),
                                   &n) == LIBDEFLATE_SUCCESS &&
           n == origLen;
}
#endif

#ifdef QOMZ_HAVE_BZIP2
bool bzCompress(const Peers& p, const Bytes& in, Bytes& out) {
    // bzip2 can enlarge data that does not compress, so there is 1% plus 1024 bytes of headroom:
    // 1000000 bytes get 1011024.
    unsigned n = unsigned(in.size() + in.size() / 100 + 1024);
    out.resize(n);
    // The trailing arguments are the block size (9, that is 900k), verbosity 0 and work factor 30.
    // The casts are needed because the library takes its source as a plain char pointer, though it
    // only reads it.
    if (p.bzip2.compress(reinterpret_cast<char*>(out.data()), &n,
                         const_cast<char*>(reinterpret_cast<const char*>(in.data())), unsigned(in.size()), 9,
                         0, 30) != BZ_OK)
        return false;
    out.resize(n);
    return true;
}
// out is cut to n before the status is judged, so the spare byte never stays in a good result. n
// equals origLen only if nothing was missing or left over.
bool bzDecompress(const Peers& p, const Bytes& in, size_t origLen, Bytes& out) {
    out.resize(origLen + 1);
    unsigned n = unsigned(out.size());
    int r = p.bzip2.decompress(reinterpret_cast<char*>(out.data()), &n,
                               const_cast<char*>(reinterpret_cast<const char*>(in.data())),
                               unsigned(in.size()), 0, 0);
    out.resize(n);
    return r == BZ_OK && n == origLen;
}
#endif

#ifdef QOMZ_HAVE_ISAL
bool isalDeflate(const Peers& p, int level, const Bytes& in, Bytes& out) {
    // Indexed by level, so level must be 0 to 3; allCodecs passes just these.
    static const uint32_t bufSizes[4] = {ISAL_DEF_LVL0_DEFAULT, ISAL_DEF_LVL1_DEFAULT, ISAL_DEF_LVL2_DEFAULT,
                                         ISAL_DEF_LVL3_DEFAULT};
    // The added byte keeps the vector non-empty even for a level whose size is 0. Level 0 gets a
    // null buffer and size 0 further down.
    std::vector<uint8_t> levelBuf(bufSizes[level] + 1);
    isal_zstream s;
    p.isal.initStatelessDeflate(&s);
    out.resize(in.size() + in.size() / 8 + 1024);
    s.next_in = const_cast<uint8_t*>(in.data());
    s.avail_in = uint32_t(in.size());
    s.next_out = out.data();
    s.avail_out = uint32_t(out.size());
    s.level = uint32_t(level);
    s.level_buf = level ? levelBuf.data() : nullptr;
    s.level_buf_size = level ? bufSizes[level] : 0;
    // The stateless call gets the whole input at once, so this is also the last piece and the
    // stream has to be closed in it.
    s.end_of_stream = 1;
    s.flush = NO_FLUSH;
    if (p.isal.deflateStateless(&s) != COMP_OK) return false;
    out.resize(s.total_out);
    return true;
}
// Decodes in one stateless call. total_out gives the real length, and the spare byte in the buffer
// lets an overlong result differ from origLen.
bool isalInflate(const Peers& p, const Bytes& in, size_t origLen, Bytes& out) {
    inflate_state s;
    p.isal.initInflate(&s);
    out.resize(origLen + 1);
    s.next_in = const_cast<uint8_t*>(in.data());
    s.avail_in = uint32_t(in.size());
    s.next_out = out.data();
    s.avail_out = uint32_t(out.size());
    if (p.isal.inflateStateless(&s) != ISAL_DECOMP_OK) return false;
    out.resize(s.total_out);
    return out.size() == origLen;
}
#endif

// ---- measurement -------------------------------------------------------

struct Stats {
    // One entry per timed round, in step with each other. They stay empty for a codec that failed
    // the warm-up check, since ok then keeps it out of the rounds and the table.
    std::vector<double> enc, dec;  // seconds per round
    // Taken from the warm-up pass; the ratio is worked out from it.
    size_t packed = 0;
    bool ok = true;
};

// Takes the vector by value because it sorts it, leaving the caller's order alone. An even count
// gives the mean of the middle two: 1, 2, 3, 4 gives 2.5, while 1, 2, 9 gives 2.
double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Uses the steady clock so that a change of the system time cannot distort a round. Only
// differences between two calls mean anything.
double now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Appends to out instead of replacing it, which is how several files become one joined input in
// benchCommand. Returns false when the file cannot be opened.
bool readWhole(const std::string& path, Bytes& out) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    Bytes b(1 << 20);
    size_t n;
    while ((n = std::fread(b.data(), 1, b.size(), f)) > 0)
        out.insert(out.end(), b.begin(), b.begin() + long(n));
    std::fclose(f);
    return true;
}

// Lists the regular files directly in dir, without going into subdirectories. stat follows
// symbolic links, so a link to a regular file counts. A directory that cannot be opened gives an
// empty list.
std::vector<std::string> listDir(const std::string& dir) {
    std::vector<std::string> v;
    DIR* d = opendir(dir.c_str());
    if (!d) return v;
    while (dirent* e = readdir(d)) {
        std::string p = dir + "/" + e->d_name;
        struct stat st;
        // Skipping names with a leading dot also removes the entries for the directory itself and
        // its parent.
        if (e->d_name[0] != '.' && ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode)) v.push_back(p);
    }
    closedir(d);
    // readdir promises no order; sorting makes the joined input the same from run to run.
    std::sort(v.begin(), v.end());
    return v;
}

// Builds the table in the order the rounds and the printed rows follow. The peer entries keep a
// reference to p, so the Peers object must outlive the returned vector. p goes unused when no peer
// is compiled in, hence the attribute.
std::vector<Codec> allCodecs([[maybe_unused]] const Peers& p) {
    std::vector<Codec> c;
    // enc and dec are generic so that both lambdas and plain functions can be passed; they turn
    // into std::function inside Codec.
    auto add = [&](std::string name, std::string fam, bool ours, auto enc, auto dec) {
        c.push_back({std::move(name), std::move(fam), ours, enc, dec});
    };
    const char* lv[3] = {"0", "1", "2"};
    for (int l = 0; l < 3; ++l) {
        LZ77Level level = LZ77Level(l);
        add(
            std::string("qomdc deflate L") + lv[l] + " (direct)", "deflate", true,
            [level](const Bytes& i, Bytes& o) { return deflateOurs(level, i, o); },
            [](const Bytes& i, size_t n, Bytes& o) { return inflateOurs(true, i, n, o); });
    }
    // This entry is there for its decoder, which goes through pairs instead of writing bytes
    // directly. The chart code finds it by the words "pairs route" in the name, so a new name must
    // keep them.
    add(
        "qomdc deflate L1 (pairs route)", "deflate", true,
        [](const Bytes& i, Bytes& o) { return deflateOurs(LZ77LevelGreedy, i, o); },
        [](const Bytes& i, size_t n, Bytes& o) { return inflateOurs(false, i, n, o); });
    add("qomdc bzip2 -9", "bzip2", true, bzip2Ours,
        [](const Bytes& i, size_t n, Bytes& o) { return bunzip2Ours(i, n, o); });
    add("qomdc LZSS", "lzss", true, lzssOurs, unlzssOurs);
    add("qomdc RLE", "rle", true, rleOurs, unrleOurs);
    add("qomdc Huffman", "huffman", true, huffOurs, unhuffOurs);
#ifdef QOMZ_HAVE_ZLIB
    // Two conditions apply to each peer: the macro decides at build time whether its code exists,
    // and ok() decides at run time whether it gets rows.
    if (p.zlibLib.ok())
        for (int l : {1, 6, 9})
            add(
                "zlib -" + std::to_string(l), "deflate", false,
                [&p, l](const Bytes& i, Bytes& o) { return zlibDeflate(p, l, i, o); },
                [&p](const Bytes& i, size_t n, Bytes& o) { return zlibInflate(p, i, n, o); });
#endif
#ifdef QOMZ_HAVE_LIBDEFLATE
    if (p.libdeflateLib.ok())
        for (int l : {1, 6, 12})
            add(
                "libdeflate -" + std::to_string(l), "deflate", false,
                [&p, l](const Bytes& i, Bytes& o) { return ldDeflate(p, l, i, o); },
                [&p](const Bytes& i, size_t n, Bytes& o) { return ldInflate(p, i, n, o); });
#endif
#ifdef QOMZ_HAVE_ISAL
    // These levels must stay within the four-entry size table in isalDeflate.
    if (p.isalLib.ok())
        for (int l : {0, 1, 2, 3})
            add(
                "igzip -" + std::to_string(l), "deflate", false,
                [&p, l](const Bytes& i, Bytes& o) { return isalDeflate(p, l, i, o); },
                [&p](const Bytes& i, size_t n, Bytes& o) { return isalInflate(p, i, n, o); });
#endif
#ifdef QOMZ_HAVE_BZIP2
    if (p.bzip2Lib.ok())
        add(
            "bzip2 -9", "bzip2", false, [&p](const Bytes& i, Bytes& o) { return bzCompress(p, i, o); },
            [&p](const Bytes& i, size_t n, Bytes& o) { return bzDecompress(p, i, n, o); });
#endif
    return c;
}

// One line of the result table. Speeds are in MB/s with lowest and highest over the rounds; in and
// out are byte counts. benchCommand fills it by position, so the order of the fields matters.
struct Row {
    std::string name, family;
    bool ours;
    double ratio, encMBs, encLo, encHi, decMBs, decLo, decHi;
    uint64_t in, out;
};

// Turns seconds into speeds and then takes the median and the spread. mb must be the volume of one
// round in units of 1000000 bytes: 8 MB in 0.04 s gives 200 MB/s. The lowest speed comes from the
// slowest round.
void fill(Row& r, const std::vector<double>& enc, const std::vector<double>& dec, double mb) {
    auto speeds = [mb](const std::vector<double>& t) {
        std::vector<double> s;
        // A time too short for the clock to measure gives speed 0 instead of a division by zero.
        for (double x : t) s.push_back(x > 0 ? mb / x : 0);
        return s;
    };
    std::vector<double> e = speeds(enc), d = speeds(dec);
    r.encMBs = median(e);
    r.decMBs = median(d);
    r.encLo = e.empty() ? 0 : *std::min_element(e.begin(), e.end());
    r.encHi = e.empty() ? 0 : *std::max_element(e.begin(), e.end());
    r.decLo = d.empty() ? 0 : *std::min_element(d.begin(), d.end());
    r.decHi = d.empty() ? 0 : *std::max_element(d.begin(), d.end());
}

// Picks the peer to compare a row with. The pointer leads into rows, so it holds only while that
// vector is unchanged; it is null when no peer qualifies.
const Row* nearestPeer(const Row& r, const std::vector<Row>& rows) {
    const Row* best = nullptr;
    for (const Row& p : rows) {
        // Bare transforms are compared with each other and with nothing else, since their ratio is
        // fixed at 1.
        if (p.ours || (p.family == "bwt") != (r.family == "bwt")) continue;
        bool sameFamily = p.family == r.family;
        // A peer of the same family displaces one of another family whatever the ratios, and never
        // the reverse. Between peers of equal standing the closer ratio wins, measured by
        // logarithm so that half and double are equally far. For a ratio of 3, a peer at 4
        // (distance 0.29) beats one at 2 (0.41).
        if (!best || (sameFamily && best->family != r.family) ||
            (sameFamily == (best->family == r.family) &&
             std::fabs(std::log(p.ratio / r.ratio)) < std::fabs(std::log(best->ratio / r.ratio))))
            best = &p;
    }
    return best;
}

// Runs a program with arguments, without a shell; -1 when it cannot start.
int runProgram(const std::vector<std::string>& args) {
    pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        std::vector<char*> argv;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        // execvp returns only if it failed. The child then leaves with _exit, so it does not write
        // out its copy of the parent's buffered output a second time.
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    if (waitpid(pid, &status, 0) < 0) return -1;
    // A program that could not be executed shows up as 127 from the child. -1 covers a failed fork
    // or wait and a child ended by a signal.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Returns the exit code for a wrong command line, so callers can return its result directly; the
// help option overrides it with 0.
int usage() {
    std::fputs(
        "usage: qomz bench [-n ROUNDS] [--corpus DIR] [--csv FILE] [--plot FILE] [FILES...]\n"
        "  Runs every codec of the library and the peers found on this system, interleaved,\n"
        "  and prints ratio and speeds (median of ROUNDS, default 5, with the spread).\n"
        "  --plot FILE writes FILE.svg and FILE.png with gnuplot (ratio against log speed).\n",
        stderr);
    return 2;
}

}  // namespace

// Runs in fixed stages: options, input, round-trip check, timed rounds, the separate transform and
// GIT measurements, then table, CSV and chart. argv starts with the first option, not a program
// name. Returns 2 for bad usage and 1 when the CSV, chart data or script file cannot be opened for
// writing.
int benchCommand(int argc, char** argv) {
    int rounds = 5;
    std::string csv, plot;
    std::vector<std::string> files;
    for (int i = 0; i < argc; ++i) {
        std::string a = argv[i];
        // An option that lacks its value does not match here and falls through to the usage
        // branch, as it starts with a dash. atoi gives 0 for text that is no number, which the
        // maximum raises to one round.
        if ((a == "-n" || a == "--rounds") && i + 1 < argc)
            rounds = std::max(1, std::atoi(argv[++i]));
        else if (a == "--corpus" && i + 1 < argc) {
            for (auto& f : listDir(argv[++i])) files.push_back(f);
        } else if (a == "--csv" && i + 1 < argc)
            csv = argv[++i];
        else if (a == "--plot" && i + 1 < argc)
            plot = argv[++i];
        else if (a == "-h" || a == "--help")
            return usage(), 0;
        else if (!a.empty() && a[0] == '-')
            return usage();
        else
            files.push_back(a);
    }
    Bytes data;
    if (files.empty()) {
        // The bundled sample: text-like data with repeats, made on the spot.
        std::string s;
        // The fixed seed makes the sample identical on every run, so figures can be compared
        // between runs.
        uint32_t x = 1;
        static const char* words[] = {"deflate ", "block ", "sorting ", "window ", "match ", "code ",
                                      "stream ",  "byte ",  "\n",       "the ",    "of ",    "and "};
        // Stops at the first word that reaches 8388608 bytes; with words of at most 8 bytes the
        // sample runs over by 7 at most.
        while (s.size() < (8u << 20)) {
            x = x * 1103515245 + 12345;
            // Uses the upper half of x, because the low bits of such a generator repeat after
            // short cycles.
            s += words[(x >> 16) % 12];
        }
        data.assign(s.begin(), s.end());
        std::printf("input: generated sample, %zu bytes\n", data.size());
    } else {
        for (auto& f : files)
            if (!readWhole(f, data))
                std::fprintf(stderr, "qomz bench: %s: cannot read, skipped\n", f.c_str());
        std::printf("input: %zu files, %zu bytes\n", files.size(), data.size());
    }
    // Has to be declared before codecs and live as long, since the peer entries refer to it.
    const Peers peers;
    for (auto& n : peers.notes) std::printf("note: %s\n", n.c_str());
    std::vector<Codec> codecs = allCodecs(peers);
    const double mb = double(data.size()) / 1e6;

    std::vector<Stats> stats(codecs.size());
    Bytes packed, back;
    // Warm-up and check: each codec once, its output verified.
    for (size_t k = 0; k < codecs.size(); ++k) {
        // The tests run in order, so decode never sees the output of a failed encode. This pass
        // also grows the shared buffers and creates the lasting decoder state before any timing
        // starts.
        if (!codecs[k].encode(data, packed) || !codecs[k].decode(packed, data.size(), back) || back != data) {
            stats[k].ok = false;
            std::printf("note: %s failed its round trip and is left out\n", codecs[k].name.c_str());
            continue;
        }
        stats[k].packed = packed.size();
    }
    for (int r = 0; r < rounds; ++r) {
        for (size_t k = 0; k < codecs.size(); ++k) {
            if (!stats[k].ok) continue;
            // packed is shared by all codecs, so each decode must directly follow its own encode.
            // Results are not compared again here, as the warm-up has done that.
            double t0 = now();
            codecs[k].encode(data, packed);
            double t1 = now();
            codecs[k].decode(packed, data.size(), back);
            double t2 = now();
            stats[k].enc.push_back(t1 - t0);
            stats[k].dec.push_back(t2 - t1);
        }
    }
    std::vector<Row> rows;
    for (size_t k = 0; k < codecs.size(); ++k) {
        if (!stats[k].ok) continue;
        // The seven zeros stand for the ratio and the six speeds, which the next two statements
        // set.
        Row row{codecs[k].name, codecs[k].family, codecs[k].ours, 0, 0, 0, 0, 0, 0, 0,
                data.size(),    stats[k].packed};
        row.ratio = stats[k].packed ? double(data.size()) / double(stats[k].packed) : 0;
        fill(row, stats[k].enc, stats[k].dec, mb);
        rows.push_back(row);
    }
    // Transforms alone: our forward and inverse BWT against divsufsort.
    {
        // n is a full block, or the whole input if that is shorter, and stays the same for each
        // step of the loops below.
        int32_t n = int32_t(std::min<size_t>(data.size(), 900000));
        Bytes col(static_cast<size_t>(n)), inv(static_cast<size_t>(n));
        int32_t ws = 0, wi = 0, primary = 0;
        qomsBWTFwdGetSize_8u(n, &ws);
        qomsBWTInvGetSize_8u(n, &wi);
        // One work area serves both directions, so it takes the larger of the two sizes.
        Bytes work(static_cast<size_t>(std::max(ws, wi)));
        std::vector<double> enc, dec;
        double blocks = 0;
        for (int r = 0; r < rounds; ++r) {
            double e = 0, d = 0;
            blocks = 0;
            // Only whole blocks are timed. For 2000000 bytes the steps start at 0 and 900000; the
            // remaining 200000 would not fill a block and are left out.
            for (size_t at = 0; at + size_t(n) <= data.size() || (at == 0 && n > 0); at += size_t(n)) {
                double t0 = now();
                qomsBWTFwd_8u(data.data() + at, col.data(), n, &primary, work.data());
                double t1 = now();
                qomsBWTInv_8u(col.data(), inv.data(), n, primary, work.data());
                double t2 = now();
                e += t1 - t0;
                d += t2 - t1;
                // Counts bytes, not blocks, and starts from 0 in each round. It therefore ends as
                // the volume of one round, which is what fill needs to work out speeds.
                blocks += n;
            }
            enc.push_back(e);
            dec.push_back(d);
        }
        // The transform keeps the length, so the ratio is 1 and both byte counts are the same.
        Row row{"qomdc BWT (900k blocks)", "bwt",           true, 1, 0, 0, 0, 0, 0, 0,
                uint64_t(blocks),          uint64_t(blocks)};
        fill(row, enc, dec, blocks / 1e6);
        rows.push_back(row);
#ifdef QOMZ_HAVE_DIVSUFSORT
        if (peers.divsufsortLib.ok()) {
            // Serves as work space for both directions, allocated before the clock starts.
            std::vector<saidx_t> sa(static_cast<size_t>(n));
            // fill has already worked the library's times into its row, so the vectors can be
            // reused. blocks is reused too, because the loop below covers the same blocks.
            enc.clear();
            dec.clear();
            for (int r = 0; r < rounds; ++r) {
                double e = 0, d = 0;
                for (size_t at = 0; at + size_t(n) <= data.size() || (at == 0 && n > 0); at += size_t(n)) {
                    double t0 = now();
                    saidx_t pidx = peers.divsufsort.bwt(data.data() + at, col.data(), sa.data(), n);
                    double t1 = now();
                    peers.divsufsort.inverse(col.data(), inv.data(), sa.data(), n, pidx);
                    double t2 = now();
                    e += t1 - t0;
                    d += t2 - t1;
                }
                enc.push_back(e);
                dec.push_back(d);
            }
            Row peer{"divsufsort BWT (900k blocks)",
                     "bwt",
                     false,
                     1,
                     0,
                     0,
                     0,
                     0,
                     0,
                     0,
                     uint64_t(blocks),
                     uint64_t(blocks)};
            fill(peer, enc, dec, blocks / 1e6);
            rows.push_back(peer);
        }
#endif
        // GIT over the transform and move-to-front output of the same data.
        GitInput g = mtfBlocks(data);
        // Coded output gets 2 * 900000 + 65536 = 1865536 bytes, and the buffers below are made to
        // the same size.
        auto gs = qomdc::make<GITEncodeState>(qomsEncodeGITInitAlloc_8u, kGitBlock, 2 * kGitBlock + 65536);
        auto gd = qomdc::make<GITDecodeState>(qomsDecodeGITInitAlloc_8u, 2 * kGitBlock + 65536, kGitBlock);
        if (gs && gd) {
            std::vector<Bytes> coded(g.blocks.size());
            Bytes decoded(kGitBlock);
            uint64_t total = 0, in = 0;
            bool ok = true;
            // Checks every block before any timing and adds up the coded sizes for the ratio. Once
            // ok is false it stays false and decoding is skipped.
            for (size_t b = 0; b < g.blocks.size(); ++b) {
                coded[b].resize(2 * kGitBlock + 65536);
                int32_t len = 0;
                if (qomsEncodeGIT_8u(g.blocks[b].data(), int32_t(g.blocks[b].size()), coded[b].data(), &len,
                                     GITStrategy(0), gs.get()) != qomStatusOk)
                    ok = false;
                coded[b].resize(size_t(len));
                total += size_t(len);
                in += g.blocks[b].size();
                int32_t dl = 0;
                // The order matters: the length is compared before memcmp, so the comparison
                // cannot run past the end of the block.
                if (ok && (qomsDecodeGIT_8u(coded[b].data(), len, decoded.data(), &dl, GITStrategy(0),
                                            gd.get()) != qomStatusOk ||
                           dl != int32_t(g.blocks[b].size()) ||
                           std::memcmp(decoded.data(), g.blocks[b].data(), size_t(dl)) != 0))
                    ok = false;
            }
            if (ok) {
                enc.clear();
                dec.clear();
                std::vector<double> dect;
                for (int r = 0; r < rounds; ++r) {
                    double e = 0, d = 0;
                    for (size_t b = 0; b < g.blocks.size(); ++b) {
                        // Allocated before the first clock reading, so the cost of the buffer
                        // stays out of the figures.
                        Bytes out(2 * kGitBlock + 65536);
                        int32_t len = 0, dl = 0;
                        double t0 = now();
                        qomsEncodeGIT_8u(g.blocks[b].data(), int32_t(g.blocks[b].size()), out.data(), &len,
                                         GITStrategy(0), gs.get());
                        double t1 = now();
                        qomsDecodeGIT_8u(out.data(), len, decoded.data(), &dl, GITStrategy(0), gd.get());
                        double t2 = now();
                        e += t1 - t0;
                        d += t2 - t1;
                    }
                    enc.push_back(e);
                    dect.push_back(d);
                }
                // The family is bzip2, so a bzip2 peer is preferred for the comparison. The speeds
                // cover this coding stage only, not the transform and move-to-front that came
                // before.
                Row row2{"qomdc GIT (over BWT+MTF)",
                         "bzip2",
                         true,
                         double(in) / double(total),
                         0,
                         0,
                         0,
                         0,
                         0,
                         0,
                         in,
                         total};
                fill(row2, enc, dect, double(in) / 1e6);
                rows.push_back(row2);
            } else {
                std::printf("note: GIT failed its round trip and is left out\n");
            }
        }
    }

    std::printf("\n%-32s %7s %22s %22s  %s\n", "codec", "ratio", "compress MB/s", "decompress MB/s",
                "against the nearest peer (compress, decompress)");
    for (const Row& r : rows) {
        char enc[64], dec[64];
        std::snprintf(enc, sizeof enc, "%7.1f [%6.1f-%6.1f]", r.encMBs, r.encLo, r.encHi);
        std::snprintf(dec, sizeof dec, "%7.1f [%6.1f-%6.1f]", r.decMBs, r.decLo, r.decHi);
        std::string vs;
        if (r.ours) {
            // Figures above 1 mean the library is faster: 200 MB/s against a peer's 100 prints
            // 2.00x.
            if (const Row* p = nearestPeer(r, rows)) {
                char b[160];
                std::snprintf(b, sizeof b, "%s: %.2fx, %.2fx", p->name.c_str(), r.encMBs / p->encMBs,
                              r.decMBs / p->decMBs);
                vs = b;
            }
        }
        std::printf("%-32s %7.3f %22s %22s  %s\n", r.name.c_str(), r.ratio, enc, dec, vs.c_str());
    }
    if (!csv.empty()) {
        // A CSV file that cannot be opened ends the command here, before any chart is made; the
        // table has already been printed.
        FILE* f = std::fopen(csv.c_str(), "w");
        if (!f) {
            std::fprintf(stderr, "qomz bench: %s: cannot write\n", csv.c_str());
            return 1;
        }
        std::fprintf(f,
                     "codec,family,ours,ratio,compress_mbs,compress_lo,compress_hi,decompress_mbs,decompress_"
                     "lo,decompress_hi,in_bytes,out_bytes\n");
        // Names are quoted because they contain spaces and brackets. The byte counts are cast
        // because the type behind uint64_t differs between platforms.
        for (const Row& r : rows)
            std::fprintf(f, "\"%s\",%s,%d,%.4f,%.2f,%.2f,%.2f,%.2f,%.2f,%.2f,%llu,%llu\n", r.name.c_str(),
                         r.family.c_str(), r.ours ? 1 : 0, r.ratio, r.encMBs, r.encLo, r.encHi, r.decMBs,
                         r.decLo, r.decHi, (unsigned long long)r.in, (unsigned long long)r.out);
        std::fclose(f);
    }
    if (!plot.empty()) {
        // FILE is a base name: the data and script files get their endings here, and the pictures
        // get theirs inside the script.
        std::string dat = plot + ".dat", gp = plot + ".gp";
        FILE* d = std::fopen(dat.c_str(), "w");
        if (!d) return 1;
        for (const Row& r : rows) {
            // A transform has no ratio; the pairs route compresses as the direct one.
            if (r.family == "bwt" || r.name.find("pairs route") != std::string::npos) continue;
            // The columns are speed, ratio, a flag for the library's own codecs, and the label.
            // The script below refers to them by number, so both must change together.
            std::fprintf(d, "%.3f %.4f %d \"%s\"\n", r.encMBs, r.ratio, r.ours ? 1 : 0, r.name.c_str());
        }
        std::fclose(d);
        FILE* g = std::fopen(gp.c_str(), "w");
        if (!g) return 1;
        // Writes the same plot twice into one script, once per output format, so a single gnuplot
        // run draws both pictures.
        for (const char* term : {"svg size 1000,640 dynamic", "pngcairo size 1000,640"}) {
            bool svg = std::strncmp(term, "svg", 3) == 0;
            std::fprintf(
                g,
                "set terminal %s\nset output '%s.%s'\nset logscale x\nset grid\n"
                "set xlabel 'compression speed, MB/s (log scale)'\nset ylabel 'compression ratio (input / "
                "output)'\n"
                "set title 'ratio against compression speed (purple: qomdc, green: peers)'\nset key off\n"
                "plot '%s' using 1:2:($3==1?1:2) with points pt 7 ps 1.3 lc variable, "
                "'' using 1:2:4 with labels offset 0.8,0.6 left font ',8'\n",
                term, plot.c_str(), svg ? "svg" : "png", dat.c_str());
        }
        // Closing the script before gnuplot starts makes sure that all of it has been written out.
        std::fclose(g);
        int rc = runProgram({"gnuplot", gp});
        // 127 is what the child returns when gnuplot could not be executed. A missing chart is
        // only noted: the command still returns 0 and the data file stays for later use.
        if (rc == 127 || rc < 0) {
            std::printf("note: gnuplot not found (apt-get install gnuplot-nox): no chart drawn; data in %s\n",
                        dat.c_str());
        } else if (rc != 0) {
            std::printf("note: gnuplot failed; data in %s\n", dat.c_str());
        } else {
            std::printf("chart: %s.svg, %s.png\n", plot.c_str(), plot.c_str());
        }
    }
    return 0;
}

}  // namespace qomz
