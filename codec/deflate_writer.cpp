// Drives libqomdc's encoder stages for one deflate stream. Blocks are cut by
// token count or raw size; each is coded with the fixed or dynamic codes or
// stored, whichever the block strategy finds smallest.
#include "deflate_writer.hpp"

#include <algorithm>
#include <cstring>

#include "block_strategy.hpp"

namespace qomz::codec {
namespace {

constexpr size_t kStoredMax = 65535;
constexpr size_t kPiece = 256 * 1024;  // input handed to the match finder per call

}  // namespace

DeflateWriter::DeflateWriter(const Tuning& t) : tuning_(t) {
    enc_ = qomdc::makeLZ77Encoder(t.level, LZ77ChecksumNone);
    if (!enc_) {
        error_ = "cannot create the deflate encoder";
        return;
    }
    int32_t idx = 0, len = 0;
    qomsEncodeLZ77GetPairs_8u(&pairs_, &idx, &len, enc_.get());
    tuning_.maxBlockPairs = std::min(tuning_.maxBlockPairs, len);
    block_.reserve(tuning_.maxBlockBytes + kPiece);
    // Room for any block: a pair takes at most 31 bits; the header at most 332 bytes.
    codedCap_ = size_t(tuning_.maxBlockPairs) * 4 + 1024;
    coded_.reset(new uint8_t[codedCap_]);
}

bool DeflateWriter::fail(const char* what, QomStatus s) {
    error_ = std::string(what) + ": " + qomdc::statusMessage(s);
    return false;
}

bool DeflateWriter::begin(const uint8_t* dict, size_t dictLen) {
    QomStatus s = qomsEncodeLZ77Reset_8u(enc_.get());
    if (s != qomStatusOk) return fail("encoder reset", s);
    block_.clear();
    taken_ = 0;
    pairsUsed_ = 0;
    blockOpen_ = false;
    bitPos_ = 0;
    if (dictLen > 32768) {
        dict += dictLen - 32768;
        dictLen = 32768;
    }
    if (dictLen > 0 && !tuning_.storeOnly) {
        // Run the history through the match finder and drop its tokens: the
        // window and hash chains then know it, and nothing is written.
        qomsEncodeLZ77SetStatus_8u(LZ77PhaseMatch, enc_.get());
        const uint8_t* src = dict;
        int32_t srcLen = int32_t(dictLen);
        LZ77Pair* dst = pairs_;
        int32_t room = 65536;
        s = qomsEncodeLZ77_8u(&src, &srcLen, &dst, &room, LZ77FlushNone, enc_.get());
        if (s != qomStatusOk) return fail("priming the encoder", s);
    }
    return true;
}

bool DeflateWriter::runMatchFinder(bool lastInput, LZ77Flush flush) {
    // Every call ends with a few unhashed literals, so calls get whole pieces
    // except at the end of the input.
    size_t minPiece = lastInput ? 1 : kPiece;
    if (tuning_.storeOnly) {
        // Stored blocks need no tokens: the block simply takes the bytes.
        taken_ = std::min(block_.size(), tuning_.maxBlockBytes);
        return true;
    }
    while (block_.size() - taken_ >= minPiece && pairsUsed_ < tuning_.maxBlockPairs &&
           taken_ < tuning_.maxBlockBytes) {
        if (!blockOpen_) {
            qomsEncodeLZ77SetStatus_8u(LZ77PhaseMatch, enc_.get());
            blockOpen_ = true;
        }
        size_t n = block_.size() - taken_;
        bool all = true;
        if (n > kPiece) {
            n = kPiece;
            all = false;
        }
        const uint8_t* src = block_.data() + taken_;
        int32_t srcLen = int32_t(n);
        LZ77Pair* dst = pairs_ + pairsUsed_;
        int32_t room = tuning_.maxBlockPairs - pairsUsed_;
        QomStatus s = qomsEncodeLZ77_8u(&src, &srcLen, &dst, &room, lastInput && all ? flush : LZ77FlushNone,
                                        enc_.get());
        if (s != qomStatusOk && s != qomStatusDstFull) return fail("match finder", s);
        taken_ += n - size_t(srcLen);
        pairsUsed_ = tuning_.maxBlockPairs - room;
    }
    return true;
}

bool DeflateWriter::write(const uint8_t* data, size_t len, std::vector<uint8_t>& out) {
    while (len > 0) {
        // Keep the open block's raw bytes (for a stored fallback) plus at most
        // one piece of new input.
        size_t space = tuning_.maxBlockBytes + 2 * kPiece - block_.size();
        size_t n = std::min(len, space);
        block_.insert(block_.end(), data, data + n);
        data += n;
        len -= n;
        for (;;) {
            if (!runMatchFinder(false, LZ77FlushNone)) return false;
            if (pairsUsed_ < tuning_.maxBlockPairs && taken_ < tuning_.maxBlockBytes) break;
            if (!codeBlock(LZ77FlushNone, out)) return false;
        }
    }
    return true;
}

bool DeflateWriter::finish(bool final, std::vector<uint8_t>& out) {
    LZ77Flush flush = final ? LZ77FlushFinal : LZ77FlushSync;
    for (;;) {
        if (!runMatchFinder(true, flush)) return false;
        if (taken_ >= block_.size()) break;
        if (!codeBlock(LZ77FlushNone, out)) return false;
    }
    // The last match-finder call took all its input, so the block coder may
    // mark this block final.
    if (pairsUsed_ == 0 && taken_ == 0) {
        // Nothing pending: an empty stored block ends the stream or aligns it.
        qomsEncodeLZ77SetStatus_8u(LZ77PhaseCode, enc_.get());
        static const uint8_t kNone = 0;
        return codeStored(&kNone, 0, final ? LZ77FlushFinal : LZ77FlushNone, out);
    }
    return codeBlock(flush, out);
}

bool DeflateWriter::codeStored(const uint8_t* p, size_t n, LZ77Flush flush, std::vector<uint8_t>& out) {
    do {
        size_t piece = std::min(n, kStoredMax);
        bool last = piece == n;
        const uint8_t* src = p;
        int32_t srcLen = int32_t(piece);
        LZ77Flush f = last ? flush : LZ77FlushNone;
        for (;;) {
            uint8_t* dst = coded_.get();
            int32_t room = int32_t(std::min(codedCap_, piece + 64));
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

bool DeflateWriter::codeBlock(LZ77Flush flush, std::vector<uint8_t>& out) {
    const LZ77Pair* pairs = pairs_;
    int32_t n = pairsUsed_;
    size_t rawLen = taken_;
    if (!tuning_.storeOnly && reshapes(tuning_)) {
        reshapePairs(pairs_, n, block_.data(), rawLen, tuning_, shaped_);
        pairs = shaped_.data();
        n = int32_t(shaped_.size());
    }
    qomsEncodeLZ77SetStatus_8u(LZ77PhaseCode, enc_.get());
    BlockCounts counts;
    if (!tuning_.storeOnly) countPairs(pairs, n, counts);
    const BlockPlan plan = chooseBlock(counts, rawLen, bitPos_, tuning_);
    bool ok;
    if (plan.choice == BlockChoice::Stored) {
        ok = codeStored(block_.data(), rawLen, flush, out);
        bitPos_ = 0;
    } else {
        // The dynamic coder counts the pairs itself: the library's mode
        // selection, the only way to hand it counts, would count them again.
        const LZ77Pair* pp = pairs;
        int32_t np = n;
        ok = true;
        for (;;) {
            uint8_t* dst = coded_.get();
            int32_t room = int32_t(codedCap_);
            QomStatus s = plan.choice == BlockChoice::Fixed
                              ? qomsEncodeLZ77FixedHuff_8u(&pp, &np, &dst, &room, flush, enc_.get())
                              : qomsEncodeLZ77DynamicHuff_8u(&pp, &np, &dst, &room, flush, enc_.get());
            out.insert(out.end(), coded_.get(), dst);
            if (s == qomStatusOk || s == qomStatusStreamEnd) break;
            if (s != qomStatusDstFull) {
                ok = fail("block coder", s);
                break;
            }
        }
        bitPos_ = unsigned((bitPos_ + plan.bits) % 8);
    }
    // A sync marker or the end of the stream leaves the stream on a byte.
    if (flush != LZ77FlushNone) bitPos_ = 0;
    // The block's raw bytes are coded; keep what the match finder has not taken.
    block_.erase(block_.begin(), block_.begin() + std::ptrdiff_t(rawLen));
    taken_ = 0;
    pairsUsed_ = 0;
    blockOpen_ = false;
    return ok;
}

}  // namespace qomz::codec
