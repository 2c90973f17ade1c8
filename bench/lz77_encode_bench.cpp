// Deflate encoder against zlib and libdeflate on the shared corpus.
//
// Default run: the peer table. Every round compresses every corpus file with
// every codec (ours at levels 0, 1, 2; zlib -1, -6, -9; libdeflate -1, -6,
// -12), interleaved in one process; per file the median time over the rounds
// counts. Printed: MB/s (input bytes over the summed median times), total
// compressed size, and the median over files of our speed and size ratios
// against each peer.
//   lz77_encode_bench [--rounds N] [--corpus DIR] [--select] [--blocks] [--chains] [--fast] [--only NAME]...
// (--select: SelectHuffMode picks each block's codes; default: dynamic codes.
// --fast: only ours at level 0 against zlib -1 and libdeflate -1.
// --only: just the codecs named, as the table names them, e.g. for a profiler.)
// --blocks: the block coders alone: each level's pairs found once, then per
// round counted and coded as dynamic blocks; MB/s of the input they stand for.
// --chains: chain candidates examined per position at levels 1 and 2, by a
// plain walk of the match finder's rules (it visits the same candidates), and
// how many agree at offsets best - 1 and best, and at the four offsets ending
// at best that the match finder checks before measuring.
// With --benchmark_* flags the same codecs run as Google Benchmark cases.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <dirent.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#if QOMDC_HAVE_LIBDEFLATE
#include <libdeflate.h>
#endif

#include "bench_support.hpp"
#include "lz77/encode/hash_tables.hpp"
#include "qomdc.h"

namespace {

using Bytes = std::vector<uint8_t>;

// How the benchmark's caller picks a block's codes: SelectHuffMode's estimate,
// or dynamic codes for every block.
bool gSelect = false;
// --fast: only the fast levels (ours 0, zlib -1, libdeflate -1), for quick comparisons.
bool gFast = false;
// --only NAME (repeatable): just these codecs, e.g. for a profiler.
std::vector<std::string> gOnly;

// The name is the bare directory entry without its path; data is not empty once loadCorpus has
// kept the file, so the later divisions by corpus size have a nonzero divisor.
struct File {
    std::string name;
    Bytes data;
};

// Reads one directory level into memory up front, so no file I/O falls inside a timed run. A
// directory that cannot be opened gives an empty list, which main reports as an error.
std::vector<File> loadCorpus(const std::string& dir) {
    std::vector<File> files;
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) return files;
    while (dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        // The dot test also drops "." and "..", which readdir returns like other entries.
        if (name[0] == '.' || name.ends_with(".tsv") || name.ends_with(".sh")) continue;
        FILE* f = std::fopen((dir + "/" + name).c_str(), "rb");
        if (f == nullptr) continue;
        File file{name, {}};
        uint8_t buf[1 << 16];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) file.data.insert(file.data.end(), buf, buf + n);
        std::fclose(f);
        // Empty files are dropped here, and so is an entry that opens but yields no bytes.
        if (!file.data.empty()) files.push_back(std::move(file));
    }
    closedir(d);
    // readdir gives no fixed order; sorting by name keeps the rows comparable between runs.
    std::sort(files.begin(), files.end(), [](const File& a, const File& b) { return a.name < b.name; });
    return files;
}

