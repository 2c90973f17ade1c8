// Block-sorting chain against its peers, in one process and interleaved
// (the machine is shared and noisy): forward transform against divsufsort's
// divbwt, the inverse against a plain links-array inverse, move-to-front and
// zero-run coding against memcpy of the same bytes, the repetitive blocks
// against English text, and the chain against libbz2. Every figure is a
// median over corpus blocks and repetitions; ratios > 1 mean ours is faster.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "blocksort/blocksort_chain.hpp"  // state layouts, for states on the stack
#include "qomdc.h"

#if QOMDC_HAVE_DIVSUFSORT
#include <divsufsort.h>
#endif
#if QOMDC_HAVE_BZIP2
#include <bzlib.h>
#endif

namespace {

using Bytes = std::vector<uint8_t>;
// Corpus inputs are cut to exactly this length, so buffers sized from it need no per-block check.
constexpr std::size_t kBlock = 900000;
constexpr int kRounds = 3;

// Keeps whole blocks only: a 1,700,000-byte file gives one, a 2,000,000-byte file gives two, and a
// file under 900,000 bytes gives none. If the folder cannot be opened, ec is set, the loop body
// does not run and the empty result makes compare() report the missing corpus.
std::vector<Bytes> corpusBlocks() {
    std::vector<Bytes> blocks;
    std::error_code ec;
    std::vector<std::filesystem::path> files;
    for (const auto& e : std::filesystem::directory_iterator(QOMDC_CORPUS_DIR, ec)) {
        const auto ext = e.path().extension();
        if (e.is_regular_file() && ext != ".tsv" && ext != ".sh") files.push_back(e.path());
    }
    // Directory iteration has no specified order; sorting keeps the block order the same from run
    // to run.
    std::sort(files.begin(), files.end());
    for (const auto& f : files) {
        std::ifstream in(f, std::ios::binary);
        Bytes data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // The first two 900 KB blocks of each file.
        for (std::size_t pos = 0; pos + kBlock <= data.size() && pos < 2 * kBlock; pos += kBlock)
            blocks.emplace_back(data.begin() + static_cast<std::ptrdiff_t>(pos),
                                data.begin() + static_cast<std::ptrdiff_t>(pos + kBlock));
    }
    return blocks;
}

// The corpus is read once, on the first call, and then shared by the benchmarks. Callers call this
// before or while preparing inputs, so the file reading stays out of the timed calls.
const std::vector<Bytes>& blocks() {
    static const std::vector<Bytes> b = corpusBlocks();
    return b;
}

// steady_clock cannot jump backwards if the system time is adjusted. The std::function call falls
// inside the interval, equally for both sides.
double seconds(const std::function<void()>& f) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    const auto t1 = std::chrono::steady_clock::now();
    return std::chrono::duration<double>(t1 - t0).count();
}

// Takes a copy because sorting would otherwise reorder the caller's samples. {10, 1, 4, 2} sorts
// to 1, 2, 4, 10 and gives (2 + 4) / 2 = 3.
double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const std::size_t m = v.size() / 2;
    return v.size() % 2 ? v[m] : 0.5 * (v[m - 1] + v[m]);
}

// Runs ours and the peer alternately (order swapped every round) on every
// block and reports the median of peer time / our time, and both medians in
// MB/s of input.
void compare(benchmark::State& state, const std::vector<Bytes>& in,
             const std::function<void(const Bytes&)>& ours, const std::function<void(const Bytes&)>& peer) {
    // Must come before the state loop: a skipped benchmark returns without entering it, and the
    // medians below would have no samples.
    if (in.empty()) {
        state.SkipWithError("corpus not found");
        return;
    }
    // One entry per block, round and state iteration; the three vectors grow in step.
    std::vector<double> ratio, oursMBs, peerMBs;
    for (auto _ : state) {
        for (int r = 0; r < kRounds; ++r) {
            for (const auto& b : in) {
                double a, p;
                // Swapping the order spreads cache warming and frequency drift over both sides.
                // With three rounds, ours goes first in rounds 0 and 2 and the peer in round 1.
                if (r % 2 == 0) {
                    a = seconds([&] { ours(b); });
                    p = seconds([&] { peer(b); });
                } else {
                    p = seconds([&] { peer(b); });
                    a = seconds([&] { ours(b); });
                }
                // The ratio is formed within a pair of adjacent runs, so a slow spell of the
                // machine tends to hit both halves. With a = 0.02 s and p = 0.05 s it is 2.5, and
                // 900,000 bytes in 0.02 s is 45 MB/s.
                ratio.push_back(p / a);
                oursMBs.push_back(static_cast<double>(b.size()) / a / 1e6);
                peerMBs.push_back(static_cast<double>(b.size()) / p / 1e6);
            }
        }
    }
    // The median of the paired ratios need not equal the quotient of the two MB/s medians below.
    state.counters["ratio_median"] = median(ratio);
    state.counters["ours_MBps"] = median(oursMBs);
    state.counters["peer_MBps"] = median(peerMBs);
}

