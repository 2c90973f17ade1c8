// Chooses each checksum's kernel once, from the kernel table. The choice is
// made in a function-local constant, so no mutable global state exists.
#include "arch/kernels.hpp"
#include "checksum/checksum.hpp"

namespace qomdc::checksum {

uint32_t adler32(uint32_t a, const uint8_t* p, std::size_t n) noexcept {
    static const Kernel k = arch::chosen(arch::kAdler32);
    return k(a, p, n);
}
uint32_t crc32(uint32_t c, const uint8_t* p, std::size_t n) noexcept {
    static const Kernel k = arch::chosen(arch::kCrc32);
    return k(c, p, n);
}
uint32_t crc32Bzip2(uint32_t c, const uint8_t* p, std::size_t n) noexcept {
    static const Kernel k = arch::chosen(arch::kCrc32Bzip2);
    return k(c, p, n);
}

}  // namespace qomdc::checksum
