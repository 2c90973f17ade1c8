// Compression of one input to one container stream through libqomz's
// streaming encoder, with the file plumbing and progress of the tool.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "container.hpp"
#include "io.hpp"

namespace qomz {

struct Progress;

// The input buffer compressStream wants: its reads and its output are this
// size, so that one buffer of each, touched once, serves a whole file.
constexpr size_t kCompressBufferSize = 128 << 10;

struct CompressJob {
    Format format = Format::Gzip;
    int level = 6;
    int threads = 1;
    bool levelGiven = false;
    bool libraryEngine = false;  // deflate: libqomdc's match finder
    GzipHeaderInfo header;
};

// Reads in to its end and writes the container stream to outFd.
// *inBytes and *outBytes receive the totals.
bool compressStream(Input& in, int outFd, const CompressJob& job, Progress* progress, uint64_t* inBytes,
                    uint64_t* outBytes, std::string* why);

}  // namespace qomz
