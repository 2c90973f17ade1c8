// Byte Huffman coder and generic run-length code against peers, interleaved
// in one process: each iteration times ours, then the peer, on the same
// bytes; the counters give both throughputs and the median of the per-round
// speed ratios (ours / peer, above 1 means ours is faster).
//   encode: EncodeHuff + Final with a built code; "full" adds the histogram
//           and Init. Peer: zlib deflate, Z_HUFFMAN_ONLY, raw stream.
//   decode: DecodeHuffInit + DecodeHuff of the whole stream. Peer: zlib
//           inflate of its own Huffman-only stream.
//   rle:    encode and decode of runs-heavy data. Peer: memcpy.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "bench_support.hpp"
#include "qomdc.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

// Times a byte Huffman coder against zlib and a run-length coder against memcpy, alternating the
// two sides within every iteration. main fills corpus() with the larger files, registers
// benchmarks that hold pointers into it, and then runs them, so the list must not change after
// registration starts. encodeBench, decodeBench and rleBench prepare their buffers outside the
// loop, store seconds per round in a Report, and let it derive the counters. Only our time is
// handed to the framework as the iteration time.
double seconds(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

using bench::median;

// Both vectors hold seconds, and index k in each belongs to the same round.
struct Report {
    std::vector<double> ours, peer;
    void set(benchmark::State& state, double bytes) const {
        std::vector<double> ratios;
        // Pairing the rounds before taking the median cancels load that slowed both sides: 10 ms
        // for the peer and 4 ms for ours gives 2.5.
        for (size_t k = 0; k < ours.size(); ++k) ratios.push_back(peer[k] / ours[k]);
        state.counters["ours_MBps"] = bytes / median(ours) / 1e6;
        state.counters["peer_MBps"] = bytes / median(peer) / 1e6;
        state.counters["median_ratio"] = median(ratios);
        state.SetBytesProcessed(static_cast<int64_t>(bytes) * static_cast<int64_t>(ours.size()));
    }
};

std::vector<int32_t> histogram(const Bytes& d) {
    std::vector<int32_t> f(256, 0);
    for (uint8_t b : d) ++f[b];
    return f;
}

// One block sized by the library serves as either encoder or decoder state. enc() and dec() view
// the same bytes, so initialising one destroys the other.
struct HuffState {
    Bytes block;
    HuffState() {
        int32_t size = 0;
        qomsHuffGetSize_8u(&size);
        block.resize(static_cast<size_t>(size));
    }
    HuffEncodeState* enc() { return reinterpret_cast<HuffEncodeState*>(block.data()); }
    HuffDecodeState* dec() { return reinterpret_cast<HuffDecodeState*>(block.data()); }
};

// Init runs, and is timed, in both cases; full adds only the counting of byte frequencies.
// Otherwise f must be the histogram of d, so that every byte present has a code.
size_t oursEncode(const Bytes& d, const std::vector<int32_t>& f, HuffState& s, Bytes& out, bool full) {
    std::vector<int32_t> freq;
    if (full) {
        freq = histogram(d);
        qomsEncodeHuffInit_8u(freq.data(), s.enc());
    } else {
        qomsEncodeHuffInit_8u(f.data(), s.enc());
    }
    int32_t n = 0, tail = 0;
    qomsEncodeHuff_8u(d.data(), static_cast<int32_t>(d.size()), out.data(), &n, s.enc());
    // Final writes what the body call still holds right behind its n bytes, so 1000 bytes and a
    // tail of 2 make a stream of 1002.
    qomsEncodeHuffFinal_8u(out.data() + n, &tail, s.enc());
    return static_cast<size_t>(n + tail);
}

size_t zlibHuffmanOnly(const Bytes& d, Bytes& out) {
    return bench::zlibRawDeflate(6, Z_HUFFMAN_ONLY, d, out);
}

size_t zlibInflate(const Bytes& src, size_t srcLen, Bytes& out) {
    return bench::zlibRawInflate(src, srcLen, out);
}

void encodeBench(benchmark::State& state, const Bytes* data, bool full) {
    const Bytes& d = *data;
    const auto f = histogram(d);
    HuffState s;
    // Four output bytes per input byte leave room for codes of up to 32 bits.
    Bytes out(d.size() * 4 + 64), zout(compressBound(static_cast<uLong>(d.size())) + 1024);
    Report r;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        benchmark::DoNotOptimize(oursEncode(d, f, s, out, full));
        const auto t1 = Clock::now();
        benchmark::DoNotOptimize(zlibHuffmanOnly(d, zout));
        const auto t2 = Clock::now();
        r.ours.push_back(seconds(t0, t1));
        r.peer.push_back(seconds(t1, t2));
        // UseManualTime takes the iteration time from here, which keeps the peer's share out of
        // the reported time.
        state.SetIterationTime(seconds(t0, t1));
    }
    r.set(state, static_cast<double>(d.size()));
}

