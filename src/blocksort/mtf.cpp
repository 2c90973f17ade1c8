// Move-to-front over the full byte alphabet with the recency list in a
// caller-owned state, so a block may be transformed in several calls.
#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "arch/kernels.hpp"
#include "blocksort/blocksort_chain.hpp"
#include "blocksort/mtf_variants.hpp"
#include "core/bytes.hpp"
#include "core/check.hpp"
#include "core/memory.hpp"
#include "core/state_alloc.hpp"

namespace qomdc::blocksort {
namespace {

constexpr uint64_t kOnes = 0x0101010101010101ull;
constexpr uint64_t kHighs = 0x8080808080808080ull;

// Position of ch in list[1..255], found sixteen (SSE2, part of every x86-64)
// or eight bytes at a time. A list that is not a permutation (outside the
// contract) yields 255.
inline uint32_t findFrom1(const uint8_t* list, uint8_t ch) noexcept {
#if defined(__SSE2__)
    const __m128i pattern16 = _mm_set1_epi8(static_cast<char>(ch));
    for (uint32_t base = 0; base < 256; base += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(list + base));
        uint32_t m = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, pattern16)));
        if (base == 0) m &= ~1u;  // position 0 was tested already
        if (m != 0) return base + static_cast<uint32_t>(std::countr_zero(m));
    }
    return 255;
#else
    const uint64_t pattern = kOnes * ch;
    for (uint32_t base = 0; base < 256; base += 8) {
        const uint64_t x = bytes::loadLE64(list + base) ^ pattern;
        uint64_t hit = (x - kOnes) & ~x & kHighs;
        if (base == 0) hit &= ~uint64_t{0xFF};  // position 0 was tested already
        if (hit != 0) {
            // The lowest flagged byte is exact; borrows only mark bytes above it.
            return base + static_cast<uint32_t>(std::countr_zero(hit)) / 8;
        }
    }
    return 255;
#endif
}

// First index at or after i whose byte differs from v (n when none).
inline std::size_t runEnd(const uint8_t* p, std::size_t i, std::size_t n, uint8_t v) noexcept {
    const uint64_t pattern = kOnes * v;
    while (i + 8 <= n) {
        const uint64_t x = bytes::loadLE64(p + i) ^ pattern;
        if (x != 0) {
            return i + static_cast<std::size_t>(std::countr_zero(x)) / 8;
        }
        i += 8;
    }
    while (i < n && p[i] == v) ++i;
    return i;
}

// Bytes of w from position j + 1 up (little-endian order), none for j >= 7.
inline uint64_t above(uint32_t j) noexcept { return j >= 7 ? 0 : ~uint64_t{0} << (8 * (j + 1)); }

// list[0..j-1] moves one place back and c takes position 0. Moves within the
// first 16 bytes (nearly all of them after sorting) are word operations;
// longer ones are one overlapping block move.
inline void moveToFront(uint8_t* list, uint32_t j, uint8_t c) noexcept {
    if constexpr (std::endian::native == std::endian::little) {
        if (j < 16) {
            const uint64_t w0 = bytes::loadLE64(list);
            const uint64_t s0 = (w0 << 8) | c;
            if (j < 8) {
                const uint64_t keep = above(j);
                const uint64_t out = (s0 & ~keep) | (w0 & keep);
                bytes::storeLE64(list, out);
            } else {
                const uint64_t w1 = bytes::loadLE64(list + 8);
                const uint64_t keep = above(j - 8);
                const uint64_t s1 = (w1 << 8) | (w0 >> 56);
                const uint64_t out1 = (s1 & ~keep) | (w1 & keep);
                bytes::storeLE64(list, s0);
                bytes::storeLE64(list + 8, out1);
            }
            return;
        }
    }
    std::memmove(list + 1, list, j);
    list[0] = c;
}

}  // namespace

void mtfInit(MTFState* s) noexcept {
    for (int v = 0; v < 256; ++v) s->list[v] = static_cast<uint8_t>(v);
}

