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
#include "core/bytes.hpp"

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

struct LeastRotation {
    uint32_t start;
    bool periodic;  // two distinct rotations compared equal
};

// Bytes on which rotations at a and b agree, from offset k on, up to n;
// d holds the block twice and a, b < n. Eight bytes at a time where they
// lie inside the doubled block.
inline uint32_t agreeFrom(const uint8_t* d, uint32_t n, uint32_t a, uint32_t b, uint32_t k) noexcept {
    while (k + 8 <= n) {
        const uint64_t x = bytes::loadLE64(d + a + k) ^ bytes::loadLE64(d + b + k);
        if (x != 0) return k + static_cast<uint32_t>(__builtin_ctzll(x)) / 8;
        k += 8;
    }
    while (k < n && d[a + k] == d[b + k]) ++k;
    return k;
}

// The two-candidate scan for the least rotation among the starts cand[0..c)
// (increasing; the least rotation is one of them): candidates i and j agree
// on k bytes; at the first difference the larger one and the k positions
// after it are ruled out, so it moves to the first start past them.
template <class Pos>
LeastRotation leastAmong(const uint8_t* d, uint32_t n, const Pos* cand, uint32_t c) noexcept {
    uint32_t i = 0, j = 1;
    while (i < c && j < c) {
        const uint32_t a = cand[i], b = cand[j];
        const uint32_t k = agreeFrom(d, n, a, b, 0);
        if (k >= n) return {std::min(a, b), true};
        // On data without long repeats this choice is a coin toss: no branch.
        const bool aLarger = d[a + k] > d[b + k];
        uint32_t& x = aLarger ? i : j;
        const uint32_t past = (aLarger ? a : b) + k + 1;
        do ++x;
        while (x < c && cand[x] < past);
        if (i == j) ++j;
    }
    return {cand[std::min(i, j)], false};
}

// The least rotation of d[0..n) (the block twice in d). Only starts whose
// first eight bytes are the smallest can win; they are collected first
// (into `room`, n entries), which on most data leaves one.
template <class Pos>
LeastRotation leastRotation(const uint8_t* d, uint32_t n, Pos* room) noexcept {
    if (n < 16) {
        for (uint32_t i = 0; i < n; ++i) room[i] = static_cast<Pos>(i);
        return leastAmong(d, n, room, n);
    }
    auto key = [d](uint32_t i) { return bytes::loadBE64(d + i); };
    // Where the smallest byte is rare, only its places are candidates, found
    // by memchr; the two counting passes before are simple enough for the
    // compiler to vectorise.
    uint8_t low = 255;
    for (uint32_t i = 0; i < n; ++i) low = std::min(low, d[i]);
    uint32_t lows = 0;
    for (uint32_t i = 0; i < n; ++i) lows += d[i] == low ? 1 : 0;
    if (lows <= n / 32) {
        uint64_t least = ~uint64_t{0};
        uint32_t c = 0;
        for (const void* at = std::memchr(d, low, n); at != nullptr;) {
            const auto i = static_cast<uint32_t>(static_cast<const uint8_t*>(at) - d);
            const uint64_t k = key(i);
            if (k < least) {
                least = k;
                c = 0;
            }
            if (k == least) room[c++] = static_cast<Pos>(i);
            at = i + 1 < n ? std::memchr(d + i + 1, low, n - i - 1) : nullptr;
        }
        if (c == 1) return {room[0], false};
        return leastAmong(d, n, room, c);
    }
    // Four minima at once, so that the comparisons do not wait on each other.
    uint64_t m0 = ~uint64_t{0}, m1 = m0, m2 = m0, m3 = m0;
    uint32_t i = 0;
    for (; i + 4 <= n; i += 4) {
        m0 = std::min(m0, key(i));
        m1 = std::min(m1, key(i + 1));
        m2 = std::min(m2, key(i + 2));
        m3 = std::min(m3, key(i + 3));
    }
    for (; i < n; ++i) m0 = std::min(m0, key(i));
    const uint64_t best = std::min(std::min(m0, m1), std::min(m2, m3));
    uint32_t c = 0;
    for (i = 0; i < n; ++i) {
        room[c] = static_cast<Pos>(i);
        c += key(i) == best ? 1 : 0;
    }
    if (c == 1) return {room[0], false};
    return leastAmong(d, n, room, c);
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
    return bwtForwardInduced<Index>(src, dst, n, buffer, Scans::chosen);
}

template <class Index>
int32_t bwtForwardInduced(const uint8_t* src, uint8_t* dst, uint32_t n, uint8_t* buffer,
                          Scans scans) noexcept {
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

    // The suffix array's room holds the candidate starts meanwhile.
    auto* room = reinterpret_cast<Index*>(sa);
    LeastRotation least = leastRotation(twice, n, room);
    const uint32_t p = least.periodic ? smallestPeriod(src, n) : n;
    if (p == 1) {
        std::memcpy(dst, src, n);
        return 0;
    }
    // The block is its p-byte root repeated, so twice[0..2p) is the root
    // twice and the root's least rotation is found the same way.
    if (p < n) least = leastRotation(twice, p, room);
    const uint32_t r = least.start;
    uint8_t* w = dst;
    std::memcpy(w, twice + r, p);
    // Suffix s of w is rotation (r + s) mod p of the root; each stands for
    // n / p identical rotations of the block, rotation 0 first in its group.
    const uint32_t reps = n / p;
    uint8_t* column = twice;
    const auto primary = static_cast<int32_t>(
        inducedSortColumn<Sa>(w, sa, p, scratch, scratchLen, column, (p - r) % p, scans));
    if (reps == 1) {
        std::memcpy(dst, column, n);
        return primary;
    }
    for (uint32_t j = 0; j < p; ++j) std::memset(dst + std::size_t{j} * reps, column[j], reps);
    return static_cast<int32_t>(static_cast<uint32_t>(primary) * reps);
}

template int32_t bwtForwardInduced<uint32_t>(const uint8_t*, uint8_t*, uint32_t, uint8_t*) noexcept;
template int32_t bwtForwardInduced<uint16_t>(const uint8_t*, uint8_t*, uint32_t, uint8_t*) noexcept;
template int32_t bwtForwardInduced<uint32_t>(const uint8_t*, uint8_t*, uint32_t, uint8_t*, Scans) noexcept;
template int32_t bwtForwardInduced<uint16_t>(const uint8_t*, uint8_t*, uint32_t, uint8_t*, Scans) noexcept;

}  // namespace qomdc::blocksort
