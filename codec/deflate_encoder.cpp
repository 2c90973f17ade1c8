// gzip, zlib and raw deflate encoding. One thread streams through a single
// encoder state. Many threads cut the input into 64 KiB chunks (small, so
// that files of a few MiB keep every thread busy to their end); every chunk is
// compressed by its own state, primed with the 32 KiB that precede it so
// matches still reach back across the cut, and closed on a byte boundary so
// the pieces concatenate into one deflate stream. Checksums are computed per
// chunk and combined in order.
#include <algorithm>
#include <mutex>

#include "checksum_combine.hpp"
#include "encoder.hpp"
#include "ordered_pool.hpp"
#include "stream_writer.hpp"

namespace qomz::codec {
namespace {

constexpr size_t kPieceSize = 1 << 18;  // input given to the writer per step
constexpr size_t kChunk = 1 << 16;      // within 0.15% of one thread's size on the corpus
constexpr size_t kDict = 32768;
constexpr size_t kFastPrime = 16384;

class SingleDeflate final : public Encoder {
public:
    SingleDeflate(const EncoderSettings& s)
        : format_(s.format),
          writer_(makeStreamWriter(tuningForLevel(s.level, s.libraryEngine, s.windowBits, s.strategy))),
          sum_(s.format),
          dictionary_(s.dictionary) {
        pending_ = headerFor(s.format, s.gzip, s.level, s.windowBits);
    }
    bool ready() { return writer_->ok() && writer_->begin(dictionary_.data(), dictionary_.size()); }

private:
    bool take(const uint8_t* data, size_t n, size_t* used) override {
        n = std::min(n, kPieceSize);
        sum_.update(data, n);
        if (!writer_->write(data, n, pending_)) return fail(QOMZ_ERR_MEMORY, writer_->error());
        total_ += n;
        *used = n;
        return true;
    }
    bool flush(qomz_flush how) override {
        if (!writer_->finish(how == QOMZ_FINISH, pending_)) return fail(QOMZ_ERR_MEMORY, writer_->error());
        if (how == QOMZ_FINISH) {
            std::vector<uint8_t> t = trailerFor(format_, sum_.value, total_);
            pending_.insert(pending_.end(), t.begin(), t.end());
        } else if (how == QOMZ_FULL_FLUSH) {
            // The stream is on a byte boundary: a fresh history starts here.
            if (!writer_->begin(nullptr, 0)) return fail(QOMZ_ERR_MEMORY, writer_->error());
        }
        return true;
    }

    qomz_format format_;
    std::unique_ptr<StreamWriter> writer_;
    Checksum sum_;
    std::vector<uint8_t> dictionary_;
    uint64_t total_ = 0;
};

struct Chunk {
    std::vector<uint8_t> data;
    // History: the last dictLen bytes of dictSource, which is the chunk
    // before (held until this one is compressed) or a copy in ownDict.
    std::shared_ptr<const Chunk> dictSource;
    const uint8_t* dict = nullptr;
    size_t dictLen = 0;
    std::vector<uint8_t> ownDict;
    bool last = false;
    // Results.
    std::vector<uint8_t> out;
    uint32_t check = 0;
    bool ok = true;
    std::string error;
};

class ParallelDeflate final : public Encoder {
public:
    ParallelDeflate(const EncoderSettings& s)
        : format_(s.format),
          tuning_(tuningForLevel(s.level, s.libraryEngine, s.windowBits, s.strategy)),
          pool_(s.threads, [this](Chunk& c) { compressChunk(c); }),
          maxInflight_(size_t(s.threads) * 2 + 1),
          check_(s.format == QOMZ_ZLIB ? 1u : 0u) {
        pending_ = headerFor(s.format, s.gzip, s.level, s.windowBits);
        cur_ = freshChunk();
        tail_ = s.dictionary;
    }
    ~ParallelDeflate() override {
        // Chunks still queued finish before the pool goes.
        while (pool_.next()) {
        }
    }

private:
    // Each worker takes a writer from the free list for one chunk, so that
    // states are made once per worker, not once per chunk.
    void compressChunk(Chunk& c) {
        std::unique_ptr<StreamWriter> w;
        {
            std::lock_guard<std::mutex> g(freeMutex_);
            if (!free_.empty()) {
                w = std::move(free_.back());
                free_.pop_back();
            }
        }
        if (!w) w = makeStreamWriter(tuning_);
        Checksum sum(format_);
        sum.update(c.data.data(), c.data.size());
        c.check = sum.value;
        c.out.clear();
        c.out.reserve(c.data.size() / 2 + 1024);
        c.ok = w->ok() && w->begin(c.dict, c.dictLen) && w->write(c.data.data(), c.data.size(), c.out) &&
               w->finish(c.last, c.out);
        if (!c.ok) c.error = w->error().empty() ? "cannot create the encoder" : w->error();
        // The chunk before is no longer needed (and no chain of chunks is kept).
        c.dictSource.reset();
        std::lock_guard<std::mutex> g(freeMutex_);
        free_.push_back(std::move(w));
    }

