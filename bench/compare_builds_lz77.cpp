// Deflate compression at one level by two builds of libqomdc in one process
// (the second in its own link namespace) and by the level's peer (zlib -9 for
// level 2, libdeflate -6 otherwise), interleaved file by file: for measuring
// a match-finder change against the build before it on the shared, noisy
// machine. Not part of the CMake build:
//   g++ -O2 -std=c++20 -Iinclude bench/compare_builds_lz77.cpp -ldl -lz -ldeflate -o /tmp/compare_builds_lz77
//   /tmp/compare_builds_lz77 OLD/libqomdc.so NEW/libqomdc.so LEVEL [rounds] files...
// Ours is driven as lz77_encode_bench drives it (blocks of 65536 pairs, each
// coded with dynamic codes); the match finder's share is timed on its own.
// Both builds' pairs must agree. Prints per file the median MB/s of each,
// new / old and new / peer, and over the corpus the summed median times and
// the median of the per-file ratios.
#include <dlfcn.h>
#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "qomdc.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

// Measures two builds of one shared library against each other inside a single process. load opens
// a library, resolves its entry points into a Build and allocates the encoder state that the Build
// keeps for the whole run; the header supplies only the function types, so nothing is linked
// against the library. main first runs compress once per build on a file and compares the pair
// digests, then times old, new and peer in rotating order and reduces the seconds to medians.
// compress starts with a reset, since calls on one Build share its state.
struct Build {
    decltype(&qomsEncodeLZ77InitAlloc_8u) initAlloc;
    decltype(&qomsEncodeLZ77Reset_8u) reset;
    decltype(&qomsEncodeLZ77SetStatus_8u) setStatus;
    decltype(&qomsEncodeLZ77GetPairs_8u) getPairs;
    decltype(&qomsEncodeLZ77SetPairs_8u) setPairs;
    decltype(&qomsEncodeLZ77_8u) encode;
    decltype(&qomsEncodeLZ77DynamicHuff_8u) dynamic;
    LZ77EncoderState* st = nullptr;
};

// F is deduced from the field passed in, so the pointer gets the type the header declares. A name
// that cannot be resolved ends the process, so load never returns a half-filled table.
template <class F>
void sym(void* h, const char* name, F& f) {
    f = reinterpret_cast<F>(dlsym(h, name));
    if (!f) {
        std::fprintf(stderr, "%s: %s\n", name, dlerror());
        std::exit(1);
    }
}

Build load(const char* path, bool ownNamespace, int level) {
    // A new link namespace gives the second library its own symbols and dependencies, so its
    // references cannot bind to those of the first. RTLD_NOW resolves functions here rather than
    // during a timed call. The handle is never closed, as the pointers in Build stay in use until
    // exit.
    void* h = ownNamespace ? dlmopen(LM_ID_NEWLM, path, RTLD_NOW | RTLD_LOCAL)
                           : dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!h) {
        std::fprintf(stderr, "%s\n", dlerror());
        std::exit(1);
    }
    Build b{};
    sym(h, "qomsEncodeLZ77InitAlloc_8u", b.initAlloc);
    sym(h, "qomsEncodeLZ77Reset_8u", b.reset);
    sym(h, "qomsEncodeLZ77SetStatus_8u", b.setStatus);
    sym(h, "qomsEncodeLZ77GetPairs_8u", b.getPairs);
    sym(h, "qomsEncodeLZ77SetPairs_8u", b.setPairs);
    sym(h, "qomsEncodeLZ77_8u", b.encode);
    sym(h, "qomsEncodeLZ77DynamicHuff_8u", b.dynamic);
    b.initAlloc(static_cast<LZ77Level>(level), LZ77ChecksumNone, &b.st);
    return b;
}

// Compresses in; returns the stream size and adds the match finder's time
// to matchSec. The pairs are folded into digest.
size_t compress(const Build& b, const Bytes& in, Bytes& out, double& matchSec, uint64_t& digest) {
    b.reset(b.st);
    const uint8_t* src = in.data();
    int32_t srcLen = static_cast<int32_t>(in.size());
    uint8_t* dst = out.data();
    int32_t room = static_cast<int32_t>(out.size());
    // Each turn codes one block: the match phase fills the state's pair array, then the code phase
    // turns those pairs into deflate output at dst. src, srcLen, dst and room carry over between
    // turns.
    for (;;) {
        b.setStatus(LZ77PhaseMatch, b.st);
        LZ77Pair* pairs;
        int32_t index, length;
        b.getPairs(&pairs, &index, &length, b.st);
        LZ77Pair* p = pairs;
        int32_t pairRoom = length;
        const auto t0 = Clock::now();
        b.encode(&src, &srcLen, &p, &pairRoom, LZ77FlushFinal, b.st);
        matchSec += std::chrono::duration<double>(Clock::now() - t0).count();
        // The fold lies outside the matchSec interval but inside the whole-call time main takes,
        // for both builds alike. Each pair enters as one word: literalOrLength 5 with distance 3
        // gives 5 | 3 << 16 = 196613. The multiplication makes the order of the pairs count.
        for (const LZ77Pair* q = pairs; q < p; ++q)
            digest =
                (digest ^ (uint32_t{q->literalOrLength} | uint32_t{q->distance} << 16)) * 0x100000001b3ull;
        b.setPairs(pairs, static_cast<int32_t>(p - pairs), length, b.st);
        b.setStatus(LZ77PhaseCode, b.st);
        // After the phase change, length goes to dynamic as the number of pairs to code; in the
        // match phase it was the room in the array.
        b.getPairs(&pairs, &index, &length, b.st);
        const LZ77Pair* pp = pairs;
        const QomStatus s = b.dynamic(&pp, &length, &dst, &room, LZ77FlushFinal, b.st);
        if (s == qomStatusStreamEnd) break;
        if (s != qomStatusOk) {
            std::fprintf(stderr, "encoder failed: %d\n", s);
            std::exit(1);
        }
    }
    return static_cast<size_t>(dst - out.data());
}

