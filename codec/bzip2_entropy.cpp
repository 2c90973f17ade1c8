// Table choice follows the usual bzip2 practice: start from contiguous
// frequency bands, then refine four times by giving each group of 50 symbols
// to its cheapest table and rebuilding the tables from the groups they got.
#include "bzip2_entropy.hpp"

#include <algorithm>
#include <cstring>

namespace qomz::codec::bzip2 {

void makeCodeLengths(uint8_t* len, const uint32_t* freq, int alpha, int maxLen) {
    // Heap Huffman on weights (count << 8 | depth), scaled down until the
    // longest code fits.
    uint32_t weight[2 * kMaxAlpha];
    int parent[2 * kMaxAlpha];
    for (int i = 0; i < alpha; ++i) weight[i + 1] = (freq[i] == 0 ? 1 : freq[i]) << 8;
    for (;;) {
        int heap[kMaxAlpha + 2];
        int nHeap = 0, nNodes = alpha;
        auto depthOf = [](uint32_t w) { return w & 0xFF; };
        auto add = [&](uint32_t a, uint32_t b) {
            return ((a & 0xFFFFFF00u) + (b & 0xFFFFFF00u)) | (1 + std::max(depthOf(a), depthOf(b)));
        };
        auto up = [&](int z) {
            int t = heap[z];
            while (z > 1 && weight[t] < weight[heap[z >> 1]]) {
                heap[z] = heap[z >> 1];
                z >>= 1;
            }
            heap[z] = t;
        };
        auto down = [&](int z) {
            int t = heap[z];
            for (;;) {
                int y = z << 1;
                if (y > nHeap) break;
                if (y < nHeap && weight[heap[y + 1]] < weight[heap[y]]) ++y;
                if (weight[t] < weight[heap[y]]) break;
                heap[z] = heap[y];
                z = y;
            }
            heap[z] = t;
        };
        weight[0] = 0;
        heap[0] = 0;
        for (int i = 1; i <= alpha; ++i) {
            parent[i] = -1;
            heap[++nHeap] = i;
            up(nHeap);
        }
        while (nHeap > 1) {
            int n1 = heap[1];
            heap[1] = heap[nHeap--];
            down(1);
            int n2 = heap[1];
            heap[1] = heap[nHeap--];
            down(1);
            ++nNodes;
            parent[n1] = parent[n2] = nNodes;
            weight[nNodes] = add(weight[n1], weight[n2]);
            parent[nNodes] = -1;
            heap[++nHeap] = nNodes;
            up(nHeap);
        }
        bool tooLong = false;
        for (int i = 1; i <= alpha; ++i) {
            int j = 0, k = i;
            while (parent[k] >= 0) {
                k = parent[k];
                ++j;
            }
            len[i - 1] = uint8_t(j == 0 ? 1 : j);
            if (j > maxLen) tooLong = true;
        }
        if (!tooLong) return;
        for (int i = 1; i <= alpha; ++i) {
            uint32_t j = weight[i] >> 8;
            weight[i] = (1 + j / 2) << 8;
        }
    }
}

namespace {

void assignCodes(uint32_t* code, const uint8_t* len, int alpha) {
    int minLen = 32, maxLen = 0;
    for (int i = 0; i < alpha; ++i) {
        minLen = std::min<int>(minLen, len[i]);
        maxLen = std::max<int>(maxLen, len[i]);
    }
    uint32_t vec = 0;
    for (int n = minLen; n <= maxLen; ++n) {
        for (int i = 0; i < alpha; ++i)
            if (len[i] == n) code[i] = vec++;
        vec <<= 1;
    }
}

}  // namespace

void encodeSymbols(const uint16_t* syms, int32_t n, int alpha, MsbBitWriter& w) {
    int nGroups = n < 200 ? 2 : n < 600 ? 3 : n < 1200 ? 4 : n < 2400 ? 5 : 6;
    uint8_t len[kMaxTables][kMaxAlpha];  // every entry read is written first
    uint32_t rfreq[kMaxTables][kMaxAlpha];
    uint32_t freq[kMaxAlpha] = {};
    for (int32_t i = 0; i < n; ++i) ++freq[syms[i]];

    // Initial tables: contiguous bands of roughly equal total frequency.
    {
        int nPart = nGroups, gs = 0;
        int64_t remF = n;
        while (nPart > 0) {
            int64_t tFreq = remF / nPart, aFreq = 0;
            int ge = gs - 1;
            while (aFreq < tFreq && ge < alpha - 1) aFreq += freq[++ge];
            if (ge > gs && nPart != nGroups && nPart != 1 && ((nGroups - nPart) % 2 == 1))
                aFreq -= freq[ge--];
            for (int v = 0; v < alpha; ++v) len[nPart - 1][v] = (v >= gs && v <= ge) ? 0 : 15;
            --nPart;
            gs = ge + 1;
            remF -= aFreq;
        }
    }
    int nSelectors = int((n + kGroupSize - 1) / kGroupSize);
    std::vector<uint8_t> selector(static_cast<size_t>(nSelectors));
    for (int iter = 0; iter < 4; ++iter) {
        std::memset(rfreq, 0, sizeof rfreq);
        int sel = 0;
        for (int32_t gs = 0; gs < n; gs += kGroupSize) {
            int32_t ge = std::min<int32_t>(gs + kGroupSize, n);
            uint32_t cost[kMaxTables] = {};
            for (int32_t i = gs; i < ge; ++i)
                for (int t = 0; t < nGroups; ++t) cost[t] += len[t][syms[i]];
            int bt = 0;
            for (int t = 1; t < nGroups; ++t)
                if (cost[t] < cost[bt]) bt = t;
            selector[size_t(sel++)] = uint8_t(bt);
            for (int32_t i = gs; i < ge; ++i) ++rfreq[bt][syms[i]];
        }
        for (int t = 0; t < nGroups; ++t) makeCodeLengths(len[t], rfreq[t], alpha, kEncodeMaxLen);
    }

    w.put(uint32_t(nGroups), 3);
    w.put(uint32_t(nSelectors), 15);
    uint8_t order[kMaxTables];
    for (int t = 0; t < nGroups; ++t) order[t] = uint8_t(t);
    for (int s = 0; s < nSelectors; ++s) {
        uint8_t v = selector[size_t(s)];
        int j = 0;
        while (order[j] != v) ++j;
        for (int k = j; k > 0; --k) order[k] = order[k - 1];
        order[0] = v;
        for (int k = 0; k < j; ++k) w.putBit(true);
        w.putBit(false);
    }
    uint32_t code[kMaxTables][kMaxAlpha];
    for (int t = 0; t < nGroups; ++t) {
        int curr = len[t][0];
        w.put(uint32_t(curr), 5);
        for (int i = 0; i < alpha; ++i) {
            while (curr < len[t][i]) {
                w.put(2, 2);
                ++curr;
            }
            while (curr > len[t][i]) {
                w.put(3, 2);
                --curr;
            }
            w.putBit(false);
        }
        assignCodes(code[t], len[t], alpha);
    }
    int sel = 0;
    for (int32_t gs = 0; gs < n; gs += kGroupSize) {
        int32_t ge = std::min<int32_t>(gs + kGroupSize, n);
        int t = selector[size_t(sel++)];
        for (int32_t i = gs; i < ge; ++i) w.put(code[t][syms[i]], len[t][syms[i]]);
    }
}

namespace {

// Canonical decoding tables of one code: for each length, the last code of
// that length and where its symbols start in perm.
struct DecodeTable {
    static constexpr int kFastBits = 10;
    int minLen = 0, maxLen = 0;
    // Codes of up to kFastBits bits by direct lookup: symbol << 5 | length,
    // 0 when the code is longer.
    uint16_t fast[1 << kFastBits];
    int32_t limit[kDecodeMaxLen + 2];
    int32_t base[kDecodeMaxLen + 2];
    uint16_t perm[kMaxAlpha];
    int count = 0;  // symbols in perm

