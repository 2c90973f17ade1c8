// Block limits and state sizes of the GIT coder, shared by the size queries,
// Init and the coding calls so that all of them agree on one layout.
#pragma once

#include <cstdint>

namespace qomdc::git {

inline constexpr int32_t kMinSrcLen = 4096;     // smallest encoder block limit
inline constexpr int32_t kRaisedDstLen = 8192;  // output limit set when raising
inline constexpr int64_t kEncoderFixedBytes = 25720;
inline constexpr int64_t kEncoderPerStream = 32;
inline constexpr int64_t kDecoderFixedBytes = 26776;
inline constexpr int64_t kDecoderPerStream = 8;
inline constexpr int kStreams = 256;
inline constexpr int kStreamTableBytes = 4 * kStreams;

// The largest multiple of 8 not above x (x > 0).
constexpr int64_t floor8(int64_t x) noexcept { return x & ~int64_t{7}; }

constexpr int64_t encoderStateBytes(int32_t maxSrcLen, int32_t maxDstLen) noexcept {
    return kStreams * (floor8(maxSrcLen) + kEncoderPerStream) + floor8(maxDstLen) + kEncoderFixedBytes;
}
constexpr int64_t decoderStateBytes(int32_t maxLen) noexcept {
    return kStreams * (floor8(maxLen) + kDecoderPerStream) + kDecoderFixedBytes;
}

// Sizes are reported as signed 32-bit counts; limits whose state would not
// fit are refused rather than reported with a wrapped size.
inline constexpr int64_t kMaxStateBytes = INT32_MAX;

// Stride between the encoder's stream buffers: each stream may hold maxSrcLen
// bytes and the writer stores 8 bytes at a time at a position below maxSrcLen.
constexpr int64_t encoderStreamStride(int32_t maxSrcLen) noexcept {
    return floor8(maxSrcLen) + kEncoderPerStream;
}

// No encoder can produce a code value of 2^30 or more: values are intervals or
// counts within one block, and a block of 2^30 bytes needs an encoder state far
// beyond a 32-bit size. The decoder rejects such values as corrupt, which also
// keeps every wait it tracks below 2^30.
inline constexpr uint64_t kValueLimit = uint64_t{1} << 30;

}  // namespace qomdc::git
