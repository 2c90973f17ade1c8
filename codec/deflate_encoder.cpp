// gzip, zlib and raw deflate encoding. One thread streams through a single
// encoder state. Many threads cut the input into 1 MiB chunks; every chunk is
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

constexpr size_t kPieceSize = 1 << 20;  // input given to the writer per step
constexpr size_t kChunk = 1 << 20;
constexpr size_t kDict = 32768;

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
    std::vector<uint8_t> dict;
    std::vector<uint8_t> data;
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
        cur_ = std::make_shared<Chunk>();
        prevTail_ = s.dictionary;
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
        c.out.reserve(c.data.size() / 2 + 1024);
        c.ok = w->ok() && w->begin(c.dict.data(), c.dict.size()) &&
               w->write(c.data.data(), c.data.size(), c.out) && w->finish(c.last, c.out);
        if (!c.ok) c.error = w->error().empty() ? "cannot create the encoder" : w->error();
        std::lock_guard<std::mutex> g(freeMutex_);
        free_.push_back(std::move(w));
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
        return true;
    }

    bool submit(bool last) {
        auto c = std::move(cur_);
        cur_ = std::make_shared<Chunk>();
        c->last = last;
        c->dict = prevTail_;
        size_t keep = std::min(kDict, c->data.size());
        if (keep < kDict && !prevTail_.empty()) {
            prevTail_.insert(prevTail_.end(), c->data.begin(), c->data.end());
            if (prevTail_.size() > kDict) prevTail_.erase(prevTail_.begin(), prevTail_.end() - kDict);
        } else {
            prevTail_.assign(c->data.end() - std::ptrdiff_t(keep), c->data.end());
        }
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
        if (cur_->data.capacity() < kChunk) cur_->data.reserve(kChunk);
        cur_->data.insert(cur_->data.end(), data, data + k);
        *used = k;
        while (inflight_ > 0 && pool_.frontDone())
            if (!collect()) return false;
        return true;
    }

    bool flush(qomz_flush how) override {
        if (!submit(how == QOMZ_FINISH)) return false;
        if (how == QOMZ_FULL_FLUSH) prevTail_.clear();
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
    std::vector<uint8_t> prevTail_;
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
