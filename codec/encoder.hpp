// The streaming encoder behind qomz_encode: a common driver that hands
// input to a container's engine and delivers the engine's output from a
// pending buffer, so that any input split and output room give the same
// bytes. One engine per container family: deflate (gzip, zlib, raw) and bzip2.
#pragma once

#include <qomz.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "container.hpp"

namespace qomz::codec {

struct EncoderSettings {
    qomz_format format = QOMZ_GZIP;
    int level = 6;
    int threads = 1;
    bool libraryEngine = false;  // deflate: the library's match finder
    GzipHeaderInfo gzip;
    int windowBits = 15;  // deflate: the farthest match is 2^windowBits back
    int strategy = QOMZ_STRATEGY_DEFAULT;
    std::vector<uint8_t> dictionary;  // deflate: history before the stream
};

class Encoder {
public:
    virtual ~Encoder() = default;
    qomz_status encode(const uint8_t** in, size_t* inLen, uint8_t** out, size_t* outLen, qomz_flush flush);

protected:
    // Takes some of data[0, n) (at least one byte when n > 0, unless output
    // is pending afterwards) and sets *used; output goes to pending_.
    virtual bool take(const uint8_t* data, size_t n, size_t* used) = 0;
    // Codes everything taken: SYNC/FULL leave the stream open, FINISH ends it.
    virtual bool flush(qomz_flush how) = 0;
    // Records an engine failure (the status stays for every later call).
    bool fail(qomz_status s, std::string why);
    std::vector<uint8_t> pending_;

private:
    size_t pendingPos_ = 0;
    qomz_status error_ = QOMZ_OK;
    bool flushed_ = false;   // no input since the last flush
    bool finished_ = false;  // FINISH done
    std::string why_;
};

std::unique_ptr<Encoder> makeDeflateEncoder(const EncoderSettings& s, qomz_status* status);
std::unique_ptr<Encoder> makeBzip2Encoder(const EncoderSettings& s, qomz_status* status);

}  // namespace qomz::codec
