// Byte Huffman decoder: tables from a length table, the length scan, the
// streaming decoder with its zero-bit counting, and the single-value call.
//
// Safety for any length table that passes Init: the scan's index is kept in
// the symbol list, unlisted slots hold the zero-code symbol (so every decoded
// value has a code and consumes bits), and a decoded length shorter than the
// counted zero bits is taken from them. The table-driven fast path runs only
// for complete codes, where it provably gives the scan's values.
#include <cstring>

#include "core/bytes.hpp"
#include "core/check.hpp"
#include "core/memory.hpp"
#include "core/state_alloc.hpp"
#include "huffman/huffman.hpp"

namespace qomdc::huffman {
namespace {

// Zero bytes counted in one stretch before a value is decoded; keeps the
// count far from overflow on gigabytes of zeros.
constexpr int32_t kZeroBitsCap = 1 << 24;

inline int32_t listedCount(const DecodeState& s) noexcept {
    return static_cast<int32_t>(s.symbolsEndOffset - offsetof(DecodeState, symbols));
}

struct Stream {
    uint32_t window;
    int32_t bits;
    int32_t zeros;
};

// Takes l bits from the stream position: the counted zeros first.
inline void consume(Stream& st, int32_t l) noexcept {
    if (l <= st.zeros) {
        st.zeros -= l;
        return;
    }
    const int32_t k = l - st.zeros;
    st.window = k >= 32 ? 0 : st.window << k;
    st.bits -= k;
    st.zeros = 0;
}

// The length scan from length L on (L at most the length the scan from the
// minimum would find), then the value's place in the symbol list. The index
// is kept inside the list: for tables that are no complete code it can run
// past the values of its length.
inline int lengthFrom(const DecodeState& s, uint32_t v, int L) noexcept {
    const int maxLen = s.maxLength;
    while (L < maxLen && v < s.firstCode[L - 1]) ++L;
    return L;
}

inline uint8_t decodeFrom(const DecodeState& s, uint32_t v, int L) noexcept {
    L = lengthFrom(s, v, L);
    const uint32_t startOfLength = static_cast<uint32_t>(listedCount(s) - s.cumulative[L - 1]);
    const uint32_t index = startOfLength + ((v - s.firstCode[L - 1]) >> (s.maxLength - L));
    return s.symbols[index & 0xFF];
}

// One value from the 64-bit buffer. A short code's length comes from the
// table, and only it lies on the chain from one lookup to the next; the
// value is the code's place among those of its length, found off that chain
// from base[length]: the start of the length in the symbol list less the
// length's first code.
inline uint8_t decodeBuffered(const DecodeState& s, const uint32_t* base, uint64_t bb, uint32_t& l) noexcept {
    const uint32_t prefix = static_cast<uint32_t>(bb >> (64 - kFastBits));
    const uint32_t e = s.fastTable[prefix];
    if (__builtin_expect(e <= kFastBits, 1)) {
        l = e;
        return s.symbols[(base[e] + (prefix >> (kFastBits - e))) & 0xFF];
    }
    const uint8_t v = decodeFrom(s, static_cast<uint32_t>(bb >> (64 - s.maxLength)), static_cast<int>(e));
    l = static_cast<uint32_t>(s.lengths[v]);
    return v;
}

// The fast path: complete codes, no counted zeros, at least 16 source bytes.
// Bits are kept left-aligned in a 64-bit buffer refilled 8 bytes at a time.
// On return the bytes read ahead are given back, so the stream state again
// holds at most 32 bits.
int32_t decodeFast(const DecodeState& s, Stream& st, const uint8_t*& p, const uint8_t* end, uint8_t* out,
                   int32_t cap) noexcept {
    const uint8_t* const start = p;
    uint32_t base[kFastBits + 1] = {};
    for (int L = s.minLength; L <= kFastBits && L <= s.maxLength; ++L)
        base[L] = static_cast<uint32_t>(listedCount(s) - s.cumulative[L - 1]) -
                  (s.firstCode[L - 1] >> (s.maxLength - L));
    uint64_t bb = static_cast<uint64_t>(st.window) << 32;
    int nb = st.bits;
    int32_t n = 0;
    while (end - p >= 8 && n < cap) {
        bb |= bytes::loadBE64(p) >> nb;
        p += (63 - nb) >> 3;
        nb |= 56;
        // At least 32 bits held, so any code fits; up to four values per
        // refill when short codes allow.
        const int32_t stop = cap - n >= 4 ? n + 4 : cap;
        do {
            uint32_t l;
            out[n++] = decodeBuffered(s, base, bb, l);
            bb <<= l;
            nb -= static_cast<int>(l);
        } while (n < stop && nb >= 32);
    }
    // Give back whole unread bytes taken in this call; what remains is at most
    // the bits held on entry, or fewer than 8.
    int32_t back = nb / 8;
    if (back > p - start) back = static_cast<int32_t>(p - start);
    p -= back;
    nb -= 8 * back;
    bb = nb == 0 ? 0 : bb & (~uint64_t{0} << (64 - nb));
    st.window = static_cast<uint32_t>(bb >> 32);
    st.bits = nb;
    return n;
}

}  // namespace

uint8_t decodeWindow(const DecodeState& s, uint32_t v) noexcept { return decodeFrom(s, v, s.minLength); }

QomStatus buildDecoder(const int32_t* lengths, DecodeState& s) noexcept {
    mem::copy(lengths, s.lengths, sizeof s.lengths);
    mem::zero(s.fastTable, sizeof s.fastTable);
    mem::zero(s.symbols, sizeof s.symbols);
    mem::zero(s.firstCode, sizeof s.firstCode);
    mem::zero(s.cumulative, sizeof s.cumulative);
    s.firstCodeOffset = offsetof(DecodeState, firstCode);
    s.cumulativeOffset = offsetof(DecodeState, cumulative);
    s.symbolsEndOffset = offsetof(DecodeState, symbols);
    s.maxLength = 0;
    s.minLength = 0;
    s.window = 0;
    s.windowBits = 0;
    s.zeroBits = 0;
    s.zeroCodeSymbol = 0;
    s.fastUsable = 0;
    s.reserved[0] = s.reserved[1] = 0;

    int32_t counts[kMaxLength + 1] = {};
    int maxLen = 0;
    int minLen = kMaxLength + 1;
    for (int v = 0; v < kSymbols; ++v) {
        const int32_t l = lengths[v];
        if (l == 0) continue;
        if (l < 0 || l > kMaxLength) return qomStatusBadCodeLength;
        ++counts[l];
        if (l > maxLen) maxLen = l;
        if (l < minLen) minLen = l;
    }
    if (maxLen == 0) return qomStatusOk;  // no value has a code

    // Canonical order: longest length first, larger values first within a
    // length; codes count up from 0 and halve between lengths.
    uint32_t d = 0;
    int listed = 0;
    uint8_t zeroSymbol = 0;
    uint64_t kraft = 0;  // sum of 2^(32 - L): 2^32 exactly for a complete code
    for (int L = maxLen; L >= 1; --L) {
        s.firstCode[L - 1] = d << (maxLen - L);
        for (int v = kSymbols - 1; v >= 0; --v) {
            if (lengths[v] != L) continue;
            if (L == maxLen && listed == 0) zeroSymbol = static_cast<uint8_t>(v);
            s.symbols[listed++] = static_cast<uint8_t>(v);
            ++d;
        }
        d >>= 1;
        kraft += static_cast<uint64_t>(counts[L]) << (kMaxLength - L);
    }
    int32_t running = 0;
    for (int L = minLen; L <= maxLen; ++L) {
        running += counts[L];
        s.cumulative[L - 1] = running;
    }
    for (int k = listed; k < kSymbols; ++k) s.symbols[k] = zeroSymbol;
    s.symbolsEndOffset = static_cast<uint32_t>(offsetof(DecodeState, symbols) + listed);
    s.zeroCodeSymbol = zeroSymbol;
    s.minLength = minLen;
    s.maxLength = maxLen;

    if (kraft == (uint64_t{1} << kMaxLength)) {
        // Complete code: a prefix that starts a code of at most kFastBits
        // bits starts it for every continuation. Under the prefix of a longer
        // code, the shortest code is that of the prefix's largest window (as
        // lengths fall while the window grows): the scan may start there.
        for (uint32_t prefix = 0; prefix < (1u << kFastBits); ++prefix) {
            const uint32_t v =
                maxLen >= kFastBits ? prefix << (maxLen - kFastBits) : prefix >> (kFastBits - maxLen);
            const int32_t l = lengths[decodeWindow(s, v)];
            if (l <= kFastBits) {
                s.fastTable[prefix] = static_cast<uint8_t>(l);
            } else {
                const uint32_t last = v | ((1u << (maxLen - kFastBits)) - 1);
                s.fastTable[prefix] = static_cast<uint8_t>(lengthFrom(s, last, minLen));
            }
        }
        s.fastUsable = 1;
    }
    return qomStatusOk;
}

int32_t decodeStream(DecodeState& s, const uint8_t* src, int32_t srcLen, uint8_t* dst, int32_t dstCap,
                     bool allowFast) noexcept {
    const int32_t maxLen = s.maxLength;
    const bool fast = allowFast && s.fastUsable != 0;
    const uint8_t* p = src;
    const uint8_t* const end = src + srcLen;
    Stream st{s.window, s.windowBits, s.zeroBits};
    int32_t n = 0;
    while (n < dstCap) {
        if (fast && st.zeros == 0 && end - p >= 16) {
            n += decodeFast(s, st, p, end, dst + n, dstCap - n);
            continue;
        }
        // Whole zero bytes at the top of the window are counted, not held.
        while (st.bits >= 8 && (st.window >> 24) == 0) {
            st.window <<= 8;
            st.bits -= 8;
            st.zeros += 8;
        }
        while (p < end && st.bits <= 16 && st.zeros < kZeroBitsCap) {
            st.window |= static_cast<uint32_t>(*p++) << (24 - st.bits);
            st.bits += 8;
            if ((st.window >> 24) == 0) {
                st.window <<= 8;
                st.bits -= 8;
                st.zeros += 8;
            }
        }
        if (st.zeros < maxLen) {
            // z zero bits, then the top maxLen - z bits of the window.
            const uint32_t v = st.window >> (32 - (maxLen - st.zeros));
            const uint8_t value = decodeWindow(s, v);
            const int32_t l = s.lengths[value];
            if (l > st.bits + st.zeros) break;  // the code is not complete yet
            consume(st, l);
            dst[n++] = value;
        } else {
            while (st.zeros >= maxLen && n < dstCap) {
                dst[n++] = s.zeroCodeSymbol;
                st.zeros -= maxLen;
            }
        }
    }
    s.window = st.window;
    s.windowBits = st.bits;
    s.zeroBits = st.zeros;
    return n;
}

}  // namespace qomdc::huffman

