// Big-endian loads and stores of the VLC bit streams (most significant bit
// of each byte first), independent of the host's byte order.
#pragma once

#include <cstdint>
#include <cstring>

namespace qomdc::vlc {

inline void storeBigEndian32(uint8_t* p, uint32_t v) noexcept {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    v = __builtin_bswap32(v);
#endif
    std::memcpy(p, &v, 4);
}

inline uint64_t loadBigEndian64(const uint8_t* p) noexcept {
    uint64_t v;
    std::memcpy(&v, p, 8);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    v = __builtin_bswap64(v);
#endif
    return v;
}

// The stream from bit position (p, offset) on, first bit in bit 63; at least
// 57 bits are valid. Reads p[0..7] only, never a byte before p.
inline uint64_t streamWindow(const uint8_t* p, uint32_t offset) noexcept {
    return loadBigEndian64(p) << offset;
}

}  // namespace qomdc::vlc
