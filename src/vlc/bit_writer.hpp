// The VLC bit writer: codes go into aligned 4-byte groups, each stored most
// significant byte first as one word. The start byte keeps its bits before
// the position; bytes before it are neither read nor written.
#pragma once

#include <cstdint>

#include "vlc/bit_io.hpp"

namespace qomdc::vlc {

class BitWriter {
public:
    BitWriter(uint8_t* p, int32_t offset) noexcept {
        const uint32_t lead = static_cast<uint32_t>(reinterpret_cast<std::uintptr_t>(p) & 3u);
        group_ = reinterpret_cast<std::uintptr_t>(p) - lead;
        skip_ = lead;
        pending_ = 8 * lead + static_cast<uint32_t>(offset);
        // Only the start byte's own leading bits are kept; the group's bytes
        // before it are never stored, so their accumulator bits stay zero.
        acc_ = offset > 0 ? static_cast<uint64_t>(p[0] >> (8 - offset)) : 0;
    }

    // Appends a code of 1..32 bits held in the low bits of code.
    void put(uint32_t code, uint32_t length) noexcept {
        acc_ = (acc_ << length) | code;
        pending_ += length;
        if (pending_ >= 32) {
            pending_ -= 32;
            store(static_cast<uint32_t>(acc_ >> pending_));
            group_ += 4;
            skip_ = 0;
        }
    }

    // Stores the open group with 1 bits after the last code and reports the
    // position right after that code.
    void finish(uint8_t** ppDst, int32_t* pOffset) noexcept {
        if (pending_ > 0) {
            const uint32_t word = static_cast<uint32_t>(acc_ << (32 - pending_)) | (0xFFFFFFFFu >> pending_);
            store(word);
        }
        *ppDst = reinterpret_cast<uint8_t*>(group_ + pending_ / 8);
        *pOffset = static_cast<int32_t>(pending_ % 8);
    }

private:
    void store(uint32_t word) noexcept {
        if (skip_ == 0) {
            bytes::storeBE32(reinterpret_cast<uint8_t*>(group_), word);
            return;
        }
        for (uint32_t i = skip_; i < 4; ++i)
            *reinterpret_cast<uint8_t*>(group_ + i) = static_cast<uint8_t>(word >> (24 - 8 * i));
    }

    uint64_t acc_;          // pending bits in the low pending_ bits
    std::uintptr_t group_;  // address of the open group (may precede the start byte)
    uint32_t pending_;      // bits of the open group before the position, 0..31
    uint32_t skip_;         // bytes of the open group that lie before the start byte
};

}  // namespace qomdc::vlc
