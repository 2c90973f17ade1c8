// The streaming decoder behind qomz_decode: it recognises the container
// (QOMZ_AUTO), holds the few first bytes that recognition needs, and drives
// the engine of the container family: deflate (gzip, zlib, raw) or bzip2.
#pragma once

#include <qomz.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "container.hpp"

namespace qomz::codec {

// What an engine step ended with.
enum class Step {
    NeedInput,
    NeedRoom,
    StreamEnd,
    Failed
};

class DecoderEngine {
public:
    virtual ~DecoderEngine() = default;
    // Decodes from *in into *out, advancing both. endOfInput: the caller has
    // no more input (the engine may finish what it holds). On Failed, status
    // and why are set.
    virtual Step run(const uint8_t** in, size_t* inLen, uint8_t** out, size_t* outLen, bool endOfInput) = 0;
    qomz_status status = QOMZ_OK;
    std::string why;
    uint64_t totalIn = 0, totalOut = 0;  // up to the end of the last complete stream
    bool haveHeader = false;             // gzip: the first member's header was read
    GzipHeaderInfo header;
};

// threads > 1: a gzip member of a few MiB or more decodes on several threads.
std::unique_ptr<DecoderEngine> makeDeflateEngine(qomz_format format, int threads, qomz_status* status);
std::unique_ptr<DecoderEngine> makeBzip2Engine(int threads, bool exact, qomz_status* status);

class Decoder {
public:
    // exact: bzip2 for callers whose input has no end mark (qomz_decoder_new_exact).
    Decoder(qomz_format format, int threads, bool exact = false)
        : format_(format), threads_(threads), exact_(exact) {}
    qomz_status start();
    qomz_status decode(const uint8_t** in, size_t* inLen, uint8_t** out, size_t* outLen);
    const char* message() const { return why_.c_str(); }
    qomz_format format() const { return format_; }
    void totals(uint64_t* in, uint64_t* out) const;
    bool gzipHeader(qomz_gzip_header* h) const;

private:
    qomz_status fail(qomz_status s, std::string why);
    qomz_status recognise(const uint8_t* d, size_t n, bool endOfInput);
    qomz_format format_;
    int threads_;
    bool exact_;
    std::unique_ptr<DecoderEngine> engine_;
    uint8_t prefix_[4] = {};  // first bytes held back until the format is known
    size_t prefixLen_ = 0, prefixPos_ = 0;
    qomz_status error_ = QOMZ_OK;
    std::string why_;
};

}  // namespace qomz::codec
