// Forward rotation sort block by block against divsufsort's divbwt, and the
// two methods behind it (multikey quicksort, induced sorting) against each
// other, in one process and interleaved (the machine is shared and noisy).
// Usage: bwt_blocks_bench [block bytes] [rounds] [files...]; the default is
// the first 900 KB block of every corpus file, 7 rounds. Prints per block
// the median times and ratios, then the corpus totals.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "blocksort/blocksort_chain.hpp"
#include "qomdc.h"

#if QOMDC_HAVE_DIVSUFSORT
#include <divsufsort.h>
#endif

namespace {

using Bytes = std::vector<uint8_t>;

double seconds(const std::function<void()>& f) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t m = v.size() / 2;
    return v.size() % 2 ? v[m] : 0.5 * (v[m - 1] + v[m]);
}

struct Block {
    std::string name;
    Bytes data;
};

}  // namespace

int main(int argc, char** argv) {
    const std::size_t blockBytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 900000;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 7;
    std::vector<std::filesystem::path> files;
    for (int i = 3; i < argc; ++i) files.emplace_back(argv[i]);
    if (files.empty()) {
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(QOMDC_CORPUS_DIR, ec)) {
            const auto ext = e.path().extension();
            if (e.is_regular_file() && ext != ".tsv" && ext != ".sh") files.push_back(e.path());
        }
        std::sort(files.begin(), files.end());
    }
    std::vector<Block> blocks;
    for (const auto& f : files) {
        std::ifstream in(f, std::ios::binary);
        Bytes d((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (d.size() > blockBytes) d.resize(blockBytes);
        if (!d.empty()) blocks.push_back({f.filename().string(), d});
    }
    if (blocks.empty()) {
        std::fprintf(stderr, "no input\n");
        return 1;
    }
    Bytes out(blockBytes), ref(blockBytes), buf(6 * blockBytes + 4128);
    std::vector<int32_t> sa(blockBytes);
    using Fn = std::function<void(const Bytes&)>;
    int32_t primary = 0;
    const std::vector<std::pair<const char*, Fn>> methods = {
        {"ours", [&](const Bytes& b) {
             qomsBWTFwd_8u(b.data(), out.data(), static_cast<int32_t>(b.size()), &primary, buf.data());
         }},
        {"induced", [&](const Bytes& b) {
             primary = qomdc::blocksort::bwtForwardInduced<uint32_t>(b.data(), out.data(),
                                                                     static_cast<uint32_t>(b.size()), buf.data());
         }},
        {"quicksort", [&](const Bytes& b) {
             primary = qomdc::blocksort::bwtForwardQuicksort<uint32_t>(b.data(), out.data(),
                                                                       static_cast<uint32_t>(b.size()), buf.data());
         }},
#if QOMDC_HAVE_DIVSUFSORT
        {"divbwt", [&](const Bytes& b) {
             divbwt(b.data(), out.data(), sa.data(), static_cast<saidx_t>(b.size()));
         }},
#endif
    };
    const std::size_t nm = methods.size();
    std::printf("AVX-512 machine shared with other engineers; %d rounds, order rotated per round\n", rounds);
    std::printf("%-16s", "block");
    for (const auto& m : methods) std::printf(" %10s", m.first);
    std::printf("   (median ms)   divbwt/ours  quick/induced\n");
    std::vector<double> total(nm, 0);
    double worstRatio = 1e9;
    for (const auto& b : blocks) {
        // The same answer from every method of ours.
        qomsBWTFwd_8u(b.data.data(), ref.data(), static_cast<int32_t>(b.data.size()), &primary, buf.data());
        const int32_t want = primary;
        for (std::size_t k = 1; k < 3; ++k) {
            methods[k].second(b.data);
            if (primary != want || std::memcmp(out.data(), ref.data(), b.data.size()) != 0) {
                std::printf("MISMATCH %s %s\n", b.name.c_str(), methods[k].first);
                return 1;
            }
        }
        std::vector<std::vector<double>> t(nm);
        for (int r = 0; r < rounds; ++r)
            for (std::size_t k = 0; k < nm; ++k) {
                const std::size_t m = (k + static_cast<std::size_t>(r)) % nm;
                t[m].push_back(seconds([&] { methods[m].second(b.data); }));
            }
        std::printf("%-16s", b.name.c_str());
        std::vector<double> med(nm);
        for (std::size_t k = 0; k < nm; ++k) {
            med[k] = median(t[k]);
            total[k] += med[k];
            std::printf(" %10.2f", med[k] * 1e3);
        }
        if (nm > 3) {
            std::printf("   %10.2fx", med[3] / med[0]);
            worstRatio = std::min(worstRatio, med[3] / med[0]);
        } else {
            std::printf("   %11s", "-");
        }
        std::printf(" %10.2fx\n", med[2] / med[1]);
    }
    std::printf("%-16s", "total");
    for (std::size_t k = 0; k < nm; ++k) std::printf(" %10.2f", total[k] * 1e3);
    if (nm > 3) std::printf("   %10.2fx (worst block %.2fx)", total[3] / total[0], worstRatio);
    std::printf("\n");
    return 0;
}
