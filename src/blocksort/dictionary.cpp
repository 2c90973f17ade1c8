// The in-use table of the run-length stage and the dense renumbering of a
// block over the values in use (the bzip2 symbol map), with its inverse.
#include "blocksort/blocksort_chain.hpp"
#include "core/check.hpp"
#include "core/memory.hpp"

namespace qomdc::blocksort {
namespace {

// Maps the block in place, two bytes per step, then the odd last byte.
void mapBlock(const uint8_t* table, uint8_t* p, std::size_t n) noexcept {
    std::size_t i = 0;
    for (; i + 2 <= n; i += 2) {
        const uint8_t a = table[p[i]];
        const uint8_t b = table[p[i + 1]];
        p[i] = a;
        p[i + 1] = b;
    }
    if (i < n) p[i] = table[p[i]];
}

// Returns the dictionary size, or -1 (nothing written) when a byte of the
// block is not marked in use: it would share the image of the next value.
int32_t reduceDictionary(const uint8_t* inUse, uint8_t* p, std::size_t n) noexcept {
    uint8_t map[256];
    uint8_t used[256];
    int32_t sum = 0;
    for (int v = 0; v < 256; ++v) {
        map[v] = static_cast<uint8_t>(sum);
        used[v] = inUse[v] != 0;
        sum += used[v];
    }
    uint8_t missing = 0;
    for (std::size_t i = 0; i < n; ++i) missing |= static_cast<uint8_t>(used[p[i]] ^ 1);
    if (missing) return -1;
    mapBlock(map, p, n);
    return sum;
}

}  // namespace
}  // namespace qomdc::blocksort

using namespace qomdc;

extern "C" {

QOMDC_API QomStatus qomsRLEGetInUseTable_8u(uint8_t* pInUse, const RLEState_BZ2* pState) {
    QOM_CHECK(check::pointers(pInUse, pState));
    mem::copy(pState->inUse, pInUse, sizeof(pState->inUse));
    return qomStatusOk;
}

QOMDC_API QomStatus qomsReduceDictionary_8u_I(const uint8_t* pInUse, uint8_t* pSrcDst, int32_t length,
                                              int32_t* pSizeDictionary) {
    QOM_CHECK(check::pointers(pInUse, pSrcDst, pSizeDictionary));
    QOM_CHECK(check::positive(length));
    const int32_t size = blocksort::reduceDictionary(pInUse, pSrcDst, static_cast<std::size_t>(length));
    if (size < 0) return qomStatusError;
    *pSizeDictionary = size;
    return qomStatusOk;
}

QOMDC_API QomStatus qomsExpandDictionary_8u_I(const uint8_t* pInUse, uint8_t* pSrcDst, int32_t length,
                                              int32_t sizeDictionary) {
    QOM_CHECK(check::pointers(pInUse, pSrcDst));
    QOM_CHECK(check::positive(length, sizeDictionary));
    if (sizeDictionary > 256) return qomStatusBadSize;
    uint8_t table[256] = {};
    int32_t k = 0;
    for (int v = 0; v < 256 && k < sizeDictionary; ++v)
        if (pInUse[v] != 0) table[k++] = static_cast<uint8_t>(v);
    if (k < sizeDictionary) return qomStatusBadSize;
    // An index at or above the dictionary size has no image: reject the
    // block before anything is written.
    uint8_t top = 0;
    const auto n = static_cast<std::size_t>(length);
    for (std::size_t i = 0; i < n; ++i) top = pSrcDst[i] > top ? pSrcDst[i] : top;
    if (top >= sizeDictionary) return qomStatusError;
    blocksort::mapBlock(table, pSrcDst, n);
    return qomStatusOk;
}

}  // extern "C"
