// Writing interval codes into one GIT stream, most significant bit first.
// The writer stores 8 bytes at a time at its byte position, which is always
// below the stream's capacity, so each buffer has 8 bytes of slack behind it.
#pragma once

#include <bit>
#include <cstdint>

#include "core/bytes.hpp"
#include "git/encode/state.hpp"
#include "git/rice_model.hpp"

namespace qomdc::git {

struct StreamSink {
    uint8_t* buf;
    uint32_t capacity;  // the encoder's maxSrcLen
};

// Appends n <= 40 bits (value right-aligned) and stores every whole byte.
// Returns false once the stream can no longer end within its capacity.
inline bool putBits(StreamWriter& w, StreamSink s, uint64_t value, uint32_t n) noexcept {
    w.acc = (w.acc << n) | value;
    w.bits += n;
    const uint64_t out = w.acc << (64 - w.bits);
    bytes::storeBE64(s.buf + w.pos, out);
    w.pos += w.bits >> 3;
    w.bits &= 7;
    // A stream of pos whole bytes ends with at least one more (a partial or a
    // fill byte), so pos must stay below the capacity.
    return w.pos < s.capacity;
}

// The escape form for a value whose quotient is 8 or more; k is not changed.
inline bool putEscaped(StreamWriter& w, StreamSink s, uint64_t v, uint32_t k) noexcept {
    if (!putBits(w, s, 0xFF, 8)) return false;
    for (;;) {
        // Values are below 2^31, so k stays below 64 (at most 54 here).
        v -= uint64_t{8} << k;
        k *= 2;
        const uint64_t q = v >> k;
        if (q < kEscapeQuotient) {
            // 0, q ones, 0, then the k low bits.
            const uint64_t head = ((uint64_t{1} << q) - 1) << 1;
            if (!putBits(w, s, head, static_cast<uint32_t>(q) + 2)) return false;
            if (k > 32) {
                if (!putBits(w, s, (v >> 32) & ((uint64_t{1} << (k - 32)) - 1), k - 32)) return false;
                return putBits(w, s, v & 0xFFFFFFFFu, 32);
            }
            return putBits(w, s, v & ((uint64_t{1} << k) - 1), k);
        }
        if (!putBits(w, s, 1, 1)) return false;
    }
}

// One interval code with the stream's adaptive parameter.
inline bool putValue(StreamWriter& w, StreamSink s, uint32_t v) noexcept {
    const uint32_t k = w.stats.k;
    const uint64_t q = uint64_t{v} >> k;
    if (q >= kEscapeQuotient) return putEscaped(w, s, v, k);
    halveIfDue(w.stats);
    // q ones, a zero, the k low bits: at most 7 + 1 + 32 bits.
    const uint64_t code = (((uint64_t{1} << q) - 1) << (k + 1)) | (v & ((uint64_t{1} << k) - 1));
    const bool ok = putBits(w, s, code, static_cast<uint32_t>(q) + 1 + k);
    recordValue(w.stats, v);
    return ok;
}

// Fill bits of value 1 to the end of the byte, a whole 0xFF byte when the
// codes end on a boundary. Returns the stream's length.
inline uint32_t finishStream(StreamWriter& w, StreamSink s) noexcept {
    const uint32_t free = 8 - w.bits;
    const uint32_t last = static_cast<uint32_t>((w.acc << free) | ((1u << free) - 1)) & 0xFF;
    s.buf[w.pos] = static_cast<uint8_t>(last);
    w.bits = 0;
    return ++w.pos;
}

}  // namespace qomdc::git