// The last column of the sorted rotations and the row of the original block; an inverse needs
// both.
struct Forward {
    Bytes column;
    int32_t primary = 0;
};

// Used to prepare inputs, outside the timed calls. The library is asked for the scratch size
// first, because the buffer must be large enough before the transform runs.
Forward bwtForward(const Bytes& t) {
    int32_t size = 0;
    qomsBWTFwdGetSize_8u(static_cast<int32_t>(t.size()), &size);
    // Kept between calls, so preparing many blocks of one size allocates the scratch once per
    // thread.
    static thread_local Bytes buf;
    buf.resize(static_cast<std::size_t>(size));
    Forward f;
    f.column.resize(t.size());
    qomsBWTFwd_8u(t.data(), f.column.data(), static_cast<int32_t>(t.size()), &f.primary, buf.data());
    return f;
}

// The stages before the entropy coder, for the MTF and zero-run inputs.
Bytes reducedColumn(const Bytes& t, int32_t* dict) {
    // The transform only rearranges bytes, so the flags collected from the column name the same
    // values as the block itself. The reduction then works in place and the column keeps its
    // length.
    Forward f = bwtForward(t);
    uint8_t used[256] = {};
    for (uint8_t c : f.column) used[c] = 1;
    qomsReduceDictionary_8u_I(used, f.column.data(), static_cast<int32_t>(f.column.size()), dict);
    return f.column;
}

// Starts from a fresh list on each call, since coding a block changes the state. The output has
// one byte per input byte.
Bytes mtfOf(const Bytes& col) {
    MTFState s;
    qomsMTFInit_8u(&s);
    Bytes out(col.size());
    qomsMTFFwd_8u(col.data(), out.data(), static_cast<int32_t>(col.size()), &s);
    return out;
}

void BM_BwtForward_vs_divbwt(benchmark::State& state) {
#if QOMDC_HAVE_DIVSUFSORT
    // Buffers are allocated before compare(), so neither side pays for allocation while timed. The
    // scratch here is 6 * 900,000 + 4128 = 5,404,128 bytes.
    Bytes out(kBlock), buf(6 * kBlock + 4128);
    std::vector<saidx_t> sa(kBlock);
    compare(
        state, blocks(),
        [&](const Bytes& b) {
            int32_t p;
            qomsBWTFwd_8u(b.data(), out.data(), static_cast<int32_t>(b.size()), &p, buf.data());
            benchmark::DoNotOptimize(p);
        },
        [&](const Bytes& b) {
            // divbwt is given its suffix array, which spares it from allocating one within the
            // timed call.
            benchmark::DoNotOptimize(divbwt(b.data(), out.data(), sa.data(), static_cast<saidx_t>(b.size())));
        });
#else
    state.SkipWithError("divsufsort not found (apt-get install libdivsufsort-dev)");
#endif
}
// One state iteration is enough because compare() repeats the work itself. The time the framework
// prints covers both sides together; the comparison is in the counters.
BENCHMARK(BM_BwtForward_vs_divbwt)->Iterations(1)->Unit(benchmark::kMillisecond);

// The textbook inverse: links array, then the column read through it.
void plainInverse(const Bytes& col, int32_t primary, uint8_t* out, std::vector<uint32_t>& link) {
    // Byte counts become the first sorted row of each value. For the column "nnbaaa" ("banana",
    // primary 3) the counts a=3, b=1, n=2 become the starts a=0, b=3, n=4.
    uint32_t count[256] = {};
    for (uint8_t c : col) ++count[c];
    uint32_t sum = 0;
    for (auto& c : count) {
        const uint32_t t = c;
        c = sum;
        sum += t;
    }
    // Going through the column in order keeps equal bytes in their relative order, which the
    // inverse relies on. In the example link becomes {3, 4, 5, 2, 0, 1}. link must already have
    // room for col.size() entries.
    for (uint32_t i = 0; i < col.size(); ++i) link[count[col[i]]++] = i;
    uint32_t pos = static_cast<uint32_t>(primary);
    for (std::size_t i = 0; i < col.size(); ++i) {
        // The step comes before the read, because col[primary] is the block's last byte. From 3
        // the rows are 2, 5, 1, 4, 0, 3, which read b, a, n, a, n, a. Each load needs the result
        // of the one before, so the loop is bound by memory latency.
        pos = link[pos];
        out[i] = col[pos];
    }
}