// Our encoder as a caller drives it: blocks of up to 65536 pairs, the mode
// chosen per block, one output buffer with room for the whole stream.
size_t compressOurs(LZ77EncoderState* st, const Bytes& in, Bytes& out) {
    // One state serves many files, so each stream has to start from a reset.
    qomsEncodeLZ77Reset_8u(st);
    const uint8_t* src = in.data();
    int32_t srcLen = static_cast<int32_t>(in.size());
    uint8_t* dst = out.data();
    // Sizes and room are passed as int32_t, so both the input and the output buffer must stay
    // below 2 GiB.
    int32_t room = static_cast<int32_t>(out.size());
    // Each pass makes one block: the match phase turns input into pairs, then the code phase turns
    // those pairs into bits. src, srcLen, dst and room carry over from pass to pass, so the next
    // block continues where the last one stopped.
    for (;;) {
        qomsEncodeLZ77SetStatus_8u(LZ77PhaseMatch, st);
        LZ77Pair* pairs;
        int32_t index, length;
        qomsEncodeLZ77GetPairs_8u(&pairs, &index, &length, st);
        // The match finder advances p while pairs keeps the start of the buffer, so p - pairs
        // below is the number of pairs found.
        LZ77Pair* p = pairs;
        int32_t pairRoom = length;
        qomsEncodeLZ77_8u(&src, &srcLen, &p, &pairRoom, LZ77FlushFinal, st);
        qomsEncodeLZ77SetPairs_8u(pairs, static_cast<int32_t>(p - pairs), length, st);
        qomsEncodeLZ77SetStatus_8u(LZ77PhaseCode, st);
        // Fetched again after the switch to the code phase: before, length was the room for pairs,
        // from here on it is used as the number of pairs to code.
        qomsEncodeLZ77GetPairs_8u(&pairs, &index, &length, st);
        LZ77BlockMode mode = LZ77BlockDynamic;
        if (gSelect) qomsEncodeLZ77SelectHuffMode_8u(pairs, length, &mode, st);
        const LZ77Pair* pp = pairs;
        const QomStatus s = mode == LZ77BlockDynamic
                                ? qomsEncodeLZ77DynamicHuff_8u(&pp, &length, &dst, &room, LZ77FlushFinal, st)
                                : qomsEncodeLZ77FixedHuff_8u(&pp, &length, &dst, &room, LZ77FlushFinal, st);
        // The normal way out of the loop. qomStatusOk means another block follows, and any other
        // status ends the whole process, since a partial size would spoil the table.
        if (s == qomStatusStreamEnd) break;
        if (s != qomStatusOk) {
            std::fprintf(stderr, "encoder failed: %d\n", s);
            std::exit(1);
        }
    }
    return static_cast<size_t>(dst - out.data());
}

size_t compressZlib(int level, const Bytes& in, Bytes& out) {
    return bench::zlibRawDeflate(level, Z_DEFAULT_STRATEGY, in, out);
}

// level is read according to kind: an index into Runner::ours (0 to 2), a zlib level, or an index
// into Runner::ld (0 to 12). name is both the table label and the string that --only must match
// exactly.
struct Codec {
    std::string name;
    int kind;  // 0 ours, 1 zlib, 2 libdeflate
    int level;
};

// Owns the encoder states and reuses them across files and rounds, which keeps the setup of our
// states out of the timings. It must not be copied, because the destructor frees the raw pointers
// it holds.
struct Runner {
    LZ77EncoderState* ours[3] = {};
#if QOMDC_HAVE_LIBDEFLATE
    // Indexed directly by level, so 13 slots are needed to reach level 12; slots not yet used stay
    // null.
    libdeflate_compressor* ld[13] = {};
#endif
    Runner() {
        for (int l = 0; l < 3; ++l) qomsEncodeLZ77InitAlloc_8u(l, LZ77ChecksumNone, &ours[l]);
    }
    ~Runner() {
        for (auto* s : ours) qomsLZ77Free_8u(s);
#if QOMDC_HAVE_LIBDEFLATE
        for (auto* c : ld)
            if (c) libdeflate_free_compressor(c);
#endif
    }
    size_t run(const Codec& c, const Bytes& in, Bytes& out) {
        switch (c.kind) {
            case 0: return compressOurs(ours[c.level], in, out);
            case 1: return compressZlib(c.level, in, out);
#if QOMDC_HAVE_LIBDEFLATE
            default:
                // Allocated on first use. In peerTable that falls inside the first timed run of
                // the codec, so it touches one sample of one file, which the median over several
                // rounds discounts.
                if (!ld[c.level]) ld[c.level] = libdeflate_alloc_compressor(c.level);
                // libdeflate returns 0 when the output does not fit, so the caller's buffer has to
                // cover the worst case.
                return libdeflate_deflate_compress(ld[c.level], in.data(), in.size(), out.data(), out.size());
#else
            // Not reached without libdeflate, since allCodecs then lists no codec of kind 2.
            default: return 0;
#endif
        }
    }
};

// Our codecs must come first in both lists: peerTable counts them and then treats indices below
// that count as ours and the rest as peers.
std::vector<Codec> allCodecs() {
    if (gFast) {
        std::vector<Codec> c = {{"qomdc-0", 0, 0}, {"zlib-1", 1, 1}};
#if QOMDC_HAVE_LIBDEFLATE
        c.push_back({"libdeflate-1", 2, 1});
#endif
        return c;
    }
    std::vector<Codec> c = {{"qomdc-0", 0, 0}, {"qomdc-1", 0, 1}, {"qomdc-2", 0, 2},
                            {"zlib-1", 1, 1},  {"zlib-6", 1, 6},  {"zlib-9", 1, 9}};
#if QOMDC_HAVE_LIBDEFLATE
    c.push_back({"libdeflate-1", 2, 1});
    c.push_back({"libdeflate-6", 2, 6});
    c.push_back({"libdeflate-12", 2, 12});
#endif
    return c;
}

