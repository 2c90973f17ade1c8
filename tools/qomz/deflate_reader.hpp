// Decodes one raw deflate stream from an Input with the library's direct
// route (block headers, stored blocks, fixed and dynamic blocks to bytes).
#pragma once

#include <qomdc.hpp>

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "io.hpp"

namespace qomz {

class DeflateReader {
public:
    // sink receives every decoded byte in order; it returns false to stop.
    using Sink = bool (*)(void* ctx, const uint8_t* data, size_t len);

    // background: on long outputs the sink runs on a thread of its own,
    // while the next buffer is decoded.
    explicit DeflateReader(bool background = false);
    ~DeflateReader();
    DeflateReader(const DeflateReader&) = delete;
    DeflateReader& operator=(const DeflateReader&) = delete;
    bool ok() const { return dec_.state != nullptr; }

    // Decodes a stream starting at in.data(); on success the input stands on
    // the first byte after the deflate data. *outLen is the decoded length.
    // The sink has taken every byte when read returns.
    bool read(Input& in, Sink sink, void* ctx, uint64_t* outLen, std::string* why);

private:
    // Gives a full buffer to the sink (or to the sink's thread) and returns
    // the buffer to decode into next; null when the sink failed.
    uint8_t* hand(Sink sink, void* ctx, uint8_t* data, size_t len);
    // Waits until the sink has taken everything handed; false if it failed.
    bool settle();
    void writerLoop();

    qomdc::Made<LZ77DecoderState> dec_;
    std::unique_ptr<uint8_t[]> out_[2];
    bool background_;
    uint64_t handed_ = 0;  // bytes given to the sink since construction
    std::thread writer_;
    std::mutex m_;
    std::condition_variable cv_;
    // The job on the writer thread: one buffer at a time.
    Sink jobSink_ = nullptr;
    void* jobCtx_ = nullptr;
    const uint8_t* job_ = nullptr;
    size_t jobLen_ = 0;
    bool failed_ = false, quit_ = false;
};

}  // namespace qomz
