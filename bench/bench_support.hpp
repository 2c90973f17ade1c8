// Helpers the benchmark programs share: the corpus as (name, bytes) in name
// order, zlib's raw deflate and inflate as the common peer, and the median.
#pragma once

#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include "support/zlib_peer.hpp"

namespace bench {

using Bytes = std::vector<uint8_t>;

struct CorpusFile {
    std::string name;
    Bytes data;
};

// The corpus folder: $QOMDC_CORPUS_DIR, else its place beside the tree.
inline std::string corpusDir() {
    const char* env = std::getenv("QOMDC_CORPUS_DIR");
    return env && *env ? env : QOMDC_CORPUS_DIR;
}

// The data files of the corpus (its .tsv and .sh files describe it).
inline std::vector<CorpusFile> loadCorpus(const std::string& dir = corpusDir()) {
    std::vector<std::filesystem::path> paths;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
        const auto ext = e.path().extension();
        if (e.is_regular_file() && ext != ".tsv" && ext != ".sh") paths.push_back(e.path());
    }
    std::sort(paths.begin(), paths.end());
    std::vector<CorpusFile> files;
    for (const auto& p : paths) {
        std::ifstream in(p, std::ios::binary);
        files.push_back({p.filename().string(),
                         Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>())});
    }
    return files;
}

// Raw deflate of in into out (which must hold the whole result); bytes written.
inline size_t zlibRawDeflate(int level, int strategy, const Bytes& in, Bytes& out) {
    return qomdc_test::zlibDeflateInto(in.data(), in.size(), out.data(), out.size(), level, strategy);
}

// Raw inflate of src[0..srcLen) into out; bytes written.
inline size_t zlibRawInflate(const Bytes& src, size_t srcLen, Bytes& out) {
    return qomdc_test::zlibInflateInto(src.data(), srcLen, out.data(), out.size());
}

// The middle value, or the mean of the two middle ones; 0 for none.
inline double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace bench
