// Private declarations of the block-sorting chain stages that precede the
// entropy coder: the bzip2 run-length stage, the rotation sort and its
// inverse, move-to-front, dictionary reduction and zero-run coding.
#pragma once

#include <cstddef>
#include <cstdint>

#include "qomdc.h"

// The public header names the state blocks as incomplete types; these are
// their layouts (264 and 256 bytes on every target).
struct RLEState_BZ2 {
    uint8_t inUse[256];  // 1 once a value was written (literal or count byte)
    int32_t lastByte;    // last input byte seen, -1 for none
    int32_t runCount;    // bytes of the current run, 0..259
};
static_assert(sizeof(RLEState_BZ2) == 264);
static_assert(offsetof(RLEState_BZ2, lastByte) == 256);
static_assert(offsetof(RLEState_BZ2, runCount) == 260);

struct MTFState {
    uint8_t list[256];  // recency list, position 0 most recent
};
static_assert(sizeof(MTFState) == 256);

namespace qomdc::blocksort {

inline constexpr int32_t kRleStateSize = static_cast<int32_t>(sizeof(RLEState_BZ2));
inline constexpr int32_t kMtfStateSize = static_cast<int32_t>(sizeof(MTFState));

// Work-buffer sizes of the rotation transforms (general and 16-bit variant).
inline constexpr int32_t kBwtFwdExtra = 4128;
inline constexpr int32_t kBwtInvExtra = 1024;
inline constexpr int32_t kBwtSmallExtra = 2080;
inline constexpr int32_t kBwtSmallMax = 32768;

// Run-length stage.
void rleInit(RLEState_BZ2* s) noexcept;
QomStatus rleEncode(const uint8_t** ppSrc, int32_t* pSrcLen, uint8_t* pDst, int32_t* pDstLen,
                    RLEState_BZ2* s) noexcept;
void rleFlush(uint8_t* pDst, int32_t* pDstLen, RLEState_BZ2* s) noexcept;
QomStatus rleDecode(const uint8_t** ppSrc, int32_t* pSrcLen, uint8_t* pDst, int32_t* pDstLen) noexcept;

// Forward rotation sort. Index is uint32_t for the general transform and
// uint16_t for the small-block one; the buffer layout follows from it.
// Writes the last column to dst and returns the primary index.
template <class Index>
int32_t bwtForward(const uint8_t* src, uint8_t* dst, uint32_t n, uint8_t* buffer) noexcept;

// The two methods behind it, exposed for tests and the benchmark; both give
// the same column and primary index. The multikey quicksort is the faster on
// small blocks and hands blocks that exceed its work budget to the induced
// sort, which takes linear time on any block.
template <class Index>
int32_t bwtForwardQuicksort(const uint8_t* src, uint8_t* dst, uint32_t n, uint8_t* buffer) noexcept;
// The induced sort may be told how to scan (induced_sort.hpp); tests and the
// fuzz target force each way.
enum class Scans;
template <class Index>
int32_t bwtForwardInduced(const uint8_t* src, uint8_t* dst, uint32_t n, uint8_t* buffer) noexcept;
template <class Index>
int32_t bwtForwardInduced(const uint8_t* src, uint8_t* dst, uint32_t n, uint8_t* buffer,
                          Scans scans) noexcept;

// Inverse transform for n >= 2 and 0 <= primary < n.
void bwtInverse(const uint8_t* src, uint8_t* dst, uint32_t n, uint32_t primary, uint8_t* buffer) noexcept;
void bwtInverseSmall(const uint8_t* src, uint8_t* dst, uint32_t n, uint32_t primary,
                     uint8_t* buffer) noexcept;

// Move-to-front over the full byte alphabet.
void mtfInit(MTFState* s) noexcept;
void mtfForward(const uint8_t* src, uint8_t* dst, std::size_t n, MTFState* s) noexcept;
void mtfInverse(const uint8_t* src, uint8_t* dst, std::size_t n, MTFState* s) noexcept;

// Zero-run (RUNA/RUNB) coding.
QomStatus zeroRunEncode(const uint8_t** ppSrc, int32_t* pSrcLen, uint16_t* pDst, int32_t* pDstLen,
                        int32_t* pFreq) noexcept;
QomStatus zeroRunDecode(const uint16_t** ppSrc, int32_t* pSrcLen, uint8_t* pDst, int32_t* pDstLen) noexcept;

}  // namespace qomdc::blocksort