// Filtering keeps the order, so ours still lead. A name that matches nothing selects nothing, and
// with --fast only the short list is searched, so "zlib-6" would then leave the list empty.
std::vector<Codec> codecs() {
    std::vector<Codec> c = allCodecs();
    if (!gOnly.empty())
        std::erase_if(
            c, [](const Codec& x) { return std::find(gOnly.begin(), gOnly.end(), x.name) == gOnly.end(); });
    return c;
}

// Window bits of -15 mean raw deflate with a 32 KiB window and no zlib header. Requiring
// Z_STREAM_END as well as equal bytes catches a stream that holds all the data but lacks its
// proper end.
bool roundTrips(const Bytes& in, const uint8_t* comp, size_t n) {
    const qomdc_test::Inflated z = qomdc_test::zlibInflate(comp, n, -15, in.size());
    return z.rc == Z_STREAM_END && z.out == in;
}

// Takes a copy, so sorting does not disturb the caller's samples. The input must hold at least one
// value, so rounds must be at least 1. For an even count the two middle values are averaged: 1, 2,
// 4, 9 gives 3.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

int peerTable(const std::vector<File>& files, int rounds) {
    const auto cs = codecs();
    // The boundary between our codecs and the peers in cs; it is 0 when --only names peers alone,
    // and then both the check and the comparison loop are skipped.
    const size_t ours =
        static_cast<size_t>(std::count_if(cs.begin(), cs.end(), [](const Codec& c) { return c.kind == 0; }));
    Runner runner;
    size_t largest = 0;
    for (const File& f : files) largest = std::max(largest, f.data.size());
    // One buffer for all runs, with slack for input that grows when compressed: a largest file of
    // 800000 bytes gives 800000 + 100000 + 1024 = 901024.
    Bytes out(largest + largest / 8 + 1024);
    // times[codec][file][round], sizes[codec][file]
    std::vector<std::vector<std::vector<double>>> times(cs.size(),
                                                        std::vector<std::vector<double>>(files.size()));
    std::vector<std::vector<size_t>> sizes(cs.size(), std::vector<size_t>(files.size()));
    for (size_t fi = 0; fi < files.size(); ++fi) {  // check our output once
        for (size_t ci = 0; ci < ours; ++ci) {
            const size_t n = runner.run(cs[ci], files[fi].data, out);
            if (!roundTrips(files[fi].data, out.data(), n)) {
                std::fprintf(stderr, "%s does not round-trip %s\n", cs[ci].name.c_str(),
                             files[fi].name.c_str());
                return 1;
            }
        }
    }
    // Codecs are the innermost loop, so a slow drift in machine speed falls on all of them alike
    // instead of on whichever ran last.
    for (int r = 0; r < rounds; ++r) {
        for (size_t fi = 0; fi < files.size(); ++fi) {
            for (size_t ci = 0; ci < cs.size(); ++ci) {
                const auto t0 = std::chrono::steady_clock::now();
                // Overwritten in every round: the output size is expected to be the same each
                // time, so only times needs a slot per round.
                sizes[ci][fi] = runner.run(cs[ci], files[fi].data, out);
                const auto t1 = std::chrono::steady_clock::now();
                times[ci][fi].push_back(std::chrono::duration<double>(t1 - t0).count());
            }
        }
        // Progress goes to stderr so that stdout holds just the tables.
        std::fprintf(stderr, "round %d/%d done\n", r + 1, rounds);
    }
    size_t total = 0;
    for (const File& f : files) total += f.data.size();
    std::printf("corpus: %zu files, %zu bytes, %d rounds (median time per file)\n\n", files.size(), total,
                rounds);
    std::printf("%-14s %10s %14s %8s\n", "codec", "MB/s", "compressed", "ratio");
    std::vector<double> mbps(cs.size());
    for (size_t ci = 0; ci < cs.size(); ++ci) {
        double t = 0;
        size_t z = 0;
        for (size_t fi = 0; fi < files.size(); ++fi) {
            t += median(times[ci][fi]);
            z += sizes[ci][fi];
        }
        // Total bytes over total time, so slow files weigh more than in a mean of speeds. Two 10
        // MB files taking 0.1 s and 0.3 s give 20 / 0.4 = 50 MB/s, not the mean of 100 and 33.3. A
        // megabyte is 1e6 bytes here.
        mbps[ci] = static_cast<double>(total) / 1e6 / t;
        std::printf("%-14s %10.1f %14zu %8.4f\n", cs[ci].name.c_str(), mbps[ci], z,
                    static_cast<double>(z) / static_cast<double>(total));
    }
    std::printf("\nmedian over files of ours/peer: speed ratio (>1 faster), size ratio (<1 smaller)\n");
    for (size_t o = 0; o < ours; ++o) {
        for (size_t ci = ours; ci < cs.size(); ++ci) {
            std::vector<double> speed, size;
            for (size_t fi = 0; fi < files.size(); ++fi) {
                // The two ratios are turned opposite ways: speed is peer time over ours, size is
                // ours over the peer's. A peer at 0.30 s against our 0.10 s gives 3.00x, and 45
                // bytes against 50 gives 0.9. Taking the median of per-file ratios gives a small
                // file the same say as a large one.
                speed.push_back(median(times[ci][fi]) / median(times[o][fi]));
                size.push_back(static_cast<double>(sizes[o][fi]) / static_cast<double>(sizes[ci][fi]));
            }
            std::printf("%-8s vs %-14s speed %6.2fx  size %6.4f\n", cs[o].name.c_str(), cs[ci].name.c_str(),
                        median(speed), median(size));
        }
    }
    std::printf("\nper file (MB/s | compressed bytes):\n%-16s", "file");
    for (const Codec& c : cs) std::printf(" %22s", c.name.c_str());
    std::printf("\n");
    for (size_t fi = 0; fi < files.size(); ++fi) {
        std::printf("%-16s", files[fi].name.c_str());
        for (size_t ci = 0; ci < cs.size(); ++ci)
            std::printf(" %9.1f | %10zu",
                        static_cast<double>(files[fi].data.size()) / 1e6 / median(times[ci][fi]),
                        sizes[ci][fi]);
        std::printf("\n");
    }
    return 0;
}

