// bzip2 encoding: "BZh" and the block size digit, the blocks bit after bit,
// then the end-of-stream magic with the combined CRC ((crc << 1 | crc >> 31)
// ^ block crc, in block order), padded to a byte. Blocks are cut on the
// calling thread (the run-length stage is cheap) and transformed on the
// workers; the output is the same on any number of threads.
#include <algorithm>

#include "bit_io.hpp"
#include "bzip2_block.hpp"
#include "encoder.hpp"
#include "ordered_pool.hpp"

namespace qomz::codec {
namespace {

using namespace bzip2;

constexpr size_t kPieceSize = 1 << 20;

uint32_t combine(uint32_t c, uint32_t block) { return ((c << 1) | (c >> 31)) ^ block; }

struct EncodeJob {
    RleBlock block;
    CodedBlock coded;
    bool ok = true;
    std::string error;
};

class Bzip2Encoder final : public Encoder {
public:
    Bzip2Encoder(int level, int threads)
        : splitter_(level),
          pool_(threads > 1 ? threads : 0,
                [](EncodeJob& j) {
                    j.ok = encodeBlock(j.block, &j.coded, &j.error);
                    j.block.data = {};
                }),
          maxPending_(size_t(threads > 1 ? threads : 1) * 2) {
        w_.put('B', 8);
        w_.put('Z', 8);
        w_.put('h', 8);
        w_.put(uint32_t('0' + level), 8);
        moveWhole();
    }
    ~Bzip2Encoder() override {
        while (pool_.next()) {
        }
    }
    bool ok() const { return splitter_.ok(); }

private:
    void moveWhole() {
        std::vector<uint8_t>& b = w_.bytes();
        pending_.insert(pending_.end(), b.begin(), b.end());
        b.clear();
    }
    bool drainOne() {
        auto j = pool_.next();
        if (!j->ok) return fail(QOMZ_ERR_MEMORY, j->error);
        streamCrc_ = combine(streamCrc_, j->block.crc);
        w_.append(j->coded.bytes.data(), j->coded.bits);
        moveWhole();
        return true;
    }
    bool submitReady() {
        for (RleBlock& b : ready_) {
            auto j = std::make_shared<EncodeJob>();
            j->block = std::move(b);
            while (pool_.pending() >= maxPending_)
                if (!drainOne()) return false;
            pool_.submit(j);
        }
        ready_.clear();
        return true;
    }
    // The splitter gets whole 1 MiB pieces whatever the caller's split, so
    // that blocks are cut at the same places for every split.
    bool take(const uint8_t* data, size_t n, size_t* used) override {
        if (piece_.empty() && n >= kPieceSize) {
            splitter_.feed(data, kPieceSize, ready_);
            *used = kPieceSize;
            return submitReady();
        }
        size_t k = std::min(n, kPieceSize - piece_.size());
        piece_.insert(piece_.end(), data, data + k);
        *used = k;
        if (piece_.size() < kPieceSize) return true;
        return feedPiece();
    }
    bool feedPiece() {
        splitter_.feed(piece_.data(), piece_.size(), ready_);
        piece_.clear();
        return submitReady();
    }
    bool flush(qomz_flush how) override {
        if (!piece_.empty() && !feedPiece()) return false;
        splitter_.finish(ready_);
        if (!submitReady()) return false;
        while (pool_.pending() > 0)
            if (!drainOne()) return false;
        if (how == QOMZ_FINISH) {
            w_.put(uint32_t(kEndMagic >> 24), 24);
            w_.put(uint32_t(kEndMagic & 0xFFFFFF), 24);
            w_.put32(streamCrc_);
            uint64_t bits = 0;
            std::vector<uint8_t> last = w_.finish(&bits);
            pending_.insert(pending_.end(), last.begin(), last.end());
        }
        return true;
    }

    BlockSplitter splitter_;
    OrderedPool<EncodeJob> pool_;
    const size_t maxPending_;
    MsbBitWriter w_;
    std::vector<RleBlock> ready_;
    std::vector<uint8_t> piece_;
    uint32_t streamCrc_ = 0;
};

}  // namespace

std::unique_ptr<Encoder> makeBzip2Encoder(const EncoderSettings& s, qomz_status* status) {
    auto e = std::make_unique<Bzip2Encoder>(std::clamp(s.level, 1, 9), s.threads);
    if (!e->ok()) {
        *status = QOMZ_ERR_MEMORY;
        return nullptr;
    }
    *status = QOMZ_OK;
    return e;
}

}  // namespace qomz::codec
