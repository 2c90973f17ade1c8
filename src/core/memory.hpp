// Internal memory primitives: aligned allocation, copy, fill, move and an
// integer sort. Not exported; every family uses them for bulk work.
#pragma once

#include <cstddef>
#include <cstdint>

#include "qomdc.h"

namespace qomdc {

// 32-byte aligned block; the heap's own pointer sits in the slot just before
// it. Null for a size of zero or less or when the heap is exhausted.
void* qomMalloc(int32_t size) noexcept;
// Releases a block from qomMalloc; null is ignored.
void qomFree(void* p) noexcept;

// Checked routines: null pointers, then lengths of zero or less.
QomStatus qomCopyBytes(const void* src, void* dst, int32_t len) noexcept;
QomStatus qomSetBytes(uint8_t value, void* dst, int32_t len) noexcept;
QomStatus qomZeroBytes(void* dst, int32_t len) noexcept;
QomStatus qomSetInt16(int16_t value, void* dst, int32_t count) noexcept;
QomStatus qomMoveBytes(const void* src, void* dst, int32_t len) noexcept;
QomStatus qomSortInt32(int32_t* values, int32_t count) noexcept;

namespace mem {
// Unchecked paths for hot callers that have already validated their ranges.
void copy(const void* src, void* dst, std::size_t len) noexcept;
void zero(void* dst, std::size_t len) noexcept;
void fill(uint8_t value, void* dst, std::size_t len) noexcept;

// Thresholds at which the large paths switch to cache-bypassing stores.
inline constexpr std::size_t kCopyStreamThreshold = 8192;
inline constexpr std::size_t kCopyPageThreshold = 16384;
inline constexpr std::size_t kFillStreamThreshold = 20480;
}  // namespace mem

}  // namespace qomdc
