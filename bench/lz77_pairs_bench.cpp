// The deflate decoder's pairs route (Huffman blocks to LZ77 pairs into the
// state's own 65536-pair array, then qomsDecodeLZ77_8u, as a caller drives
// it) against zlib's inflate, on the shared corpus compressed by zlib level
// 6, libdeflate level 12 and zlib level 1. Everything runs interleaved in one
// process; the table quotes medians over the rounds: MB/s of output, the
// route against zlib, the share of the route's time spent decoding pairs,
// cycles per byte from a clock estimated with a chain of dependent adds, and
// each CPU-specific variant of either half against the one the exports use.
//   lz77_pairs_bench [--rounds=N] [--only=TEXT] [--room=BYTES]
// --room gives each expansion call at most that much output room, as a
// caller with a small output buffer would (default: all of it).
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#ifdef QOMDC_HAVE_LIBDEFLATE
#include <libdeflate.h>
#endif

#include "arch/kernels.hpp"
#include "bench_support.hpp"
#include "deflate_streams.hpp"
#include "lz77/decode/expand_loop.hpp"
#include "lz77/decode/pairs_sink.hpp"
#include "qomdc.h"

namespace {

using bench::Bytes;
using Clock = std::chrono::steady_clock;
using DecodeVariant = qomdc::arch::KernelVariant<qomdc::lz77::decode::FastPairsLoop>;
using ExpandVariant = qomdc::arch::KernelVariant<qomdc::lz77::decode::FastExpandLoop>;

// One corpus file as one producer compressed it. Both decoders read deflated, and original is the
// reference that table() compares their output with.
struct Sample {
    std::string name;
    Bytes original, deflated;
};

using bench::Producer;
std::vector<Producer> producers() { return bench::deflateProducers(); }

// A chain of dependent adds retires one add per cycle.
double estimateGHz() {
    // Seven runs and their median, so that a run disturbed by other load does not set the clock
    // figure.
    std::vector<double> est;
    for (int run = 0; run < 7; ++run) {
        uint64_t x = 0;
        constexpr uint64_t kIterations = 20000000;
        const auto t0 = Clock::now();
        for (uint64_t i = 0; i < kIterations; ++i) {
#if defined(__x86_64__) || defined(__i386__)
            // Each add needs the result of the one before it, so the four cannot overlap. The asm
            // also keeps the compiler from folding the loop into one addition. 80 million adds in
            // 0.02 s come out as 4 GHz.
            asm volatile("add $1, %0\n\tadd $1, %0\n\tadd $1, %0\n\tadd $1, %0" : "+r"(x));
#else
            x += 4;
            asm volatile("" : "+r"(x));
#endif
        }
        est.push_back(double(kIterations) * 4 / std::chrono::duration<double>(Clock::now() - t0).count() /
                      1e9);
    }
    return bench::median(est);
}

// The pairs route, block by block, timing its two halves. With a variant
// given, that half runs it instead of the exports' choice.
struct PairsRoute {
    // Owned by the route: allocated in the constructor and freed in the destructor, which is why
    // copying is deleted.
    LZ77DecoderState* st = nullptr;
    // Null in either pointer means that half goes through the exported functions. table() sets at
    // most one of the two per route, so a timing difference comes from that half alone.
    const DecodeVariant* decode = nullptr;
    const ExpandVariant* expand = nullptr;
    // Grows over every pairs call until someone clears it; table() zeroes the chosen route's sum
    // before each timed run.
    double decodeSeconds = 0;
    // Static, so one setting from main applies to the chosen route and to each variant route
    // alike.
    static inline int32_t outputRoom = 0;  // output room per expansion call; 0: all

    PairsRoute() { qomsDecodeLZ77InitAlloc_8u(LZ77ChecksumNone, &st); }
    ~PairsRoute() { qomsLZ77Free_8u(st); }
    PairsRoute(const PairsRoute&) = delete;
    PairsRoute& operator=(const PairsRoute&) = delete;

