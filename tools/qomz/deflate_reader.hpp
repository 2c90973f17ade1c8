// Decodes one raw deflate stream from an Input with the library's direct
// route (block headers, stored blocks, fixed and dynamic blocks to bytes).
#pragma once

#include <qomdc.hpp>

#include <cstdint>
#include <memory>
#include <string>

#include "io.hpp"

namespace qomz {

class DeflateReader {
public:
    // sink receives every decoded byte in order; it returns false to stop.
    using Sink = bool (*)(void* ctx, const uint8_t* data, size_t len);

    DeflateReader();
    bool ok() const { return dec_.state != nullptr; }

    // Decodes a stream starting at in.data(); on success the input stands on
    // the first byte after the deflate data. *outLen is the decoded length.
    bool read(Input& in, Sink sink, void* ctx, uint64_t* outLen, std::string* why);

private:
    qomdc::Made<LZ77DecoderState> dec_;
    std::unique_ptr<uint8_t[]> out_;
};

}  // namespace qomz
