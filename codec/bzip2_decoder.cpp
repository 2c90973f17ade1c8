// bzip2 decoding. A block's end is known only once it is parsed, so with
// several threads the workers decode speculatively from every place the
// block magic appears ahead, and the calling thread accepts a block only
// where the chain of verified blocks arrives. Input is collected into
// segments that hold a whole block beyond every position they own.
#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include "bzip2_block.hpp"
#include "bzip2_scan.hpp"
#include "decoder.hpp"

namespace qomz::codec {

using namespace bzip2;

bool looksLikeBzip2(const uint8_t* d, size_t n) {
    return n >= 4 && d[0] == 'B' && d[1] == 'Z' && d[2] == 'h' && d[3] >= '1' && d[3] <= '9';
}

namespace {

uint32_t combine(uint32_t c, uint32_t block) { return ((c << 1) | (c >> 31)) ^ block; }

}  // namespace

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
    bool needMore = false;  // the parse ran past a segment still being filled
    std::string error;
    uint64_t end = 0;  // input bit after the block
    uint32_t crc = 0;
    uint32_t nSyms = 0;
    int32_t blockLen = 0;
    std::vector<uint8_t> out;
    int state = 0;  // 0 waiting, 1 running, 2 finished, 3 skipped
};

// What a thread reuses from job to job.
struct JobScratch {
    ParsedBlock parsed;
    DecodeScratch stages;
};

void runJob(BlockJob& j, JobScratch& scratch) {
    const Segment& s = *j.seg;
    MsbBitReader rd(s.data.data(), s.data.size(), j.bit - s.base * 8 + 48);
    ParsedBlock& p = scratch.parsed;  // keeps its symbol buffer
    j.ok = parseBlock(rd, j.level, &p, &j.error);
    if (!j.ok) {
        // A segment still filling: a parse that read past its bytes, or met
        // a code it could not read within a code's length of their end (on
        // the zero bits the reader gives past it), may succeed with more.
        j.needMore = s.partial && (rd.overrun() ||
                                   (j.error == "bad Huffman code" && rd.position() + 32 >= rd.totalBits()));
        // Past the end of a segment: a block too long for the format, or
        // at the end of the input a block cut short.
        if (rd.overrun()) j.error = s.last ? "unexpected end of file" : "block too long";
        return;
    }
    j.end = s.base * 8 + rd.position();
    j.crc = p.crc;
    j.nSyms = uint32_t(p.syms.size());
    j.ok = decodeBlock(p, j.level, &j.out, &j.error, &j.blockLen, &scratch.stages);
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
            if (queue_.size() > idle_ && workers_.size() < threads_)
                workers_.emplace_back([this] { work(); });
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
        JobScratch scratch;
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
            runJob(*j, scratch);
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

}  // namespace

namespace {

// The words of a failed block, sorted into statuses.
qomz_status statusOf(const std::string& why) {
    if (why.find("CRC") != std::string::npos) return QOMZ_ERR_CHECKSUM;
    if (why.find("unexpected end") != std::string::npos) return QOMZ_ERR_TRUNCATED;
    if (why.find("out of memory") != std::string::npos) return QOMZ_ERR_MEMORY;
    return QOMZ_ERR_DATA;
}

class Bzip2Engine final : public DecoderEngine {
public:
    Bzip2Engine(int threads, bool exact)
        : exact_(exact),
          threads_(threads > 1 ? threads : 1),
          ahead_(threads > 1 ? threads : 0),
          win_(kSegmentBytes, kLookAhead),
          depth_(ahead_.parallel() ? size_t(threads_) * 3 : 0),
          aheadBits_(uint64_t(threads_ + 1) * (1 << 20) * 8) {
        if (exact_) win_.setExact();
    }

    Step run(const uint8_t** in, size_t* inLen, uint8_t** out, size_t* outLen, bool endOfInput) override {
        win_.feed(in, inLen, endOfInput);
        if (ahead_.parallel() && (step_ == BlockOrEnd || step_ == Deliver)) {
            // Input is taken as it comes, up to the reach of the jobs ahead,
            // so that speculation does not wait for the chain to need it.
            win_.prefetch((frontier_ + aheadBits_) / 8 + kSegmentBytes);
            topUp();
        }
        Step st = loop(out, outLen);
        win_.feed(nullptr, nullptr, endOfInput);
        return st;
    }

private:
    enum {
        StreamHeader,
        BlockOrEnd,
        Deliver,
        Ended
    };

