// Deflate decoder against zlib's inflate, libdeflate's one-shot decompressor
// and ISA-L's inflate on the shared corpus compressed by zlib level 6,
// libdeflate level 12 and zlib level 1 (three kinds of block statistics).
// Ours and the peers run interleaved in one process; the tables quote median
// ratios of output MB/s over the rounds, and cycles per byte from a clock
// estimated with a chain of dependent adds (no hardware counters needed).
// Google Benchmark cases cover the same decoders one at a time
// (--benchmark_filter=...).
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#ifdef QOMDC_HAVE_LIBDEFLATE
#include <libdeflate.h>
#endif
#ifdef QOMDC_HAVE_ISAL
#include <isa-l/igzip_lib.h>
#endif

#include "arch/kernels.hpp"
#include "deflate_streams.hpp"
#include "lz77/decode/byte_sink.hpp"
#include "qomdc.h"
#include "support/zlib_peer.hpp"

namespace {

using FastVariant = qomdc::arch::KernelVariant<qomdc::lz77::decode::FastBytesLoop>;

using Bytes = std::vector<uint8_t>;

// Decodes the same deflate streams with several decoders and compares their speed. Files from
// corpusFiles() pass through a Producer into Samples, which keep the original beside the stream
// for checking. allDecoders() wraps each decoder as a Peer with one call shape, returning the
// bytes written or 0 on failure. main either hands control to the Google Benchmark cases, which
// use corpus(), or estimates the clock and prints one peerTable per producer. Decoder states are
// statics shared by all calls, so decoding has to stay on one thread.
struct Sample {
    std::string name;
    Bytes original;
    Bytes deflated;
};

using bench::Producer;
// The order matters to corpus(), which takes the first entry as its zlib -6 producer.
std::vector<Producer> producers() { return bench::deflateProducers(); }

std::vector<std::pair<std::string, Bytes>>& corpusFiles() {
    // Read on the first call and kept for the whole run. A missing directory leaves the list
    // empty, which the callers test.
    static std::vector<std::pair<std::string, Bytes>> files = [] {
        std::vector<std::pair<std::string, Bytes>> v;
        const char* env = std::getenv("QOMDC_CORPUS");
        const std::filesystem::path dir = env ? env : QOMDC_CORPUS_DIR;
        std::vector<std::filesystem::path> paths;
        if (std::filesystem::is_directory(dir))
            for (const auto& e : std::filesystem::directory_iterator(dir)) {
                const auto ext = e.path().extension();
                if (e.is_regular_file() && ext != ".tsv" && ext != ".sh") paths.push_back(e.path());
            }
        // Directory iteration has no defined order; sorting keeps the table rows the same between
        // runs.
        std::sort(paths.begin(), paths.end());
        for (const auto& f : paths) {
            std::ifstream in(f, std::ios::binary);
            v.emplace_back(f.filename().string(),
                           Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));
        }
        return v;
    }();
    return files;
}

std::vector<Sample> compressedBy(const Producer& p) {
    std::vector<Sample> v;
    // Each Sample copies the original, so a producer's samples hold the corpus both plain and
    // compressed.
    for (const auto& [name, data] : corpusFiles()) v.push_back({name, data, p.run(data)});
    return v;
}

// The zlib -6 samples, for the Google Benchmark cases.
std::vector<Sample>& corpus() {
    static std::vector<Sample> samples = compressedBy(producers()[0]);
    return samples;
}

