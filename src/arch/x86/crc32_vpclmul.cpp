// CRC-32 by carry-less-multiply folding on 256-bit registers (VPCLMULQDQ with
// AVX2): four registers hold eight 16-byte streams; shorter inputs go to the
// PCLMULQDQ kernel. Same results as the portable kernel.
#include "arch/kernels.hpp"
#include "arch/x86/clmul_fold_wide.hpp"

namespace qomdc::x86::vpclmul {

uint32_t crc32(uint32_t crc, const uint8_t* p, std::size_t n) noexcept {
    if (n < 512) return pclmul::crc32(crc, p, n);
    const checksum::fold::Multipliers* table = checksum::fold::kReflected.data();
    const __m128i first = _mm_cvtsi32_si128(static_cast<int>(~crc));
    __m128i x = foldWideGroups<true, 4>(p, n, first, table);
    x = foldSingles<true>(p, n, x, table);
    if (n > 0) x = foldTail<true>(x, p + n, n, table);
    return finishReflected(x);
}

}  // namespace qomdc::x86::vpclmul
