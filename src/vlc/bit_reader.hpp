// The VLC bit reader: a 64-bit window on the stream, reloaded from the byte
// that holds the current position whenever fewer bits remain than one step
// may take. Reads thus never reach before the start byte, nor more than 7
// bytes past the byte of the position about to be decoded.
#pragma once

#include <cstdint>

#include "vlc/bit_io.hpp"

namespace qomdc::vlc {

class BitReader {
public:
    // step: the most bits one decoding step can consume (at most 57).
    BitReader(const uint8_t* p, int32_t offset, uint32_t step) noexcept
        : base_(p), pos_(static_cast<uint64_t>(offset)), window_(0), valid_(0), step_(step) {}

    // The stream from the position on, first bit in bit 63; at least `step`
    // bits are valid. Nothing is read before the first call.
    uint64_t window() noexcept {
        if (valid_ < step_) reload();
        return window_;
    }

    void consume(uint32_t bits) noexcept {
        window_ <<= bits;
        valid_ -= bits;
        pos_ += bits;
    }

    void finish(const uint8_t** ppSrc, int32_t* pOffset) const noexcept {
        *ppSrc = base_ + (pos_ >> 3);
        *pOffset = static_cast<int32_t>(pos_ & 7);
    }

private:
    void reload() noexcept {
        const uint32_t bit = static_cast<uint32_t>(pos_ & 7);
        window_ = streamWindow(base_ + (pos_ >> 3), bit);
        valid_ = 64 - bit;
    }

    const uint8_t* base_;
    uint64_t pos_;     // bits from base_
    uint64_t window_;  // stream bits from pos_, first in bit 63
    uint32_t valid_;   // bits of window_ that came from the stream
    uint32_t step_;
};

}  // namespace qomdc::vlc