    Step failed(qomz_status s, std::string w) {
        status = s;
        why = std::move(w);
        step_ = Ended;
        return Step::Failed;
    }
    // A lookup failed: for want of input, or because the input ended.
    Step lacking() {
        if (win_.needMore()) return Step::NeedInput;
        return failed(QOMZ_ERR_TRUNCATED, "unexpected end of file");
    }

    // Speculation reaches this many jobs, and this far past the verified
    // chain, ahead. Blocks that expand to tens of megabytes (long runs)
    // keep fewer jobs ahead, so that decoded output waiting to be delivered
    // stays near 32 MiB per thread.
    size_t depthNow() const {
        if (depth_ == 0) return depth_;
        if (lastOut_ == 0) return size_t(threads_);  // until one block shows its size
        size_t fit = size_t(threads_) * (32u << 20) / lastOut_;
        return std::clamp(fit, size_t(threads_), depth_);
    }

    std::shared_ptr<BlockJob> newJob(uint64_t bit, int level) {
        auto j = std::make_shared<BlockJob>();
        j->bit = bit;
        j->level = level;
        if (!spare_.empty()) {
            j->out = std::move(spare_.back());
            spare_.pop_back();
        }
        return j;
    }

    // Queues jobs at the next candidate positions, as far as input is there.
    void topUp() {
        while (pending_.size() < depthNow() && cursor_ < frontier_ + aheadBits_) {
            auto seg = win_.find(cursor_ >> 3);
            if (!seg) return;
            const uint64_t segEnd = (seg->base + seg->own) * 8;
            uint64_t p = findBlockMagic(seg->data.data(), seg->data.size(), cursor_ - seg->base * 8,
                                        segEnd - seg->base * 8);
            if (p + seg->base * 8 >= segEnd) {
                cursor_ = segEnd;
                continue;
            }
            auto j = newJob(p + seg->base * 8, 9);
            j->seg = std::move(seg);
            cursor_ = j->bit + 1;
            ahead_.submit(j);
            pending_.push_back(std::move(j));
        }
    }