void BM_BwtInverse_vs_links(benchmark::State& state) {
    // cols and prim are filled in parallel, so one index serves both.
    std::vector<Bytes> cols;
    std::vector<int32_t> prim;
    for (const auto& b : blocks()) {
        Forward f = bwtForward(b);
        cols.push_back(f.column);
        prim.push_back(f.primary);
    }
    // compare() passes the column; its primary index is looked up by address.
    auto indexOf = [&](const Bytes& c) { return prim[static_cast<std::size_t>(&c - cols.data())]; };
    Bytes out(kBlock), buf(4 * kBlock + 1024);
    std::vector<uint32_t> link(kBlock);
    compare(
        state, cols,
        [&](const Bytes& c) {
            qomsBWTInv_8u(c.data(), out.data(), static_cast<int32_t>(c.size()), indexOf(c), buf.data());
            benchmark::DoNotOptimize(out.data());
        },
        [&](const Bytes& c) {
            plainInverse(c, indexOf(c), out.data(), link);
            benchmark::DoNotOptimize(out.data());
        });
}
BENCHMARK(BM_BwtInverse_vs_links)->Iterations(1)->Unit(benchmark::kMillisecond);

// The input is the reduced column, as this stage sees it in the chain, prepared before timing. The
// count returned in d is not needed here.
void BM_MtfForward_vs_memcpy(benchmark::State& state) {
    std::vector<Bytes> in;
    for (const auto& b : blocks()) {
        int32_t d;
        in.push_back(reducedColumn(b, &d));
    }
    Bytes out(kBlock);
    compare(
        state, in,
        [&](const Bytes& b) {
            // Set up inside the timed call, because each run must start from the initial list and
            // not from where the previous block left it.
            MTFState s;
            qomsMTFInit_8u(&s);
            qomsMTFFwd_8u(b.data(), out.data(), static_cast<int32_t>(b.size()), &s);
            benchmark::DoNotOptimize(out.data());
        },
        [&](const Bytes& b) {
            // Copying the same bytes gives a scale for the stage: a ratio of 0.25 means ours takes
            // four times as long as memcpy.
            std::memcpy(out.data(), b.data(), b.size());
            benchmark::DoNotOptimize(out.data());
        });
}
BENCHMARK(BM_MtfForward_vs_memcpy)->Iterations(1)->Unit(benchmark::kMillisecond);

