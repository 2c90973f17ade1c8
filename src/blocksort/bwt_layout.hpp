// Work-buffer layout of the quicksort forward sort: the count tables (kept
// on the stack, the buffer has no alignment guarantee), the block written
// twice, and the rotation array on the next 32-byte boundary. The induced
// sort lays the same buffer out its own way (bwt_induced.cpp).
#pragma once

#include <cstddef>
#include <cstdint>

namespace qomdc::blocksort {

template <class Index>
struct BwtLayout {
    static constexpr std::size_t kTableBytes = 4 * 256 * sizeof(Index);
    uint8_t* block;  // 2n bytes
    Index* rot;      // n entries, 32-byte aligned

    BwtLayout(uint8_t* buffer, uint32_t n) noexcept {
        block = buffer + kTableBytes;
        const auto end = reinterpret_cast<std::uintptr_t>(block) + 2 * std::size_t{n};
        rot = reinterpret_cast<Index*>((end + 31) & ~std::uintptr_t{31});
    }
};

// Smallest p dividing n with T[i] = T[i + p] for all i < n - p: the block is
// the p-byte prefix repeated n / p times (n itself for a primitive block).
uint32_t smallestPeriod(const uint8_t* t, uint32_t n) noexcept;

}  // namespace qomdc::blocksort
