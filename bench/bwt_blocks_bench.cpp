// Forward rotation sort block by block against divsufsort's divbwt, and the
// two methods behind it (multikey quicksort, induced sorting) against each
// other, in one process and interleaved (the machine is shared and noisy).
// Usage: bwt_blocks_bench [--only=a,b] [--before=libqomdc.so] [block bytes]
// [rounds] [files...]; the default is the first 900 KB block of every corpus
// file, 7 rounds, all methods ("ours" always runs: the others are checked
// against it). --before adds another build's qomsBWTFwd_8u ("before", in
// its own link namespace) to the same rounds. Prints per block the median
// times and ratios, then the corpus totals.
#include <dlfcn.h>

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

// Needs at least one sample; main() supplies one per round, so the round count must be 1 or more.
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
    std::string only;
    const char* before = nullptr;
    // Options are taken from the front, and argv moves along after each one, so they must precede
    // the positional arguments. After "--only=induced 500000 5" has been through one pass, argv[1]
    // is "500000".
    for (bool more = true; more && argc > 1;) {
        more = false;
        if (std::strncmp(argv[1], "--only=", 7) == 0) {
            // The commas at both ends make the later search match whole names: ",induced," is not
            // found in ",induced16,".
            only = std::string(",") + (argv[1] + 7) + ",";
            more = true;
        } else if (std::strncmp(argv[1], "--before=", 9) == 0) {
            before = argv[1] + 9;
            more = true;
        }
        if (more) {
            --argc;
            ++argv;
        }
    }
    // The arguments are positional: naming files requires giving the block size and the rounds
    // first.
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
        // A shorter file stays in as a shorter block, and an empty one is dropped. No block
        // exceeds blockBytes, which the buffers below depend on.
        if (d.size() > blockBytes) d.resize(blockBytes);
        if (!d.empty()) blocks.push_back({f.filename().string(), d});
    }
    if (blocks.empty()) {
        std::fprintf(stderr, "no input\n");
        return 1;
    }
    // out receives the result of each method, while ref holds the answer the others are compared
    // with. Both are shared by all blocks, so comparisons must use the block's own length.
    Bytes out(blockBytes), ref(blockBytes), buf(6 * blockBytes + 4128);
    std::vector<int32_t> sa(blockBytes);
    (void)sa;
    using Fn = std::function<void(const Bytes&)>;
    // The lambdas capture this by reference. Our methods leave their index here and their column
    // in out, where the check picks both up.
    int32_t primary = 0;
    using namespace qomdc::blocksort;
    const auto n32 = [](const Bytes& b) { return static_cast<uint32_t>(b.size()); };
    // "ours" must stay first: the check below starts at index 1 and the ratios divide by entry 0.
    // The names serve as column headings and as the keys for --only.
    std::vector<std::pair<std::string, Fn>> methods = {
        {"ours",
         [&](const Bytes& b) {
             qomsBWTFwd_8u(b.data(), out.data(), static_cast<int32_t>(b.size()), &primary, buf.data());
         }},
        {"induced",
         [&](const Bytes& b) {
             // The template argument is the integer type used for positions; the 16-bit variants
             // further down are added just for small blocks.
             primary = bwtForwardInduced<uint32_t>(b.data(), out.data(), n32(b), buf.data());
         }},
        {"quicksort",
         [&](const Bytes& b) {
             primary = bwtForwardQuicksort<uint32_t>(b.data(), out.data(), n32(b), buf.data());
         }},
    };
    // Blocks the small-block variant takes: its two methods as well.
    const bool small = blockBytes <= static_cast<std::size_t>(kBwtSmallMax);
    // Decided from the requested block size, not from each block's length, so the columns are the
    // same for the whole table.
    if (small) {
        methods.push_back({"small", [&](const Bytes& b) {
                               qomsBWTFwd_SmallBlock_8u(b.data(), out.data(), static_cast<int32_t>(b.size()),
                                                        &primary, buf.data());
                           }});
        methods.push_back({"induced16", [&](const Bytes& b) {
                               primary =
                                   bwtForwardInduced<uint16_t>(b.data(), out.data(), n32(b), buf.data());
                           }});
        methods.push_back({"quick16", [&](const Bytes& b) {
                               primary =
                                   bwtForwardQuicksort<uint16_t>(b.data(), out.data(), n32(b), buf.data());
                           }});
    }
    if (before) {
        using Fwd = QomStatus (*)(const uint8_t*, uint8_t*, int32_t, int32_t*, uint8_t*);
        // A separate link namespace keeps the other build's symbols apart from the library this
        // program already uses, although both export the same names.
        void* h = dlmopen(LM_ID_NEWLM, before, RTLD_NOW | RTLD_LOCAL);
        // A failed load and a missing symbol both end as a null fwd, so one check and one
        // dlerror() message cover the two cases.
        const auto fwd = h ? reinterpret_cast<Fwd>(dlsym(h, "qomsBWTFwd_8u")) : nullptr;
        if (!fwd) {
            std::fprintf(stderr, "%s: %s\n", before, dlerror());
            return 1;
        }
        // fwd is captured by value because it goes out of scope at the end of this block, while
        // the method is called later.
        methods.push_back({"before", [&, fwd](const Bytes& b) {
                               fwd(b.data(), out.data(), static_cast<int32_t>(b.size()), &primary,
                                   buf.data());
                           }});
    }
