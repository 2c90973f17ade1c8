// LZSS throughput on the shared corpus against zlib level 1 (raw deflate) and
// zlib's inflate of that output. The program first runs an interleaved
// comparison (ours and the peer alternate within each round; the median of
// the per-round ratios is printed), then the Google Benchmark cases.
// Pass --no-compare to skip the comparison table.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "qomdc.h"

namespace {

using Bytes = std::vector<uint8_t>;

using Sample = bench::CorpusFile;

std::vector<Sample> loadCorpus() { return bench::loadCorpus(); }

// One state per direction, reused: Init is part of every timed call, as a
// caller coding one buffer would do.
struct Coders {
    // Both states are owned here and freed in the destructor. Encoder and decoder need separate
    // ones because compare() switches between them within a round.
    LZSSState* enc = nullptr;
    LZSSState* dec = nullptr;
    Coders() {
        qomsEncodeLZSSInitAlloc_8u(&enc);
        qomsDecodeLZSSInitAlloc_8u(&dec);
    }
    ~Coders() {
        qomsLZSSFree_8u(enc);
        qomsLZSSFree_8u(dec);
    }
};

// Returns the coded length. The buffer keeps its full capacity as its size, so callers have to
// pass this length along with it.
size_t lzssEncode(Coders& c, const Bytes& in, Bytes& out) {
    qomsEncodeLZSSInit_8u(c.enc);
    // Room for the data to grow by one bit per input byte plus 64 bytes: 1000 bytes of input get
    // 1189 bytes of output.
    out.resize(in.size() + in.size() / 8 + 64);
    const uint8_t* src = in.data();
    int32_t srcLen = static_cast<int32_t>(in.size());
    uint8_t* dst = out.data();
    int32_t dstLen = static_cast<int32_t>(out.size());
    qomsEncodeLZSS_8u(&src, &srcLen, &dst, &dstLen, c.enc);
    // Flush continues at the position where the encoder stopped. The length is measured only after
    // it, or the end of the stream would be missing.
    qomsEncodeLZSSFlush_8u(&dst, &dstLen, c.enc);
    return static_cast<size_t>(dst - out.data());
}

// The caller must size out beforehand, since its size is the room offered. inLen is separate
// because the coded buffer is longer than the code in it.
size_t lzssDecode(Coders& c, const Bytes& in, size_t inLen, Bytes& out) {
    qomsDecodeLZSSInit_8u(c.dec);
    const uint8_t* src = in.data();
    int32_t srcLen = static_cast<int32_t>(inLen);
    uint8_t* dst = out.data();
    int32_t dstLen = static_cast<int32_t>(out.size());
    qomsDecodeLZSS_8u(&src, &srcLen, &dst, &dstLen, c.dec);
    return static_cast<size_t>(dst - out.data());
}

size_t zlibDeflate1(const Bytes& in, Bytes& out) {
    // Once the buffer has this size, resizing it again costs nothing. compare() makes one untimed
    // call first, so its timed rounds do not pay for the allocation.
    out.resize(compressBound(static_cast<uLong>(in.size())));
    return bench::zlibRawDeflate(1, Z_DEFAULT_STRATEGY, in, out);
}

size_t zlibInflate(const Bytes& in, size_t inLen, Bytes& out) {
    return bench::zlibRawInflate(in, inLen, out);
}

template <typename F>
double seconds(F&& f) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

using bench::median;

void compare(const std::vector<Sample>& corpus, int rounds) {
    Coders c;
    std::printf("LZSS vs zlib level 1 (raw deflate), %d interleaved rounds, medians\n", rounds);
    std::printf("%-14s %9s | %9s %9s %7s | %9s %9s %6s | %9s %9s %6s\n", "file", "bytes", "lzss B", "zlib1 B",
                "size", "enc MB/s", "zlib MB/s", "ratio", "dec MB/s", "infl MB/s", "ratio");
    std::vector<double> allEnc, allDec;
    uint64_t totalIn = 0, totalOurs = 0, totalZlib = 0;
    for (const Sample& s : corpus) {
        Bytes ours, peer, back(s.data.size() + 64);
        const size_t oursLen = lzssEncode(c, s.data, ours);
        const size_t peerLen = zlibDeflate1(s.data, peer);
        // Order matters here, as both decoders write into back: our output is compared before
        // inflate overwrites it. The peer is checked by length only. A file that fails is left out
        // of the totals and medians.
        if (lzssDecode(c, ours, oursLen, back) != s.data.size() ||
            !std::equal(s.data.begin(), s.data.end(), back.begin()) ||
            zlibInflate(peer, peerLen, back) != s.data.size()) {
            std::printf("%s: round trip failed\n", s.name.c_str());
            continue;
        }
        std::vector<double> encOurs, encPeer, decOurs, decPeer, encRatio, decRatio;
        for (int r = 0; r < rounds; ++r) {
            double eo = 0, ep = 0, d0 = 0, dp = 0;
            // Each round writes ours again while decoding keeps using oursLen from the first
            // encode, so the encoder has to produce the same stream for the same input.
            auto a = [&] { eo = seconds([&] { benchmark::DoNotOptimize(lzssEncode(c, s.data, ours)); }); };
            auto b = [&] { ep = seconds([&] { benchmark::DoNotOptimize(zlibDeflate1(s.data, peer)); }); };
            auto x = [&] {
                d0 = seconds([&] { benchmark::DoNotOptimize(lzssDecode(c, ours, oursLen, back)); });
            };
            auto y = [&] {
                dp = seconds([&] { benchmark::DoNotOptimize(zlibInflate(peer, peerLen, back)); });
            };
            // Swaps who goes first, so neither side always profits from the caches the other has
            // warmed. With 15 rounds zlib leads in 8 and ours in 7.
            if (r % 2) {
                a();
                b();
                x();
                y();
            } else {
                b();
                a();
                y();
                x();
            }
            encOurs.push_back(eo);
            encPeer.push_back(ep);
            decOurs.push_back(d0);
            decPeer.push_back(dp);
            encRatio.push_back(ep / eo);  // > 1: ours faster
            decRatio.push_back(dp / d0);
        }
        // Uncompressed size in units of 10^6 bytes, used for encoding and decoding speed alike.
        const double mb = static_cast<double>(s.data.size()) / 1e6;
        // Medians of per-round ratios, which can differ slightly from the quotient of the two
        // median speeds in the same row.
        const double er = median(encRatio), dr = median(decRatio);
        allEnc.push_back(er);
        allDec.push_back(dr);
        totalIn += s.data.size();
        totalOurs += oursLen;
        totalZlib += peerLen;
        std::printf("%-14s %9zu | %9zu %9zu %6.3f | %9.1f %9.1f %6.2f | %9.1f %9.1f %6.2f\n", s.name.c_str(),
                    s.data.size(), oursLen, peerLen,
                    static_cast<double>(oursLen) / static_cast<double>(peerLen), mb / median(encOurs),
                    mb / median(encPeer), er, mb / median(decOurs), mb / median(decPeer), dr);
    }
    // With no file passing the round trip there would be no median to take, and the size ratio
    // would divide by zero.
    if (!allEnc.empty()) {
        // The size ratio is taken over summed bytes, so large files dominate it; in the speed
        // medians below, each file counts once.
        std::printf("total: %llu bytes, lzss %llu, zlib1 %llu (lzss/zlib1 %.3f)\n",
                    static_cast<unsigned long long>(totalIn), static_cast<unsigned long long>(totalOurs),
                    static_cast<unsigned long long>(totalZlib),
                    static_cast<double>(totalOurs) / static_cast<double>(totalZlib));
        std::printf("median over files: encoder speed lzss/zlib1 %.2f, decoder speed lzss/inflate %.2f\n",
                    median(allEnc), median(allDec));
    }
    std::fflush(stdout);
}

void registerCases(const std::vector<Sample>& corpus) {
    for (const Sample& s : corpus) {
        // The callbacks run later, from RunSpecifiedBenchmarks, and keep only this pointer. The
        // corpus vector must therefore stay alive and unchanged until then, as main's does.
        const Sample* p = &s;
        benchmark::RegisterBenchmark(("LZSSEncode/" + s.name).c_str(), [p](benchmark::State& st) {
            // Allocating the state stays outside the timed loop, while the Init inside lzssEncode
            // is timed in each iteration.
            Coders c;
            Bytes out;
            for (auto _ : st) benchmark::DoNotOptimize(lzssEncode(c, p->data, out));
            st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * p->data.size()));
        });
        benchmark::RegisterBenchmark(("ZlibDeflate1/" + s.name).c_str(), [p](benchmark::State& st) {
            Bytes out;
            for (auto _ : st) benchmark::DoNotOptimize(zlibDeflate1(p->data, out));
            st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * p->data.size()));
        });
        benchmark::RegisterBenchmark(("LZSSDecode/" + s.name).c_str(), [p](benchmark::State& st) {
            Coders c;
            Bytes coded, out(p->data.size() + 64);
            // The input is coded once before timing starts. The rate is then given over the
            // decoded bytes, which makes it comparable with the encoder's.
            const size_t n = lzssEncode(c, p->data, coded);
            for (auto _ : st) benchmark::DoNotOptimize(lzssDecode(c, coded, n, out));
            st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * p->data.size()));
        });
        benchmark::RegisterBenchmark(("ZlibInflate/" + s.name).c_str(), [p](benchmark::State& st) {
            Bytes coded, out(p->data.size() + 64);
            const size_t n = zlibDeflate1(p->data, coded);
            for (auto _ : st) benchmark::DoNotOptimize(zlibInflate(coded, n, out));
            st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * p->data.size()));
        });
    }
}

}  // namespace

int main(int argc, char** argv) {
    bool doCompare = true;
    int rounds = 15;
    std::vector<char*> rest;
    // Starts at 0 to keep the program name as the first entry, where Google Benchmark expects it.
    // Our own flags are taken out so that the library never sees them.
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--no-compare") == 0) {
            doCompare = false;
        } else if (std::strncmp(argv[i], "--rounds=", 9) == 0) {
            rounds = std::max(1, std::atoi(argv[i] + 9));
        } else {
            rest.push_back(argv[i]);
        }
    }
    const std::vector<Sample> corpus = loadCorpus();
    if (corpus.empty()) {
        std::printf("corpus not found at %s\n", QOMDC_CORPUS_DIR);
        return 0;
    }
    if (doCompare) compare(corpus, rounds);
    int n = static_cast<int>(rest.size());
    benchmark::Initialize(&n, rest.data());
    // Case names come from the corpus files, so registration happens at run time and has to
    // precede RunSpecifiedBenchmarks.
    registerCases(corpus);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
