// Stateless length-table routines of the byte Huffman coder: the nibble
// packing of the 256 code lengths, its reader, and the buffer-size query.
#include <cstdint>

#include "core/check.hpp"
#include "core/memory.hpp"
#include "huffman/huffman.hpp"

namespace qomdc::huffman {
namespace {

// Selector nibbles 13, 14, 15 set the sticky base 0, 13, 26; a digit 0 .. 12
// follows. Repeats: the third equal length in a row is replaced by a count of
// further copies.
constexpr int kSelector = 13;
constexpr int kMaxGroup = 34;

inline int baseFor(int number) noexcept { return number >= 26 ? 26 : number >= 13 ? 13 : 0; }

class NibbleWriter {
public:
    NibbleWriter(uint8_t* dst, int32_t cap) noexcept : dst_(dst), cap_(cap) {}

    void field(int number) noexcept {
        const int need = baseFor(number);
        if (need != base_) {
            nibble(kSelector + need / 13);
            base_ = need;
        }
        nibble(number - need);
    }
    void finish() noexcept {
        if (half_) nibble(0);
    }
    int32_t written() const noexcept { return written_; }
    bool overflow() const noexcept { return overflow_; }

private:
    void nibble(int x) noexcept {
        if (!half_) {
            hi_ = x;
            half_ = true;
            return;
        }
        half_ = false;
        if (written_ < cap_)
            dst_[written_++] = static_cast<uint8_t>((hi_ << 4) | x);
        else
            overflow_ = true;
    }

    uint8_t* dst_;
    int32_t cap_;
    int32_t written_ = 0;
    int hi_ = 0;
    int base_ = 0;
    bool half_ = false;
    bool overflow_ = false;
};

class NibbleReader {
public:
    NibbleReader(const uint8_t* src, int32_t len) noexcept : src_(src), end_(static_cast<int64_t>(len) * 2) {}

    // A field's number, or -1 when the source ends inside it. Repeated
    // selectors are accepted; the last one counts.
    int field() noexcept {
        int x = nibble();
        while (x >= kSelector) {
            base_ = (x - kSelector) * 13;
            x = nibble();
        }
        return x < 0 ? -1 : base_ + x;
    }
    int32_t bytesUsed() const noexcept { return static_cast<int32_t>((pos_ + 1) / 2); }

private:
    int nibble() noexcept {
        if (pos_ >= end_) return -1;
        const uint8_t b = src_[pos_ / 2];
        const int x = (pos_ & 1) ? (b & 15) : (b >> 4);
        ++pos_;
        return x;
    }

    const uint8_t* src_;
    int64_t end_;
    int64_t pos_ = 0;
    int base_ = 0;
};

}  // namespace
}  // namespace qomdc::huffman

using namespace qomdc;
using namespace qomdc::huffman;

extern "C" {

QOMDC_API QomStatus qomsHuffLenCodeTablePack_8u(const int32_t* pCodeLenTable, uint8_t* pDst,
                                                int32_t* pDstLen) {
    QOM_CHECK(check::pointers(pCodeLenTable, pDst, pDstLen));
    QOM_CHECK(check::positive(*pDstLen));
    // A length outside 0 .. 32 cannot be decoded; it is packed as 0 so that
    // the output stays a well-formed table, and the call reports it.
    bool badLength = false;
    int32_t table[kSymbols];
    for (int v = 0; v < kSymbols; ++v) {
        const int32_t l = pCodeLenTable[v];
        if (l < 0 || l > kMaxLength) {
            badLength = true;
            table[v] = 0;
        } else {
            table[v] = l;
        }
    }
    NibbleWriter w(pDst, *pDstLen);
    int32_t previous = 0;
    for (int i = 0; i < kSymbols;) {
        const int32_t v = table[i];
        int r = 1;
        while (i + r < kSymbols && table[i + r] == v) ++r;
        i += r;
        if (v != previous) {
            w.field(v);
            --r;
        }
        while (r > 0) {
            const int g = r < kMaxGroup ? r : kMaxGroup;
            w.field(v);
            if (g > 1) {
                w.field(v);
                w.field(g - 2);
            }
            r -= g;
        }
        previous = v;
    }
    w.finish();
    *pDstLen = w.written();
    if (badLength) return qomStatusBadCodeLength;
    return w.overflow() ? qomStatusBadSize : qomStatusOk;
}

QOMDC_API QomStatus qomsHuffLenCodeTableUnpack_8u(const uint8_t* pSrc, int32_t* pSrcLen,
                                                  int32_t* pCodeLenTable) {
    QOM_CHECK(check::pointers(pSrc, pSrcLen, pCodeLenTable));
    if (*pSrcLen < 1) return qomStatusBadSize;
    NibbleReader r(pSrc, *pSrcLen);
    int32_t table[kSymbols];
    int produced = 0;
    int previous = 0;
    int repeats = 0;
    while (produced < kSymbols) {
        const int v = r.field();
        if (v < 0) return qomStatusBadSize;
        table[produced++] = v;
        repeats = v == previous ? repeats + 1 : 0;
        previous = v;
        if (repeats == 2) {
            // The count follows even after the last length, as the writer
            // emits it; copies beyond the table are dropped.
            int copies = r.field();
            if (copies < 0) return qomStatusBadSize;
            if (copies > kSymbols - produced) copies = kSymbols - produced;
            for (int k = 0; k < copies; ++k) table[produced++] = v;
            repeats = 0;
        }
    }
    mem::copy(table, pCodeLenTable, sizeof table);
    *pSrcLen = r.bytesUsed();
    return qomStatusOk;
}

QOMDC_API QomStatus qomsHuffGetDstBuffSize_8u(const int32_t* pCodeLenTable, int32_t srcLen,
                                              int32_t* pEncDstSize, int32_t* pDecDstSize) {
    QOM_CHECK(check::pointers(pCodeLenTable));
    QOM_CHECK(check::positive(srcLen));
    int32_t smallest = kMaxLength;
    int32_t largest = 1;
    for (int v = 0; v < kSymbols; ++v) {
        const int32_t l = pCodeLenTable[v];
        if (l != 0 && l < smallest) smallest = l;
        if (l > largest) largest = l;
    }
    if (smallest < 0 || largest > kMaxLength) return qomStatusBadCodeLength;
    // 64-bit arithmetic; a size that does not fit the 32-bit result is
    // refused rather than wrapped.
    const int64_t enc = (static_cast<int64_t>(srcLen) * largest + largest + 7) / 8;
    const int64_t dec = 64 * static_cast<int64_t>(srcLen) / smallest;
    if ((pEncDstSize != nullptr && enc > INT32_MAX) || (pDecDstSize != nullptr && dec > INT32_MAX))
        return qomStatusBadSize;
    if (pEncDstSize != nullptr) *pEncDstSize = static_cast<int32_t>(enc);
    if (pDecDstSize != nullptr) *pDecDstSize = static_cast<int32_t>(dec);
    return qomStatusOk;
}

}  // extern "C"