size_t zlibRaw(int level, const Bytes& in, Bytes& out) {
    z_stream z{};
    // Window bits of -15 select a raw stream without zlib header or checksum. Setup and teardown
    // of the stream are part of the timed call.
    deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    z.next_in = const_cast<Bytef*>(in.data());
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    const size_t n = z.total_out;
    deflateEnd(&z);
    return n;
}

// Takes a copy so that the caller's order survives the sort. v must hold at least one value; {4,
// 1, 2, 3} gives (2 + 3) / 2 = 2.5.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: %s OLD.so NEW.so LEVEL [rounds] files...\n", argv[0]);
        return 2;
    }
    const int level = std::atoi(argv[3]);
    const Build b[2] = {load(argv[1], false, level), load(argv[2], true, level)};
    int first = 4, rounds = 5;
    // A fourth argument made only of digits is the round count, so a first file with such a name
    // needs a path prefix, as in ./7.
    if (std::strspn(argv[4], "0123456789") == std::strlen(argv[4])) {
        rounds = std::atoi(argv[4]);
        first = 5;
    }
    libdeflate_compressor* ld = libdeflate_alloc_compressor(6);
    const char* peerName = level == 2 ? "zlib -9" : "libdeflate -6";
    const auto peer = [&](const Bytes& in, Bytes& out) {
        return level == 2 ? zlibRaw(9, in, out)
                          : libdeflate_deflate_compress(ld, in.data(), in.size(), out.data(), out.size());
    };
    std::printf(
        "level %d against %s; %d rounds, interleaved; MB/s of input (match finder alone in brackets)\n",
        level, peerName, rounds);
    std::printf("%-16s %16s %16s %8s %8s %8s %9s\n", "file", "old", "new", "new/old", "match", "peer",
                "new/peer");
    double total[3] = {}, totalMatch[2] = {};
    size_t bytes = 0;
    std::vector<double> rNew, rPeer, rMatch, rOldPeer;
    for (int a = first; a < argc; ++a) {
        std::ifstream f(argv[a], std::ios::binary);
        const Bytes in((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        if (in.empty()) continue;
        Bytes out(in.size() + in.size() / 8 + 1024);
        uint64_t dg[2] = {0xcbf29ce484222325ull, 0xcbf29ce484222325ull};
        double m[2] = {};
        // The times of this pass are dropped. It establishes that both builds find the same pairs,
        // without which their speeds would not describe the same work.
        for (int k = 0; k < 2; ++k) compress(b[k], in, out, m[k], dg[k]);
        if (dg[0] != dg[1]) {
            std::printf("%s: the builds' pairs disagree\n", argv[a]);
            return 1;
        }
        std::vector<double> t[3], mt[2];
        for (int r = 0; r < rounds; ++r)
            for (int k = 0; k < 3; ++k) {
                // Rotates who goes first: round 0 runs 0, 1, 2 and round 1 runs 1, 2, 0, so no
                // contestant always follows the same cache state.
                const int w = (k + r) % 3;
                const auto t0 = Clock::now();
                double ms = 0;
                uint64_t d = 0;
                if (w < 2)
                    compress(b[w], in, out, ms, d);
                else
                    peer(in, out);
                t[w].push_back(std::chrono::duration<double>(Clock::now() - t0).count());
                if (w < 2) mt[w].push_back(ms);
            }
        const double med[3] = {median(t[0]), median(t[1]), median(t[2])};
        const double mm[2] = {median(mt[0]), median(mt[1])};
        // Summed seconds let large files weigh more, while the ratios collected below count each
        // file once.
        for (int k = 0; k < 3; ++k) total[k] += med[k];
        for (int k = 0; k < 2; ++k) totalMatch[k] += mm[k];
        bytes += in.size();
        // Speed ratios are inverted time ratios: old 2.0 s against new 1.6 s gives 1.25, the new
        // build being faster.
        rNew.push_back(med[0] / med[1]);
        rMatch.push_back(mm[0] / mm[1]);
        rPeer.push_back(med[2] / med[1]);
        rOldPeer.push_back(med[2] / med[0]);
        std::string name = argv[a];
        // Without a slash, find_last_of returns npos, and npos + 1 wraps to 0, which keeps the
        // whole name.
        name = name.substr(name.find_last_of('/') + 1);
        const double mb = static_cast<double>(in.size()) / 1e6;
        std::printf("%-16s %7.1f [%6.1f] %7.1f [%6.1f] %7.2fx %7.2fx %8.1f %8.2fx\n", name.c_str(),
                    mb / med[0], mb / mm[0], mb / med[1], mb / mm[1], med[0] / med[1], mm[0] / mm[1],
                    mb / med[2], med[2] / med[1]);
    }
    const double mb = static_cast<double>(bytes) / 1e6;
    std::printf("%-16s %7.1f [%6.1f] %7.1f [%6.1f] %7.2fx %7.2fx %8.1f %8.2fx\n", "corpus (sums)",
                mb / total[0], mb / totalMatch[0], mb / total[1], mb / totalMatch[1], total[0] / total[1],
                totalMatch[0] / totalMatch[1], mb / total[2], total[2] / total[1]);
    std::printf(
        "median over files: new/old %.2fx, match finder new/old %.2fx, old/peer %.2fx, new/peer %.2fx\n",
        median(rNew), median(rMatch), median(rOldPeer), median(rPeer));
    libdeflate_free_compressor(ld);
    return 0;
}