// Every pair of one stream at a level, in blocks as the match finder gave them.
std::vector<std::vector<LZ77Pair>> pairBlocks(LZ77EncoderState* st, const Bytes& in) {
    std::vector<std::vector<LZ77Pair>> blocks;
    qomsEncodeLZ77Reset_8u(st);
    const uint8_t* src = in.data();
    int32_t srcLen = static_cast<int32_t>(in.size());
    // Has the same capacity that codeBlocks later passes to SetPairs; the two must stay equal.
    std::vector<LZ77Pair> buf(65536);
    while (srcLen > 0) {
        LZ77Pair* p = buf.data();
        int32_t room = 65536;
        qomsEncodeLZ77_8u(&src, &srcLen, &p, &room, LZ77FlushFinal, st);
        // Copies the pairs out, so buf can be refilled by the next call. The last block is usually
        // shorter than 65536.
        blocks.emplace_back(buf.data(), p);
    }
    return blocks;
}

// Counting and dynamic coding of given pairs, one block after another.
size_t codeBlocks(LZ77EncoderState* st, const std::vector<std::vector<LZ77Pair>>& blocks, Bytes& out) {
    qomsEncodeLZ77Reset_8u(st);
    uint8_t* dst = out.data();
    int32_t room = static_cast<int32_t>(out.size());
    for (const auto& b : blocks) {
        // The interface wants a non-const pointer, but the same blocks are coded again in every
        // round, so the coder has to leave the pairs unchanged.
        qomsEncodeLZ77SetPairs_8u(const_cast<LZ77Pair*>(b.data()), static_cast<int32_t>(b.size()), 65536, st);
        qomsEncodeLZ77SetStatus_8u(LZ77PhaseCode, st);
        // The coder advances its pointer and count, so it gets local copies and b stays as it was.
        const LZ77Pair* pp = b.data();
        int32_t n = static_cast<int32_t>(b.size());
        // No final flush is asked for here, so qomStatusOk is the expected result for every block,
        // the last included; this differs from compressOurs, which waits for qomStatusStreamEnd.
        if (qomsEncodeLZ77DynamicHuff_8u(&pp, &n, &dst, &room, LZ77FlushNone, st) != qomStatusOk) {
            std::fprintf(stderr, "block coder failed\n");
            std::exit(1);
        }
    }
    return static_cast<size_t>(dst - out.data());
}

