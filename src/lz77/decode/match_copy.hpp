// The copy both decoding routes use for a match inside the current output
// whose distance is 16 or more.
#pragma once

#include <cstdint>
#include <cstring>

namespace qomdc::lz77::decode {

// RFC 1951 overlap semantics, 16 bytes a move, writing up to 31 bytes past
// the match (lengths up to 32 need no loop). Each load ends at or before the
// start of its own store, so it reads only bytes already final.
[[gnu::always_inline]] inline void copyFarMatch(uint8_t* out, uint32_t length, uint32_t distance) noexcept {
    const uint8_t* src = out - distance;
    uint8_t* const stop = out + length;
    uint8_t w[16];
    std::memcpy(w, src, 16);
    std::memcpy(out, w, 16);
    std::memcpy(w, src + 16, 16);
    std::memcpy(out + 16, w, 16);
    if (length > 32) [[unlikely]] {
        out += 32;
        src += 32;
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
