// Stream framing of the bzip2 format: "BZh" and the block size digit, the
// blocks bit after bit, then the end-of-stream magic with the combined CRC
// ((crc << 1 | crc >> 31) ^ block crc, in block order), padded to a byte.
// Compression cuts blocks on the reading thread (the run-length stage is
// cheap) and transforms them on the workers. Decoding cannot know where a
// block ends before parsing it, so the workers decode speculatively from
// every place the block magic appears, and the reading thread accepts a
// block only where the chain of verified blocks arrives.
#include "bzip2_stream.hpp"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "bzip2_block.hpp"
#include "bzip2_scan.hpp"
#include "decompressor.hpp"
#include "ordered_pool.hpp"
#include "progress.hpp"

namespace qomz {

using namespace bzip2;

bool looksLikeBzip2(const uint8_t* d, size_t n) {
    return n >= 4 && d[0] == 'B' && d[1] == 'Z' && d[2] == 'h' && d[3] >= '1' && d[3] <= '9';
}

namespace {

uint32_t combine(uint32_t c, uint32_t block) { return ((c << 1) | (c >> 31)) ^ block; }

struct EncodeJob {
    RleBlock block;
    CodedBlock coded;
    bool ok = true;
    std::string error;
};

bool flushWhole(MsbBitWriter& w, int fd, uint64_t* outBytes) {
    std::vector<uint8_t>& b = w.bytes();
    if (b.empty()) return true;
    if (!writeAll(fd, b.data(), b.size())) return false;
    *outBytes += b.size();
    b.clear();
    return true;
}

}  // namespace

bool compressBzip2(Input& in, int outFd, int level, int threads, Progress* progress,
                   uint64_t* inBytes, uint64_t* outBytes, std::string* why) {
    *inBytes = *outBytes = 0;
    BlockSplitter splitter(level);
    if (!splitter.ok()) {
        *why = "out of memory";
        return false;
    }
    OrderedPool<EncodeJob> pool(threads > 1 ? threads : 0, [](EncodeJob& j) {
        j.ok = encodeBlock(j.block, &j.coded, &j.error);
        j.block.data = {};
    });
    const size_t maxPending = size_t(threads > 1 ? threads : 1) * 2;
    MsbBitWriter w;
    w.put('B', 8);
    w.put('Z', 8);
    w.put('h', 8);
    w.put(uint32_t('0' + level), 8);
    uint32_t streamCrc = 0;
    uint64_t total = 0;
    auto drainOne = [&]() -> bool {
        auto j = pool.next();
        if (!j->ok) {
            *why = j->error;
            return false;
        }
        streamCrc = combine(streamCrc, j->block.crc);
        w.append(j->coded.bytes.data(), j->coded.bits);
        if (!flushWhole(w, outFd, outBytes)) {
            *why = "write error";
            return false;
        }
        return true;
    };
    std::vector<RleBlock> ready;
    bool eof = false;
    while (!eof) {
        if (!in.fill(1 << 20)) {
            *why = in.error();
            return false;
        }
        size_t n = std::min<size_t>(in.avail(), 1 << 20);
        if (n == 0) {
            eof = true;
            splitter.finish(ready);
        } else {
            splitter.feed(in.data(), n, ready);
            in.consume(n);
            total += n;
            if (progress) progress->update(total);
        }
        for (RleBlock& b : ready) {
            auto j = std::make_shared<EncodeJob>();
            j->block = std::move(b);
            while (pool.pending() >= maxPending)
                if (!drainOne()) return false;
            pool.submit(j);
        }
        ready.clear();
    }
    while (pool.pending() > 0)
        if (!drainOne()) return false;
    w.put(uint32_t(kEndMagic >> 24), 24);
    w.put(uint32_t(kEndMagic & 0xFFFFFF), 24);
    w.put32(streamCrc);
    uint64_t bits = 0;
    std::vector<uint8_t> last = w.finish(&bits);
    if (!writeAll(outFd, last.data(), last.size())) {
        *why = "write error";
        return false;
    }
    *outBytes += last.size();
    *inBytes = total;
    return true;
}

namespace {

// One block decoded from a candidate position. Positions come from the magic
// search, so a job may start inside another block's data: it is accepted
// only when the chain of verified blocks from the stream start reaches it.
struct BlockJob {
    uint64_t bit = 0;  // input bit where the block magic starts
    int level = 9;     // block size bound the job was run with
    std::shared_ptr<const Segment> seg;
    // Results.
    bool ok = false;
    std::string error;
    uint64_t end = 0;  // input bit after the block
    uint32_t crc = 0;
    uint32_t nSyms = 0;
    int32_t blockLen = 0;
    std::vector<uint8_t> out;
    int state = 0;  // 0 waiting, 1 running, 2 finished, 3 skipped
};

void runJob(BlockJob& j) {
    const Segment& s = *j.seg;
    MsbBitReader rd(s.data.data(), s.data.size(), j.bit - s.base * 8 + 48);
    static thread_local ParsedBlock p;  // keeps its symbol buffer
    j.ok = parseBlock(rd, j.level, &p, &j.error);
    if (!j.ok) {
        if (rd.overrun() && !s.last) j.error = "block too long";
        return;
    }
    j.end = s.base * 8 + rd.position();
    j.crc = p.crc;
    j.nSyms = uint32_t(p.syms.size());
    j.ok = decodeBlock(p, j.level, &j.out, &j.error, &j.blockLen);
}

// Workers take jobs in input order; a job that the verified chain has
// already passed is skipped instead of run. Workers start only when a job
// finds none idle: a one-block file starts no thread.
class Speculator {
public:
    explicit Speculator(int threads) : threads_(threads > 0 ? size_t(threads) : 0) {}
    ~Speculator() {
        {
            std::lock_guard<std::mutex> g(m_);
            stop_ = true;
        }
        cv_.notify_all();
        for (auto& w : workers_) w.join();
    }
    Speculator(const Speculator&) = delete;
    Speculator& operator=(const Speculator&) = delete;