int blockTable(const std::vector<File>& files, int rounds) {
    LZ77EncoderState* st = nullptr;
    // This one state codes the pairs of all three levels, so the columns differ by the pairs alone
    // and not by the coder's settings.
    qomsEncodeLZ77InitAlloc_8u(LZ77LevelGreedy, LZ77ChecksumNone, &st);
    size_t largest = 0, total = 0;
    for (const File& f : files) largest = std::max(largest, f.data.size()), total += f.data.size();
    Bytes out(largest + largest / 8 + 1024);
    std::printf("block coding (counting, code building, dynamic coding) of each level's pairs, %d rounds\n",
                rounds);
    std::printf("%-16s %12s %12s %12s\n", "file", "level 0", "level 1", "level 2");
    // Indexed as pairs[level][file][block][pair]. Matching is finished before the first clock
    // reading, at the price of holding the pairs of the whole corpus in memory.
    std::vector<std::vector<std::vector<std::vector<LZ77Pair>>>> pairs(3);
    for (int l = 0; l < 3; ++l) {
        LZ77EncoderState* m = nullptr;
        qomsEncodeLZ77InitAlloc_8u(l, LZ77ChecksumNone, &m);
        for (const File& f : files) pairs[l].push_back(pairBlocks(m, f.data));
        qomsLZ77Free_8u(m);
    }
    std::vector<std::vector<std::vector<double>>> times(3, std::vector<std::vector<double>>(files.size()));
    for (int r = 0; r < rounds; ++r)
        for (size_t fi = 0; fi < files.size(); ++fi)
            for (int l = 0; l < 3; ++l) {
                const auto t0 = std::chrono::steady_clock::now();
                // DoNotOptimize makes the result count as used, so the compiler cannot drop the
                // call as dead.
                benchmark::DoNotOptimize(codeBlocks(st, pairs[l][fi], out));
                const auto t1 = std::chrono::steady_clock::now();
                times[l][fi].push_back(std::chrono::duration<double>(t1 - t0).count());
            }
    double sum[3] = {};
    for (size_t fi = 0; fi < files.size(); ++fi) {
        std::printf("%-16s", files[fi].name.c_str());
        for (int l = 0; l < 3; ++l) {
            const double t = median(times[l][fi]);
            sum[l] += t;
            // The rate is measured against the original file size, not the pair data, so it can be
            // set beside the compression speeds of the peer table.
            std::printf(" %7.0f MB/s", static_cast<double>(files[fi].data.size()) / 1e6 / t);
        }
        std::printf("\n");
    }
    std::printf("%-16s", "corpus");
    for (int l = 0; l < 3; ++l) std::printf(" %7.0f MB/s", static_cast<double>(total) / 1e6 / sum[l]);
    std::printf("\n");
    qomsLZ77Free_8u(st);
    return 0;
}

// Candidates examined by the chain searches of levels 1 and 2 over one file
// on a fresh state in one call, the rules written out plainly.
struct ChainCounts {
    // Counts steps of the loop, not bytes: a match of 40 bytes adds 1, just as a literal does.
    uint64_t positions = 0;  // positions the matching loop stepped over
    // Searches with a usable first candidate and room for at least 3 bytes; those that give up at
    // once are not counted.
    uint64_t searches = 0;
    uint64_t candidates = 0;
    uint64_t paired = 0;    // candidates agreeing at offsets best - 1 and best
    uint64_t measured = 0;  // candidates agreeing at the offsets the match finder checks (best - 3 .. best)
};

