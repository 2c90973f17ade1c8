// The entropy stage of the bzip2 format: 2 to 6 Huffman tables chosen per
// group of 50 symbols, move-to-front coded selectors, delta-coded code
// lengths, and the coded symbols themselves.
#pragma once

#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "bit_io.hpp"

namespace qomz::codec::bzip2 {

// Leaves grown elements uninitialised, for buffers that are written before
// they are read: clearing a block's worth of room for every block shows up
// next to the stages themselves.
template <class T>
struct UninitAllocator : std::allocator<T> {
    template <class U>
    struct rebind {
        using other = UninitAllocator<U>;
    };
    UninitAllocator() = default;
    template <class U>
    UninitAllocator(const UninitAllocator<U>&) noexcept {}
    template <class U>
    void construct(U* p) noexcept {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... A>
    void construct(U* p, A&&... a) {
        ::new (static_cast<void*>(p)) U(std::forward<A>(a)...);
    }
};
using SymbolBuffer = std::vector<uint16_t, UninitAllocator<uint16_t>>;
using ScratchBytes = std::vector<uint8_t, UninitAllocator<uint8_t>>;

inline constexpr int kGroupSize = 50;
inline constexpr int kMaxTables = 6;
inline constexpr int kMaxAlpha = 258;
inline constexpr int kMaxSelectors = 18002;
inline constexpr int kEncodeMaxLen = 17;  // what the bzip2 program writes
inline constexpr int kDecodeMaxLen = 20;  // what the format allows

// Code lengths for freq[0..alpha) (zero counts still get a code), at most maxLen bits.
void makeCodeLengths(uint8_t* len, const uint32_t* freq, int alpha, int maxLen);

// Writes the tables, selectors and symbols (the symbol list ends with EOB).
void encodeSymbols(const uint16_t* syms, int32_t n, int alpha, MsbBitWriter& w);

// Reads them back, up to and including EOB (alpha - 1). Refuses streams that
// would decode more than maxSymbols symbols.
bool decodeSymbols(MsbBitReader& r, int alpha, uint32_t maxSymbols, SymbolBuffer& syms, std::string* why);

}  // namespace qomz::codec::bzip2
