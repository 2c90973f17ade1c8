// The encoder's 64-bit accumulator: tokens enter left-aligned after the
// pending bits and leave as whole bytes, most significant bit first.
#pragma once

#include <cstdint>
#include <cstring>

#include "core/bytes.hpp"
#include "lzss/state.hpp"

namespace qomdc::lzss {

struct BitWriter {
    uint64_t acc;  // pending bits, left-aligned
    int32_t bits;  // number of pending bits
    uint8_t* out;
    uint8_t* end;

    static BitWriter load(const State& s, uint8_t* dst, int32_t room) noexcept {
        return BitWriter{(static_cast<uint64_t>(s.bitsHigh) << 32) | s.bitsLow, s.bitCount, dst, dst + room};
    }

    void store(State& s) const noexcept {
        s.bitsHigh = static_cast<uint32_t>(acc >> 32);
        s.bitsLow = static_cast<uint32_t>(acc);
        s.bitCount = bits;
    }

    // Callers keep bits + n <= 64: at most 7 bits wait before a token.
    void put(uint32_t value, int32_t n) noexcept {
        acc |= static_cast<uint64_t>(value) << (64 - bits - n);
        bits += n;
    }

    // Writes whole pending bytes while there is room; true once the
    // destination is full.
    bool drain() noexcept {
        if (end - out >= 8) {
            bytes::storeBE64(out, acc);
            const int32_t whole = bits >> 3;
            out += whole;
            acc = whole == 8 ? 0 : acc << (whole * 8);
            bits &= 7;
            return out == end;
        }
        while (bits >= 8 && out < end) {
            *out++ = static_cast<uint8_t>(acc >> 56);
            acc <<= 8;
            bits -= 8;
        }
        return out == end;
    }
};

}  // namespace qomdc::lzss
