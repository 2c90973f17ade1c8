// The window onto a VLC bit stream (most significant bit of each byte first),
// independent of the host's byte order.
#pragma once

#include <cstdint>

#include "core/bytes.hpp"

namespace qomdc::vlc {

// The stream from bit position (p, offset) on, first bit in bit 63; at least
// 57 bits are valid. Reads p[0..7] only, never a byte before p.
inline uint64_t streamWindow(const uint8_t* p, uint32_t offset) noexcept {
    return bytes::loadBE64(p) << offset;
}

}  // namespace qomdc::vlc
