// Decompression of gzip (all members), zlib, raw deflate and bzip2 files
// through libqomz's streaming decoder, with gzip's handling of what follows
// the data.
#pragma once

#include <cstdint>
#include <string>

#include "container.hpp"
#include "io.hpp"

namespace qomz {

struct Progress;

struct DecompressResult {
    Format format = Format::Gzip;
    GzipHeaderInfo firstHeader;  // header of the first gzip member
    uint64_t inBytes = 0, outBytes = 0;
    bool warning = false;        // trailing garbage was ignored
    std::string warningText;
};

// Detects the format from the first bytes unless forced (forced = true).
// outFd < 0 decodes without writing (test mode).
bool decompressStream(Input& in, int outFd, Format format, bool forced, int threads, int gzipThreads,
                      Progress* progress, DecompressResult* result, std::string* why);

}  // namespace qomz