    void build(const uint8_t* len, int alpha) {
        minLen = 32;
        maxLen = 0;
        for (int i = 0; i < alpha; ++i) {
            minLen = std::min<int>(minLen, len[i]);
            maxLen = std::max<int>(maxLen, len[i]);
        }
        count = 0;
        int32_t code = 0;
        for (int n = 0; n <= kDecodeMaxLen + 1; ++n) limit[n] = -1, base[n] = 0;
        for (int n = minLen; n <= maxLen; ++n) {
            base[n] = count - code;  // perm index = code + base
            for (int i = 0; i < alpha; ++i)
                if (len[i] == n) {
                    perm[count++] = uint16_t(i);
                    ++code;
                }
            limit[n] = code - 1;
            code <<= 1;
        }
        std::memset(fast, 0, sizeof fast);
        // Walk the canonical codes again to fill the lookup.
        uint32_t c = 0;
        for (int n = minLen; n <= maxLen; ++n) {
            for (int i = 0; i < alpha; ++i) {
                if (len[i] != n) continue;
                if (n <= kFastBits) {
                    uint32_t lo = c << (kFastBits - n), span = 1u << (kFastBits - n);
                    for (uint32_t k = 0; k < span && lo + k < (1u << kFastBits); ++k)
                        fast[lo + k] = uint16_t(i << 5 | n);
                }
                ++c;
            }
            if (n >= kFastBits) break;  // longer codes take the slow path
            c <<= 1;
        }
    }
    // The symbol whose code starts at the top of w (at least maxLen valid
    // bits), its length in *n; -1 for a bit pattern that is no code.
    int decodeTop(uint64_t w, int* n) const {
        uint16_t f = fast[w >> (64 - kFastBits)];
        if (f != 0) {
            *n = f & 31;
            return f >> 5;
        }
        uint32_t bits = uint32_t(w >> (64 - maxLen));
        for (int k = minLen; k <= maxLen; ++k) {
            int32_t c = int32_t(bits >> (maxLen - k));
            if (c <= limit[k]) {
                int32_t idx = c + base[k];
                if (idx < 0 || idx >= count) return -1;
                *n = k;
                return perm[idx];
            }
        }
        return -1;
    }
    // -1 for a bit pattern that is no code of this table.
    int decode(MsbBitReader& r) const {
        uint16_t f = fast[r.peek(kFastBits)];
        if (f != 0) {
            r.skip(f & 31);
            return f >> 5;
        }
        uint32_t bits = r.peek(maxLen);
        for (int n = minLen; n <= maxLen; ++n) {
            int32_t c = int32_t(bits >> (maxLen - n));
            if (c <= limit[n]) {
                int32_t idx = c + base[n];
                if (idx < 0 || idx >= count) return -1;
                r.skip(n);
                return perm[idx];
            }
        }
        return -1;
    }
};

}  // namespace

bool decodeSymbols(MsbBitReader& r, int alpha, uint32_t maxSymbols, SymbolBuffer& syms, std::string* why) {
    int nGroups = int(r.get(3));
    if (nGroups < 2 || nGroups > kMaxTables) {
        *why = "bad number of Huffman tables";
        return false;
    }
    int nSelectors = int(r.get(15));
    if (nSelectors < 1) {
        *why = "bad selector count";
        return false;
    }
    std::vector<uint8_t> selector(static_cast<size_t>(nSelectors));
    uint8_t order[kMaxTables];
    for (int t = 0; t < nGroups; ++t) order[t] = uint8_t(t);
    for (int s = 0; s < nSelectors; ++s) {
        int j = 0;
        while (r.getBit()) {
            if (++j >= nGroups || r.overrun()) {
                *why = "bad selector";
                return false;
            }
        }
        uint8_t v = order[j];
        for (int k = j; k > 0; --k) order[k] = order[k - 1];
        order[0] = v;
        selector[size_t(s)] = v;
    }
    // Selectors beyond what the block can use are read and ignored, as
    // bzip2 1.0.8 does; only the first kMaxSelectors can be reached.
    if (nSelectors > kMaxSelectors) selector.resize(kMaxSelectors);
    DecodeTable tables[kMaxTables];  // built before use, on the stack: no state between blocks
    for (int t = 0; t < nGroups; ++t) {
        uint8_t len[kMaxAlpha];
        int curr = int(r.get(5));
        for (int i = 0; i < alpha; ++i) {
            for (;;) {
                if (curr < 1 || curr > kDecodeMaxLen || r.overrun()) {
                    *why = "bad code length";
                    return false;
                }
                if (!r.getBit()) break;
                curr += r.getBit() ? -1 : 1;
            }
            len[i] = uint8_t(curr);
        }
        tables[t].build(len, alpha);
    }
    // Symbols are written into room for the most a block may hold; each
    // 64-bit load of the input yields two of them (codes of up to 20 bits).
    syms.resize(size_t(maxSymbols) + 1);
    uint16_t* out = syms.data();
    uint32_t n = 0;
    const uint8_t* data = r.data();
    const size_t len = r.size();
    uint64_t pos = r.position();
    const int eob = alpha - 1;
    for (size_t g = 0;; ++g) {
        if (g >= selector.size()) {
            *why = "data runs past the selectors";
            r.seek(pos);  // where it failed, for callers that wait for more input
            return false;
        }
        const DecodeTable& tab = tables[selector[g]];
        for (int i = 0; i < kGroupSize;) {
            int sym[2], got = 0;
            const size_t byte = size_t(pos >> 3);
            if (byte + 8 <= len) {
                uint64_t w;
                std::memcpy(&w, data + byte, 8);
                w = __builtin_bswap64(w) << (pos & 7);
                int k = 0;
                sym[0] = tab.decodeTop(w, &k);
                pos += uint64_t(k);
                got = 1;
                if (sym[0] >= 0 && sym[0] != eob && i + 1 < kGroupSize) {
                    sym[1] = tab.decodeTop(w << k, &k);
                    pos += uint64_t(k);
                    got = 2;
                }
            } else {
                // The last bytes: the reader pads with zeros and notes the overrun.
                MsbBitReader tail(data, len, pos);
                sym[0] = tab.decode(tail);
                if (tail.overrun()) {
                    r.seek(tail.position());
                    *why = "unexpected end of file";
                    return false;
                }
                pos = tail.position();
                got = 1;
            }
            for (int k = 0; k < got; ++k) {
                const int sy = sym[k];
                if (sy < 0) {
                    *why = "bad Huffman code";
                    r.seek(pos);
                    return false;
                }
                if (sy == eob) {
                    syms.resize(n);
                    r.seek(pos);
                    return true;
                }
                if (n >= maxSymbols) {
                    *why = "block too long";
                    return false;
                }
                out[n++] = uint16_t(sy);
            }
            i += got;
        }
    }
}

}  // namespace qomz::codec::bzip2
