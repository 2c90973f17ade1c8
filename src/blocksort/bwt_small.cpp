// Exports of the Burrows-Wheeler transform for blocks of at most 32768
// bytes: the same sort with 16-bit counts, slots and links.
#include "blocksort/blocksort_chain.hpp"
#include "core/check.hpp"
#include "core/memory.hpp"

using namespace qomdc;

namespace {
// Zero and negative lengths fail here, so the later casts to uint32_t keep the value. Rows of a
// 32768-byte block end at 32767, which a 16-bit link can hold.
QomStatus smallLength(int32_t length) noexcept {
    return (length >= 1 && length <= blocksort::kBwtSmallMax) ? qomStatusOk : qomStatusBadSize;
}
}  // namespace

extern "C" {

QOMDC_API QomStatus qomsBWTGetSize_SmallBlock_8u(int32_t length, int32_t* pBufferSize) {
    QOM_CHECK(check::pointers(pBufferSize));
    QOM_CHECK(smallLength(length));
    *pBufferSize = 4 * length + blocksort::kBwtSmallExtra;
    return qomStatusOk;
}

// The primary index is the row of the unrotated block; the inverse needs it along with the column.
QOMDC_API QomStatus qomsBWTFwd_SmallBlock_8u(const uint8_t* pSrc, uint8_t* pDst, int32_t length,
                                             int32_t* pPrimaryIndex, uint8_t* pBuffer) {
    QOM_CHECK(check::pointers(pSrc, pDst, pPrimaryIndex, pBuffer));
    QOM_CHECK(smallLength(length));
    *pPrimaryIndex = blocksort::bwtForward<uint16_t>(pSrc, pDst, static_cast<uint32_t>(length), pBuffer);
    return qomStatusOk;
}

QOMDC_API QomStatus qomsBWTInv_SmallBlock_8u(const uint8_t* pSrc, uint8_t* pDst, int32_t length,
                                             int32_t primaryIndex, uint8_t* pBuffer) {
    // A block of one byte is its own transform, so primaryIndex is not looked at.
    if (length < 2) return qomCopyBytes(pSrc, pDst, length);
    QOM_CHECK(check::pointers(pSrc, pDst, pBuffer));
    // The walk begins by reading link[primaryIndex], so the index must name a row: length 6 admits
    // 0 to 5.
    if (primaryIndex >= length || primaryIndex < 0 || length > blocksort::kBwtSmallMax)
        return qomStatusBadSize;
    // Column "nnbaaa" with primary 3 gives links 3, 4, 5, 2, 0, 1; the walk visits rows 2, 5, 1,
    // 4, 0, 3 and writes "banana".
    blocksort::bwtInverseSmall(pSrc, pDst, static_cast<uint32_t>(length), static_cast<uint32_t>(primaryIndex),
                               pBuffer);
    return qomStatusOk;
}

}  // extern "C"