// Feeds on the forward stage's output, so the inverse sees realistic positions and reproduces the
// reduced column.
void BM_MtfInverse_vs_memcpy(benchmark::State& state) {
    std::vector<Bytes> in;
    for (const auto& b : blocks()) {
        int32_t d;
        in.push_back(mtfOf(reducedColumn(b, &d)));
    }
    Bytes out(kBlock);
    compare(
        state, in,
        [&](const Bytes& b) {
            // The inverse must begin with the same initial list as the forward pass in mtfOf(), or
            // the positions would select other bytes.
            MTFState s;
            qomsMTFInit_8u(&s);
            qomsMTFInv_8u(b.data(), out.data(), static_cast<int32_t>(b.size()), &s);
            benchmark::DoNotOptimize(out.data());
        },
        [&](const Bytes& b) {
            std::memcpy(out.data(), b.data(), b.size());
            benchmark::DoNotOptimize(out.data());
        });
}
BENCHMARK(BM_MtfInverse_vs_memcpy)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_ZeroRunEncode_vs_memcpy(benchmark::State& state) {
    std::vector<Bytes> in;
    for (const auto& b : blocks()) {
        int32_t d;
        in.push_back(mtfOf(reducedColumn(b, &d)));
    }
    std::vector<uint16_t> sym(kBlock);
    Bytes copy(kBlock);
    compare(
        state, in,
        [&](const Bytes& b) {
            // The pointer and both lengths go in by address and can be changed by the call, so
            // they are set afresh for each run, as is the histogram.
            int32_t freq[257] = {};
            const uint8_t* p = b.data();
            auto len = static_cast<int32_t>(b.size());
            auto olen = static_cast<int32_t>(sym.size());
            qomsEncodeZ1Z2_BZ2_8u16u(&p, &len, sym.data(), &olen, freq);
            benchmark::DoNotOptimize(sym.data());
        },
        [&](const Bytes& b) {
            std::memcpy(copy.data(), b.data(), b.size());
            benchmark::DoNotOptimize(copy.data());
        });
}
BENCHMARK(BM_ZeroRunEncode_vs_memcpy)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_ZeroRunDecode_vs_memcpy(benchmark::State& state) {
    // Input bytes are the decoded block bytes; the symbols are the source.
    std::vector<Bytes> plain;
    // One symbol list per entry of plain, at the same index.
    std::vector<std::vector<uint16_t>> syms;
    for (const auto& b : blocks()) {
        int32_t d;
        plain.push_back(mtfOf(reducedColumn(b, &d)));
        std::vector<uint16_t> s(kBlock);
        int32_t freq[257] = {};
        const uint8_t* p = plain.back().data();
        auto len = static_cast<int32_t>(kBlock);
        // On entry olen is the room in symbols; afterwards it is the number written, and the
        // resize cuts the list to that.
        auto olen = static_cast<int32_t>(kBlock);
        qomsEncodeZ1Z2_BZ2_8u16u(&p, &len, s.data(), &olen, freq);
        s.resize(static_cast<std::size_t>(olen));
        syms.push_back(s);
    }
    // Finds the symbols by the block's position in plain, which must not change from here on. The
    // explicit reference return type matters: without it the lambda would return a copy of the
    // vector inside the timed call.
    auto symsOf = [&](const Bytes& b) -> const std::vector<uint16_t>& {
        return syms[static_cast<std::size_t>(&b - plain.data())];
    };
    Bytes out(kBlock), copy(kBlock);
    compare(
        state, plain,
        [&](const Bytes& b) {
            const auto& s = symsOf(b);
            const uint16_t* p = s.data();
            auto len = static_cast<int32_t>(s.size());
            auto olen = static_cast<int32_t>(out.size());
            qomsDecodeZ1Z2_BZ2_16u8u(&p, &len, out.data(), &olen);
            benchmark::DoNotOptimize(out.data());
        },
        [&](const Bytes& b) {
            std::memcpy(copy.data(), b.data(), b.size());
            benchmark::DoNotOptimize(copy.data());
        });
}
BENCHMARK(BM_ZeroRunDecode_vs_memcpy)->Iterations(1)->Unit(benchmark::kMillisecond);

// The blocks that make a plain multikey quicksort quadratic, timed against
// the same length of English text; ratio_median = text time / block time, so
// the requirement "at most 3x the text" is ratio_median >= 0.33.
Bytes englishBlock() {
    // A missing file reads as empty. The min lets resize only shorten the data, so the caller can
    // detect a text that is too short by its size.
    std::ifstream in(std::filesystem::path(QOMDC_CORPUS_DIR) / "kjv.txt", std::ios::binary);
    Bytes data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    data.resize(std::min(data.size(), kBlock));
    return data;
}

Bytes worstBlock(int which) {
    // A fixed seed gives the same random block in each run, so results can be compared.
    std::mt19937 rng(9);
    Bytes b(kBlock);
    // With equal bytes, rotations are all identical; with "ab" repeated there are just two
    // distinct ones; with a...ab they differ, yet the first two share 899,998 leading bytes. The
    // default block holds 219 whole copies of its 4096-byte unit and 2976 bytes of another.
    switch (which) {
        case 0: std::fill(b.begin(), b.end(), 'e'); break;
        case 1:
            for (std::size_t i = 0; i < kBlock; ++i) b[i] = (i & 1) ? 'b' : 'a';
            break;
        case 2:
            std::fill(b.begin(), b.end(), 'a');
            b.back() = 'b';
            break;
        default: {
            Bytes unit(4096);
            for (auto& x : unit) x = static_cast<uint8_t>(rng());
            for (std::size_t i = 0; i < kBlock; ++i) b[i] = unit[i % unit.size()];
        }
    }
    return b;
}

