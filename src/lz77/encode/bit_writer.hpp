// Pending output of the block coders: whole bytes queued in the state, then a
// 64-bit bit buffer (RFC 1951 order, least significant bit first). Every coder
// writes queued bytes before anything new, so output survives any split of
// the destination.
#pragma once

#include <cstdint>
#include <cstring>

#include "core/bytes.hpp"
#include "lz77/encode/encoder_state.hpp"

namespace qomdc::lz77::encode {

// The caller's destination while a coder runs.
struct Output {
    uint8_t* dst;
    int32_t room;
};

// Appends n bits (n <= 32) even when the bit buffer is nearly full: whole
// bytes move to the queue first. Used outside the per-pair hot loop.
inline void appendBits(EncoderState& s, uint64_t value, int n) noexcept {
    if (s.bitCount + n > 64) {
        if (s.pendingPosition == s.pendingLength) s.pendingPosition = s.pendingLength = 0;
        while (s.bitCount >= 8) {
            s.pending[s.pendingLength++] = static_cast<uint8_t>(s.bitBuffer);
            s.bitBuffer >>= 8;
            s.bitCount -= 8;
        }
    }
    s.bitBuffer |= value << s.bitCount;
    s.bitCount += n;
}

// Zero bits up to the next byte boundary.
inline void alignBits(EncoderState& s) noexcept { s.bitCount = (s.bitCount + 7) & ~7; }

// Moves every whole byte of the bit buffer into the queue.
inline void queueWholeBytes(EncoderState& s) noexcept {
    if (s.pendingPosition == s.pendingLength) s.pendingPosition = s.pendingLength = 0;
    while (s.bitCount >= 8) {
        s.pending[s.pendingLength++] = static_cast<uint8_t>(s.bitBuffer);
        s.bitBuffer >>= 8;
        s.bitCount -= 8;
    }
}

inline bool wholeBytesPending(const EncoderState& s) noexcept {
    return s.pendingPosition < s.pendingLength || s.bitCount >= 8;
}

// Writes queued bytes, then whole bytes of the bit buffer, while room remains.
inline void drain(EncoderState& s, Output& out) noexcept {
    if (s.pendingPosition < s.pendingLength) {
        int32_t n = s.pendingLength - s.pendingPosition;
        if (n > out.room) n = out.room;
        std::memcpy(out.dst, s.pending + s.pendingPosition, static_cast<std::size_t>(n));
        out.dst += n;
        out.room -= n;
        s.pendingPosition += n;
        if (s.pendingPosition < s.pendingLength) return;
        s.pendingPosition = s.pendingLength = 0;
    }
    while (s.bitCount >= 8 && out.room > 0) {
        *out.dst++ = static_cast<uint8_t>(s.bitBuffer);
        --out.room;
        s.bitBuffer >>= 8;
        s.bitCount -= 8;
    }
}

}  // namespace qomdc::lz77::encode