using namespace qomdc;
using qomdc::huffman::DecodeState;

namespace {
inline DecodeState* view(HuffDecodeState* p) noexcept { return reinterpret_cast<DecodeState*>(p); }
inline const DecodeState* view(const HuffDecodeState* p) noexcept {
    return reinterpret_cast<const DecodeState*>(p);
}

QomStatus initState(const int32_t* pCodeLenTable, DecodeState* s) noexcept {
    QOM_CHECK(check::pointers(pCodeLenTable, s));
    return huffman::buildDecoder(pCodeLenTable, *s);
}
}  // namespace

extern "C" {

QOMDC_API QomStatus qomsDecodeHuffInit_8u(const int32_t* pCodeLenTable, HuffDecodeState* pState) {
    return initState(pCodeLenTable, view(pState));
}

QOMDC_API QomStatus qomsDecodeHuffInitAlloc_8u(const int32_t* pCodeLenTable, HuffDecodeState** ppState) {
    QOM_CHECK(check::pointers(pCodeLenTable, ppState));
    return heap::allocInit(huffman::kStateSize, heap::kNullPointerClearOut, ppState,
                           [&](HuffDecodeState* s) { return initState(pCodeLenTable, view(s)); });
}

QOMDC_API QomStatus qomsDecodeHuffOne_8u(const uint8_t* pSrc, int32_t srcOffset, uint8_t* pDst,
                                         const HuffDecodeState* pState) {
    QOM_CHECK(check::pointers(pSrc, pDst, pState));
    const DecodeState* s = view(pState);
    if (srcOffset < 0 || srcOffset > 7 || s->maxLength < 1) return qomStatusBadSize;
    const int maxLen = s->maxLength;
    // Exactly the bytes that hold the window: ceil((offset + max) / 8), at most 5.
    const int bytes = (srcOffset + maxLen + 7) / 8;
    uint64_t w = 0;
    for (int k = 0; k < bytes; ++k) w |= static_cast<uint64_t>(pSrc[k]) << (56 - 8 * k);
    *pDst = huffman::decodeWindow(*s, static_cast<uint32_t>((w << srcOffset) >> (64 - maxLen)));
    return qomStatusOk;
}

QOMDC_API QomStatus qomsDecodeHuff_8u(const uint8_t* pSrc, int32_t srcLen, uint8_t* pDst, int32_t* pDstLen,
                                      HuffDecodeState* pState) {
    QOM_CHECK(check::pointers(pSrc, pDst, pDstLen, pState));
    QOM_CHECK(check::positive(srcLen, *pDstLen));
    DecodeState* s = view(pState);
    // A table without any code (or a failed Init) cannot decode anything.
    if (s->maxLength < 1) return qomStatusBadSize;
    *pDstLen = huffman::decodeStream(*s, pSrc, srcLen, pDst, *pDstLen, true);
    return qomStatusOk;
}

}  // extern "C"