    // Chunks are reused once collected: their buffers keep their capacity,
    // so a long input allocates only the first few.
    std::shared_ptr<Chunk> freshChunk() {
        std::shared_ptr<Chunk> c;
        if (!spare_.empty()) {
            c = std::move(spare_.back());
            spare_.pop_back();
            c->data.clear();
            c->ok = true;
            c->error.clear();
        } else {
            c = std::make_shared<Chunk>();
            c->data.reserve(kChunk);
        }
        return c;
    }

    // Appends the oldest chunk's output; false when it failed.
    bool collect() {
        auto c = pool_.next();
        --inflight_;
        if (!c->ok) return fail(QOMZ_ERR_MEMORY, c->error);
        check_ = format_ == QOMZ_ZLIB ? adler32Combine(check_, c->check, c->data.size())
                                      : crc32Combine(check_, c->check, c->data.size());
        total_ += c->data.size();
        pending_.insert(pending_.end(), c->out.begin(), c->out.end());
        // Reusable only when no later chunk still reads it as history.
        if (c.use_count() == 1 && c != prev_) spare_.push_back(std::move(c));
        return true;
    }

    bool submit(bool last) {
        auto c = std::move(cur_);
        cur_ = freshChunk();
        c->last = last;
        // The fast finder's chunks are primed with the last 16 KiB of the
        // input before them only: its buckets keep few positions, so most of
        // the farther ones would be displaced anyway, and priming is a large
        // part of a chunk's work. A caller's dictionary is used whole.
        const size_t prime = tailIsInput_ && !tuning_.library && tuning_.finder.fast ? kFastPrime : kDict;
        tailIsInput_ = true;
        c->dictSource.reset();
        c->ownDict.clear();
        if (prev_ && tail_.empty()) {
            // The chunk before holds the whole history: read it there.
            const size_t n = std::min(prime, prev_->data.size());
            c->dict = prev_->data.data() + prev_->data.size() - n;
            c->dictLen = n;
            c->dictSource = prev_;
        } else {
            const size_t n = std::min(prime, tail_.size());
            c->ownDict.assign(tail_.end() - std::ptrdiff_t(n), tail_.end());
            c->dict = c->ownDict.data();
            c->dictLen = n;
        }
        // The next chunk's history: this chunk when it alone holds 32 KiB,
        // else a copy of the last 32 KiB of what came before and this.
        if (c->data.size() >= kDict) {
            tail_.clear();
        } else {
            if (tail_.empty() && prev_)
                tail_.assign(prev_->data.end() - std::ptrdiff_t(std::min(kDict, prev_->data.size())),
                             prev_->data.end());
            tail_.insert(tail_.end(), c->data.begin(), c->data.end());
            if (tail_.size() > kDict) tail_.erase(tail_.begin(), tail_.end() - std::ptrdiff_t(kDict));
        }
        prev_ = c;
        while (inflight_ >= maxInflight_)
            if (!collect()) return false;
        ++inflight_;
        pool_.submit(std::move(c));
        return true;
    }

    bool take(const uint8_t* data, size_t n, size_t* used) override {
        // A full chunk is last only if nothing follows it: it goes once more
        // input arrives, or at FINISH.
        if (cur_->data.size() == kChunk && !submit(false)) return false;
        size_t k = std::min(n, kChunk - cur_->data.size());
        cur_->data.insert(cur_->data.end(), data, data + k);
        *used = k;
        while (inflight_ > 0 && pool_.frontDone())
            if (!collect()) return false;
        return true;
    }

    bool flush(qomz_flush how) override {
        if (!submit(how == QOMZ_FINISH)) return false;
        if (how == QOMZ_FULL_FLUSH) {
            tail_.clear();
            prev_.reset();
        }
        while (inflight_ > 0)
            if (!collect()) return false;
        if (how == QOMZ_FINISH) {
            std::vector<uint8_t> t = trailerFor(format_, check_, total_);
            pending_.insert(pending_.end(), t.begin(), t.end());
        }
        return true;
    }

    qomz_format format_;
    Tuning tuning_;
    std::mutex freeMutex_;
    std::vector<std::unique_ptr<StreamWriter>> free_;
    OrderedPool<Chunk> pool_;
    const size_t maxInflight_;
    size_t inflight_ = 0;
    std::shared_ptr<Chunk> cur_;
    std::vector<std::shared_ptr<Chunk>> spare_;  // collected chunks, for reuse
    // The history before cur_: prev_ (the chunk before it) when tail_ is
    // empty, else tail_ (the caller's dictionary, or the last 32 KiB of
    // input when chunks shorter than that came last).
    std::shared_ptr<const Chunk> prev_;
    std::vector<uint8_t> tail_;
    bool tailIsInput_ = false;  // the history is input, not the caller's dictionary
    uint32_t check_;
    uint64_t total_ = 0;
};

}  // namespace

std::unique_ptr<Encoder> makeDeflateEncoder(const EncoderSettings& s, qomz_status* status) {
    if (s.threads <= 1) {
        auto e = std::make_unique<SingleDeflate>(s);
        if (!e->ready()) {
            *status = QOMZ_ERR_MEMORY;
            return nullptr;
        }
        *status = QOMZ_OK;
        return e;
    }
    *status = QOMZ_OK;
    return std::make_unique<ParallelDeflate>(s);
}

}  // namespace qomz::codec
