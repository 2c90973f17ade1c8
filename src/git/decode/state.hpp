// GITDecodeState: the output limit, the per-stream readers and statistics and
// the rank model. Streams are read where they lie in the caller's source, so
// the block's stream room is never written and no stream length can overrun
// the state.
#pragma once

#include <cstddef>
#include <cstdint>

#include "git/limits.hpp"
#include "git/rice_model.hpp"
#include "qomdc.h"

namespace qomdc::git {

// Bit positions are absolute in the source: next bit to read and one past the
// stream's last bit.
struct StreamReader {
    uint64_t bitPos;
    uint64_t bitEnd;
    RiceStats stats;
};
static_assert(sizeof(StreamReader) == 32);

inline constexpr int kDecodeGroups = 16;
inline constexpr int kDecodeGroupSize = 16;

struct DecoderTables {
    int32_t maxDstLen;
    // Longest stream accepted; 0 when the state was prepared by Init, which is
    // not told the stream limit it was sized for (the source then bounds the
    // streams, which is safe because they are never copied).
    int32_t maxStreamLen;
    uint32_t lastRankRemaining;      // occurrences of the last rank still to come
    uint32_t staleGroups;            // groups whose groupMin is out of date
    StreamReader streams[kStreams];  // indexed by stream, i.e. 255 - byte
    // Remaining wait of the byte at each rank (occurrences at later ranks
    // before it is due), kept as a key with the group's shared decrement (see
    // wait_schedule.hpp); a byte without further occurrences has the largest.
    uint32_t wait[kStreams];
    uint32_t groupSub[kDecodeGroups];
    uint32_t groupMin[kDecodeGroups];  // smallest key in each group
    uint64_t due[kStreams / 64];       // ranks whose wait is 0
    uint32_t freq[kStreams];           // per rank
    uint8_t rankByte[kStreams];
};
static_assert(offsetof(DecoderTables, maxDstLen) == 0);
static_assert(sizeof(DecoderTables) % 8 == 0);
static_assert(sizeof(DecoderTables) + 7 <= kDecoderFixedBytes);

inline DecoderTables* decoderTables(void* state) noexcept {
    const auto p = reinterpret_cast<std::uintptr_t>(state);
    return reinterpret_cast<DecoderTables*>((p + 7) & ~std::uintptr_t{7});
}

// qomStatusBadSize when the state for maxLen would not fit a signed 32-bit size.
inline bool decoderSizeFits(int32_t maxLen) noexcept { return decoderStateBytes(maxLen) <= kMaxStateBytes; }

void initDecoder(DecoderTables* t, int32_t maxDstLen, int32_t maxStreamLen) noexcept;

// Decodes with the fastest lane operations this processor runs.
QomStatus decodeBlock(const uint8_t* src, int32_t srcLen, uint8_t* dst, int32_t* dstLen, GITStrategy strategy,
                      DecoderTables* t) noexcept;

// The reference lane operations; the CPU-specific ones are listed with it
// in arch/kernels.hpp and give identical results.
QomStatus decodeBlockPortable(const uint8_t* src, int32_t srcLen, uint8_t* dst, int32_t* dstLen,
                              GITStrategy strategy, DecoderTables* t) noexcept;

}  // namespace qomdc::git