// Clock estimate: a chain of dependent adds retires one add per cycle.
double estimateGHz() {
    // Seven runs are taken and the middle one is returned, so a few disturbed runs do not shift
    // the estimate.
    std::vector<double> est;
    for (int run = 0; run < 7; ++run) {
        uint64_t x = 0;
        constexpr uint64_t kIterations = 20000000;
        const auto t0 = std::chrono::steady_clock::now();
        for (uint64_t i = 0; i < kIterations; ++i) {
#if defined(__x86_64__) || defined(__i386__)
            // Each add needs the result of the one before, so they cannot overlap, and the asm
            // block keeps the compiler from folding them. The loop counter can run beside the
            // chain.
            asm volatile(
                "add $1, %0\n\tadd $1, %0\n\tadd $1, %0\n\tadd $1, %0\n\t"
                "add $1, %0\n\tadd $1, %0\n\tadd $1, %0\n\tadd $1, %0"
                : "+r"(x));
#else
            x += 8;
            asm volatile("" : "+r"(x));
#endif
        }
        const double sec = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        // Eight adds per turn make 160 million per run; in 0.04 s that is 4.0 GHz.
        est.push_back(double(kIterations) * 8 / sec / 1e9);
    }
    std::sort(est.begin(), est.end());
    return est[est.size() / 2];
}

// --- the decoders under test: each decodes sample.deflated into out --------

struct Ours {
    // Owned here and freed by the destructor, so an Ours is handed around by reference; a copy
    // would free the state twice.
    LZ77DecoderState* st = nullptr;
    Ours() { qomsDecodeLZ77InitAlloc_8u(LZ77ChecksumNone, &st); }
    ~Ours() { qomsLZ77Free_8u(st); }
};

// Direct route; chunk 0 hands over everything at once. With variant set,
// the Huffman blocks run that fast loop instead of the one chosen for the
// processor.
size_t oursDirect(Ours& d, const Sample& s, Bytes& out, int32_t chunk, const FastVariant* variant = nullptr) {
    // The state is reused for every stream, so whatever the previous one left must be cleared
    // first.
    qomsDecodeLZ77Reset_8u(d.st);
    const uint8_t* src = s.deflated.data();
    const uint8_t* const srcEnd = src + s.deflated.size();
    uint8_t* dst = out.data();
    uint8_t* const dstEnd = dst + out.size();
    // Room is worked out from the current position before each call. With chunk 65536 and 100000
    // bytes left, the calls are offered 65536 and, if all of that is consumed, 34464 bytes.
    auto srcRoom = [&] { return int32_t(chunk ? std::min<ptrdiff_t>(chunk, srcEnd - src) : srcEnd - src); };
    auto dstRoom = [&] { return int32_t(chunk ? std::min<ptrdiff_t>(chunk, dstEnd - dst) : dstEnd - dst); };
    for (;;) {
        LZ77BlockMode mode;
        int32_t sl = srcRoom();
        // Reads a block's header and its mode; the loop below then decodes the body with the
        // routine for that mode.
        if (qomsDecodeLZ77GetBlockType_8u(&src, &sl, &mode, d.st) != qomStatusOk) return 0;
        QomStatus r;
        // In chunked mode a call may stop in the middle of a block because its window ran out, so
        // the same block is resumed with new windows. The src < srcEnd test ends the loop on a
        // truncated stream, where SrcEmpty would otherwise repeat for ever.
        do {
            sl = srcRoom();
            int32_t dl = dstRoom();
            if (mode == LZ77BlockStored)
                r = qomsDecodeLZ77StoredBlock_8u(&src, &sl, &dst, &dl, d.st);
            else if (variant)
                r = qomdc::lz77::decode::decodeHuffmanToBytesWith(variant->fn, mode == LZ77BlockDynamic, &src,
                                                                  &sl, &dst, &dl, d.st);
            else if (mode == LZ77BlockFixed)
                r = qomsDecodeLZ77FixedHuffFull_8u(&src, &sl, &dst, &dl, LZ77FlushNone, d.st);
            else
                r = qomsDecodeLZ77DynamicHuffFull_8u(&src, &sl, &dst, &dl, LZ77FlushNone, d.st);
        } while (r == qomStatusDstFull || (r == qomStatusSrcEmpty && src < srcEnd));
        if (r == qomStatusStreamEnd) return size_t(dst - out.data());
        // Ok means the block ended and another header follows. Any other status yields 0, which
        // peerTable rejects as a wrong size.
        if (r != qomStatusOk) return 0;
    }
}

