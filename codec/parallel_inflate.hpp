// One deflate stream decoded on several threads. Each piece of input is cut
// into chunks; every chunk after the first looks for the first block that
// starts in it and decodes from there without its window (markers for the
// unknown bytes); then, in order, a chunk is taken only if it starts exactly
// where its predecessor's last block ended, and its markers are resolved
// from the 32 KiB before it. Wherever that chain breaks (a false start, no
// start found, a marker that names a byte before the stream) the stretch is
// decoded again on the calling thread from the known position, so the bytes
// and the fault are those of a single-thread decoder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include "marker_inflate.hpp"
#include "ordered_pool.hpp"

namespace qomz::codec {

class ParallelInflate {
public:
    enum class Result {
        NeedInput,
        Ended,
        Failed
    };

    explicit ParallelInflate(int threads) : threads_(threads), pool_(threads, [](Task& t) { t.run(); }) {}
    // Starts a new stream; the output queue must be empty.
    void begin();
    // Takes up to one piece of input from *in and decodes what it can. On
    // Ended, the bytes after the deflate data are given back to *in; on
    // Failed, badType() tells the kind of fault.
    Result feed(const uint8_t** in, size_t* inLen, bool endOfInput);
    bool badType() const { return badType_; }
    // CRC-32 of every byte the stream gave out.
    uint32_t crc() const { return crc_; }

    // Decoded bytes waiting for the caller, in order.
    bool queued() const { return !queue_.empty(); }
    // Copies queued bytes to *out; returns how many, at `from`.
    size_t take(uint8_t** out, size_t* outLen, const uint8_t** from);

    // Inputs at least this long go to the threads; shorter ones stay on the
    // calling thread.
    static constexpr size_t kChunk = size_t(2) << 20;

private:
    Result process(bool last);
    void emit(const uint16_t* sym, size_t n, bool boundary);
    void resolveQueued();
    size_t valid(const uint16_t* sym, size_t n) const;
    struct Job {
        const uint16_t* sym;
        size_t n, from;
        std::vector<uint8_t> window;
    };
    struct Task {
        std::function<void()> run;
    };
    void runAll(size_t n, const std::function<void(size_t)>& job);

    int threads_;
    OrderedPool<Task> pool_;
    std::vector<uint8_t> buf_;  // input from the block at the known position on
    size_t bufLen_ = 0;         // bytes of it that are input (16 zero bytes follow)
    uint64_t cur_ = 0;          // bit offset of the known block boundary in buf_
    size_t skip_ = 0;           // bytes past cur_ already given out (a truncated block)
    uint8_t window_[kWindow] = {};
    size_t fill_ = 0;  // bytes of the window that the stream wrote
    std::vector<Stretch> stretches_;
    Stretch serial_, scratch_;
    std::deque<std::vector<uint8_t>> queue_;
    std::vector<std::vector<uint8_t>> spare_;
    size_t queuePos_ = 0;
    uint64_t trailerAt_ = 0;  // byte of buf_ after the deflate data
    bool badType_ = false;
    uint32_t crc_ = 0;
    std::vector<Job> jobs_;
};

}  // namespace qomz::codec