// The first eight list entries stay in a register (byte k = position k)
// while the value is found among them, which is the common case after
// sorting; other values go through the list in memory.
void mtfForward(const uint8_t* src, uint8_t* dst, std::size_t n, MTFState* s) noexcept {
    uint8_t* list = s->list;
    if constexpr (std::endian::native == std::endian::little) {
        uint64_t head = bytes::loadLE64(list);
        for (std::size_t i = 0; i < n; ++i) {
            const uint8_t ch = src[i];
            if (i + 8 <= n && bytes::loadLE64(src + i) == kOnes * static_cast<uint8_t>(head)) {
                // A long run of the front value: zeros, list unchanged.
                const std::size_t end = runEnd(src, i + 8, n, ch);
                std::memset(dst + i, 0, end - i);
                i = end - 1;
                continue;
            }
            const uint64_t x = head ^ (kOnes * ch);
            const uint64_t hit = (x - kOnes) & ~x & kHighs;
            if (hit != 0) {
                const auto j = static_cast<uint32_t>(std::countr_zero(hit)) / 8;
                const uint64_t keep = (~uint64_t{0} << (8 * j)) << 8;
                head = (((head << 8) | ch) & ~keep) | (head & keep);
                dst[i] = static_cast<uint8_t>(j);
                continue;
            }
            bytes::storeLE64(list, head);
            const uint32_t j = findFrom1(list, ch);
            moveToFront(list, j, ch);
            head = bytes::loadLE64(list);
            dst[i] = static_cast<uint8_t>(j);
        }
        bytes::storeLE64(list, head);
        return;
    }
    for (std::size_t i = 0; i < n; ++i) {
        const uint8_t ch = src[i];
        if (ch == list[0]) {
            dst[i] = 0;
            continue;
        }
        const uint32_t j = findFrom1(list, ch);
        moveToFront(list, j, ch);
        dst[i] = static_cast<uint8_t>(j);
    }
}

void mtfInversePortable(const uint8_t* src, uint8_t* dst, std::size_t n, MTFState* s) noexcept {
    uint8_t* list = s->list;
    if constexpr (std::endian::native == std::endian::little) {
        uint64_t head = bytes::loadLE64(list);
        for (std::size_t i = 0; i < n; ++i) {
            const uint32_t k = src[i];
            if (i + 8 <= n && bytes::loadLE64(src + i) == 0) {
                // A long run of zeros repeats the front value.
                const std::size_t end = runEnd(src, i + 8, n, 0);
                std::memset(dst + i, static_cast<uint8_t>(head), end - i);
                i = end - 1;
                continue;
            }
            if (k < 8) {
                const auto c = static_cast<uint8_t>(head >> (8 * k));
                const uint64_t keep = (~uint64_t{0} << (8 * k)) << 8;
                head = (((head << 8) | c) & ~keep) | (head & keep);
                dst[i] = c;
                continue;
            }
            bytes::storeLE64(list, head);
            const uint8_t c = list[k];
            moveToFront(list, k, c);
            head = bytes::loadLE64(list);
            dst[i] = c;
        }
        bytes::storeLE64(list, head);
        return;
    }
    for (std::size_t i = 0; i < n; ++i) {
        const uint32_t k = src[i];
        const uint8_t c = list[k];
        dst[i] = c;
        if (k != 0) moveToFront(list, k, c);
    }
}

// The kernel is chosen once, from the kernel table.
void mtfInverse(const uint8_t* src, uint8_t* dst, std::size_t n, MTFState* s) noexcept {
    static const MtfInverseKernel kernel = arch::chosen(arch::kMtfInverse);
    kernel(src, dst, n, s);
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
    return heap::allocInit(blocksort::kMtfStateSize, heap::kNoMemoryClearOut, ppState, qomsMTFInit_8u);
}

QOMDC_API QomStatus qomsMTFFwd_8u(const uint8_t* pSrc, uint8_t* pDst, int32_t length, MTFState* pState) {
    QOM_CHECK(check::pointers(pSrc, pDst, pState));
    QOM_CHECK(check::positive(length));
    blocksort::mtfForward(pSrc, pDst, static_cast<std::size_t>(length), pState);
    return qomStatusOk;
}

QOMDC_API QomStatus qomsMTFInv_8u(const uint8_t* pSrc, uint8_t* pDst, int32_t length, MTFState* pState) {
    QOM_CHECK(check::pointers(pSrc, pDst, pState));
    QOM_CHECK(check::positive(length));
    blocksort::mtfInverse(pSrc, pDst, static_cast<std::size_t>(length), pState);
    return qomStatusOk;
}

}  // extern "C"
