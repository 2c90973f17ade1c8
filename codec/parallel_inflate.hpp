// One deflate stream decoded on several threads. The input is cut into
// chunks of kChunk bytes; a worker takes each chunk after the first, looks
// for the first block that starts in it and decodes from there without its
// window (markers for the unknown bytes, plain bytes once 32 KiB hold none)
// until a block ends in the next chunk. The calling thread chains the
// chunks in order: a chunk is taken only if it starts exactly where its
// predecessor's last block ended, and its markers are resolved from the
// 32 KiB before it. Wherever that chain breaks (a false start, no start
// found, a marker that names a byte before the stream) and for the first
// chunk, the calling thread decodes from the known position itself, so the
// bytes and the fault are those of a single-thread decoder.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "marker_inflate.hpp"
#include "lane_pool.hpp"

namespace qomz::codec {

class ParallelInflate {
public:
    enum class Result {
        NeedInput,  // every byte given was taken; more are needed
        Refill,     // bytes were taken; with more input the workers go on
        Progress,   // output is queued (or more can be made)
        Ended,      // the final block ended; the bytes after it were not taken
        Failed
    };

    explicit ParallelInflate(int threads);
    ~ParallelInflate();
    // Starts a new stream; the output queue must be empty.
    void begin();
    // in[0..inLen): the stream's next bytes. Only bytes before the position
    // that the decoded blocks confirm are taken; the rest are looked at
    // (read ahead by the workers) and must come again, first, in the next
    // call, as for any decoder. With mayWait, waits for the workers until
    // some output is queued or the call can go no further. With mayRefill,
    // may return Refill when the workers need input beyond what was given
    // and some was taken, instead of decoding on this thread.
    Result advance(const uint8_t** in, size_t* inLen, bool endOfInput, bool mayWait, bool mayRefill);
    bool badType() const { return badType_; }
    // CRC-32 of every byte the stream gave out.
    uint32_t crc() const { return crc_; }

    // Decoded bytes waiting for the caller, in order.
    bool queued() const { return !queue_.empty(); }
    // Copies queued bytes to *out; returns how many.
    size_t take(uint8_t** out, size_t* outLen);

    // Compressed bytes per chunk.
    static constexpr size_t kChunk = size_t(1) << 20;
    // A stream goes to the threads when the call that reaches its first
    // block brings this much input.
    static constexpr size_t kFrom = size_t(4) << 20;

private:
    struct Segment {
        Room<uint8_t> bytes;
        size_t from = 0;  // bytes [from, len) of the chunk are here (the first
        size_t len = 0;   // ones may have been taken unseen)
    };
    struct Job {
        size_t k = 0;           // chunk index
        uint64_t baseByte = 0;  // stream byte of the job's input[0]
        uint64_t start = 0;     // known: bit of the block in the input
        bool known = false;     // the start and the window are known
        std::unique_ptr<uint8_t[]> window;
        size_t fill = 0;
        uint64_t gen = 0;
        std::shared_ptr<Segment> a, b;
        size_t lenB = 0;  // bytes of b that are the job's
        std::shared_ptr<Stretch> s;
        bool found = false;
        bool stored = false;  // the stretch starts at a stored block's LEN
    };
    // A piece of a 16-bit part resolved on a worker: n symbols from `from`
    // into out, through the table of the window before its stretch.
    struct Resolve {
        std::shared_ptr<Stretch> s;
        uint8_t* out = nullptr;
        size_t from = 0, n = 0;
        std::shared_ptr<uint8_t[]> table;
        uint32_t crc = 0;
    };
    struct Piece {
        std::shared_ptr<Stretch> owner;  // set on the stretch's last piece
        const uint8_t* p;
        size_t n;
        size_t total;          // n when queued
        uint32_t crc;          // of the whole piece
        bool pending = false;  // waits for its Resolve (crc set then)
        bool counted = false;  // in crc_
    };
    enum class Went {
        Done,
        Paused,  // at the cap, bytes queued; call again
        Ended,
        Failed,
        NeedInput
    };

    void work(Job& j);
    bool startsAt(const Job& j, uint64_t at) const;
    Result run(const uint8_t* p, size_t n, bool end, bool mayWait, bool mayRefill);
    void copyIn(const uint8_t* p, size_t n, uint64_t upTo);
    void submit();
    Went serial(uint64_t stop, const uint8_t* p, size_t n, bool end);
    void accept(std::shared_ptr<Stretch> s, uint64_t base);
    void emit(const std::shared_ptr<Stretch>& s, size_t from, size_t to, bool boundary);
    size_t valid(const uint16_t* sym, size_t n) const;
    size_t stretchesQueued() const;
    std::shared_ptr<Stretch> stretch();
    void recycle(std::shared_ptr<Stretch> s);
    size_t chunkOf(uint64_t bit) const { return size_t(bit / 8 / kChunk); }

    int threads_;
    // The chain: the known block boundary and the 32 KiB before it.
    uint64_t cur_ = 0;  // bit offset in the stream
    size_t skip_ = 0;   // bytes past cur_ already given out (a truncated block)
    uint8_t window_[kWindow] = {};
    uint8_t before_[kWindow] = {};  // the window before the stretch being chained
    size_t fill_ = 0;               // bytes of the window that the stream wrote
    uint32_t crc_ = 0;
    bool badType_ = false, ended_ = false, failed_ = false, probed_ = false;
    // Input: taken_ bytes taken from the caller, have_ copied into segments
    // (from segment segFirst_ on).
    uint64_t taken_ = 0, have_ = 0;
    std::deque<std::shared_ptr<Segment>> segs_;
    size_t segFirst_ = 0;
    std::vector<std::shared_ptr<Segment>> spareSegs_;
    Room<uint8_t> serialIn_;
    size_t nextJob_ = 1;
    std::atomic<uint64_t> gen_{0};
    std::shared_ptr<Job> front_;  // the oldest job, taken from the pool, not yet chained
    std::deque<Piece> queue_;
    std::mutex spareM_;
    std::vector<std::shared_ptr<Stretch>> spare_;
    // Last: the workers stop before the rest goes. One set of threads
    // serves both lanes; marker resolution, which the output waits for,
    // goes before the chunks ahead.
    LanePool workers_;
    LanePool::Lane<Resolve> resolvePool_;
    LanePool::Lane<Job> pool_;
};

}  // namespace qomz::codec
