// GITEncodeState: the limits, the per-stream writers and statistics and the
// rank model, followed in the caller's block by the 256 stream buffers and the
// output buffer. Offsets are derived from the limits, so the block holds no
// pointers and may be moved between calls.
#pragma once

#include <cstddef>
#include <cstdint>

#include "git/limits.hpp"
#include "git/rice_model.hpp"
#include "qomdc.h"

namespace qomdc::git {

// Bits of one stream not yet stored: the low `bits` bits of `acc`, which go
// to buffer byte `pos` onwards.
struct StreamWriter {
    uint64_t acc;
    uint32_t bits;
    uint32_t pos;
    RiceStats stats;
};
static_assert(sizeof(StreamWriter) == 32);

inline constexpr int kGroups = 16;  // ranks are kept in 16 groups of 16
inline constexpr int kGroupSize = 16;

struct EncoderTables {
    int32_t maxSrcLen;
    int32_t maxDstLen;
    uint32_t zeroCount;  // occurrences credited to the last rank
    uint32_t reserved;
    StreamWriter streams[kStreams];  // indexed by stream, i.e. 255 - byte
    // Pending interval of the byte at each rank: the number of occurrences at
    // later ranks since its mark. Stored minus the group's shared increment,
    // so that counting an occurrence for all earlier ranks touches 16 group
    // words and at most 16 rank words.
    uint32_t interval[kStreams];
    uint32_t groupAdd[kGroups];
    uint32_t freq[kStreams];     // per rank
    uint8_t rankByte[kStreams];  // byte value at each rank
    uint8_t byteRank[kStreams];  // rank of each byte value
};
static_assert(offsetof(EncoderTables, maxSrcLen) == 0);
static_assert(offsetof(EncoderTables, streams) % 8 == 0);
static_assert(sizeof(EncoderTables) % 8 == 0);
// The tables, up to 7 bytes of alignment and the up to 7 bytes by which
// maxDstLen exceeds its multiple of 8 fit in the block's fixed part.
static_assert(sizeof(EncoderTables) + 14 <= kEncoderFixedBytes);

// The caller's block may have any alignment; the tables start at the first
// 8-byte boundary in it.
inline EncoderTables* encoderTables(void* state) noexcept {
    const auto p = reinterpret_cast<std::uintptr_t>(state);
    return reinterpret_cast<EncoderTables*>((p + 7) & ~std::uintptr_t{7});
}

inline uint8_t* streamBuffers(EncoderTables* t) noexcept {
    return reinterpret_cast<uint8_t*>(t) + sizeof(EncoderTables);
}
inline uint8_t* outputBuffer(EncoderTables* t) noexcept {
    return streamBuffers(t) + kStreams * encoderStreamStride(t->maxSrcLen);
}

// The limits after raising, or qomStatusBadSize when the state would not fit a
// signed 32-bit size. Both arguments must be positive.
struct EncoderLimits {
    int32_t maxSrcLen;
    int32_t maxDstLen;
    QomStatus status;  // qomStatusOk, qomStatusDstFull (raised) or qomStatusBadSize
};
EncoderLimits encoderLimits(int32_t maxSrcLen, int32_t maxDstLen) noexcept;

void initEncoder(EncoderTables* t, const EncoderLimits& limits) noexcept;

QomStatus encodeBlock(const uint8_t* src, int32_t srcLen, uint8_t* dst, int32_t* dstLen, GITStrategy strategy,
                      EncoderTables* t) noexcept;

}  // namespace qomdc::git
