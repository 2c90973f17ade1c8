// bzip2 files: one stream of independent blocks, compressed and decoded on
// many threads with output identical to one thread.
#pragma once

#include <cstdint>
#include <string>

#include "io.hpp"

namespace qomz {

struct Progress;
struct DecompressResult;

bool compressBzip2(Input& in, int outFd, int level, int threads, Progress* progress,
                   uint64_t* inBytes, uint64_t* outBytes, std::string* why);

// Decodes every concatenated stream; outFd < 0 only tests.
bool decompressBzip2(Input& in, int outFd, int threads, Progress* progress, DecompressResult* r,
                     std::string* why);

// True when the bytes start a bzip2 stream ("BZh1" to "BZh9").
bool looksLikeBzip2(const uint8_t* d, size_t n);

}  // namespace qomz
