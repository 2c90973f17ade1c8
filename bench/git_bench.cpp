// GIT block coder against bzip2 -9 (libbz2) on the corpus cut into blocks.
// Each benchmark iteration is one pass over every block, timing ours and the
// peer block by block in turn, so both see the same machine load; the
// counters report the pass's throughput and the median over passes of the
// ratio ours / peer is printed at the end of the run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "qomdc.h"

#if QOMDC_HAVE_BZIP2
#include <bzlib.h>
#endif

namespace {

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

// Times a block coder and, where it is built in, bzip2 on the same blocks, and prints a table of
// medians after the run. loadBlocks cuts each corpus file separately, so a block never spans two
// files and the last one of a file may be short. BM_GitVsBzip2 runs once per pair of block size
// and strategy, collects one set of figures per pass in a Summary and appends it to summaries().
// main reads that list only after the benchmarks have finished.
std::vector<Bytes> loadBlocks(size_t blockSize) {
    std::string dir = QOMDC_CORPUS_DIR;
    if (const char* env = std::getenv("QOMDC_CORPUS_DIR")) dir = env;
    std::vector<Bytes> blocks;
    for (const bench::CorpusFile& f : bench::loadCorpus(dir)) {
        const Bytes& data = f.data;
        // With 64 KiB blocks, a 150 KiB file yields 64, 64 and 22 KiB; an empty file yields none.
        for (size_t at = 0; at < data.size(); at += blockSize)
            blocks.emplace_back(data.begin() + static_cast<long>(at),
                                data.begin() + static_cast<long>(std::min(data.size(), at + blockSize)));
    }
    return blocks;
}

double seconds(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

using bench::median;

struct Summary {
    std::string name;
    // Per pass: throughputs in MB/s and the ratios ours / peer.
    std::vector<double> enc, dec, peerEnc, peerDec, encRatio, decRatio, decOverEnc;
    // Overwritten by each pass rather than summed, since they describe one trip over the blocks.
    double inBytes = 0, ourBytes = 0, peerBytes = 0;
};
std::vector<Summary>& summaries() {
    static std::vector<Summary> s;
    return s;
}

void BM_GitVsBzip2(benchmark::State& state) {
    const auto blockSize = static_cast<int32_t>(state.range(0));
    const auto strategy = static_cast<GITStrategy>(state.range(1));
    const std::vector<Bytes> blocks = loadBlocks(static_cast<size_t>(blockSize));
    if (blocks.empty()) {
        state.SkipWithError("corpus not found");
        return;
    }
    // Leaves room for blocks that grow when coded: 65536 + 8192 + 8192 = 81920 bytes for a 64 KiB
    // block.
    const int32_t room = blockSize + blockSize / 8 + 8192;
    GITEncodeState* enc = nullptr;
    GITDecodeState* dec = nullptr;
    qomsEncodeGITInitAlloc_8u(blockSize, room, &enc);
    qomsDecodeGITInitAlloc_8u(std::max(blockSize, 4096), blockSize, &dec);
    Bytes coded(static_cast<size_t>(room)), out(static_cast<size_t>(blockSize));
    Bytes peerCoded(static_cast<size_t>(blockSize) + blockSize / 100 + 1024);

    Summary sum;
    sum.name = std::to_string(blockSize / 1024) + " KiB, strategy " + std::to_string(strategy);
    double total = 0;
    for (const Bytes& b : blocks) total += static_cast<double>(b.size());
    // Google Benchmark's own timer spans both coders, so the figures below come from separate
    // clock readings around each call.
    for (auto _ : state) {
        double tEnc = 0, tDec = 0, tPeerEnc = 0, tPeerDec = 0, ours = 0, peer = 0;
        for (const Bytes& b : blocks) {
            const auto n = static_cast<int32_t>(b.size());
            int32_t clen = 0, dlen = 0;
            auto t0 = Clock::now();
            if (qomsEncodeGIT_8u(b.data(), n, coded.data(), &clen, strategy, enc) != qomStatusOk) {
                state.SkipWithError("encode failed");
                return;
            }
            auto t1 = Clock::now();
            if (qomsDecodeGIT_8u(coded.data(), clen, out.data(), &dlen, strategy, dec) != qomStatusOk ||
                dlen != n) {
                state.SkipWithError("decode failed");
                return;
            }
            auto t2 = Clock::now();
            tEnc += seconds(t0, t1);
            tDec += seconds(t1, t2);
            ours += clen;
#if QOMDC_HAVE_BZIP2
            // Both lengths are in-out: the capacity goes in and the size comes back, so they must
            // be set anew for each block. out is shared with our decoder, whose result has been
            // checked by now.
            unsigned plen = static_cast<unsigned>(peerCoded.size());
            unsigned olen = static_cast<unsigned>(out.size());
            t0 = Clock::now();
            BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(peerCoded.data()), &plen,
                                     const_cast<char*>(reinterpret_cast<const char*>(b.data())),
                                     static_cast<unsigned>(n), 9, 0, 0);
            t1 = Clock::now();
            BZ2_bzBuffToBuffDecompress(reinterpret_cast<char*>(out.data()), &olen,
                                       reinterpret_cast<char*>(peerCoded.data()), plen, 0, 0);
            t2 = Clock::now();
            tPeerEnc += seconds(t0, t1);
            tPeerDec += seconds(t1, t2);
            peer += plen;
#endif
        }
        const double mb = total / 1e6;
        sum.enc.push_back(mb / tEnc);
        sum.dec.push_back(mb / tDec);
        sum.decOverEnc.push_back(tEnc / tDec);
        sum.ourBytes = ours;
        sum.inBytes = total;
        // Without bzip2 the peer times stay 0; this test keeps them from becoming divisors.
        if (tPeerEnc > 0) {
            sum.peerEnc.push_back(mb / tPeerEnc);
            sum.peerDec.push_back(mb / tPeerDec);
            sum.peerBytes = peer;
            // Peer time over our time equals our speed over the peer's: 3 s against 2 s gives 1.5.
            sum.encRatio.push_back(tPeerEnc / tEnc);
            sum.decRatio.push_back(tPeerDec / tDec);
        }
        // Each pass assigns these anew, so the reported counters are those of the last pass; the
        // medians appear only in main's table.
        state.counters["git_enc_MBps"] = mb / tEnc;
        state.counters["git_dec_MBps"] = mb / tDec;
        state.counters["bz2_enc_MBps"] = tPeerEnc > 0 ? mb / tPeerEnc : 0;
        state.counters["bz2_dec_MBps"] = tPeerDec > 0 ? mb / tPeerDec : 0;
        state.counters["git_ratio"] = ours / total;
        state.counters["bz2_ratio"] = peer / total;
    }
    // Reached only when every pass succeeded, so a skipped case leaves no row in the table.
    summaries().push_back(sum);
    qomsGITFree_8u(enc);
    qomsGITFree_8u(dec);
}

}  // namespace

// The product gives four cases. The fixed iteration count sets the number of passes behind each
// median and avoids trial runs to find a count, which would append summaries of their own.
BENCHMARK(BM_GitVsBzip2)
    ->ArgsProduct({{64 * 1024, 1024 * 1024}, {GITStrategyToFront, GITStrategyFixed}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Medians over the passes.
    std::printf("\n%-22s %9s %9s %9s %9s %8s %8s %9s %9s %9s\n", "blocks", "enc MB/s", "dec MB/s", "bz2 enc",
                "bz2 dec", "size %", "bz2 %", "enc/bz2", "dec/bz2", "dec/enc");
    for (const auto& s : summaries()) {
        // Sizes are coded bytes as a percentage of the input, so smaller is better, while in the
        // three last columns larger is faster.
        std::printf("%-22s %9.1f %9.1f %9.1f %9.1f %8.2f %8.2f %9.2f %9.2f %9.2f\n", s.name.c_str(),
                    median(s.enc), median(s.dec), median(s.peerEnc), median(s.peerDec),
                    100 * s.ourBytes / s.inBytes, 100 * s.peerBytes / s.inBytes, median(s.encRatio),
                    median(s.decRatio), median(s.decOverEnc));
    }
    return 0;
}
