// A second, deliberately literal GIT coder: the after-count tree, the marks,
// the per-position counters and a scan of all 256 ranks per decoded byte,
// with bit-by-bit streams. It shares nothing with the fast coder but the
// format, and exists as the oracle that tests and fuzzing compare it with.
#pragma once

#include <cstdint>

#include "qomdc.h"

namespace qomdc::git::reference {

// Codes src[0..srcLen) with the limits of an encoder state; scratch holds
// 256 * maxSrcLen bytes, dst at least maxDstLen. Statuses as qomsEncodeGIT_8u.
QomStatus encode(const uint8_t* src, int32_t srcLen, uint8_t* dst, int32_t* dstLen, GITStrategy strategy,
                 int32_t maxSrcLen, int32_t maxDstLen, uint8_t* scratch) noexcept;

// Decodes with the rules of qomsDecodeGIT_8u (maxStreamLen 0: no stream
// limit); dst holds maxDstLen bytes.
QomStatus decode(const uint8_t* src, int32_t srcLen, uint8_t* dst, int32_t* dstLen, GITStrategy strategy,
                 int32_t maxDstLen, int32_t maxStreamLen) noexcept;

}  // namespace qomdc::git::reference
