// The history window (the last 32768 output bytes of the stream, as a ring)
// and the match copies that read from it or from the current output.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "lz77/decode/decoder_state.hpp"

namespace qomdc::lz77::decode {

// Appends the newest n output bytes to the history ring.
void appendHistory(LZ77DecoderState& s, const uint8_t* data, size_t n) noexcept;

// Writes exactly n bytes of a match `dist` back, at out, where `produced`
// bytes of this call's output lie just before out; bytes further back come
// from the history ring. Requires dist <= produced + windowFill.
void copyMatchExact(const LZ77DecoderState& s, uint8_t* out, size_t produced, size_t n,
                    size_t dist) noexcept;

// Forward copy with RFC 1951 overlap semantics, writing exactly n bytes.
inline void copyForward(uint8_t* dst, const uint8_t* src, size_t n) noexcept {
    const size_t d = static_cast<size_t>(dst - src);
    if (d >= n) {
        std::memcpy(dst, src, n);
    } else if (d == 1) {
        std::memset(dst, *src, n);
    } else {
        // Period d: each chunk of d bytes repeats the previous one.
        while (n >= d) {
            std::memcpy(dst, src, d);
            dst += d;
            src += d;
            n -= d;
        }
        std::memcpy(dst, src, n);
    }
}

// Match copy inside the output with room for len + 32 bytes at out: wide
// stores may write up to 32 bytes past the match, which later output
// overwrites. Requires 1 <= dist <= bytes before out in this output.
inline void copyMatchWide(uint8_t* out, unsigned len, unsigned dist) noexcept {
    const uint8_t* src = out - dist;
    uint8_t* const stop = out + len;
    if (dist >= 16) {
        // Most matches are short: 32 bytes unconditionally, then 32 at a time.
        do {
            std::memcpy(out, src, 16);
            std::memcpy(out + 16, src + 16, 16);
            out += 32;
            src += 32;
        } while (out < stop);
    } else if (dist >= 8) {
        do {
            std::memcpy(out, src, 8);
            std::memcpy(out + 8, src + 8, 8);
            out += 16;
            src += 16;
        } while (out < stop);
    } else if (dist == 1) {
        const uint64_t v = uint64_t{*src} * 0x0101010101010101ull;
        do {
            std::memcpy(out, &v, 8);
            std::memcpy(out + 8, &v, 8);
            out += 16;
        } while (out < stop);
    } else {
        // Short period: 8-byte moves that advance by dist until 8 bytes of the
        // pattern stand, then 8 at a time from a multiple of dist back.
        uint8_t* o = out;
        do {
            uint64_t v;
            std::memcpy(&v, o - dist, 8);
            std::memcpy(o, &v, 8);
            o += dist;
        } while (o < out + 8);
        const size_t period = static_cast<size_t>(o - out);  // >= 8, a multiple of dist
        while (o < stop) {
            std::memcpy(o, o - period, 8);
            o += 8;
        }
    }
}

// A match that starts in the history ring, with the wide copy's room at out.
// Copies that lie wholly in the ring without wrapping (the common case just
// after a call boundary) move 16 bytes at a time; the rest go exactly.
inline void copyFromHistoryWide(const LZ77DecoderState& s, uint8_t* out, size_t produced,
                                unsigned len, size_t dist) noexcept {
    const size_t back = dist - produced;
    const uint32_t pos = static_cast<uint32_t>((s.windowPos - back) & kHistoryMask);
    if (back >= len && pos + ((len + 15u) & ~15u) <= kHistorySize) {
        const uint8_t* src = s.window + pos;
        uint8_t* const stop = out + len;
        do {
            std::memcpy(out, src, 16);
            out += 16;
            src += 16;
        } while (out < stop);
        return;
    }
    copyMatchExact(s, out, produced, len, dist);
}

}  // namespace qomdc::lz77::decode
