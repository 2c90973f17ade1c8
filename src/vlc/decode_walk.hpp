// The lookup walk shared by the plain and the tuple decoder: one table access
// for a code that ends in the first level, one more per further level.
#pragma once

#include <cstdint>
#include <type_traits>

#include "vlc/block_layout.hpp"

namespace qomdc::vlc {

// A leaf with value 0 and no used bits: what a bit pattern that begins no
// code decodes to.
inline constexpr uint32_t kNoCodeLeaf = 1;

template <typename Entry>
class DecodeWalk {
public:
    DecodeWalk(const Entry* table, int32_t maxLength, int32_t lengthBits) noexcept
        : table_(table),
          firstBits_(table[0]),
          maxLength_(static_cast<uint32_t>(maxLength)),
          lengthMask_((uint32_t{1} << lengthBits) - 1) {}

    // The leaf for the stream bits in `window` (first bit in bit 63) and the
    // code's length. A pattern that begins no code gives kNoCodeLeaf and the
    // bits of the levels looked at, so decoding always moves on.
    uint32_t find(uint64_t window, uint32_t* length) const noexcept {
        const Entry e = table_[1 + (window >> (64 - firstBits_))];
        if ((e & 1) != 0) {
            *length = (static_cast<uint32_t>(e) >> 1) & lengthMask_;
            return e;
        }
        return descend(window, e, length);
    }

private:
    static constexpr Entry kEmpty = static_cast<Entry>(~Entry{1});

    uint32_t descend(uint64_t window, Entry e, uint32_t* length) const noexcept {
        uint32_t size = firstBits_;
        uint32_t seen = firstBits_;  // bits of the levels looked at
        uint32_t done = 0;           // bits of the levels passed through
        // Every level consumes at least one bit, so at most Lmax steps.
        while (e != kEmpty && seen < maxLength_) {
            const uint32_t h = static_cast<uint32_t>(e) >> 1;
            done += size;
            size = table_[h];
            e = table_[h + 1 + ((window << seen) >> (64 - size))];
            seen += size;
            if ((e & 1) != 0) {
                *length = done + ((static_cast<uint32_t>(e) >> 1) & lengthMask_);
                return e;
            }
        }
        *length = seen;
        return kNoCodeLeaf;
    }

    const Entry* table_;
    uint32_t firstBits_;
    uint32_t maxLength_;
    uint32_t lengthMask_;
};

// Calls f with a typed pointer to the decode table of a block's header.
template <typename Header, typename F>
inline void withTable(const Header* h, F&& f) noexcept {
    switch (h->entryBits) {
        case 8: f(tableAt<uint8_t>(h, h->tableOffset)); break;
        case 16: f(tableAt<uint16_t>(h, h->tableOffset)); break;
        default: f(tableAt<uint32_t>(h, h->tableOffset)); break;
    }
}

// The value field of a plain decoder's leaf, sign-extended from W bits.
template <typename Entry>
inline int32_t leafValue(uint32_t leaf, uint32_t valueShift) noexcept {
    using Signed = std::make_signed_t<Entry>;
    return static_cast<int32_t>(static_cast<Signed>(static_cast<Entry>(leaf))) >> valueShift;
}

}  // namespace qomdc::vlc
