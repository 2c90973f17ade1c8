// libqomz's own deflate engine: window, blocks and coding around the match
// finders. The input is parsed in stretches of at most 256 KiB (the
// near-optimal parse's may be longer: 1 MiB at level 12), each cut into
// blocks where its tokens' statistics say (or at a fixed token count); a
// stretch is only parsed once 258 bytes follow it (or at the end), so the
// output does not depend on how the input was split.
#include "level_writer.hpp"

#include <algorithm>
#include <cstring>
#include <new>

#include <qomz.h>

#include "block_split.hpp"
#include "deflate_writer.hpp"

namespace qomz::codec {
namespace {

constexpr int32_t kDict = 32768;
constexpr int32_t kWindow = 1 << 19;  // history plus pending input (more would cost page faults)
constexpr int32_t kSlack = 16;        // readable bytes past the window for word loads
constexpr int32_t kLook = 258;        // a match's reach past a block's end
constexpr int32_t kBlockBytes = 1 << 18;
// Tokens per block when the block loop does not cut them. The fast finder's
// blocks are large, since each costs a code build on both sides of the API
// (0.1% larger output for 5% more speed than half as many); lazy parses
// gain from the tighter statistics of smaller blocks.
constexpr int32_t kFastBlockPairs = 65536;
constexpr int32_t kLazyBlockPairs = 16384;
constexpr size_t kStoredMax = 65535;

}  // namespace

LevelWriter::LevelWriter(const Tuning& t) : tuning_(t), finder_(t.finder) {
    enc_ = qomdc::makeLZ77Encoder(LZ77LevelSingleProbe, LZ77ChecksumNone);
    // Not cleared: only bytes below size_ and the slack after them are read,
    // and the slack is cleared whenever size_ moves (word loads may take it,
    // no result depends on it).
    // The near-optimal parse's stretches may be longer; the window holds two.
    stretch_ = t.finder.passes > 0 ? std::clamp(t.finder.stretch, 1 << 12, 1 << 22) : kBlockBytes;
    window_ = std::max(kWindow, 2 * stretch_);
    win_.reset(new (std::nothrow) uint8_t[size_t(window_) + kSlack]);
    // The near-optimal parse chooses its blocks' ends, and so may the block
    // loop for the others; both up to the raw size.
    pairsCap_ = t.finder.passes > 0 || t.blockCut > 0 ? stretch_
                : t.finder.fast                       ? kFastBlockPairs
                                                      : kLazyBlockPairs;
    pairs_.reset(new (std::nothrow) LZ77Pair[size_t(pairsCap_)]);
    // The coders are called again while output is left, so a fixed room
    // serves any block (and touches few pages).
    codedCap_ = size_t(1) << 17;
    coded_.reset(new (std::nothrow) uint8_t[codedCap_]);
    ok_ = enc_ && win_ && pairs_ && coded_ && finder_.ok();
    if (!ok_) error_ = "cannot create the deflate encoder";
}

bool LevelWriter::fail(const char* what, QomStatus s) {
    error_ = std::string(what) + ": " + qomdc::statusMessage(s);
    return false;
}

bool LevelWriter::begin(const uint8_t* dict, size_t dictLen) {
    QomStatus s = qomsEncodeLZ77Reset_8u(enc_.get());
    if (s != qomStatusOk) return fail("encoder reset", s);
    finder_.reset();
    bitPos_ = 0;
    if (dictLen > size_t(kDict)) {
        dict += dictLen - size_t(kDict);
        dictLen = size_t(kDict);
    }
    if (dictLen) std::memcpy(win_.get(), dict, dictLen);
    size_ = pos_ = int32_t(dictLen);
    std::memset(win_.get() + size_, 0, kSlack);
    if (!tuning_.storeOnly) finder_.insert(win_.get(), 0, size_, size_);
    return true;
}

void LevelWriter::slide() {
    // Keep the last 32 KiB before the parse point; moves are multiples of
    // 32768 so that the chains' position-mod-32768 slots stay in place.
    const int32_t delta = ((pos_ - kDict) / kDict) * kDict;
    if (delta <= 0) return;
    std::memmove(win_.get(), win_.get() + delta, size_t(size_ - delta));
    size_ -= delta;
    pos_ -= delta;
    finder_.slide(delta);
}

bool LevelWriter::write(const uint8_t* data, size_t len, std::vector<uint8_t>& out) {
    while (len > 0) {
        if (size_ == window_) slide();
        const size_t n = std::min(len, size_t(window_ - size_));
        std::memcpy(win_.get() + size_, data, n);
        size_ += int32_t(n);
        std::memset(win_.get() + size_, 0, kSlack);
        data += n;
        len -= n;
        while (size_ - pos_ >= stretch_ + kLook)
            if (!parseAndCode(size_, LZ77FlushNone, out)) return false;
    }
    return true;
}

bool LevelWriter::finish(bool final, std::vector<uint8_t>& out) {
    const LZ77Flush flush = final ? LZ77FlushFinal : LZ77FlushSync;
    if (pos_ == size_) {
        // Nothing pending: an empty stored block ends the stream or aligns it.
        static const uint8_t kNone = 0;
        bitPos_ = 0;
        return codeStored(&kNone, 0, final ? LZ77FlushFinal : LZ77FlushNone, out);
    }
    while (pos_ < size_) {
        // The block that reaches the end carries the flush.
        if (!parseAndCode(size_, flush, out)) return false;
    }
    return true;
}

bool LevelWriter::codeStored(const uint8_t* p, size_t n, LZ77Flush flush, std::vector<uint8_t>& out) {
    do {
        const size_t piece = std::min(n, kStoredMax);
        const uint8_t* src = p;
        int32_t srcLen = int32_t(piece);
        const LZ77Flush f = piece == n ? flush : LZ77FlushNone;
        for (;;) {
            uint8_t* dst = coded_.get();
            int32_t room = int32_t(codedCap_);
            QomStatus s = qomsEncodeLZ77StoredBlock_8u(&src, &srcLen, &dst, &room, f, enc_.get());
            out.insert(out.end(), coded_.get(), dst);
            if (s == qomStatusOk) break;
            if (s != qomStatusDstFull) return fail("stored block", s);
        }
        p += piece;
        n -= piece;
    } while (n > 0);
    return true;
}

bool LevelWriter::parseAndCode(int32_t end, LZ77Flush flush, std::vector<uint8_t>& out) {
    const int32_t start = pos_;
    const int32_t stop = std::min(end, start + stretch_);
    int32_t n = 0;
    const LZ77Pair* pairs = pairs_.get();
    BlockCounts counts;
    std::memset(&counts, 0, sizeof counts);
    bool counted = false;  // the greedy and lazy parses count as they go
    // Huffman-only and RLE need no match finder: their pairs come from the
    // bytes alone, as on the library's engine.
    const bool shaped = !tuning_.storeOnly && (tuning_.strategy == QOMZ_STRATEGY_HUFFMAN_ONLY ||
                                               tuning_.strategy == QOMZ_STRATEGY_RLE);
    const int32_t* ends = nullptr;
    int32_t blocks = 0;
    if (tuning_.storeOnly || shaped) {
        pos_ = stop;
    } else {
        n = finder_.parse(win_.get(), &pos_, stop, end, pairs_.get(), pairsCap_, &counts);
        counted = finder_.counts();
        blocks = finder_.blockEnds(&ends);
        if (blocks == 0 && tuning_.blockCut > 0) {
            blocks = cutByCost(pairs, n, tuning_.blockCut, ends_);
            ends = ends_;
        }
    }
    // Only the block that takes the input to its end carries the flush.
    if (pos_ < end) flush = LZ77FlushNone;
    if (shaped) {
        reshapePairs(nullptr, 0, win_.get() + start, size_t(pos_ - start), tuning_, shaped_);
        pairs = shaped_.data();
        n = int32_t(shaped_.size());
    }
    if (blocks == 0)
        return codeBlock(pairs, n, start, size_t(pos_ - start), flush, out,
                         counted && !shaped ? &counts : nullptr);
    int32_t at = start;
    for (int32_t j = 0, t = 0; j < blocks; ++j) {
        const int32_t from = at, t0 = t;
        for (; t < ends[j]; ++t) at += pairs[t].distance ? pairs[t].literalOrLength : 1;
        if (!codeBlock(pairs + t0, t - t0, from, size_t(at - from), j + 1 == blocks ? flush : LZ77FlushNone,
                       out, nullptr))
            return false;
    }
    return true;
}

bool LevelWriter::codeBlock(const LZ77Pair* pairs, int32_t n, int32_t start, size_t rawLen, LZ77Flush flush,
                            std::vector<uint8_t>& out, BlockCounts* given) {
    BlockCounts counts;
    if (given) {
        counts = *given;
        counts.lit[256] = 1;
    } else if (!tuning_.storeOnly) {
        countPairs(pairs, n, counts);
    }
    const BlockPlan plan = chooseBlock(counts, rawLen, bitPos_, tuning_);
    qomsEncodeLZ77SetStatus_8u(LZ77PhaseCode, enc_.get());
    if (plan.choice == BlockChoice::Stored) {
        if (!codeStored(win_.get() + start, rawLen, flush, out)) return false;
        bitPos_ = 0;
        return true;
    }
    const LZ77Pair* pp = pairs;
    int32_t np = n;
    for (;;) {
        uint8_t* dst = coded_.get();
        int32_t room = int32_t(codedCap_);
        QomStatus s = plan.choice == BlockChoice::Fixed
                          ? qomsEncodeLZ77FixedHuff_8u(&pp, &np, &dst, &room, flush, enc_.get())
                          : qomsEncodeLZ77DynamicHuff_8u(&pp, &np, &dst, &room, flush, enc_.get());
        out.insert(out.end(), coded_.get(), dst);
        if (s == qomStatusOk || s == qomStatusStreamEnd) break;
        if (s != qomStatusDstFull) return fail("block coder", s);
    }
    bitPos_ = flush == LZ77FlushNone ? unsigned((bitPos_ + plan.bits) % 8) : 0;
    return true;
}

std::unique_ptr<StreamWriter> makeStreamWriter(const Tuning& t) {
    if (t.library) return std::make_unique<DeflateWriter>(t);
    return std::make_unique<LevelWriter>(t);
}

}  // namespace qomz::codec
