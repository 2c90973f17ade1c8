// Inverse Burrows-Wheeler transform by links from each row to the row of the
// next rotation. Blocks below 2^24 bytes keep the link and the byte it leads
// to in one 32-bit entry, so the walk makes one dependent load per byte
// instead of two.
#include <algorithm>
#include <cstring>

#include "blocksort/blocksort_chain.hpp"

namespace qomdc::blocksort {
namespace {

// Blocks from this size split the walk in two.
constexpr uint32_t kTwoWalksMin = 4096;

template <class T>
T* alignedIn(uint8_t* buffer) noexcept {
    const auto a = (reinterpret_cast<std::uintptr_t>(buffer) + 63) & ~std::uintptr_t{63};
    return reinterpret_cast<T*>(a);
}

// counter[c] = number of column bytes smaller than c.
void columnStarts(const uint8_t* col, uint32_t n, uint32_t* counter) noexcept {
    uint32_t part[4][256] = {};
    uint32_t i = 0;
    for (; i + 4 <= n; i += 4) {
        ++part[0][col[i]];
        ++part[1][col[i + 1]];
        ++part[2][col[i + 2]];
        ++part[3][col[i + 3]];
    }
    for (; i < n; ++i) ++part[0][col[i]];
    uint32_t sum = 0;
    for (int c = 0; c < 256; ++c) {
        counter[c] = sum;
        sum += part[0][c] + part[1][c] + part[2][c] + part[3][c];
    }
}

// The walk is a chain of dependent loads; two independent walks overlap
// their latencies. One starts at the primary row and stops on reaching the
// middle row x; the other starts at x, writes from the end of the
// destination backwards and stops on reaching the primary row, after which
// its part is reversed into place. For a column of a real block both walks
// cover one cycle of n rows; anything else (several cycles) returns false
// and the caller redoes the single walk, whose output is defined for any
// column.
bool twoWalks(const uint32_t* link, uint8_t* dst, uint32_t n, uint32_t primary) noexcept {
    const uint32_t x = (primary == n / 2) ? n / 2 + 1 : n / 2;
    uint32_t a = primary, b = x;
    uint32_t na = 0, nb = 0;  // bytes written by each walk
    bool doneA = false, doneB = false;
    while (!doneA && !doneB && na + nb < n) {
        const uint32_t ea = link[a];
        const uint32_t eb = link[b];
        dst[na++] = static_cast<uint8_t>(ea);
        a = ea >> 8;
        dst[n - 1 - nb++] = static_cast<uint8_t>(eb);
        b = eb >> 8;
        doneA = (a == x);
        doneB = (b == primary);
    }
    while (!doneA && na + nb < n) {
        const uint32_t ea = link[a];
        dst[na++] = static_cast<uint8_t>(ea);
        a = ea >> 8;
        doneA = (a == x);
    }
    while (!doneB && na + nb < n) {
        const uint32_t eb = link[b];
        dst[n - 1 - nb++] = static_cast<uint8_t>(eb);
        b = eb >> 8;
        doneB = (b == primary);
    }
    if (!doneA || !doneB || na + nb != n) return false;
    std::reverse(dst + na, dst + n);
    return true;
}

}  // namespace

// The buffer holds 256 counters and n 32-bit links (4n + 1024 bytes); the
// counters live on the stack, the links at the first 64-byte boundary.
void bwtInverse(const uint8_t* col, uint8_t* dst, uint32_t n, uint32_t primary,
                uint8_t* buffer) noexcept {
    uint32_t counter[256];
    columnStarts(col, n, counter);
    uint32_t* link = alignedIn<uint32_t>(buffer);
    uint32_t pos = primary;
    if (n < (1u << 24)) {
        for (uint32_t i = 0; i < n; ++i) link[counter[col[i]]++] = (i << 8) | col[i];
        if (n >= kTwoWalksMin && twoWalks(link, dst, n, primary)) return;
        for (uint32_t i = 0; i < n; ++i) {
            const uint32_t e = link[pos];
            dst[i] = static_cast<uint8_t>(e);
            pos = e >> 8;
        }
        return;
    }
    for (uint32_t i = 0; i < n; ++i) link[counter[col[i]]++] = i;
    for (uint32_t i = 0; i < n; ++i) {
        pos = link[pos];
        dst[i] = col[pos];
    }
}

// 16-bit links, 2n bytes at the first 64-byte boundary of the buffer.
void bwtInverseSmall(const uint8_t* col, uint8_t* dst, uint32_t n, uint32_t primary,
                     uint8_t* buffer) noexcept {
    uint32_t counter[256];
    columnStarts(col, n, counter);
    uint16_t* link = alignedIn<uint16_t>(buffer);
    for (uint32_t i = 0; i < n; ++i) link[counter[col[i]]++] = static_cast<uint16_t>(i);
    uint32_t pos = primary;
    for (uint32_t i = 0; i < n; ++i) {
        pos = link[pos];
        dst[i] = col[pos];
    }
}

}  // namespace qomdc::blocksort
