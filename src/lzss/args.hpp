// Argument tests of the LZSS exports beyond the shared pointer and length
// checks: the buffers that the caller's pointers point at, and the encoder's
// destination rule.
#pragma once

#include <cstdint>

#include "qomdc.h"

namespace qomdc::lzss::args {

// A buffer pointer may be null only when its length leaves nothing to touch.
inline QomStatus buffers(const void* src, int32_t srcLen, const void* dst, int32_t dstLen) noexcept {
    return ((src == nullptr && srcLen > 0) || (dst == nullptr && dstLen > 0)) ? qomStatusNullPointer
                                                                              : qomStatusOk;
}

// The encoder reports a destination without room as a warning, a negative one as an error.
inline QomStatus encoderRoom(int32_t dstLen) noexcept {
    if (dstLen < 0) return qomStatusBadSize;
    return dstLen == 0 ? qomStatusDstFull : qomStatusOk;
}

// Lengths may be zero; a negative count is never a valid size.
inline QomStatus notNegative(int32_t len) noexcept { return len < 0 ? qomStatusBadSize : qomStatusOk; }

}  // namespace qomdc::lzss::args
