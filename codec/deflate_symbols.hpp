// RFC 1951 3.2.5 symbol tables for the encoder side: the length symbol and
// extra bits of every match length, and the distance code of a distance.
#pragma once

#include <cstdint>

namespace qomz::codec {

struct LengthSymbol {
    uint8_t code;   // length symbol - 257
    uint8_t extra;  // extra bits
};

struct LengthSymbolTable {
    LengthSymbol of[259];
    constexpr LengthSymbolTable() : of{} {
        constexpr uint16_t base[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                       31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
        constexpr uint8_t extra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                       2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
        for (int c = 0; c < 29; ++c) {
            // Length 258 has a code of its own, so code 27 ends at 257.
            const int end = c == 28 ? 259 : (c == 27 ? 258 : base[c + 1]);
            for (int l = base[c]; l < end; ++l) of[l] = LengthSymbol{uint8_t(c), extra[c]};
        }
    }
};
inline constexpr LengthSymbolTable kLengthSymbols{};

inline constexpr uint8_t kDistanceExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                               6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

// Distance 1..32768 to its code 0..29: two codes per power of two above 4.
inline unsigned distanceCode(unsigned d) {
    if (d <= 4) return d - 1;
    const unsigned b = 31u - unsigned(__builtin_clz(d - 1));  // top bit of d-1
    return 2 * b + (((d - 1) >> (b - 1)) & 1);
}

}  // namespace qomz::codec
