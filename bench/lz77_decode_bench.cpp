// Deflate decoder against zlib's inflate and libdeflate's one-shot
// decompressor on the shared corpus compressed by zlib level 6. Ours and the
// peers run interleaved in one process; the table quotes median ratios of
// output MB/s over the rounds. Google Benchmark cases cover the same
// decoders one at a time (--benchmark_filter=...).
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

#include "arch/kernels.hpp"
#include "lz77/decode/byte_sink.hpp"
#include "qomdc.h"

namespace {

using FastVariant = qomdc::arch::KernelVariant<qomdc::lz77::decode::FastBytesLoop>;

using Bytes = std::vector<uint8_t>;

struct Sample {
    std::string name;
    Bytes original;
    Bytes deflated;
};

Bytes deflateRaw(const Bytes& in, int level) {
    z_stream z{};
    deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    Bytes out(deflateBound(&z, in.size()));
    z.next_in = const_cast<uint8_t*>(in.data());
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

std::vector<Sample>& corpus() {
    static std::vector<Sample> samples = [] {
        std::vector<Sample> v;
        const char* env = std::getenv("QOMDC_CORPUS");
        const std::filesystem::path dir = env ? env : QOMDC_CORPUS_DIR;
        std::vector<std::filesystem::path> files;
        if (std::filesystem::is_directory(dir))
            for (const auto& e : std::filesystem::directory_iterator(dir)) {
                const auto ext = e.path().extension();
                if (e.is_regular_file() && ext != ".tsv" && ext != ".sh") files.push_back(e.path());
            }
        std::sort(files.begin(), files.end());
        for (const auto& f : files) {
            std::ifstream in(f, std::ios::binary);
            Bytes data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            v.push_back({f.filename().string(), data, deflateRaw(data, 6)});
        }
        return v;
    }();
    return samples;
}

// --- the decoders under test: each decodes sample.deflated into out --------

struct Ours {
    LZ77DecoderState* st = nullptr;
    Ours() { qomsDecodeLZ77InitAlloc_8u(LZ77ChecksumNone, &st); }
    ~Ours() { qomsLZ77Free_8u(st); }
};

// Direct route; chunk 0 hands over everything at once. With variant set,
// the Huffman blocks run that fast loop instead of the one chosen for the
// processor.
size_t oursDirect(Ours& d, const Sample& s, Bytes& out, int32_t chunk,
                  const FastVariant* variant = nullptr) {
    qomsDecodeLZ77Reset_8u(d.st);
    const uint8_t* src = s.deflated.data();
    const uint8_t* const srcEnd = src + s.deflated.size();
    uint8_t* dst = out.data();
    uint8_t* const dstEnd = dst + out.size();
    auto srcRoom = [&] { return int32_t(chunk ? std::min<ptrdiff_t>(chunk, srcEnd - src) : srcEnd - src); };
    auto dstRoom = [&] { return int32_t(chunk ? std::min<ptrdiff_t>(chunk, dstEnd - dst) : dstEnd - dst); };
    for (;;) {
        LZ77BlockMode mode;
        int32_t sl = srcRoom();
        if (qomsDecodeLZ77GetBlockType_8u(&src, &sl, &mode, d.st) != qomStatusOk) return 0;
        QomStatus r;
        do {
            sl = srcRoom();
            int32_t dl = dstRoom();
            if (mode == LZ77BlockStored)
                r = qomsDecodeLZ77StoredBlock_8u(&src, &sl, &dst, &dl, d.st);
            else if (variant)
                r = qomdc::lz77::decode::decodeHuffmanToBytesWith(
                    variant->fn, mode == LZ77BlockDynamic, &src, &sl, &dst, &dl, d.st);
            else if (mode == LZ77BlockFixed)
                r = qomsDecodeLZ77FixedHuffFull_8u(&src, &sl, &dst, &dl, LZ77FlushNone, d.st);
            else
                r = qomsDecodeLZ77DynamicHuffFull_8u(&src, &sl, &dst, &dl, LZ77FlushNone, d.st);
        } while (r == qomStatusDstFull || (r == qomStatusSrcEmpty && src < srcEnd));
        if (r == qomStatusStreamEnd) return size_t(dst - out.data());
        if (r != qomStatusOk) return 0;
    }
}

// Pairs route: the state's own pair array, then expansion, block by block.
size_t oursPairs(Ours& d, const Sample& s, Bytes& out) {
    qomsDecodeLZ77Reset_8u(d.st);
    LZ77Pair* pairs;
    int32_t index, length;
    qomsDecodeLZ77GetPairs_8u(&pairs, &index, &length, d.st);
    const uint8_t* src = s.deflated.data();
    int32_t sl = int32_t(s.deflated.size());
    uint8_t* dst = out.data();
    int32_t dl = int32_t(out.size());
    for (;;) {
        LZ77BlockMode mode;
        if (qomsDecodeLZ77GetBlockType_8u(&src, &sl, &mode, d.st) != qomStatusOk) return 0;
        QomStatus r;
        if (mode == LZ77BlockStored) {
            r = qomsDecodeLZ77StoredBlock_8u(&src, &sl, &dst, &dl, d.st);
        } else {
            do {
                LZ77Pair* q = pairs;
                int32_t room = length;
                r = mode == LZ77BlockFixed
                        ? qomsDecodeLZ77FixedHuff_8u(&src, &sl, &q, &room, LZ77FlushNone, d.st)
                        : qomsDecodeLZ77DynamicHuff_8u(&src, &sl, &q, &room, LZ77FlushNone, d.st);
                const LZ77Pair* e = pairs;
                int32_t n = int32_t(q - pairs);
                if (qomsDecodeLZ77_8u(&e, &n, &dst, &dl, LZ77FlushNone, d.st) < 0) return 0;
            } while (r == qomStatusDstFull);
        }
        if (r == qomStatusStreamEnd) return size_t(dst - out.data());
        if (r != qomStatusOk) return 0;
    }
}

size_t zlibInflate(z_stream& z, const Sample& s, Bytes& out) {
    inflateReset(&z);
    z.next_in = const_cast<uint8_t*>(s.deflated.data());
    z.avail_in = static_cast<uInt>(s.deflated.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    if (inflate(&z, Z_FINISH) != Z_STREAM_END) return 0;
    return out.size() - z.avail_out;
}

struct Peer {
    const char* name;
    std::function<size_t(const Sample&, Bytes&)> run;
};

std::vector<Peer> decoders() {
    static Ours ours;
    static z_stream z = [] {
        z_stream t{};
        inflateInit2(&t, -15);
        return t;
    }();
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
    // The portable fast loop, for comparison with the one chosen above.
    v.push_back({"portable", [](const Sample& s, Bytes& o) {
                     static const FastVariant kPortable = qomdc::arch::kLz77FastBytes[0];
                     return oursDirect(ours, s, o, 0, &kPortable);
                 }});
    return v;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n == 0 ? 0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Interleaved rounds: every round decodes every file with every decoder in
// turn; per round and file the MB/s of each decoder, then medians.
void peerTable(int rounds) {
    auto& samples = corpus();
    if (samples.empty()) {
        std::printf("corpus not found (set QOMDC_CORPUS)\n");
        return;
    }
    const std::vector<Peer> dec = decoders();
    const size_t nd = dec.size();
    size_t maxLen = 0;
    for (auto& s : samples) maxLen = std::max(maxLen, s.original.size());
    Bytes out(maxLen + 64);
    // mbps[d][file][round]; total[d][round]: corpus bytes over summed time.
    std::vector<std::vector<std::vector<double>>> mbps(nd, std::vector<std::vector<double>>(samples.size()));
    std::vector<std::vector<double>> totalTime(nd, std::vector<double>(rounds, 0));
    size_t corpusBytes = 0;
    for (auto& s : samples) corpusBytes += s.original.size();
    for (int r = 0; r < rounds; ++r) {
        for (size_t f = 0; f < samples.size(); ++f) {
            for (size_t k = 0; k < nd; ++k) {
                const size_t d = (k + static_cast<size_t>(r)) % nd;  // rotate the order
                const auto t0 = std::chrono::steady_clock::now();
                const size_t n = dec[d].run(samples[f], out);
                const double sec = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
                if (n != samples[f].original.size() ||
                    std::memcmp(out.data(), samples[f].original.data(), n) != 0) {
                    std::printf("%s: wrong output on %s\n", dec[d].name, samples[f].name.c_str());
                    std::exit(1);
                }
                mbps[d][f].push_back(double(n) / sec / 1e6);
                totalTime[d][r] += sec;
            }
        }
    }
    std::printf("\nOutput MB/s, median of %d interleaved rounds; ratios are medians of per-round ratios\n", rounds);
    std::printf("%-14s", "file");
    for (auto& d : dec) std::printf(" %11s", d.name);
    std::printf(" | direct/zlib direct/ldef pairs/zlib 64k/direct portable/zlib\n");
    auto ratio = [&](size_t a, size_t b, const std::vector<double>& A, const std::vector<double>& B) {
        std::vector<double> q;
        for (size_t i = 0; i < A.size(); ++i) q.push_back(A[i] / B[i]);
        (void)a, (void)b;
        return median(q);
    };
    const size_t iDirect = 0, i64k = 1, iPairs = 2, iZlib = 3, iLd = nd > 5 ? 4 : 3, iPortable = nd - 1;
    for (size_t f = 0; f < samples.size(); ++f) {
        std::printf("%-14s", samples[f].name.c_str());
        for (size_t d = 0; d < nd; ++d) std::printf(" %11.1f", median(mbps[d][f]));
        std::printf(" | %11.2f %11.2f %10.2f %10.2f %13.2f\n", ratio(0, 3, mbps[iDirect][f], mbps[iZlib][f]),
                    ratio(0, 4, mbps[iDirect][f], mbps[iLd][f]), ratio(2, 3, mbps[iPairs][f], mbps[iZlib][f]),
                    ratio(1, 0, mbps[i64k][f], mbps[iDirect][f]),
                    ratio(5, 3, mbps[iPortable][f], mbps[iZlib][f]));
    }
    std::vector<std::vector<double>> tot(nd);
    for (size_t d = 0; d < nd; ++d)
        for (int r = 0; r < rounds; ++r) tot[d].push_back(double(corpusBytes) / totalTime[d][r] / 1e6);
    std::printf("%-14s", "corpus total");
    for (size_t d = 0; d < nd; ++d) std::printf(" %11.1f", median(tot[d]));
    std::printf(" | %11.2f %11.2f %10.2f %10.2f %13.2f\n", ratio(0, 3, tot[iDirect], tot[iZlib]),
                ratio(0, 4, tot[iDirect], tot[iLd]), ratio(2, 3, tot[iPairs], tot[iZlib]),
                ratio(1, 0, tot[i64k], tot[iDirect]), ratio(5, 3, tot[iPortable], tot[iZlib]));
}

void BM_Decode(benchmark::State& state, const char* name) {
    auto& samples = corpus();
    const std::vector<Peer> dec = decoders();
    size_t which = 0;
    while (which < dec.size() && std::strcmp(dec[which].name, name) != 0) ++which;
    if (samples.empty() || which >= dec.size()) {
        state.SkipWithError("corpus or decoder missing");
        return;
    }
    size_t maxLen = 0, total = 0;
    for (auto& s : samples) maxLen = std::max(maxLen, s.original.size()), total += s.original.size();
    Bytes out(maxLen + 64);
    for (auto _ : state)
        for (auto& s : samples) benchmark::DoNotOptimize(dec[which].run(s, out));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(total));
}

BENCHMARK_CAPTURE(BM_Decode, direct, "direct")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Decode, direct_64k, "direct-64k")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Decode, pairs, "pairs")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Decode, zlib, "zlib")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Decode, libdeflate, "libdeflate")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Decode, portable, "portable")->Unit(benchmark::kMillisecond);

}  // namespace

// Default: the interleaved peer table (rounds from --rounds=N, default 7).
// With --benchmark_filter=... the Google Benchmark cases run instead.
int main(int argc, char** argv) {
    int rounds = 7;
    bool gbench = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--rounds=", 9) == 0) rounds = std::max(1, std::atoi(argv[i] + 9));
        if (std::strncmp(argv[i], "--benchmark", 11) == 0) gbench = true;
    }
    if (gbench) {
        benchmark::Initialize(&argc, argv);
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
        return 0;
    }
    peerTable(rounds);
    return 0;
}
