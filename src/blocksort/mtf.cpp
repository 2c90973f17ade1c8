// Move-to-front over the full byte alphabet with the recency list in a
// caller-owned state, so a block may be transformed in several calls.
#include <bit>
#include <cstring>

#include "blocksort/blocksort_chain.hpp"
#include "core/check.hpp"
#include "core/memory.hpp"

namespace qomdc::blocksort {
namespace {

constexpr uint64_t kOnes = 0x0101010101010101ull;
constexpr uint64_t kHighs = 0x8080808080808080ull;

inline uint64_t load64(const uint8_t* p) noexcept {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

// Position of ch in list[1..255], found eight bytes at a time. A list that
// is not a permutation (outside the contract) yields 255.
inline uint32_t findFrom1(const uint8_t* list, uint8_t ch) noexcept {
    const uint64_t pattern = kOnes * ch;
    for (uint32_t base = 0; base < 256; base += 8) {
        const uint64_t x = load64(list + base) ^ pattern;
        uint64_t hit = (x - kOnes) & ~x & kHighs;
        if (base == 0) hit &= ~uint64_t{0xFF};  // position 0 was tested already
        if (hit != 0) {
            // The lowest flagged byte is exact; borrows only mark bytes above it.
            const int bit = (std::endian::native == std::endian::little) ? std::countr_zero(hit)
                                                                        : std::countl_zero(hit);
            return base + static_cast<uint32_t>(bit) / 8;
        }
    }
    return 255;
}

// list[0..j-1] moves one place back and c takes position 0. Short moves
// (the common case after sorting) are one word operation.
inline void moveToFront(uint8_t* list, uint32_t j, uint8_t c) noexcept {
    if (std::endian::native == std::endian::little && j < 7) {
        const uint64_t w = load64(list);
        const uint64_t keep = ~uint64_t{0} << (8 * (j + 1));
        const uint64_t moved = ((w << 8) | c) & ~keep;
        const uint64_t out = moved | (w & keep);
        std::memcpy(list, &out, 8);
        return;
    }
    std::memmove(list + 1, list, j);
    list[0] = c;
}

}  // namespace

void mtfInit(MTFState* s) noexcept {
    for (int v = 0; v < 256; ++v) s->list[v] = static_cast<uint8_t>(v);
}

void mtfForward(const uint8_t* src, uint8_t* dst, std::size_t n, MTFState* s) noexcept {
    uint8_t* list = s->list;
    for (std::size_t i = 0; i < n; ++i) {
        const uint8_t ch = src[i];
        if (ch == list[0]) {
            dst[i] = 0;
            continue;
        }
        const uint32_t j = (ch == list[1]) ? 1 : findFrom1(list, ch);
        moveToFront(list, j, ch);
        dst[i] = static_cast<uint8_t>(j);
    }
}

void mtfInverse(const uint8_t* src, uint8_t* dst, std::size_t n, MTFState* s) noexcept {
    uint8_t* list = s->list;
    for (std::size_t i = 0; i < n; ++i) {
        const uint32_t k = src[i];
        const uint8_t c = list[k];
        dst[i] = c;
        if (k != 0) moveToFront(list, k, c);
    }
}

}  // namespace qomdc::blocksort

using namespace qomdc;

extern "C" {

QOMDC_API QomStatus qomsMTFGetSize_8u(int32_t* pSize) {
    QOM_CHECK(check::pointers(pSize));
    *pSize = blocksort::kMtfStateSize;
    return qomStatusOk;
}

QOMDC_API QomStatus qomsMTFInit_8u(MTFState* pState) {
    QOM_CHECK(check::pointers(pState));
    blocksort::mtfInit(pState);
    return qomStatusOk;
}

QOMDC_API QomStatus qomsMTFInitAlloc_8u(MTFState** ppState) {
    QOM_CHECK(check::pointers(ppState));
    auto* s = static_cast<MTFState*>(qomMalloc(blocksort::kMtfStateSize));
    *ppState = s;
    if (s == nullptr) return qomStatusNoMemory;
    return qomsMTFInit_8u(s);
}

QOMDC_API QomStatus qomsMTFFwd_8u(const uint8_t* pSrc, uint8_t* pDst, int32_t length,
                                  MTFState* pState) {
    QOM_CHECK(check::pointers(pSrc, pDst, pState));
    QOM_CHECK(check::positive(length));
    blocksort::mtfForward(pSrc, pDst, static_cast<std::size_t>(length), pState);
    return qomStatusOk;
}

QOMDC_API QomStatus qomsMTFInv_8u(const uint8_t* pSrc, uint8_t* pDst, int32_t length,
                                  MTFState* pState) {
    QOM_CHECK(check::pointers(pSrc, pDst, pState));
    QOM_CHECK(check::positive(length));
    blocksort::mtfInverse(pSrc, pDst, static_cast<std::size_t>(length), pState);
    return qomStatusOk;
}

}  // extern "C"
