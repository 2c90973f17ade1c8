// The block strategy: exact fixed-code cost, an entropy estimate of the
// dynamic code, and the stored size; the selector's guess stands unless the
// other Huffman code is clearly smaller, and neither is used when storing is
// smaller.
#include "block_strategy.hpp"

#include <cmath>

#include <qomz.h>

namespace qomz::codec {
namespace {

constexpr size_t kStoredMax = 65535;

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

Tuning tuningForLevel(int userLevel, int windowBits, int strategy) {
    Tuning t;
    t.maxDistance = 1u << windowBits;
    t.strategy = strategy;
    if (userLevel <= 0) t.storeOnly = true;
    if (userLevel <= 3) t.level = LZ77LevelSingleProbe;
    else if (userLevel <= 6) t.level = LZ77LevelGreedy;
    else t.level = LZ77LevelLazy;
    return t;
}

BlockChoice chooseBlock(LZ77BlockMode mode, const LZ77Pair* pairs, int32_t n, size_t rawLen,
                        const Tuning& tuning) {
    if (tuning.storeOnly) return BlockChoice::Stored;
    if (tuning.strategy == QOMZ_STRATEGY_FIXED) {
        const uint64_t storedBits = 8 * (rawLen + 5 * ((rawLen + kStoredMax - 1) / kStoredMax)) + 7;
        return storedBits < fixedCost(pairs, n) ? BlockChoice::Stored : BlockChoice::Fixed;
    }
    uint64_t fixedBits = fixedCost(pairs, n);
    uint64_t dynBits = dynamicCost(pairs, n);
    uint64_t storedBits = 8 * (rawLen + 5 * ((rawLen + kStoredMax - 1) / kStoredMax)) + 7;
    if (mode == LZ77BlockFixed && dynBits + dynBits / 32 < fixedBits) mode = LZ77BlockDynamic;
    if (mode == LZ77BlockDynamic && fixedBits <= dynBits) mode = LZ77BlockFixed;
    uint64_t best = mode == LZ77BlockFixed ? fixedBits : dynBits;
    if (storedBits < best) return BlockChoice::Stored;
    return mode == LZ77BlockFixed ? BlockChoice::Fixed : BlockChoice::Dynamic;
}

bool reshapes(const Tuning& tuning) {
    return tuning.maxDistance < 32768 || tuning.strategy == QOMZ_STRATEGY_HUFFMAN_ONLY ||
           tuning.strategy == QOMZ_STRATEGY_RLE;
}

void reshapePairs(const LZ77Pair* pairs, int32_t n, const uint8_t* raw, size_t rawLen, const Tuning& tuning,
                  std::vector<LZ77Pair>& out) {
    out.clear();
    auto literal = [&](size_t at) { out.push_back(LZ77Pair{raw[at], 0}); };
    if (tuning.strategy == QOMZ_STRATEGY_HUFFMAN_ONLY) {
        for (size_t i = 0; i < rawLen; ++i) literal(i);
        return;
    }
    if (tuning.strategy == QOMZ_STRATEGY_RLE) {
        // Runs within the block: the byte before a run is its source.
        size_t i = 0;
        while (i < rawLen) {
            size_t run = 0;
            if (i > 0)
                while (run < 258 && i + run < rawLen && raw[i + run] == raw[i - 1]) ++run;
            if (run >= 3) {
                out.push_back(LZ77Pair{uint16_t(run), 1});
                i += run;
            } else {
                literal(i++);
            }
        }
        return;
    }
    size_t at = 0;
    for (int32_t k = 0; k < n; ++k) {
        const LZ77Pair& p = pairs[k];
        if (p.distance == 0) {
            out.push_back(p);
            ++at;
        } else if (p.distance <= tuning.maxDistance) {
            out.push_back(p);
            at += p.literalOrLength;
        } else {
            for (size_t e = at + p.literalOrLength; at < e; ++at) literal(at);
        }
    }
}

}  // namespace qomz::codec
