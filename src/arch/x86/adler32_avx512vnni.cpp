// Adler-32 with AVX-512 and VNNI: 64-byte steps, weighted sums by one
// VPDPBUSD each. Same results as the portable kernel.
#include "arch/kernels.hpp"
#include "arch/x86/adler32_zmm.hpp"

namespace qomdc::x86::avx512vnni {

uint32_t adler32(uint32_t adler, const uint8_t* p, std::size_t n) noexcept {
    return adler32Zmm<true>(adler, p, n);
}

}  // namespace qomdc::x86::avx512vnni