    Step loop(uint8_t** out, size_t* outLen) {
        for (;;) {
            switch (step_) {
                case StreamHeader: {
                    uint8_t head[4];
                    size_t got = win_.bytes(at_, head, 4);
                    if (got < 4 && win_.needMore()) return Step::NeedInput;
                    if (streams_ > 0 && exact_) return Step::StreamEnd;  // one stream only
                    if (streams_ > 0 && (got == 0 || !looksLikeBzip2(head, got))) {
                        // The end of the input, or bytes that are not a stream.
                        return Step::StreamEnd;
                    }
                    if (got < 4) return failed(QOMZ_ERR_TRUNCATED, "file ends before the bzip2 header");
                    if (!looksLikeBzip2(head, got)) return failed(QOMZ_ERR_DATA, "not a bzip2 file");
                    level_ = head[3] - '0';
                    frontier_ = (at_ + 4) * 8;
                    cursor_ = std::max(cursor_, frontier_);
                    streamCrc_ = 0;
                    streamOut_ = 0;
                    step_ = BlockOrEnd;
                    break;
                }
                case BlockOrEnd: {
                    uint64_t magic = 0;
                    if (!win_.bits(frontier_, 48, &magic)) return lacking();
                    if (magic == kEndMagic) {
                        uint64_t stored = 0;
                        if (!win_.bits(frontier_ + 48, 32, &stored)) return lacking();
                        if (uint32_t(stored) != streamCrc_)
                            return failed(QOMZ_ERR_CHECKSUM, "stream CRC mismatch: data corrupt");
                        at_ = (frontier_ + 80 + 7) / 8;
                        win_.release(at_);
                        ++streams_;
                        totalIn = at_;
                        totalOut += streamOut_;
                        step_ = StreamHeader;
                        return Step::StreamEnd;
                    }
                    if (magic != kBlockMagic) return failed(QOMZ_ERR_DATA, "bad block header: data corrupt");
                    // The segment that owns the block must be complete before
                    // the block is parsed from it.
                    auto seg = win_.find(frontier_ >> 3);
                    if (!seg) return lacking();
                    if (seg->partial && triedAt_ == frontier_) {
                        // The block ran past the input before: parse it again
                        // only once a place where it could end has arrived.
                        // (Or once the bytes there have doubled, so that a stream
                        // cut short still gives its last block.)
                        auto grown = [&] { return win_.taken() - frontier_ / 8 >= 2 * triedBytes_; };
                        bool ready = win_.fresh() || grown();
                        while (!ready && win_.takeMore()) ready = win_.fresh() || grown();
                        if (!ready) return Step::NeedInput;
                        seg = win_.find(frontier_ >> 3);
                        if (!seg) return lacking();
                    }
                    while (!pending_.empty() && pending_.front()->bit < frontier_) pending_.pop_front();
                    topUp();
                    std::shared_ptr<BlockJob> j;
                    if (!pending_.empty() && pending_.front()->bit == frontier_) {
                        j = std::move(pending_.front());
                        pending_.pop_front();
                        topUp();
                        ahead_.wait(*j);
                    } else {
                        // Not found ahead (one thread, or the search has not got
                        // here): decode it now with the stream's own bound.
                        j = newJob(frontier_, level_);
                        j->seg = std::move(seg);
                        win_.fresh();
                        runJob(*j, scratch_);
                        if (j->needMore) {
                            triedAt_ = frontier_;
                            triedBytes_ = win_.taken() - frontier_ / 8;
                            spare_.push_back(std::move(j->out));
                            break;
                        }
                    }
                    // A job run with a larger bound than this stream's is redone
                    // with the stream's bound whenever that could change the outcome.
                    const uint32_t maxLen = uint32_t(level_) * 100000;
                    if (j->level != level_ &&
                        (!j->ok || j->nSyms > maxLen || uint32_t(j->blockLen) > maxLen)) {
                        j->level = level_;
                        j->error.clear();
                        j->out.clear();
                        runJob(*j, scratch_);
                    }
                    if (!j->ok) return failed(statusOf(j->error), j->error);
                    streamCrc_ = combine(streamCrc_, j->crc);
                    cur_ = std::move(j);
                    curPos_ = 0;
                    step_ = Deliver;
                    break;
                }
                case Deliver: {
                    const size_t left = cur_->out.size() - curPos_;
                    const size_t k = std::min(left, *outLen);
                    if (k > 0) std::memcpy(*out, cur_->out.data() + curPos_, k);
                    *out += k;
                    *outLen -= k;
                    curPos_ += k;
                    if (curPos_ < cur_->out.size()) return Step::NeedRoom;
                    streamOut_ += cur_->out.size();
                    // Output buffers are kept for reuse up to 64 MiB in all; the
                    // size of the last one also bounds how far decoding runs ahead.
                    lastOut_ = cur_->out.size();
                    size_t spareBytes = 0;
                    for (const auto& v : spare_) spareBytes += v.capacity();
                    if (spare_.size() < depth_ + 2 && spareBytes + cur_->out.capacity() <= (64u << 20))
                        spare_.push_back(std::move(cur_->out));
                    frontier_ = cur_->end;
                    cursor_ = std::max(cursor_, frontier_);
                    ahead_.advance(frontier_);
                    win_.release(frontier_ >> 3);
                    cur_.reset();
                    step_ = BlockOrEnd;
                    break;
                }
                default: return Step::Failed;
            }
        }
    }

    // Segments own 4 MiB of positions and hold 3 MiB beyond them, enough for
    // the largest coded block (900k symbols of up to 20 bits, plus tables).
    static constexpr size_t kSegmentBytes = 4 << 20;
    static constexpr size_t kLookAhead = 3 << 20;

    const bool exact_;  // one stream, no end mark on the input (see SegmentWindow::setExact)
    const int threads_;
    Speculator ahead_;
    SegmentWindow win_;
    const size_t depth_;
    const uint64_t aheadBits_;
    size_t lastOut_ = 0;
    std::deque<std::shared_ptr<BlockJob>> pending_;  // in input order
    std::vector<std::vector<uint8_t>> spare_;        // output buffers to reuse
    uint64_t cursor_ = 0;                            // the magic search continues here
    uint64_t frontier_ = 0;                          // input bit of the next block of the chain
    uint64_t at_ = 0;                                // input byte where the next stream header may start
    uint64_t triedAt_ = ~uint64_t(0);                // exact mode: a parse there ran past the input
    uint64_t triedBytes_ = 0;                        // with this many bytes from there
    int step_ = StreamHeader;
    int level_ = 9;
    int streams_ = 0;
    uint32_t streamCrc_ = 0;
    uint64_t streamOut_ = 0;
    std::shared_ptr<BlockJob> cur_;  // the accepted block being delivered
    JobScratch scratch_;             // for blocks decoded on the calling thread
    size_t curPos_ = 0;
};

}  // namespace

std::unique_ptr<DecoderEngine> makeBzip2Engine(int threads, bool exact, qomz_status* status) {
    *status = QOMZ_OK;
    return std::make_unique<Bzip2Engine>(exact ? 1 : threads, exact);
}

}  // namespace qomz::codec