    bool parallel() const { return threads_ > 0; }
    void submit(const std::shared_ptr<BlockJob>& j) {
        if (threads_ == 0) return;
        {
            std::lock_guard<std::mutex> g(m_);
            queue_.push_back(j);
            if (queue_.size() > idle_ && workers_.size() < threads_) workers_.emplace_back([this] { work(); });
        }
        cv_.notify_one();
    }
    void wait(BlockJob& j) {
        std::unique_lock<std::mutex> g(m_);
        done_.wait(g, [&] { return j.state >= 2; });
    }
    // Positions before this are settled: jobs there need not run.
    void advance(uint64_t bit) {
        std::lock_guard<std::mutex> g(m_);
        frontier_ = bit;
    }

private:
    void work() {
        for (;;) {
            std::shared_ptr<BlockJob> j;
            {
                std::unique_lock<std::mutex> g(m_);
                ++idle_;
                cv_.wait(g, [&] { return stop_ || !queue_.empty(); });
                --idle_;
                if (stop_) return;
                j = std::move(queue_.front());
                queue_.pop_front();
                if (j->bit < frontier_) {
                    j->state = 3;
                    continue;
                }
                j->state = 1;
            }
            runJob(*j);
            {
                std::lock_guard<std::mutex> g(m_);
                j->state = 2;
            }
            done_.notify_all();
        }
    }

