// Rotation sort through suffix sorting, linear time for any block. A
// periodic block is reduced to its primitive root; the root is turned to its
// least rotation, a Lyndon word, whose rotations sort exactly as its
// suffixes do. Those are sorted by induced sorting inside the caller's work
// buffer, and the column is read off the suffix array.
#include <algorithm>
#include <cstring>

#include "blocksort/blocksort_chain.hpp"
#include "blocksort/bwt_layout.hpp"
#include "blocksort/induced_sort.hpp"

namespace qomdc::blocksort {

uint32_t smallestPeriod(const uint8_t* t, uint32_t n) noexcept {
    auto periodic = [&](uint32_t d) { return std::memcmp(t, t + d, n - d) == 0; };
    uint32_t root = 1;
    while (uint64_t{root + 1} * (root + 1) <= n) ++root;
    for (uint32_t d = 1; d <= root; ++d)
        if (n % d == 0 && d < n && periodic(d)) return d;
    for (uint32_t d = root; d >= 1; --d) {
        const uint32_t q = n / d;
        if (n % d == 0 && q > root && q < n && periodic(q)) return q;
    }
    return n;
}

namespace {

inline uint64_t loadLittleEndian64(const uint8_t* p) noexcept {
    uint64_t v;
    std::memcpy(&v, p, 8);
    if constexpr (__BYTE_ORDER__ == __ORDER_BIG_ENDIAN__) v = __builtin_bswap64(v);
    return v;
}

struct LeastRotation {
    uint32_t start;
    bool periodic;  // two distinct rotations compared equal
};

// The two-candidate scan for the least rotation of d[0..n), with d holding
// the block twice: candidates i and j agree on k bytes; at the first
// difference the larger one and the k positions after it are ruled out.
// Equal stretches are compared eight bytes at a time.
LeastRotation leastRotation(const uint8_t* d, uint32_t n) noexcept {
    uint32_t i = 0, j = 1;
    while (i < n && j < n) {
        uint32_t k = 0;
        // i + k + 8 <= 2n whenever k + 8 <= n, as i < n.
        for (;;) {
            if (k + 8 <= n) {
                const uint64_t x = loadLittleEndian64(d + i + k) ^ loadLittleEndian64(d + j + k);
                if (x != 0) {
                    k += static_cast<uint32_t>(__builtin_ctzll(x)) / 8;
                    break;
                }
                k += 8;
            } else if (k < n && d[i + k] == d[j + k]) {
                ++k;
            } else {
                break;
            }
        }
        if (k >= n) return {std::min(i, j), true};
        // On data without long repeats this choice is a coin toss: no branch.
        const bool iLarger = d[i + k] > d[j + k];
        const uint32_t skip = k + 1;
        i += iLarger ? skip : 0;
        j += iLarger ? 0 : skip;
        j += (i == j) ? 1 : 0;
    }
    return {std::min(i, j), false};
}

template <class Index>
struct SuffixSortOf;
template <>
struct SuffixSortOf<uint32_t> {
    using Sa = int32_t;
    static constexpr std::size_t kExtra = kBwtFwdExtra;
};
template <>
struct SuffixSortOf<uint16_t> {
    using Sa = int16_t;
    static constexpr std::size_t kExtra = kBwtSmallExtra;
};

}  // namespace

// The work buffer ((sizeof(Index) + 2) * n + extra bytes) holds the suffix
// array on its first 64-byte boundary and, after it, the scratch of the
// suffix sorter (at least n / 2 + 1000 entries), which first holds the block
// twice for the least-rotation scan and last the column. The rotated root is
// sorted where the destination is, which is written only at the end.
template <class Index>
int32_t bwtForwardInduced(const uint8_t* src, uint8_t* dst, uint32_t n, uint8_t* buffer) noexcept {
    using Sa = typename SuffixSortOf<Index>::Sa;
    if (n == 1) {
        dst[0] = src[0];
        return 0;
    }
    const std::size_t size = (sizeof(Index) + 2) * std::size_t{n} + SuffixSortOf<Index>::kExtra;
    const auto base = reinterpret_cast<std::uintptr_t>(buffer);
    const std::uintptr_t saAt = (base + 63) & ~std::uintptr_t{63};
    Sa* sa = reinterpret_cast<Sa*>(saAt);
    Sa* scratch = sa + n;
    const std::size_t scratchLen = (base + size - reinterpret_cast<std::uintptr_t>(scratch)) / sizeof(Sa);
    uint8_t* twice = reinterpret_cast<uint8_t*>(scratch);
    std::memcpy(twice, src, n);
    std::memcpy(twice + n, src, n);

    LeastRotation least = leastRotation(twice, n);
    const uint32_t p = least.periodic ? smallestPeriod(src, n) : n;
    if (p == 1) {
        std::memcpy(dst, src, n);
        return 0;
    }
    // The block is its p-byte root repeated, so twice[0..2p) is the root
    // twice and the root's least rotation is found the same way.
    if (p < n) least = leastRotation(twice, p);
    const uint32_t r = least.start;
    uint8_t* w = dst;
    std::memcpy(w, twice + r, p);
    // Suffix s of w is rotation (r + s) mod p of the root; each stands for
    // n / p identical rotations of the block, rotation 0 first in its group.
    const uint32_t reps = n / p;
    uint8_t* column = twice;
    const auto primary = static_cast<int32_t>(
        inducedSortColumn<Sa>(w, sa, p, scratch, scratchLen, column, (p - r) % p));
    if (reps == 1) {
        std::memcpy(dst, column, n);
        return primary;
    }
    for (uint32_t j = 0; j < p; ++j) std::memset(dst + std::size_t{j} * reps, column[j], reps);
    return static_cast<int32_t>(static_cast<uint32_t>(primary) * reps);
}

template int32_t bwtForwardInduced<uint32_t>(const uint8_t*, uint8_t*, uint32_t, uint8_t*) noexcept;
template int32_t bwtForwardInduced<uint16_t>(const uint8_t*, uint8_t*, uint32_t, uint8_t*) noexcept;

}  // namespace qomdc::blocksort