void BM_BwtForward_RepetitiveVsEnglish(benchmark::State& state) {
    const Bytes english = englishBlock();
    // Equal length matters beyond the input check: compare() works out the peer's MB/s from the
    // repetitive block's size, although the peer sorts the text.
    if (english.size() < kBlock) {
        state.SkipWithError("kjv.txt not found");
        return;
    }
    const std::vector<Bytes> in = {worstBlock(static_cast<int>(state.range(0)))};
    Bytes out(kBlock), buf(6 * kBlock + 4128);
    auto run = [&](const Bytes& b) {
        int32_t p;
        qomsBWTFwd_8u(b.data(), out.data(), static_cast<int32_t>(b.size()), &p, buf.data());
        benchmark::DoNotOptimize(p);
    };
    // The peer ignores the block it is given and sorts the text instead, so ours_MBps is the
    // repetitive block and peer_MBps the English.
    compare(state, in, run, [&](const Bytes&) { run(english); });
}
// There is one block per argument, so two iterations of three rounds give six timed pairs for the
// median.
BENCHMARK(BM_BwtForward_RepetitiveVsEnglish)
    ->ArgName("block")  // 0 equal bytes, 1 "ab" repeated, 2 a...ab, 3 random 4 KiB repeated
    ->DenseRange(0, 3)
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond);

// Our stages up to the entropy coder (CRC, run-length, transform, reduce,
// move-to-front, zero runs) against libbz2's whole compressor at level 9,
// which also does its Huffman stage: an upper bound on our share.
void BM_ChainToSymbols_vs_libbz2(benchmark::State& state) {
#if QOMDC_HAVE_BZIP2
    // The first run-length stage can turn four equal bytes into five, so 900,000 bytes may grow to
    // 1,125,000. The column and scratch are sized from that larger length, not from kBlock.
    Bytes block(kBlock + kBlock / 4 + 16), col(block.size()), buf(6 * block.size() + 4128);
    std::vector<uint16_t> sym(block.size());
    std::vector<char> bz(kBlock * 2);
    compare(
        state, blocks(),
        [&](const Bytes& b) {
            uint32_t crc = 0;
            // The checksum covers the raw bytes, so it is taken from b and not from the run-length
            // output.
            qomsCRC32_BZ2_8u(b.data(), static_cast<int32_t>(b.size()), &crc);
            RLEState_BZ2 rle;
            qomsEncodeRLEInit_BZ2_8u(&rle);
            const uint8_t* p = b.data();
            auto len = static_cast<int32_t>(b.size());
            // One byte of the buffer is held back, so the flush below has room for its output.
            auto n = static_cast<int32_t>(block.size() - 1);
            qomsEncodeRLE_BZ2_8u(&p, &len, block.data(), &n, &rle);
            int32_t f = 1;
            qomsEncodeRLEFlush_BZ2_8u(block.data() + n, &f, &rle);
            // n is now the full length after run-length coding, and the stages up to the zero runs
            // work on this many bytes.
            n += f;
            uint8_t used[256];
            // The run-length state supplies the flags of used bytes, which saves the extra scan
            // that reducedColumn() makes.
            qomsRLEGetInUseTable_8u(used, &rle);
            int32_t primary, dict;
            qomsBWTFwd_8u(block.data(), col.data(), n, &primary, buf.data());
            qomsReduceDictionary_8u_I(used, col.data(), n, &dict);
            MTFState m;
            qomsMTFInit_8u(&m);
            // Source and destination are the same buffer; the column is not needed again once it
            // is coded.
            qomsMTFFwd_8u(col.data(), col.data(), n, &m);
            int32_t freq[257] = {};
            const uint8_t* q = col.data();
            int32_t qlen = n, slen = static_cast<int32_t>(sym.size());
            qomsEncodeZ1Z2_BZ2_8u16u(&q, &qlen, sym.data(), &slen, freq);
            benchmark::DoNotOptimize(sym.data());
        },
        [&](const Bytes& b) {
            auto outLen = static_cast<unsigned>(bz.size());
            // The cast is there because the libbz2 interface takes a non-const source pointer,
            // though it only reads from it.
            BZ2_bzBuffToBuffCompress(bz.data(), &outLen,
                                     reinterpret_cast<char*>(const_cast<uint8_t*>(b.data())),
                                     static_cast<unsigned>(b.size()), 9, 0, 30);
            benchmark::DoNotOptimize(outLen);
        });
#else
    state.SkipWithError("libbz2 not found (apt-get install libbz2-dev)");
#endif
}
BENCHMARK(BM_ChainToSymbols_vs_libbz2)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

// The generated main runs what the BENCHMARK lines above registered during static initialization.
BENCHMARK_MAIN();