ChainCounts countChains(const Bytes& d, int level) {
    const int64_t end = static_cast<int64_t>(d.size());
    // head holds the newest position for each hash, and prev, indexed by position modulo 32768,
    // links to the one before it. The fill value -32768 marks an empty entry: it lies at least
    // 32768 behind any position, so usable rejects it and no negative index is ever read. Hash
    // values must stay below 32768 to index head.
    std::vector<int32_t> head(32768, -32768), prev(32768, -32768);
    const auto& t = qomdc::lz77::encode::kHashTables;
    const auto hash = [&](int64_t p) {
        // Reads d[p] to d[p + 2], so the loops below must stop while two more bytes still follow
        // p.
        return static_cast<uint32_t>(t.t0[d[p]] ^ t.t1[d[p + 1]] ^ t.t2[d[p + 2]]);
    };
    const auto insert = [&](int64_t p) {
        const uint32_t h = hash(p);
        // The old head has to be saved in prev before it is overwritten, or the rest of the chain
        // would be lost.
        prev[p & 32767] = head[h];
        head[h] = static_cast<int32_t>(p);
    };
    // The distance must stay below 32768 because prev has one slot per position modulo 32768. At p
    // = 40000, position 7232 shares slot 7232 with p itself, so its link is already gone once p is
    // inserted.
    const auto usable = [](int64_t c, int64_t p) { return c < p && p - c < 32768; };
    ChainCounts n;
    // Follows the chain from c, newest first, for at most chain candidates. Returns the longest
    // length found, or 2 when nothing reaches 3, and best changes only on an improvement. Equal
    // lengths do not replace it, so the nearest source wins.
    const auto search = [&](int64_t p, int64_t c, int32_t maxLen, int chain, int64_t& best) {
        int32_t b = 2;
        if (!usable(c, p) || maxLen <= 2) return b;
        ++n.searches;
        for (int k = 0; k < chain; ++k) {
            ++n.candidates;
            // A candidate can beat b only if it agrees at offsets 0 to b, so the two last offsets
            // rule most failures out cheaply. Reading offset b stays in range because b is below
            // maxLen here.
            if (d[c + b - 1] == d[p + b - 1] && d[c + b] == d[p + b]) {
                ++n.paired;
                bool four = true;
                // Adds the offsets before those two, so with b = 6 offsets 3 to 6 are covered.
                // With b = 2 the start is held at 0 and only three offsets exist to compare.
                for (int32_t o = b >= 3 ? b - 3 : 0; o < b - 1; ++o) four = four && d[c + o] == d[p + o];
                // Only a count: the length is measured below either way, and a candidate that
                // fails this test cannot exceed b, so the walk is the same.
                if (four) ++n.measured;
                int32_t len = 0;
                while (len < maxLen && d[p + len] == d[c + len]) ++len;
                if (len > b) b = len, best = c;
            }
            // Nothing longer is possible, so the rest of the chain is left unexamined and
            // uncounted.
            if (b >= maxLen) break;
            c = prev[c & 32767];
            if (!usable(c, p)) break;
        }
        return b;
    };
    // Caps a match at 258, the longest deflate allows, and at the input left after reserve. With
    // end = 100, p = 95 and reserve 2 the cap is 3, so the last inserted position is 97 and its
    // hash reads up to byte 99.
    const auto bound = [&](int64_t p, int64_t reserve) {
        return static_cast<int32_t>(std::min<int64_t>(258, end - p - reserve));
    };
    int64_t p = 0;
    if (level == 2) {
        // Lazy matching: the match at p is weighed against the one at p + 1 before it is taken. u
        // and w are the length and source for p, and fresh says they still have to be searched.
        bool fresh = true;
        int32_t u = 2;
        int64_t w = 0;
        while (p < end - 3) {
            // The head must be read before p is inserted; afterwards it would be p itself, which
            // usable rejects, and the search would end at once.
            const int64_t c = head[hash(p)];
            insert(p);
            if (fresh) u = search(p, c, bound(p, 3), 512, w);
            int64_t w1 = 0;
            // p is already in the tables, so p + 1 may match at distance 1, as in a run of equal
            // bytes. The hash reads up to p + 3, hence the loop limit of end - 3.
            const int32_t u1 = search(p + 1, head[hash(p + 1)], bound(p + 1, 3), 512, w1);
            // The match at p wins ties, but a length of 3 counts only within 4096 bytes. Lengths 5
            // and 5 take p; length 3 at distance 5000 is passed over and p becomes a literal.
            if (u >= u1 && (u >= 4 || (u == 3 && p - w <= 4096))) {
                // Positions inside the match are inserted too, so later searches can find them; p
                // itself went in above.
                for (int64_t q = p + 1; q < p + u; ++q) insert(q);
                fresh = true;
                p += u;
            } else {
                // The result for p + 1 becomes the result for the new p, so that position is not
                // searched, or counted, a second time.
                u = u1;
                w = w1;
                fresh = false;
                ++p;
            }
            ++n.positions;
        }
    } else {
        // Greedy matching: any match of 3 or more is taken at once, after at most 16 candidates
        // instead of 512. The final two positions are not stepped over, since no three-byte hash
        // fits there.
        while (p < end - 2) {
            const int64_t c = head[hash(p)];
            insert(p);
            int64_t best = c;
            const int32_t len = search(p, c, bound(p, 2), 16, best);
            if (len >= 3) {
                for (int64_t q = p + 1; q < p + len; ++q) insert(q);
                p += len;
            } else {
                ++p;
            }
            ++n.positions;
        }
    }
    return n;
}

