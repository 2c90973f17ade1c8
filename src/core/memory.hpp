// Internal memory primitives: aligned allocation, copy, fill, move and an
// integer sort. Not exported; every family uses them for bulk work.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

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
// The ordinary (cache-resident) paths, any length, no argument tests: what
// the transforms, decoders and state set-up call directly on ranges they have
// already validated. The checked routines above add the cache-bypassing paths
// for large lengths.
// Inline, so that fixed-size copies of state records compile to plain moves.
inline void copy(const void* src, void* dst, std::size_t len) noexcept { std::memcpy(dst, src, len); }
inline void zero(void* dst, std::size_t len) noexcept { std::memset(dst, 0, len); }
inline void fill(uint8_t value, void* dst, std::size_t len) noexcept { std::memset(dst, value, len); }

// Lengths from which the checked routines use cache-bypassing stores.
inline constexpr std::size_t kCopyStreamThreshold = 8192;
inline constexpr std::size_t kCopyPageThreshold = 16384;
inline constexpr std::size_t kCopyPagedRest = 20480;
inline constexpr std::size_t kFillStreamThreshold = 20480;
inline constexpr std::size_t kInt16StreamThreshold = 10240;  // elements
}  // namespace mem

}  // namespace qomdc
