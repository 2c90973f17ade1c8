// What a BZFILE is: a stdio stream, a buffer of compressed bytes between it
// and the codec, the bz_stream, and the last error, as in libbz2, whose
// zlib-like functions read lastErr and the direction.
#pragma once

#include <bzlib.h>

#include <cstdio>

namespace qomdc_bzip2 {

struct BzFile {
    FILE* handle = nullptr;
    char buf[BZ_MAX_UNUSED];
    int bufN = 0;
    bool writing = false;
    bz_stream strm{};
    int lastErr = BZ_OK;
    bool initialisedOk = false;
};

}  // namespace qomdc_bzip2