    // The variant entry point takes the block type as a flag, while the exports have one function
    // per type. In both cases run() relies on q being moved past the last pair written.
    QomStatus pairsCall(LZ77BlockMode mode, const uint8_t** src, int32_t* sl, LZ77Pair** q, int32_t* room) {
        if (decode)
            return qomdc::lz77::decode::decodeHuffmanToPairsWith(decode->fn, mode == LZ77BlockDynamic, src,
                                                                 sl, q, room, LZ77FlushNone, st);
        return mode == LZ77BlockFixed ? qomsDecodeLZ77FixedHuff_8u(src, sl, q, room, LZ77FlushNone, st)
                                      : qomsDecodeLZ77DynamicHuff_8u(src, sl, q, room, LZ77FlushNone, st);
    }
    QomStatus expandCall(const LZ77Pair** e, int32_t* n, uint8_t** dst, int32_t* dl) {
        if (expand) return qomdc::lz77::decode::expandPairsWith(expand->fn, e, n, dst, dl, st);
        return qomsDecodeLZ77_8u(e, n, dst, dl, LZ77FlushNone, st);
    }
    // Decodes one whole raw deflate stream and returns the bytes written, or 0 on an error status.
    // The sizes go into int32_t, so input and output must each stay below 2 GiB.
    size_t run(const Sample& s, Bytes& out) {
        qomsDecodeLZ77Reset_8u(st);
        LZ77Pair* pairs;
        int32_t index, length;
        // The pair array belongs to the state and is reused for every batch; length is handed to
        // each pairs call as its full room.
        qomsDecodeLZ77GetPairs_8u(&pairs, &index, &length, st);
        const uint8_t* src = s.deflated.data();
        int32_t sl = int32_t(s.deflated.size());
        uint8_t* dst = out.data();
        int32_t dl = int32_t(out.size());
        for (;;) {
            LZ77BlockMode mode;
            if (qomsDecodeLZ77GetBlockType_8u(&src, &sl, &mode, st) != qomStatusOk) return 0;
            QomStatus r;
            // A stored block is copied straight to the output without pairs, so its time counts in
            // the route's total but not in decodeSeconds.
            if (mode == LZ77BlockStored) {
                r = qomsDecodeLZ77StoredBlock_8u(&src, &sl, &dst, &dl, st);
            } else {
                // DstFull here means the pair array filled up before the block ended. The batch is
                // expanded and the same block goes on from the array's start, which is free again
                // by then.
                do {
                    LZ77Pair* q = pairs;
                    int32_t room = length;
                    const auto t0 = Clock::now();
                    r = pairsCall(mode, &src, &sl, &q, &room);
                    decodeSeconds += std::chrono::duration<double>(Clock::now() - t0).count();
                    const LZ77Pair* e = pairs;
                    // The batch size comes from how far q moved. These pairs are expanded before r
                    // is examined, so the last batch of a block or stream is written out too.
                    int32_t n = int32_t(q - pairs);
                    for (;;) {
                        // With outputRoom 1000 and dl 2500, successive calls that fill their room
                        // are offered 1000, 1000 and 500 bytes.
                        int32_t given = outputRoom > 0 ? std::min(outputRoom, dl) : dl;
                        const int32_t offered = given;
                        const QomStatus x = expandCall(&e, &n, &dst, &given);
                        // The call lowers given to the room left over, so the difference is what
                        // it wrote: 1000 offered and 10 left takes 990 off dl.
                        dl -= offered - given;
                        if (x < 0) return 0;
                        // DstFull repeats the call with the next slice of output; e, n and dst
                        // carry on from where the last call left them.
                        if (x != qomStatusDstFull) break;
                    }
                } while (r == qomStatusDstFull);
            }
            // Stream end has to be tested before the check for Ok, since it is a success with a
            // different status. Ok means another block header follows.
            if (r == qomStatusStreamEnd) return size_t(dst - out.data());
            if (r != qomStatusOk) return 0;
        }
    }
};

struct Decoder {
    std::string name;
    std::function<size_t(const Sample&, Bytes&)> run;
};

void table(const char* producer, const std::vector<Sample>& samples, int rounds, double ghz) {
    // Static objects live across the calls for all producers, so their allocation happens once and
    // outside the timed runs.
    static PairsRoute chosen;
    static z_stream z = [] {
        z_stream t{};
        // Negative window bits select raw deflate without the zlib header and trailer; 15 is the
        // full 32 KiB window.
        inflateInit2(&t, -15);
        return t;
    }();
    std::vector<Decoder> dec = {{"pairs", [](const Sample& s, Bytes& o) { return chosen.run(s, o); }},
                                {"zlib", [](const Sample& s, Bytes& o) {
                                     inflateReset(&z);
                                     z.next_in = const_cast<uint8_t*>(s.deflated.data());
                                     z.avail_in = uInt(s.deflated.size());
                                     z.next_out = o.data();
                                     z.avail_out = uInt(o.size());
                                     // The whole stream must finish in this one call. Every other
                                     // status becomes 0, the same failure value that
                                     // PairsRoute::run uses.
                                     return inflate(&z, Z_FINISH) == Z_STREAM_END ? o.size() - z.avail_out
                                                                                  : size_t{0};
                                 }}};
    // The other variants of each half this processor runs.
    static std::vector<std::unique_ptr<PairsRoute>> others;
    static const auto kDecodes = qomdc::arch::runnable(qomdc::arch::kLz77FastPairs);
    static const auto kExpands = qomdc::arch::runnable(qomdc::arch::kLz77ExpandPairs);
    // Filled on the first call and reused for later producers; without this test each producer
    // would add the same routes again.
    if (others.empty()) {
        // Stops one short, so the last runnable entry gets no route of its own: of three entries,
        // 0 and 1 are added. Written as i + 1, the test also holds for a count of zero.
        for (size_t i = 0; i + 1 < kDecodes.count; ++i) {
            others.push_back(std::make_unique<PairsRoute>());
            others.back()->decode = &kDecodes.items[i];
        }
        for (size_t i = 0; i + 1 < kExpands.count; ++i) {
            others.push_back(std::make_unique<PairsRoute>());
            others.back()->expand = &kExpands.items[i];
        }
    }
    for (auto& r : others) {
        PairsRoute* route = r.get();
        dec.push_back({std::string(route->decode ? "dec:" : "exp:") +
                           (route->decode ? route->decode->name : route->expand->name),
                       [route](const Sample& s, Bytes& o) { return route->run(s, o); }});
    }
    const size_t nd = dec.size();
    size_t maxLen = 0, corpusBytes = 0;
    for (const Sample& s : samples)
        maxLen = std::max(maxLen, s.original.size()), corpusBytes += s.original.size();
    Bytes out(maxLen + 64);
    // seconds[d][file][round]; decode share of the chosen route per file and round.
    std::vector<std::vector<std::vector<double>>> seconds(nd,
                                                          std::vector<std::vector<double>>(samples.size()));
    std::vector<std::vector<double>> share(samples.size());
    for (int r = 0; r < rounds; ++r) {
        for (size_t f = 0; f < samples.size(); ++f) {
            for (size_t k = 0; k < nd; ++k) {
                // Rotates the starting decoder each round: with four decoders, round 1 runs 1, 2,
                // 3, 0. No decoder keeps a fixed place behind the same neighbour's cache contents.
                const size_t d = (k + size_t(r)) % nd;
                chosen.decodeSeconds = 0;
                const auto t0 = Clock::now();
                const size_t n = dec[d].run(samples[f], out);
                const double sec = std::chrono::duration<double>(Clock::now() - t0).count();
                // Checked after the clock has stopped, length first so that memcmp compares
                // exactly the original's bytes. One wrong result ends the program before this
                // table is printed.
                if (n != samples[f].original.size() ||
                    std::memcmp(out.data(), samples[f].original.data(), n) != 0) {
                    std::printf("%s: wrong output on %s (%s)\n", dec[d].name.c_str(), samples[f].name.c_str(),
                                producer);
                    std::exit(1);
                }
                seconds[d][f].push_back(sec);
                if (d == 0) share[f].push_back(chosen.decodeSeconds / sec);
            }
        }
    }
    std::printf(
        "\n%s: MB/s of output, medians of %d interleaved rounds; c/B at %.2f GHz (dependent-add estimate)\n",
        producer, rounds, ghz);
    std::printf("%-14s %9s %9s %10s %8s %9s", "file", "pairs", "zlib", "pairs/zlib", "decode%", "pairs c/B");
    for (size_t d = 2; d < nd; ++d) std::printf(" %14s", (dec[d].name + "/pairs").c_str());
    std::printf("\n");
    // Divides round by round and then takes the median, so noise that hits a whole round largely
    // cancels. The result is above 1 when the second argument is faster: 6 ms over 4 ms gives 1.5.
    auto ratio = [&](const std::vector<double>& slow, const std::vector<double>& fast) {
        std::vector<double> q;
        for (size_t i = 0; i < slow.size(); ++i) q.push_back(slow[i] / fast[i]);
        return bench::median(q);
    };
    auto row = [&](const char* name, size_t bytes, const std::vector<std::vector<double>>& t,
                   double decShare) {
        // Basis of both the MB/s and the cycles: 10 ms for 10 MB at 3 GHz is 1000 MB/s and 3
        // cycles per byte.
        const double pairsSec = bench::median(t[0]);
        std::printf("%-14s %9.1f %9.1f %10.2f %8.0f %9.2f", name, double(bytes) / pairsSec / 1e6,
                    double(bytes) / bench::median(t[1]) / 1e6, ratio(t[1], t[0]), 100 * decShare,
                    ghz * 1e9 * pairsSec / double(bytes));
        // Pairs time over variant time, so above 1 the variant beats the exports' choice.
        for (size_t d = 2; d < nd; ++d) std::printf(" %14.2f", ratio(t[0], t[d]));
        std::printf("\n");
    };
    // Sums the files within each round, so the last row is a median of whole-corpus rounds and not
    // a sum of per-file medians.
    std::vector<std::vector<double>> total(nd, std::vector<double>(size_t(rounds), 0));
    std::vector<double> shares;
    for (size_t f = 0; f < samples.size(); ++f) {
        std::vector<std::vector<double>> t(nd);
        for (size_t d = 0; d < nd; ++d) {
            t[d] = seconds[d][f];
            for (int r = 0; r < rounds; ++r) total[d][size_t(r)] += seconds[d][f][size_t(r)];
        }
        shares.push_back(bench::median(share[f]));
        row(samples[f].name.c_str(), samples[f].original.size(), t, shares.back());
    }
    // The decode share in this row is the median of the files' shares, so a small file counts as
    // much as a large one.
    row("corpus total", corpusBytes, total, bench::median(shares));
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = 7;
    const char* only = nullptr;
    for (int i = 1; i < argc; ++i) {
        // Text that is not a number gives 0, which is raised to 1 so that every median has at
        // least one sample.
        if (std::strncmp(argv[i], "--rounds=", 9) == 0) rounds = std::max(1, std::atoi(argv[i] + 9));
        if (std::strncmp(argv[i], "--only=", 7) == 0) only = argv[i] + 7;
        if (std::strncmp(argv[i], "--room=", 7) == 0)
            PairsRoute::outputRoom = std::max(0, std::atoi(argv[i] + 7));
    }
    const std::vector<bench::CorpusFile> corpus = bench::loadCorpus();
    if (corpus.empty()) {
        std::printf("corpus not found (set QOMDC_CORPUS_DIR)\n");
        return 1;
    }
    const double ghz = estimateGHz();
    for (const Producer& p : producers()) {
        // Matches a substring of the producer's name; the corpus files themselves are not
        // filtered.
        if (only && std::strstr(p.name, only) == nullptr) continue;
        std::vector<Sample> samples;
        for (const bench::CorpusFile& f : corpus) samples.push_back({f.name, f.data, p.run(f.data)});
        table(p.name, samples, rounds, ghz);
    }
    return 0;
}