    std::mutex m_;
    std::condition_variable cv_, done_;
    std::deque<std::shared_ptr<BlockJob>> queue_;
    std::vector<std::thread> workers_;  // started by submit(), joined at the end
    const size_t threads_;
    size_t idle_ = 0;  // workers waiting for a job
    uint64_t frontier_ = 0;
    bool stop_ = false;
};

// Segments own 4 MiB of positions and hold 3 MiB beyond them, enough for the
// largest coded block (900k symbols of up to 20 bits, plus tables).
constexpr size_t kSegmentBytes = 4 << 20;
constexpr size_t kLookAhead = 3 << 20;

}  // namespace

bool decompressBzip2(Input& in, int outFd, int threads, Progress* progress, DecompressResult* r,
                     std::string* why) {
    Speculator ahead(threads > 1 ? threads : 0);
    SegmentWindow win(in, kSegmentBytes, kLookAhead);
    // Speculation reaches this many jobs, and this far past the verified
    // chain, ahead. Blocks that expand to tens of megabytes (long runs)
    // keep fewer jobs ahead, so that decoded output waiting to be written
    // stays near 32 MiB per thread.
    const size_t depth = ahead.parallel() ? size_t(threads) * 3 : 0;
    size_t lastOut = 0;
    auto depthNow = [&]() -> size_t {
        if (depth == 0) return depth;
        if (lastOut == 0) return size_t(threads);  // until one block shows its size
        size_t fit = size_t(threads) * (32u << 20) / lastOut;
        return std::clamp(fit, size_t(threads), depth);
    };
    const uint64_t aheadBits = uint64_t(threads + 1) * (1 << 20) * 8;
    std::deque<std::shared_ptr<BlockJob>> pending;  // in input order
    uint64_t cursor = 0;  // the magic search continues here
    uint64_t produced = 0;
    // Output buffers of accepted blocks go to the next jobs.
    std::vector<std::vector<uint8_t>> spare;
    auto newJob = [&](uint64_t bit, int level) {
        auto j = std::make_shared<BlockJob>();
        j->bit = bit;
        j->level = level;
        if (!spare.empty()) {
            j->out = std::move(spare.back());
            spare.pop_back();
        }
        return j;
    };
    auto readError = [&](const char* eofText) {
        *why = win.error().empty() ? eofText : win.error();
        return false;
    };
    // Queues jobs at the next candidate positions.
    auto topUp = [&](uint64_t frontier) {
        while (pending.size() < depthNow() && cursor < frontier + aheadBits) {
            auto seg = win.find(cursor >> 3);
            if (!seg) return;
            const uint64_t segEnd = (seg->base + seg->own) * 8;
            uint64_t p = findBlockMagic(seg->data.data(), seg->data.size(), cursor - seg->base * 8,
                                        segEnd - seg->base * 8);
            if (p + seg->base * 8 >= segEnd) {
                cursor = segEnd;
                continue;
            }
            auto j = newJob(p + seg->base * 8, 9);
            j->seg = std::move(seg);
            cursor = j->bit + 1;
            ahead.submit(j);
            pending.push_back(std::move(j));
        }
    };

    uint64_t at = 0;  // input byte where the next stream header may start
    for (int stream = 0;; ++stream) {
        uint8_t head[4];
        size_t got = win.bytes(at, head, 4);
        if (!win.error().empty()) return readError("");
        if (got == 0 && stream > 0) break;
        if (!looksLikeBzip2(head, got)) {
            if (stream == 0) {
                *why = got < 4 ? "file ends before the bzip2 header" : "not a bzip2 file";
                return false;
            }
            r->warning = true;
            r->warningText = "trailing garbage after EOF ignored";
            win.release(~uint64_t(0));
            while (in.avail() > 0) {
                in.consume(in.avail());
                if (!in.fill(1)) break;
            }
            break;
        }
        const int level = head[3] - '0';
        const uint32_t maxLen = uint32_t(level) * 100000;
        uint64_t frontier = (at + 4) * 8;
        cursor = std::max(cursor, frontier);
        uint32_t streamCrc = 0;
        for (;;) {
            uint64_t magic = 0;
            if (!win.bits(frontier, 48, &magic)) return readError("unexpected end of file");
            if (magic == kEndMagic) {
                uint64_t stored = 0;
                if (!win.bits(frontier + 48, 32, &stored)) return readError("unexpected end of file");
                if (uint32_t(stored) != streamCrc) {
                    *why = "stream CRC mismatch: data corrupt";
                    return false;
                }
                at = (frontier + 80 + 7) / 8;
                break;
            }
            if (magic != kBlockMagic) {
                *why = "bad block header: data corrupt";
                return false;
            }
            while (!pending.empty() && pending.front()->bit < frontier) pending.pop_front();
            topUp(frontier);
            std::shared_ptr<BlockJob> j;
            if (!pending.empty() && pending.front()->bit == frontier) {
                j = std::move(pending.front());
                pending.pop_front();
                topUp(frontier);
                ahead.wait(*j);
            } else {
                // Not found ahead (one thread, or the search has not got
                // here): decode it now with the stream's own bound.
                j = newJob(frontier, level);
                j->seg = win.find(frontier >> 3);
                if (!j->seg) return readError("unexpected end of file");
                runJob(*j);
            }
            // A job run with a larger bound than this stream's is redone
            // with the stream's bound whenever that could change the outcome.
            if (j->level != level && (!j->ok || j->nSyms > maxLen || uint32_t(j->blockLen) > maxLen)) {
                j->level = level;
                j->error.clear();
                j->out.clear();
                runJob(*j);
            }
            if (!j->ok) {
                *why = j->error;
                return false;
            }
            streamCrc = combine(streamCrc, j->crc);
            if (outFd >= 0 && !writeAll(outFd, j->out.data(), j->out.size())) {
                *why = "write error";
                return false;
            }
            produced += j->out.size();
            if (progress) progress->update(produced);
            // Output buffers are kept for reuse up to 64 MiB in all; the
            // size of the last one also bounds how far decoding runs ahead.
            lastOut = j->out.size();
            size_t spareBytes = 0;
            for (const auto& v : spare) spareBytes += v.capacity();
            if (spare.size() < depth + 2 && spareBytes + j->out.capacity() <= (64u << 20))
                spare.push_back(std::move(j->out));
            frontier = j->end;
            cursor = std::max(cursor, frontier);
            ahead.advance(frontier);
            win.release(frontier >> 3);
        }
        win.release(at);
    }
    r->inBytes = in.consumed();
    r->outBytes = produced;
    return true;
}

}  // namespace qomz
