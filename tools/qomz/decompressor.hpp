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
    bool warning = false;  // trailing garbage was ignored
    std::string warningText;
    // Only when asked to stop at foreign data: the input (all of it, or what
    // follows the last gzip member) is not compressed and is left unread in
    // the Input, for the caller to copy through as gzip -cdf does.
    bool foreignData = false;
};

// Detects the format from the first bytes unless forced (forced = true).
// outFd < 0 decodes without writing (test mode). With stopAtForeign, data
// that does not start with gzip's or bzip2's magic (zlib is not guessed at
// then) ends the decoding instead of failing it; see foreignData.
// gzipThreads is the thread count for a gzip member, threads the one for
// the other formats.
bool decompressStream(Input& in, int outFd, Format format, bool forced, int threads, int gzipThreads,
                      Progress* progress, DecompressResult* result, std::string* why,
                      bool stopAtForeign = false);

}  // namespace qomz
