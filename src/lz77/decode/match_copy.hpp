// The copy both decoding routes use for a match inside the current output
// whose distance is 16 or more.
#pragma once

#include <cstdint>
#include <cstring>

namespace qomdc::lz77::decode {

// RFC 1951 overlap semantics, for a distance of 16 or more: Lead bytes (32
// or 64) in unconditional 16-byte moves, so that matches up to Lead bytes
// take no branch on their length, then 32 bytes a step. Each load ends at or
// before the start of its own store, so it reads only bytes already final.
// Writes up to Lead - 3 bytes past a match of at most Lead bytes and 31 past
// a longer one.
template <unsigned Lead = 32>
[[gnu::always_inline]] inline void copyFarMatch(uint8_t* out, uint32_t length, uint32_t distance) noexcept {
    static_assert(Lead == 32 || Lead == 64);
    const uint8_t* src = out - distance;
    uint8_t* const stop = out + length;
    uint8_t w[16];
    for (unsigned k = 0; k < Lead; k += 16) {
        std::memcpy(w, src + k, 16);
        std::memcpy(out + k, w, 16);
    }
    if (length > Lead) [[unlikely]] {
        out += Lead;
        src += Lead;
        do {
            std::memcpy(w, src, 16);
            std::memcpy(out, w, 16);
            std::memcpy(w, src + 16, 16);
            std::memcpy(out + 16, w, 16);
            out += 32;
            src += 32;
        } while (out < stop);
    }
}

}  // namespace qomdc::lz77::decode