// Pairs route: the state's own pair array, then expansion, block by block.
size_t oursPairs(Ours& d, const Sample& s, Bytes& out) {
    qomsDecodeLZ77Reset_8u(d.st);
    LZ77Pair* pairs;
    int32_t index, length;
    // The array belongs to the decoder state and is fetched once; every batch below starts again
    // at its first element.
    qomsDecodeLZ77GetPairs_8u(&pairs, &index, &length, d.st);
    const uint8_t* src = s.deflated.data();
    int32_t sl = int32_t(s.deflated.size());
    uint8_t* dst = out.data();
    int32_t dl = int32_t(out.size());
    for (;;) {
        LZ77BlockMode mode;
        if (qomsDecodeLZ77GetBlockType_8u(&src, &sl, &mode, d.st) != qomStatusOk) return 0;
        QomStatus r;
        // Stored blocks hold plain bytes, so they skip the pair array and go straight to dst.
        if (mode == LZ77BlockStored) {
            r = qomsDecodeLZ77StoredBlock_8u(&src, &sl, &dst, &dl, d.st);
        } else {
            // One batch per turn: fill the array with pairs, then expand them to bytes. DstFull
            // here refers to the pair array, and means that the block has more pairs to give.
            do {
                LZ77Pair* q = pairs;
                int32_t room = length;
                r = mode == LZ77BlockFixed
                        ? qomsDecodeLZ77FixedHuff_8u(&src, &sl, &q, &room, LZ77FlushNone, d.st)
                        : qomsDecodeLZ77DynamicHuff_8u(&src, &sl, &q, &room, LZ77FlushNone, d.st);
                const LZ77Pair* e = pairs;
                int32_t n = int32_t(q - pairs);
                // Expansion runs before r is examined, so the last, partly filled batch of a block
                // reaches dst too. Only negative statuses count as errors here.
                if (qomsDecodeLZ77_8u(&e, &n, &dst, &dl, LZ77FlushNone, d.st) < 0) return 0;
            } while (r == qomStatusDstFull);
        }
        if (r == qomStatusStreamEnd) return size_t(dst - out.data());
        if (r != qomStatusOk) return 0;
    }
}

