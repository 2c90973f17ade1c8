// The state behind a deflating z_stream: zlib's parameters, libqomz's raw
// deflate encoder, the container's header and trailer made here, the
// running check value, and the last 32 KiB of input (the history a new
// encoder starts from after deflateParams or deflateCopy).
#pragma once

#include <qomz.h>

#include <cstdint>
#include <vector>

#include "export.hpp"

namespace qomdc_zlib {

enum class DeflateStatus {
    Init,
    Busy,
    Finished
};

struct DeflateState {
    z_streamp strm = nullptr;
    qomz_encoder* enc = nullptr;
    int level = 6, wbits = 15, memLevel = 8, strategy = Z_DEFAULT_STRATEGY;
    int wrap = 1;  // 0 raw, 1 zlib, 2 gzip
    DeflateStatus status = DeflateStatus::Init;
    gz_headerp gzhead = nullptr;
    bool haveDict = false;
    uint32_t dictId = 0;
    uint32_t check = 1;
    int lastFlush = -2;        // zlib's: -2 before the first call
    bool drained = true;       // the encoder has given out all it has
    bool encoderDone = false;  // the encoder ended its stream
    uint64_t primeBits = 0;    // bits from deflatePrime, not yet given out
    int primeCount = 0;
    std::vector<uint8_t> pending;  // header, flushed bytes, trailer: given out first
    size_t pendingAt = 0;
    // The last 32 KiB of history (dictionary, then input), oldest first.
    std::vector<uint8_t> hist;
};

}  // namespace qomdc_zlib