void decodeBench(benchmark::State& state, const Bytes* data) {
    const Bytes& d = *data;
    const auto f = histogram(d);
    HuffState s;
    Bytes stream(d.size() * 4 + 64), zstream(compressBound(static_cast<uLong>(d.size())) + 1024);
    const size_t ourLen = oursEncode(d, f, s, stream, false);
    std::vector<int32_t> lengths(256);
    // Must come before the loop: the code lengths are read from the encoder state that oursEncode
    // left in s, and the decoder's Init reuses that memory.
    qomsHuffGetLenCodeTable_8u(lengths.data(), s.enc());
    const size_t zLen = zlibHuffmanOnly(d, zstream);
    Bytes out(d.size()), zout(d.size() + 16);
    Report r;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        // Building the decoding table is part of the measured cost, as zlib also has to build its
        // tables from the stream.
        qomsDecodeHuffInit_8u(lengths.data(), s.dec());
        // n goes in as the number of bytes expected and comes back as the number decoded, so it is
        // set again each round.
        int32_t n = static_cast<int32_t>(d.size());
        qomsDecodeHuff_8u(stream.data(), static_cast<int32_t>(ourLen), out.data(), &n, s.dec());
        const auto t1 = Clock::now();
        benchmark::DoNotOptimize(zlibInflate(zstream, zLen, zout));
        const auto t2 = Clock::now();
        // Compared after the last clock reading, so the check costs neither side time.
        if (static_cast<size_t>(n) != d.size() || out != d) state.SkipWithError("round trip failed");
        r.ours.push_back(seconds(t0, t1));
        r.peer.push_back(seconds(t1, t2));
        state.SetIterationTime(seconds(t0, t1));
    }
    r.set(state, static_cast<double>(d.size()));
}

// Runs of 1 .. 300 bytes, mostly long, with some literal stretches.
Bytes runsHeavy(size_t size) {
    // The fixed seed and the generator's standardised sequence give the same data on every run.
    std::mt19937 rng(1);
    Bytes d;
    d.reserve(size);
    while (d.size() < size) {
        const uint8_t b = static_cast<uint8_t>(rng());
        // About one run in eight has 1 to 4 bytes, the others 16 to 16 + 284 = 300. Neighbouring
        // runs may draw the same byte and merge.
        const size_t r = rng() % 8 == 0 ? 1 + rng() % 4 : 16 + rng() % 285;
        // The last run is cut so that the result has exactly size bytes.
        d.insert(d.end(), std::min(r, size - d.size()), b);
    }
    return d;
}

void rleBench(benchmark::State& state, bool decode) {
    const Bytes d = runsHeavy(8 << 20);
    Bytes coded(d.size() * 2 + 16);
    const uint8_t* p = d.data();
    int32_t left = static_cast<int32_t>(d.size());
    int32_t codedLen = static_cast<int32_t>(coded.size());
    // Coded once up front, as input for the decode case and for coded_fraction. The call moves p
    // and left and turns codedLen from capacity into size, which is why the loop works on fresh
    // copies.
    qomsEncodeRLE_8u(&p, &left, coded.data(), &codedLen);
    Bytes out(d.size() + 16), copy(d.size());
    Report r;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        int32_t n = static_cast<int32_t>(out.size());
        if (decode) {
            const uint8_t* q = coded.data();
            int32_t ql = codedLen;
            qomsDecodeRLE_8u(&q, &ql, out.data(), &n);
        } else {
            const uint8_t* q = d.data();
            int32_t ql = static_cast<int32_t>(d.size());
            qomsEncodeRLE_8u(&q, &ql, out.data(), &n);
        }
        benchmark::DoNotOptimize(out.data());
        const auto t1 = Clock::now();
        // A plain copy of the same bytes shows what moving the data alone costs.
        std::memcpy(copy.data(), d.data(), d.size());
        benchmark::DoNotOptimize(copy.data());
        // Makes the compiler treat the copied bytes as read, so the memcpy cannot be dropped.
        benchmark::ClobberMemory();
        const auto t2 = Clock::now();
        r.ours.push_back(seconds(t0, t1));
        r.peer.push_back(seconds(t1, t2));
        state.SetIterationTime(seconds(t0, t1));
    }
    state.counters["coded_fraction"] = static_cast<double>(codedLen) / static_cast<double>(d.size());
    r.set(state, static_cast<double>(d.size()));
}

std::vector<bench::CorpusFile>& corpus() {
    static std::vector<bench::CorpusFile> files;  // loaded once by main, read-only afterwards
    return files;
}

}  // namespace

int main(int argc, char** argv) {
    for (bench::CorpusFile& f : bench::loadCorpus())
        if (f.data.size() > 65536) corpus().push_back(std::move(f));
    for (const bench::CorpusFile& f : corpus()) {
        const std::string& name = f.name;
        // Points into the list that corpus() keeps in a static, so it stays valid while the
        // benchmarks run.
        const Bytes* d = &f.data;
        benchmark::RegisterBenchmark(("huff_encode/" + name).c_str(), encodeBench, d, false)
            ->UseManualTime()
            ->Iterations(15)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("huff_encode_full/" + name).c_str(), encodeBench, d, true)
            ->UseManualTime()
            ->Iterations(15)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("huff_decode/" + name).c_str(), decodeBench, d)
            ->UseManualTime()
            ->Iterations(15)
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::RegisterBenchmark("rle_encode/runs_heavy_8MiB", rleBench, false)
        ->UseManualTime()
        ->Iterations(25)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("rle_decode/runs_heavy_8MiB", rleBench, true)
        ->UseManualTime()
        ->Iterations(25)
        ->Unit(benchmark::kMillisecond);
    // Registration only has to precede RunSpecifiedBenchmarks, which applies the name filter.
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
