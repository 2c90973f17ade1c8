// Adler-32 with AVX-512 (BW): 64-byte steps, weighted sums by VPMADDUBSW and
// VPMADDWD. Same results as the portable kernel.
#include "arch/kernels.hpp"
#include "arch/x86/adler32_zmm.hpp"

namespace qomdc::x86::avx512 {

uint32_t adler32(uint32_t adler, const uint8_t* p, std::size_t n) noexcept {
    return adler32Zmm<false>(adler, p, n);
}

}  // namespace qomdc::x86::avx512