#if QOMDC_HAVE_DIVSUFSORT
    // Its return value is not stored in primary, and the check further down passes over this
    // method; it is here for its time alone.
    methods.push_back({"divbwt", [&](const Bytes& b) {
                           divbwt(b.data(), out.data(), sa.data(), static_cast<saidx_t>(b.size()));
                       }});
#endif
    if (!only.empty())
        std::erase_if(methods, [&](const auto& m) {
            // "ours" survives whatever --only says, since it is the reference for the check and
            // the ratios.
            return m.first != "ours" && only.find("," + m.first + ",") == std::string::npos;
        });
    // Taken after the filtering, so the indexes below refer to the final list. nm also stands for
    // "not in this run".
    const std::size_t nm = methods.size();
    auto index = [&](const char* name) {
        for (std::size_t k = 0; k < nm; ++k)
            if (methods[k].first == name) return k;
        return nm;
    };
    const std::size_t peer = index("divbwt"), old = index("before");
    const std::size_t ind = index("induced"), quick = index("quicksort");
    const std::size_t ind16 = index("induced16"), quick16 = index("quick16");
    // Prints v[a] / v[b], or a dash if either method is absent. The dash gets one more column to
    // make up for the "x" after a number.
    auto ratio = [&](const std::vector<double>& v, std::size_t a, std::size_t b, int width) {
        if (a < nm && b < nm)
            std::printf(" %*.2fx", width, v[a] / v[b]);
        else
            std::printf(" %*s", width + 1, "-");
    };
    std::printf("AVX-512 machine shared with other engineers; %d rounds, order rotated per round\n", rounds);
    std::printf("%-16s", "block");
    for (const auto& m : methods) std::printf(" %10s", m.first.c_str());
    std::printf("   (median ms)  divbwt/ours  quick/induced%s%s\n", small ? "  quick16/induced16" : "",
                old < nm ? "  before/ours" : "");
    std::vector<double> total(nm, 0);
    // Holds the smallest divbwt/ours ratio, the block where ours does least well. The large start
    // value gives way to the first real ratio.
    double worstRatio = 1e9;
    for (const auto& b : blocks) {
        // The same answer from every method of ours.
        qomsBWTFwd_8u(b.data.data(), ref.data(), static_cast<int32_t>(b.data.size()), &primary, buf.data());
        // Saved at once, because the methods run next overwrite primary.
        const int32_t want = primary;
        // The check runs before timing, so no figures are printed for a block on which our methods
        // disagree. It also serves as an untimed warm-up.
        for (std::size_t k = 1; k < nm; ++k) {
            if (k == peer) continue;
            methods[k].second(b.data);
            if (primary != want || std::memcmp(out.data(), ref.data(), b.data.size()) != 0) {
                std::printf("MISMATCH %s %s\n", b.name.c_str(), methods[k].first.c_str());
                return 1;
            }
        }
        std::vector<std::vector<double>> t(nm);
        for (int r = 0; r < rounds; ++r)
            for (std::size_t k = 0; k < nm; ++k) {
                // Shifts the starting method by one per round. With four methods, round 1 runs 1,
                // 2, 3, 0, so over four rounds each method takes each place once. Samples are
                // filed under m, not under the place.
                const std::size_t m = (k + static_cast<std::size_t>(r)) % nm;
                t[m].push_back(seconds([&] { methods[m].second(b.data); }));
            }
        std::printf("%-16s", b.name.c_str());
        std::vector<double> med(nm);
        for (std::size_t k = 0; k < nm; ++k) {
            med[k] = median(t[k]);
            // The totals add up per-block medians, so one disturbed round has little effect on
            // them.
            total[k] += med[k];
            std::printf(" %10.3f", med[k] * 1e3);
        }
        if (peer < nm) {
            std::printf("   %10.2fx", med[peer] / med[0]);
            worstRatio = std::min(worstRatio, med[peer] / med[0]);
        } else {
            std::printf("   %11s", "-");
        }
        // The conditions on this and the next two calls follow those of the heading line; a column
        // added to one must be added to the other.
        ratio(med, quick, ind, 13);
        if (small) ratio(med, quick16, ind16, 18);
        if (old < nm) ratio(med, old, 0, 12);
        std::printf("\n");
    }
    std::printf("%-16s", "total");
    for (std::size_t k = 0; k < nm; ++k) std::printf(" %10.3f", total[k] * 1e3);
    // A quotient of summed times, so blocks that take longer weigh more than in a mean of the
    // per-block ratios.
    if (peer < nm) std::printf("   %10.2fx (worst block %.2fx)", total[peer] / total[0], worstRatio);
    ratio(total, quick, ind, 13);
    if (small) ratio(total, quick16, ind16, 18);
    if (old < nm) ratio(total, old, 0, 12);
    if (old < nm && peer < nm) std::printf("  (before: divbwt/before %.2fx)", total[peer] / total[old]);
    std::printf("\n");
    return 0;
}