size_t zlibInflate(z_stream& z, const Sample& s, Bytes& out) {
    // Resetting keeps the memory zlib has already allocated, so allocation is not part of each
    // timed call.
    inflateReset(&z);
    z.next_in = const_cast<uint8_t*>(s.deflated.data());
    z.avail_in = static_cast<uInt>(s.deflated.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    // With the whole input and enough output room, one call must reach the end of the stream;
    // anything else counts as failure.
    if (inflate(&z, Z_FINISH) != Z_STREAM_END) return 0;
    return out.size() - z.avail_out;
}

// The name is the column heading, the key for --decoders and the key peerTable and BM_Decode
// search by, so it must be unique.
struct Peer {
    const char* name;
    std::function<size_t(const Sample&, Bytes&)> run;
};

// --decoders=a,b: only these decoders run (for profiling one of them).
const char* gDecoderFilter = nullptr;

bool wanted(const char* name) {
    if (!gDecoderFilter) return true;
    // Commas on both sides make whole names match: the list ",direct-64k,pairs," contains
    // ",pairs," but not ",direct,".
    const std::string list = std::string(",") + gDecoderFilter + ",";
    return list.find(std::string(",") + name + ",") != std::string::npos;
}

std::vector<Peer> allDecoders() {
    // Being static, ours and the states below are used by the lambdas without capture, and
    // repeated calls of this function share them instead of allocating new ones.
    static Ours ours;
    static z_stream z = [] {
        z_stream t{};
        // Window bits of -15 make zlib expect raw deflate, as the samples have no zlib header.
        inflateInit2(&t, -15);
        return t;
    }();
    // The direct route appears twice: once with whole buffers and once with windows of 65536
    // bytes, which shows the cost of stopping and resuming.
    std::vector<Peer> v = {
        {"direct", [](const Sample& s, Bytes& o) { return oursDirect(ours, s, o, 0); }},
        {"direct-64k", [](const Sample& s, Bytes& o) { return oursDirect(ours, s, o, 65536); }},
        {"pairs", [](const Sample& s, Bytes& o) { return oursPairs(ours, s, o); }},
        {"zlib", [](const Sample& s, Bytes& o) { return zlibInflate(z, s, o); }},
    };
#ifdef QOMDC_HAVE_LIBDEFLATE
    static libdeflate_decompressor* ld = libdeflate_alloc_decompressor();
    v.push_back({"libdeflate", [](const Sample& s, Bytes& o) {
                     size_t n = 0;
                     if (libdeflate_deflate_decompress(ld, s.deflated.data(), s.deflated.size(), o.data(),
                                                       o.size(), &n) != LIBDEFLATE_SUCCESS)
                         return size_t{0};
                     return n;
                 }});
#endif
#ifdef QOMDC_HAVE_ISAL
    static inflate_state* isal = new inflate_state;
    v.push_back({"isal", [](const Sample& s, Bytes& o) {
                     isal_inflate_init(isal);
                     isal->next_in = const_cast<uint8_t*>(s.deflated.data());
                     isal->avail_in = static_cast<uint32_t>(s.deflated.size());
                     isal->next_out = o.data();
                     isal->avail_out = static_cast<uint32_t>(o.size());
                     // An OK result alone does not prove that the stream ended, so the block state
                     // has to be checked as well.
                     if (isal_inflate(isal) != ISAL_DECOMP_OK || isal->block_state != ISAL_BLOCK_FINISH)
                         return size_t{0};
                     return o.size() - isal->avail_out;
                 }});
#endif
    // The other fast loops this processor runs (the portable one first), for
    // comparison with the one chosen above.
    static const auto kVariants = qomdc::arch::runnable(qomdc::arch::kLz77FastBytes);
    // The last runnable loop gets no column of its own. Writing i + 1 < count rather than i <
    // count - 1 also copes with a count of 0, where the subtraction could wrap.
    for (size_t i = 0; i + 1 < kVariants.count; ++i) {
        // The pointer is captured by a lambda that outlives this call, which works because
        // kVariants is static.
        const FastVariant* variant = &kVariants.items[i];
        v.push_back({variant->name,
                     [variant](const Sample& s, Bytes& o) { return oursDirect(ours, s, o, 0, variant); }});
    }
    return v;
}

std::vector<Peer> decoders() {
    std::vector<Peer> v;
    for (Peer& p : allDecoders())
        if (wanted(p.name)) v.push_back(std::move(p));
    return v;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    // Returns 0 for an empty list, where the middle element would not exist.
    return n == 0 ? 0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Interleaved rounds: every round decodes every file with every decoder in
// turn (the order rotating); per round and file the MB/s of each decoder,
// then medians of the values and of the per-round ratios.
void peerTable(const char* producer, const std::vector<Sample>& samples, int rounds, double ghz) {
    const std::vector<Peer> dec = decoders();
    const size_t nd = dec.size();
    auto find = [&](const char* name) {
        // Returns nd, one past the last index, when a decoder is not built in or was filtered out;
        // later code tests for that with < nd.
        for (size_t d = 0; d < nd; ++d)
            if (std::strcmp(dec[d].name, name) == 0) return d;
        return nd;
    };
    size_t maxLen = 0, corpusBytes = 0;
    for (auto& s : samples) maxLen = std::max(maxLen, s.original.size()), corpusBytes += s.original.size();
    // One buffer fits the largest file and is shared by all decoders; the 64 bytes are room beyond
    // the longest output.
    Bytes out(maxLen + 64);
    // mbps[d][file][round]; totalTime[d][round]: the corpus over summed time.
    std::vector<std::vector<std::vector<double>>> mbps(nd, std::vector<std::vector<double>>(samples.size()));
    std::vector<std::vector<double>> totalTime(nd, std::vector<double>(rounds, 0));
    for (int r = 0; r < rounds; ++r) {
        for (size_t f = 0; f < samples.size(); ++f) {
            for (size_t k = 0; k < nd; ++k) {
                // The starting decoder moves on by one each round: with four decoders, round 1
                // runs 1, 2, 3, 0.
                const size_t d = (k + static_cast<size_t>(r)) % nd;
                const auto t0 = std::chrono::steady_clock::now();
                const size_t n = dec[d].run(samples[f], out);
                const double sec =
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
                // The size is compared first, so memcmp reads only bytes both buffers have. The
                // check follows the clock reading and is not timed; a mismatch ends the program,
                // as a speed for wrong output means nothing.
                if (n != samples[f].original.size() ||
                    std::memcmp(out.data(), samples[f].original.data(), n) != 0) {
                    std::printf("%s: wrong output on %s (%s)\n", dec[d].name, samples[f].name.c_str(),
                                producer);
                    std::exit(1);
                }
                mbps[d][f].push_back(double(n) / sec / 1e6);
                // Summed over the files of a round, so the corpus row weighs large files by the
                // time they take.
                totalTime[d][r] += sec;
            }
        }
    }
    struct Ratio {
        const char* label;
        size_t a, b;
    };
    std::vector<Ratio> ratios;
    const size_t iDirect = find("direct"), i64k = find("direct-64k"), iPairs = find("pairs"),
                 iZlib = find("zlib"), iLd = find("libdeflate"), iIsal = find("isal"),
                 iPortable = find("portable");
    // A ratio column exists only when both decoders are present, so the table adapts to the build
    // and to --decoders.
    auto add = [&](const char* label, size_t a, size_t b) {
        if (a < nd && b < nd) ratios.push_back({label, a, b});
    };
    add("dir/ldef", iDirect, iLd);
    add("dir/isal", iDirect, iIsal);
    add("64k/ldef", i64k, iLd);
    add("pairs/zlib", iPairs, iZlib);
    add("port/dir", iPortable, iDirect);
    auto ratio = [](const std::vector<double>& A, const std::vector<double>& B) {
        std::vector<double> q;
        // A and B hold speeds, so above 1 means the first decoder named in the label is faster.
        // Index i is the same round in both.
        for (size_t i = 0; i < A.size(); ++i) q.push_back(A[i] / B[i]);
        return median(q);
    };
    std::printf(
        "\n%s: output MB/s, median of %d interleaved rounds; ratios are medians of per-round ratios;"
        " c/B = cycles per output byte at %.2f GHz (dependent-add estimate)\n",
        producer, rounds, ghz);
    std::printf("%-14s", "file");
    for (auto& d : dec) std::printf(" %10s", d.name);
    std::printf(" | dir c/B ldef c/B |");
    for (auto& q : ratios) std::printf(" %10s", q.label);
    std::printf("\n");
    auto row = [&](const char* name, const std::vector<std::vector<double>>& v) {
        std::printf("%-14s", name);
        for (size_t d = 0; d < nd; ++d) std::printf(" %10.1f", median(v[d]));
        const double ld = iLd < nd ? median(v[iLd]) : 0;
        const double dir = iDirect < nd ? median(v[iDirect]) : 0;
        // GHz times 1000 is million cycles per second, and dividing by MB/s leaves cycles per
        // byte: 4.0 GHz at 2000 MB/s gives 2.00. A missing decoder prints 0.
        std::printf(" | %7.2f %8.2f |", dir > 0 ? ghz * 1e3 / dir : 0.0, ld > 0 ? ghz * 1e3 / ld : 0.0);
        for (auto& q : ratios) std::printf(" %10.2f", ratio(v[q.a], v[q.b]));
        std::printf("\n");
    };
    for (size_t f = 0; f < samples.size(); ++f) {
        // Gathers one file's rounds from every decoder, since row expects its first index to be
        // the decoder.
        std::vector<std::vector<double>> v(nd);
        for (size_t d = 0; d < nd; ++d) v[d] = mbps[d][f];
        row(samples[f].name.c_str(), v);
    }
    std::vector<std::vector<double>> tot(nd);
    for (size_t d = 0; d < nd; ++d)
        for (int r = 0; r < rounds; ++r) tot[d].push_back(double(corpusBytes) / totalTime[d][r] / 1e6);
    row("corpus total", tot);
}

void BM_Decode(benchmark::State& state, const char* name) {
    auto& samples = corpus();
    const std::vector<Peer> dec = decoders();
    // Searched by name because a decoder's position depends on the build and on --decoders.
    size_t which = 0;
    while (which < dec.size() && std::strcmp(dec[which].name, name) != 0) ++which;
    // The cases are registered in every build, so a decoder that is absent is reported as skipped
    // instead of being run.
    if (samples.empty() || which >= dec.size()) {
        state.SkipWithError("corpus or decoder missing");
        return;
    }
    size_t maxLen = 0, total = 0;
    for (auto& s : samples) maxLen = std::max(maxLen, s.original.size()), total += s.original.size();
    Bytes out(maxLen + 64);
    for (auto _ : state)
        for (auto& s : samples) benchmark::DoNotOptimize(dec[which].run(s, out));
    // Counts decompressed bytes, so the reported rate is output speed as in the tables.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(total));
}

BENCHMARK_CAPTURE(BM_Decode, direct, "direct")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Decode, direct_64k, "direct-64k")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Decode, pairs, "pairs")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Decode, zlib, "zlib")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Decode, libdeflate, "libdeflate")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Decode, portable, "portable")->Unit(benchmark::kMillisecond);

}  // namespace