int chainTable(const std::vector<File>& files) {
    std::printf("chain candidates examined (levels 1 and 2, one call per file on a fresh state)\n");
    std::printf("%-16s %6s %12s %10s %10s %11s %9s %9s\n", "file", "level", "steps", "cand/byte", "cand/step",
                "cand/search", "2 agree", "measured");
    const auto row = [](const char* name, int level, const ChainCounts& c, uint64_t bytes) {
        // A divisor of 0 is raised to 1, so a file without a single search prints 0 instead of
        // dividing by zero.
        const auto per = [](uint64_t a, uint64_t b) {
            return static_cast<double>(a) / static_cast<double>(std::max<uint64_t>(b, 1));
        };
        std::printf("%-16s %6d %12llu %10.2f %10.2f %11.2f %8.1f%% %8.1f%%\n", name, level,
                    static_cast<unsigned long long>(c.positions), per(c.candidates, bytes),
                    per(c.candidates, c.positions), per(c.candidates, c.searches),
                    100.0 * per(c.paired, c.candidates), 100.0 * per(c.measured, c.candidates));
    };
    for (int level = 1; level <= 2; ++level) {
        ChainCounts all;
        uint64_t bytes = 0;
        for (const File& f : files) {
            const ChainCounts c = countChains(f.data, level);
            row(f.name.c_str(), level, c, f.data.size());
            // Raw counts are summed and divided only in the corpus row, so large files weigh more
            // there than in an average of the rows.
            all.positions += c.positions;
            all.searches += c.searches;
            all.candidates += c.candidates;
            all.paired += c.paired;
            all.measured += c.measured;
            bytes += f.data.size();
        }
        row("corpus", level, all, bytes);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::string dir = QOMDC_CORPUS_DIR;
    int rounds = 5;
    bool gbench = false, blocks = false, chains = false;
    // Unknown arguments are ignored without a message, and so is an option that needs a value but
    // comes last.
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--rounds" && i + 1 < argc)
            rounds = std::atoi(argv[++i]);
        else if (a == "--corpus" && i + 1 < argc)
            dir = argv[++i];
        else if (a == "--select")
            gSelect = true;
        else if (a == "--blocks")
            blocks = true;
        else if (a == "--chains")
            chains = true;
        else if (a == "--fast")
            gFast = true;
        else if (a == "--only" && i + 1 < argc)
            gOnly.push_back(argv[++i]);
        else if (a.rfind("--benchmark", 0) == 0)
            gbench = true;
    }
    // Static storage lets the benchmark lambda below use files without capturing it; the same
    // holds for runner.
    static std::vector<File> files = loadCorpus(dir);
    if (files.empty()) {
        std::fprintf(stderr, "no corpus files in %s\n", dir.c_str());
        return 1;
    }
    // When several modes are given, --blocks wins over --chains, and both win over the --benchmark
    // flags.
    if (blocks) return blockTable(files, rounds);
    if (chains) return chainTable(files);
    if (!gbench) return peerTable(files, rounds);

    static Runner runner;
    for (const Codec& c : codecs()) {
        // The codec is captured by value, because the case runs after this loop and its variable
        // are gone.
        benchmark::RegisterBenchmark(("compress/" + c.name).c_str(), [c](benchmark::State& state) {
            size_t largest = 0, total = 0;
            for (const File& f : files) largest = std::max(largest, f.data.size());
            Bytes out(largest + largest / 8 + 1024);
            for (auto _ : state) {
                // One iteration compresses the whole corpus, so the reported time is per corpus
                // and total grows with every iteration, as SetBytesProcessed needs.
                for (const File& f : files) {
                    benchmark::DoNotOptimize(runner.run(c, f.data, out));
                    total += f.data.size();
                }
            }
            state.SetBytesProcessed(static_cast<int64_t>(total));
        })->Unit(benchmark::kMillisecond);
    }
    // Initialize reads the --benchmark_* flags from argv, so it has to come before the run; the
    // cases are already registered by then, and a filter flag can choose among them.
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
