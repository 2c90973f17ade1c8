// The deflate streams the decoding benchmarks decode: raw deflate of the
// same input by zlib -6, libdeflate -12 (when present) and zlib -1, whose
// block statistics differ.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#ifdef QOMDC_HAVE_LIBDEFLATE
#include <libdeflate.h>
#endif

#include "support/zlib_peer.hpp"

namespace bench {

using StreamBytes = std::vector<uint8_t>;

struct Producer {
    const char* name;
    std::function<StreamBytes(const StreamBytes&)> run;
};

inline std::vector<Producer> deflateProducers() {
    auto zlibRaw = [](int level) {
        return [level](const StreamBytes& b) { return qomdc_test::zlibCompress(b.data(), b.size(), level); };
    };
    std::vector<Producer> v = {{"zlib -6", zlibRaw(6)}};
#ifdef QOMDC_HAVE_LIBDEFLATE
    v.push_back({"libdeflate -12", [](const StreamBytes& b) {
                     libdeflate_compressor* c = libdeflate_alloc_compressor(12);
                     StreamBytes z(libdeflate_deflate_compress_bound(c, b.size()));
                     z.resize(libdeflate_deflate_compress(c, b.data(), b.size(), z.data(), z.size()));
                     libdeflate_free_compressor(c);
                     return z;
                 }});
#endif
    v.push_back({"zlib -1", zlibRaw(1)});
    return v;
}

}  // namespace bench
