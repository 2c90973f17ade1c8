// Unaligned loads and stores of 16, 32 and 64-bit words in a named byte
// order, for every family: memcpy keeps them legal at any address, and a byte
// swap is compiled in only where the host order differs from the one named.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace qomdc::bytes {

template <typename T>
concept Word = std::is_same_v<T, uint16_t> || std::is_same_v<T, uint32_t> || std::is_same_v<T, uint64_t>;

template <Word T>
constexpr T byteSwap(T v) noexcept {
    if constexpr (sizeof(T) == 2)
        return static_cast<T>(__builtin_bswap16(v));
    else if constexpr (sizeof(T) == 4)
        return __builtin_bswap32(v);
    else
        return __builtin_bswap64(v);
}

// v read as a little-endian (or big-endian) word, or the other way round:
// the same swap converts in both directions.
template <Word T>
constexpr T littleEndian(T v) noexcept {
    if constexpr (std::endian::native == std::endian::little)
        return v;
    else
        return byteSwap(v);
}
template <Word T>
constexpr T bigEndian(T v) noexcept {
    if constexpr (std::endian::native == std::endian::big)
        return v;
    else
        return byteSwap(v);
}

// Host order: for equality tests and plain moves, where byte order does not
// show in the result.
template <Word T>
inline T load(const void* p) noexcept {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
template <Word T>
inline void store(void* p, T v) noexcept {
    std::memcpy(p, &v, sizeof v);
}

inline uint16_t loadLE16(const void* p) noexcept { return littleEndian(load<uint16_t>(p)); }
inline uint32_t loadLE32(const void* p) noexcept { return littleEndian(load<uint32_t>(p)); }
inline uint64_t loadLE64(const void* p) noexcept { return littleEndian(load<uint64_t>(p)); }
inline uint16_t loadBE16(const void* p) noexcept { return bigEndian(load<uint16_t>(p)); }
inline uint32_t loadBE32(const void* p) noexcept { return bigEndian(load<uint32_t>(p)); }
inline uint64_t loadBE64(const void* p) noexcept { return bigEndian(load<uint64_t>(p)); }

inline void storeLE16(void* p, uint16_t v) noexcept { store(p, littleEndian(v)); }
inline void storeLE32(void* p, uint32_t v) noexcept { store(p, littleEndian(v)); }
inline void storeLE64(void* p, uint64_t v) noexcept { store(p, littleEndian(v)); }
inline void storeBE16(void* p, uint16_t v) noexcept { store(p, bigEndian(v)); }
inline void storeBE32(void* p, uint32_t v) noexcept { store(p, bigEndian(v)); }
inline void storeBE64(void* p, uint64_t v) noexcept { store(p, bigEndian(v)); }

}  // namespace qomdc::bytes