// Default: the interleaved peer tables (rounds from --rounds=N, default 7;
// --only=TEXT keeps the producers whose name contains TEXT; --decoders=a,b
// runs only the decoders named).
// With --benchmark_filter=... the Google Benchmark cases run instead.
int main(int argc, char** argv) {
    int rounds = 7;
    bool gbench = false;
    const char* only = nullptr;  // --only=zlib -6: one producer's table
    for (int i = 1; i < argc; ++i) {
        // The value starts after the nine characters of the flag. atoi gives 0 for text that is
        // not a number, and max raises that to one round.
        if (std::strncmp(argv[i], "--rounds=", 9) == 0) rounds = std::max(1, std::atoi(argv[i] + 9));
        if (std::strncmp(argv[i], "--only=", 7) == 0) only = argv[i] + 7;
        if (std::strncmp(argv[i], "--decoders=", 11) == 0) gDecoderFilter = argv[i] + 11;
        // Any flag that starts this way selects the Google Benchmark cases, after which --rounds
        // and --only have no effect.
        if (std::strncmp(argv[i], "--benchmark", 11) == 0) gbench = true;
    }
    if (gbench) {
        benchmark::Initialize(&argc, argv);
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
        return 0;
    }
    if (corpusFiles().empty()) {
        std::printf("corpus not found (set QOMDC_CORPUS)\n");
        return 1;
    }
    // Measured once, so all tables convert to cycles with the same clock.
    const double ghz = estimateGHz();
    for (const Producer& p : producers()) {
        if (only && std::strstr(p.name, only) == nullptr) continue;
        // The samples are a temporary, so one producer's streams are released before the next
        // producer compresses the corpus.
        peerTable(p.name, compressedBy(p), rounds, ghz);
    }
    return 0;
}
