// Exports of the general Burrows-Wheeler transform: size queries, forward
// and inverse. The work is in bwt_sort.cpp, bwt_induced.cpp and
// bwt_inverse.cpp.
#include "blocksort/blocksort_chain.hpp"
#include "core/check.hpp"
#include "core/memory.hpp"

using namespace qomdc;

namespace {

// a * length + extra when it fits a signed 32-bit value.
bool bufferSize(int64_t a, int32_t length, int64_t extra, int32_t* out) noexcept {
    // A 64-bit factor widens the product, so no 32-bit length can overflow it before the range
    // test.
    const int64_t v = a * length + extra;
    // The lower limit matters for the inverse query, which passes on lengths below zero; on false,
    // out stays unwritten.
    if (v > INT32_MAX || v < INT32_MIN) return false;
    *out = static_cast<int32_t>(v);
    return true;
}

}  // namespace

extern "C" {

QOMDC_API QomStatus qomsBWTFwdGetSize_8u(int32_t length, int32_t* pBufferSize) {
    QOM_CHECK(check::pointers(pBufferSize));
    QOM_CHECK(check::positive(length));
    int32_t size;
    // Must agree with the size bwtForwardInduced computes for uint32_t, from which it derives its
    // scratch length: length 1000 gives 6 * 1000 + 4128 = 10128.
    if (!bufferSize(6, length, blocksort::kBwtFwdExtra, &size)) return qomStatusBadSize;
    *pBufferSize = size;
    return qomStatusOk;
}

QOMDC_API QomStatus qomsBWTFwd_8u(const uint8_t* pSrc, uint8_t* pDst, int32_t length, int32_t* pPrimaryIndex,
                                  uint8_t* pBuffer) {
    QOM_CHECK(check::pointers(pSrc, pDst, pPrimaryIndex, pBuffer));
    QOM_CHECK(check::positive(length));
    *pPrimaryIndex = blocksort::bwtForward<uint32_t>(pSrc, pDst, static_cast<uint32_t>(length), pBuffer);
    return qomStatusOk;
}

QOMDC_API QomStatus qomsBWTInvGetSize_8u(int32_t length, int32_t* pBufferSize) {
    QOM_CHECK(check::pointers(pBufferSize));
    int32_t size;
    // Length 0 is accepted and gives 1024.
    if (!bufferSize(4, length, blocksort::kBwtInvExtra, &size)) return qomStatusBadSize;
    *pBufferSize = size;
    return qomStatusOk;
}

QOMDC_API QomStatus qomsBWTInv_8u(const uint8_t* pSrc, uint8_t* pDst, int32_t length, int32_t primaryIndex,
                                  uint8_t* pBuffer) {
    // A single byte is its own last column, and bwtInverse needs n >= 2. This comes before the
    // other checks, so primaryIndex and pBuffer are ignored here.
    if (length < 2) return qomCopyBytes(pSrc, pDst, length);
    QOM_CHECK(check::pointers(pSrc, pDst, pBuffer));
    // Keeps bwtInverse's precondition and makes the unsigned casts lossless: length 5 admits 0 to
    // 4.
    if (primaryIndex >= length || primaryIndex < 0) return qomStatusBadSize;
    blocksort::bwtInverse(pSrc, pDst, static_cast<uint32_t>(length), static_cast<uint32_t>(primaryIndex),
                          pBuffer);
    return qomStatusOk;
}

}  // extern "C"
