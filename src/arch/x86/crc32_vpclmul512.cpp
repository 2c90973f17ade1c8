// CRC-32 by carry-less-multiply folding on 512-bit registers (VPCLMULQDQ with
// AVX-512): eight registers hold 32 16-byte streams; shorter inputs go to the
// 256-bit kernel. Same results as the portable kernel.
#include "arch/kernels.hpp"
#include "arch/x86/clmul_fold_512.hpp"

namespace qomdc::x86::vpclmul512 {

uint32_t crc32(uint32_t crc, const uint8_t* p, std::size_t n) noexcept {
    if (n < 1024) return vpclmul::crc32(crc, p, n);
    const checksum::fold::Multipliers* table = checksum::fold::kReflected.data();
    const __m128i first = _mm_cvtsi32_si128(static_cast<int>(~crc));
    __m128i x = foldZmmGroups<true, 8>(p, n, first, table);
    x = foldSingles<true>(p, n, x, table);
    if (n > 0) x = foldTail<true>(x, p + n, n, table);
    return finishReflected(x);
}

}  // namespace qomdc::x86::vpclmul512
