// The state behind a bz_stream (compressing or decompressing) and the
// bz_stream bookkeeping both directions share: 64-bit totals kept in the
// caller's two 32-bit halves, and the pointer back to the owning stream that
// libbz2 checks on every call.
#pragma once

#include <bzlib.h>
#include <qomz.h>

#include <cstdint>

namespace qomdc_bzip2 {

struct Compressor {
    bz_stream* strm = nullptr;
    qomz_encoder* encoder = nullptr;
    int mode = 0;                    // one of the Mode values in compress.cpp
    unsigned int availInExpect = 0;  // input a flush or finish was asked for, still to take
};

struct Decompressor {
    bz_stream* strm = nullptr;
    qomz_decoder* decoder = nullptr;
    int headerSeen = 0;  // bytes of "BZh1".."BZh9" checked so far
    int result = BZ_OK;  // BZ_OK while decoding; the end or the error afterwards
};

inline uint64_t total(unsigned int lo, unsigned int hi) { return uint64_t(hi) << 32 | lo; }

inline void addTotal(unsigned int* lo, unsigned int* hi, uint64_t n) {
    const uint64_t t = total(*lo, *hi) + n;
    *lo = static_cast<unsigned int>(t);
    *hi = static_cast<unsigned int>(t >> 32);
}

}  // namespace qomdc_bzip2
