// The match extension every deflate level shares: 8 bytes a step.
#pragma once

#include <cstdint>

#include "core/bytes.hpp"

namespace qomdc::lz77::encode {

// Number of leading equal bytes, at most maxLen; may read 7 bytes past it.
inline int32_t matchLength(const uint8_t* a, const uint8_t* b, int32_t maxLen) noexcept {
    int32_t n = 0;
    while (n < maxLen) {
        const uint64_t x = bytes::loadLE64(a + n) ^ bytes::loadLE64(b + n);
        if (x != 0) {
            n += __builtin_ctzll(x) >> 3;
            return n < maxLen ? n : maxLen;
        }
        n += 8;
    }
    return maxLen;
}

}  // namespace qomdc::lz77::encode
