// The history window (the last 32768 output bytes of the stream, as a ring)
// and the match copies that read from it or from the current output.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/bytes.hpp"
#include "lz77/decode/decoder_state.hpp"

namespace qomdc::lz77::decode {

// Appends the newest n output bytes to the history ring.
void appendHistory(LZ77DecoderState& s, const uint8_t* data, size_t n) noexcept;

// Appends n output bytes of which only the last `kept` can still be read
// (the stream's next bytes overwrite the others in the ring before anything
// reads it): the ring advances over the others without copying them.
void appendHistoryTail(LZ77DecoderState& s, const uint8_t* data, size_t n, size_t kept) noexcept;

// Writes the whole ring, oldest byte first, to the 32768 bytes at to.
void unrollHistory(const LZ77DecoderState& s, uint8_t* to) noexcept;

// Writes exactly n bytes of a match `dist` back, at out, where `produced`
// bytes of this call's output lie just before out; bytes further back come
// from the history ring. Requires dist <= produced + windowFill.
void copyMatchExact(const LZ77DecoderState& s, uint8_t* out, size_t produced, size_t n, size_t dist) noexcept;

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

// The wide copies below take the caller's instruction-set tag: a
// CPU-specific decoder instantiates its own copies, which then cannot merge
// at link time with the ones that portable code runs.

// Match copy inside the output with room for len + 32 bytes at out: wide
// stores may write up to 32 bytes past the match, which later output
// overwrites. Requires 1 <= dist <= bytes before out in this output.
template <class Isa = void>
inline void copyMatchWide(uint8_t* out, unsigned len, unsigned dist) noexcept {
    const uint8_t* src = out - dist;
    uint8_t* const stop = out + len;
    if (dist >= 8) [[likely]] {
        // Four words at once end most matches with no test. Each word's load
        // ends where its own store starts or before, so it reads only bytes
        // already final.
        for (unsigned k = 0; k < 32; k += 8) {
            uint64_t w;
            std::memcpy(&w, src + k, 8);
            std::memcpy(out + k, &w, 8);
        }
        if (len > 32) [[unlikely]] {
            out += 32;
            src += 32;
            if (dist >= 32) {
                do {
                    std::memcpy(out, src, 16);
                    std::memcpy(out + 16, src + 16, 16);
                    out += 32;
                    src += 32;
                } while (out < stop);
            } else {
                do {
                    std::memcpy(out, src, 8);
                    out += 8;
                    src += 8;
                } while (out < stop);
            }
        }
    } else if (dist == 1) {
        const uint64_t v = uint64_t{*src} * 0x0101010101010101ull;
        do {
            std::memcpy(out, &v, 8);
            std::memcpy(out + 8, &v, 8);
            out += 16;
        } while (out < stop);
    } else {
        // Short period (2..7): the pattern is built in a register and stored
        // 8 bytes at a time, advancing by whole periods; no load waits on a
        // store just made.
        struct Period {
            uint64_t mask, spread;
            unsigned step;
        };
        static constexpr Period kPeriods[8] = {
            {0, 0, 8},
            {0, 0, 8},
            {0xFFFFull, 0x0001000100010001ull, 8},
            {0xFFFFFFull, 0x0001000001000001ull, 6},
            {0xFFFFFFFFull, 0x0000000100000001ull, 8},
            {0xFFFFFFFFFFull, 0x0000010000000001ull, 5},
            {0xFFFFFFFFFFFFull, 0x0001000000000001ull, 6},
            {0xFFFFFFFFFFFFFFull, 0x0100000000000001ull, 7},
        };
        const Period& k = kPeriods[dist];
        const uint64_t pattern = (bytes::loadLE64(src) & k.mask) * k.spread;
        do {
            bytes::storeLE64(out, pattern);
            out += k.step;
        } while (out < stop);
    }
}

// A match that starts in the history ring, with the wide copy's room at out
// (up to 32 bytes past the match). The ring part moves 16 bytes at a time,
// reading on into the mirrored slack where the ring wraps; a match that
// reaches this call's output goes on with the output copy.
template <class Isa = void>
inline void copyFromHistoryWide(const LZ77DecoderState& s, uint8_t* out, size_t produced, unsigned len,
                                size_t dist) noexcept {
    const size_t back = dist - produced;
    const uint32_t pos = static_cast<uint32_t>((s.windowPos - back) & kHistoryMask);
    const unsigned fromRing = back < len ? static_cast<unsigned>(back) : len;
    const uint8_t* src = s.window + pos;
    uint8_t* to = out;
    uint8_t* const stop = out + fromRing;
    do {
        std::memcpy(to, src, 16);
        to += 16;
        src += 16;
    } while (to < stop);
    if (fromRing < len) copyMatchWide<Isa>(out + fromRing, len - fromRing, static_cast<unsigned>(dist));
}

}  // namespace qomdc::lz77::decode
