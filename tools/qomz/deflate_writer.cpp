// Drives the encoder stages for qomz. Blocks are cut by token count or raw
// size; each is coded with the cheaper of the fixed and dynamic codes, or
// stored when neither would be smaller than the raw bytes.
#include "deflate_writer.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace qomz {
namespace {

constexpr size_t kStoredMax = 65535;
constexpr size_t kPiece = 256 * 1024;  // input handed to the match finder per call

// Length 3..258 -> (code index, extra bits); distance -> (code, extra bits).
struct SymbolTables {
    uint8_t lenCode[259];
    uint8_t lenExtra[259];
    constexpr SymbolTables() : lenCode{}, lenExtra{} {
        constexpr uint16_t base[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                       31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
        constexpr uint8_t extra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                       2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
        for (int c = 0; c < 29; ++c) {
            int end = c == 28 ? 259 : (c == 27 ? 258 : base[c + 1]);
            for (int l = base[c]; l < end; ++l) {
                lenCode[l] = uint8_t(c);
                lenExtra[l] = extra[c];
            }
        }
    }
};
constexpr SymbolTables kSym{};

int distCodeOf(int d) {
    // RFC 1951 distance codes: two per power of two above 4.
    if (d <= 4) return d - 1;
    int b = 31 - __builtin_clz(unsigned(d - 1));  // position of the top bit of d-1
    return 2 * b + (((d - 1) >> (b - 1)) & 1);
}
int distExtraOf(int code) { return code < 4 ? 0 : (code >> 1) - 1; }

// Bits of the block with the fixed codes (RFC 1951 section 3.2.6).
uint64_t fixedCost(const LZ77Pair* p, int32_t n) {
    uint64_t bits = 3 + 7;  // header, end of block
    for (int32_t i = 0; i < n; ++i) {
        if (p[i].distance == 0) {
            bits += p[i].literalOrLength < 144 ? 8 : 9;
        } else {
            int L = p[i].literalOrLength;
            int sym = 257 + kSym.lenCode[L];
            bits += (sym < 280 ? 7 : 8) + kSym.lenExtra[L];
            int dc = distCodeOf(p[i].distance);
            bits += 5 + distExtraOf(dc);
        }
    }
    return bits;
}

// Estimate of the block with dynamic codes: the entropy of the symbols plus
// the extra bits plus a header of a few bits per used symbol.
uint64_t dynamicCost(const LZ77Pair* p, int32_t n) {
    uint32_t lit[286] = {}, dist[30] = {};
    uint64_t extraBits = 0;
    for (int32_t i = 0; i < n; ++i) {
        if (p[i].distance == 0) {
            ++lit[p[i].literalOrLength & 255];
        } else {
            int L = p[i].literalOrLength;
            ++lit[257 + kSym.lenCode[L]];
            extraBits += kSym.lenExtra[L];
            int dc = distCodeOf(p[i].distance);
            ++dist[dc];
            extraBits += distExtraOf(dc);
        }
    }
    lit[256] = 1;
    auto entropy = [](const uint32_t* c, int k, int* used) {
        double total = 0, bits = 0;
        for (int i = 0; i < k; ++i) total += c[i];
        *used = 0;
        for (int i = 0; i < k; ++i) {
            if (!c[i]) continue;
            ++*used;
            bits += c[i] * std::log2(total / c[i]);
        }
        return bits;
    };
    int usedLit = 0, usedDist = 0;
    double bits = entropy(lit, 286, &usedLit) + entropy(dist, 30, &usedDist);
    // Huffman codes run a little above the entropy; headers cost ~4 bits per
    // used symbol plus the fixed part.
    return uint64_t(bits * 1.01) + extraBits + 17 + 57 + 4u * unsigned(usedLit + usedDist);
}

}  // namespace

Tuning tuningForLevel(int userLevel) {
    Tuning t;
    if (userLevel <= 3) t.level = LZ77LevelSingleProbe;
    else if (userLevel <= 6) t.level = LZ77LevelGreedy;
    else t.level = LZ77LevelLazy;
    return t;
}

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
    if (dictLen > 32768) {
        dict += dictLen - 32768;
        dictLen = 32768;
    }
    if (dictLen > 0) {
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
        QomStatus s = qomsEncodeLZ77_8u(&src, &srcLen, &dst, &room,
                                       lastInput && all ? flush : LZ77FlushNone, enc_.get());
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
    if (pairsUsed_ == 0) {
        // Nothing pending: an empty stored block ends the stream or aligns it.
        qomsEncodeLZ77SetStatus_8u(LZ77PhaseCode, enc_.get());
        static const uint8_t kNone = 0;
        return codeStored(&kNone, 0, final ? LZ77FlushFinal : LZ77FlushNone, out);
    }
    return codeBlock(flush, out);
}

bool DeflateWriter::codeStored(const uint8_t* p, size_t n, LZ77Flush flush,
                               std::vector<uint8_t>& out) {
    do {
        size_t piece = std::min(n, kStoredMax);
        bool last = piece == n;
        const uint8_t* src = p;
        int32_t srcLen = int32_t(piece);
        LZ77Flush f = last ? flush : LZ77FlushNone;
        for (;;) {
            size_t at = out.size();
            out.resize(at + piece + 64);
            uint8_t* dst = out.data() + at;
            int32_t room = int32_t(piece + 64);
            QomStatus s = qomsEncodeLZ77StoredBlock_8u(&src, &srcLen, &dst, &room, f, enc_.get());
            out.resize(out.size() - size_t(room));
            if (s == qomStatusOk) break;
            if (s != qomStatusDstFull) return fail("stored block", s);
        }
        p += piece;
        n -= piece;
    } while (n > 0);
    return true;
}

bool DeflateWriter::codeBlock(LZ77Flush flush, std::vector<uint8_t>& out) {
    int32_t n = pairsUsed_;
    size_t rawLen = taken_;
    qomsEncodeLZ77SetStatus_8u(LZ77PhaseCode, enc_.get());
    LZ77BlockMode mode = LZ77BlockDynamic;
    QomStatus s = qomsEncodeLZ77SelectHuffMode_8u(pairs_, n, &mode, enc_.get());
    if (s != qomStatusOk) return fail("mode selection", s);
    uint64_t fixedBits = fixedCost(pairs_, n);
    uint64_t dynBits = dynamicCost(pairs_, n);
    uint64_t storedBits = 8 * (rawLen + 5 * ((rawLen + kStoredMax - 1) / kStoredMax)) + 7;
    // The selector's guess stands unless the estimate of the other code is
    // clearly smaller; neither Huffman code is used when storing is smaller.
    if (mode == LZ77BlockFixed && dynBits + dynBits / 32 < fixedBits) mode = LZ77BlockDynamic;
    if (mode == LZ77BlockDynamic && fixedBits <= dynBits) mode = LZ77BlockFixed;
    uint64_t best = mode == LZ77BlockFixed ? fixedBits : dynBits;
    bool ok;
    if (storedBits < best) {
        ok = codeStored(block_.data(), rawLen, flush, out);
    } else {
        const LZ77Pair* pp = pairs_;
        int32_t np = n;
        ok = true;
        for (;;) {
            size_t room0 = size_t(np) * 4 + 1024;
            size_t at = out.size();
            out.resize(at + room0);
            uint8_t* dst = out.data() + at;
            int32_t room = int32_t(room0);
            s = mode == LZ77BlockFixed
                    ? qomsEncodeLZ77FixedHuff_8u(&pp, &np, &dst, &room, flush, enc_.get())
                    : qomsEncodeLZ77DynamicHuff_8u(&pp, &np, &dst, &room, flush, enc_.get());
            out.resize(out.size() - size_t(room));
            if (s == qomStatusOk || s == qomStatusStreamEnd) break;
            if (s != qomStatusDstFull) {
                ok = fail("block coder", s);
                break;
            }
        }
    }
    // The block's raw bytes are coded; keep what the match finder has not taken.
    block_.erase(block_.begin(), block_.begin() + std::ptrdiff_t(rawLen));
    taken_ = 0;
    pairsUsed_ = 0;
    blockOpen_ = false;
    return ok;
}

}  // namespace qomz
