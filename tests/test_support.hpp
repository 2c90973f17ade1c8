// Helpers several test programs share: the shared corpus and whole-file
// reads, with the data generators of support/. Each program brings in the
// names it uses.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>
#include <vector>

#include "support/data.hpp"

namespace qomdc_test {

// The shared corpus: $QOMDC_CORPUS_DIR, else the place the build found beside
// the tree.
inline std::filesystem::path corpusDir() {
    if (const char* env = std::getenv("QOMDC_CORPUS_DIR"); env && *env) return env;
    return std::filesystem::path(QOMDC_CORPUS_DEFAULT).lexically_normal();
}

enum class CorpusNotes {
    Skip,
    Include
};

// The corpus files in name order. The manifest (.tsv) and the script that
// made the corpus (.sh) are skipped unless asked for. A missing corpus fails
// the calling test: a test that needs it must not pass without it.
inline std::vector<std::filesystem::path> corpusFiles(CorpusNotes notes = CorpusNotes::Skip) {
    std::vector<std::filesystem::path> files;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(corpusDir(), ec)) {
        const auto ext = e.path().extension();
        if (!e.is_regular_file()) continue;
        if (notes == CorpusNotes::Skip && (ext == ".tsv" || ext == ".sh")) continue;
        files.push_back(e.path());
    }
    std::sort(files.begin(), files.end());
    if (files.empty())
        ADD_FAILURE() << "the shared corpus is missing at " << corpusDir().string()
                      << " (set QOMDC_CORPUS_DIR to its folder)";
    return files;
}

// The file's bytes, at most limit of them; empty when it cannot be read.
inline std::vector<uint8_t> readFile(const std::filesystem::path& p, std::size_t limit = SIZE_MAX) {
    std::ifstream in(p, std::ios::binary);
    std::vector<uint8_t> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (b.size() > limit) b.resize(limit);
    return b;
}

}  // namespace qomdc_test
