// Seeded data generators shared by the tests, the fuzz targets and the
// benchmarks: random bytes, word-like text and a mix that exercises every
// copy path of an LZ77 coder (runs, short periods, far repeats).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

namespace qomdc_test {

// n bytes from mt19937(seed), each the next output modulo alphabet (at 256,
// its low byte).
inline std::vector<uint8_t> randomBytes(size_t n, uint32_t seed, int alphabet = 256) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> b(n);
    for (auto& x : b) x = static_cast<uint8_t>(rng() % static_cast<uint32_t>(alphabet));
    return b;
}

// Words from a small vocabulary with a random byte now and then.
inline std::vector<uint8_t> textLike(size_t n, uint32_t seed) {
    static const char* const words[] = {"the ",  "quick ", "brown ",  "fox ",     "jumps ",
                                        "over ", "lazy ",  "dog ",    "and ",     "runs ",
                                        "away ", "from ",  "a ",      "deflate ", "stream\n",
                                        "with ", "many ",  "words, ", "some ",    "repeated "};
    std::mt19937 rng(seed);
    std::vector<uint8_t> out;
    out.reserve(n + 16);
    while (out.size() < n) {
        const char* w = words[rng() % 20];
        out.insert(out.end(), w, w + std::strlen(w));
        if (rng() % 50 == 0) out.push_back(static_cast<uint8_t>(rng()));
    }
    out.resize(n);
    return out;
}

// Runs, short periods, far repeats (distance near 32768), text and random
// stretches.
inline std::vector<uint8_t> mixed(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> out;
    out.reserve(n + 512);
    while (out.size() < n) {
        switch (rng() % 5) {
            case 0: out.insert(out.end(), 1 + rng() % 300, static_cast<uint8_t>(rng())); break;
            case 1: {
                const size_t period = 2 + rng() % 7, len = rng() % 400;
                std::vector<uint8_t> pat(period);
                for (auto& b : pat) b = static_cast<uint8_t>(rng());
                for (size_t i = 0; i < len; ++i) out.push_back(pat[i % period]);
                break;
            }
            case 2:
                if (out.size() > 40000) {
                    const size_t from = out.size() - 32768 + rng() % 100, len = 3 + rng() % 300;
                    for (size_t i = 0; i < len; ++i) out.push_back(out[from + i]);
                    break;
                }
                [[fallthrough]];
            case 3: {
                const std::vector<uint8_t> t = textLike(1 + rng() % 500, rng());
                out.insert(out.end(), t.begin(), t.end());
                break;
            }
            default: {
                const std::vector<uint8_t> r = randomBytes(1 + rng() % 200, rng());
                out.insert(out.end(), r.begin(), r.end());
            }
        }
    }
    out.resize(n);
    return out;
}

}  // namespace qomdc_test
