// Forward and inverse rotation transform of two builds of libqomdc in one
// process (the second in its own link namespace), interleaved block by block:
// for measuring a change against the build before it on the shared, noisy
// machine. Not part of the CMake build:
//   g++ -O2 -std=c++20 -Iinclude bench/compare_builds_bwt.cpp -ldl -o /tmp/compare_builds_bwt
//   /tmp/compare_builds_bwt OLD/libqomdc.so NEW/libqomdc.so [rounds] files...
// Each file contributes its first 900 KB block; prints median ms per block
// and the ratios old / new.
#include <dlfcn.h>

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
using Fwd = QomStatus (*)(const uint8_t*, uint8_t*, int32_t, int32_t*, uint8_t*);
using Inv = QomStatus (*)(const uint8_t*, uint8_t*, int32_t, int32_t, uint8_t*);

// The two entry points of one loaded library. The handle is not closed, so the pointers stay valid
// until the program ends.
struct Build {
    Fwd fwd;
    Inv inv;
};

Build load(const char* path, bool ownNamespace) {
    // The second build needs its own namespace: two builds can carry the same library name, and
    // the loader could then hand back the first one instead of loading the second.
    void* h = ownNamespace ? dlmopen(LM_ID_NEWLM, path, RTLD_NOW | RTLD_LOCAL)
                           : dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!h) {
        std::fprintf(stderr, "%s\n", dlerror());
        std::exit(1);
    }
    return {reinterpret_cast<Fwd>(dlsym(h, "qomsBWTFwd_8u")),
            reinterpret_cast<Inv>(dlsym(h, "qomsBWTInv_8u"))};
}

// A template, so the callable is invoked directly with no std::function in between.
double ms(auto&& f) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// Needs at least one sample. For an even count it takes the upper of the two middle values: of
// four, v[2].
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s OLD.so NEW.so [rounds] files...\n", argv[0]);
        return 2;
    }
    const Build b[2] = {load(argv[1], false), load(argv[2], true)};
    int first = 3;
    int rounds = 7;
    // A number counts as the rounds only if another argument follows it; with nothing after it,
    // "12" is taken as a file name.
    if (argc > 4 && std::strspn(argv[3], "0123456789") == std::strlen(argv[3])) {
        rounds = std::atoi(argv[3]);
        first = 4;
    }
    constexpr std::size_t kBlock = 900000;
    Bytes fbuf(6 * kBlock + 4128), ibuf(4 * kBlock + 1024), col(kBlock), col2(kBlock), back(kBlock);
    // Sums of the per-block medians; index 0 is the old build and 1 the new one, as in b.
    double tf[2] = {0, 0}, ti[2] = {0, 0};
    std::printf("AVX-512 machine shared with other engineers; %d rounds, builds alternated\n", rounds);
    std::printf("%-16s %9s %9s %7s   %9s %9s %7s\n", "block", "fwd old", "fwd new", "ratio", "inv old",
                "inv new", "ratio");
    for (int a = first; a < argc; ++a) {
        std::ifstream in(argv[a], std::ios::binary);
        Bytes d((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (d.size() > kBlock) d.resize(kBlock);
        if (d.empty()) continue;
        const auto n = static_cast<int32_t>(d.size());
        int32_t p0 = 0, p1 = 0;
        // These untimed runs warm up both builds and establish that they agree. col then stays
        // untouched as input for the inverses, while the timed forward runs write to col2.
        b[0].fwd(d.data(), col.data(), n, &p0, fbuf.data());
        b[1].fwd(d.data(), col2.data(), n, &p1, fbuf.data());
        if (p0 != p1 || std::memcmp(col.data(), col2.data(), d.size()) != 0) {
            std::printf("%s: the builds disagree\n", argv[a]);
            return 1;
        }
        std::vector<double> f[2], v[2];
        for (int r = 0; r < rounds; ++r)
            for (int k = 0; k < 2; ++k) {
                // Even rounds start with the old build and odd rounds with the new one.
                const int w = (k + r) % 2;
                f[w].push_back(ms([&] { b[w].fwd(d.data(), col2.data(), n, &p1, fbuf.data()); }));
                // Both builds invert the old build's column and index, which the comparison above
                // has shown to equal the new one's.
                v[w].push_back(ms([&] { b[w].inv(col.data(), back.data(), n, p0, ibuf.data()); }));
                // Done outside the timed call, after each inverse, so a wrong result stops the run
                // before its times are printed.
                if (std::memcmp(back.data(), d.data(), d.size()) != 0) {
                    std::printf("%s: inverse wrong\n", argv[a]);
                    return 1;
                }
            }
        const double mf[2] = {median(f[0]), median(f[1])}, mi[2] = {median(v[0]), median(v[1])};
        for (int k = 0; k < 2; ++k) {
            tf[k] += mf[k];
            ti[k] += mi[k];
        }
        std::string name = argv[a];
        name = name.substr(name.find_last_of('/') + 1);
        // Old time over new: 30 ms against 20 ms prints 1.50x, meaning the new build is faster.
        std::printf("%-16s %9.2f %9.2f %6.2fx   %9.2f %9.2f %6.2fx\n", name.c_str(), mf[0], mf[1],
                    mf[0] / mf[1], mi[0], mi[1], mi[0] / mi[1]);
    }
    std::printf("%-16s %9.2f %9.2f %6.2fx   %9.2f %9.2f %6.2fx\n", "total", tf[0], tf[1], tf[0] / tf[1],
                ti[0], ti[1], ti[0] / ti[1]);
    return 0;
}
