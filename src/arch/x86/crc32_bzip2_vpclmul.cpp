// The bzip2 CRC-32 by carry-less-multiply folding on 256-bit registers
// (VPCLMULQDQ with AVX2), chunks byte-reversed as in the PCLMULQDQ kernel,
// which takes the shorter inputs. Same results as the portable kernel.
#include "arch/kernels.hpp"
#include "arch/x86/clmul_fold_wide.hpp"

namespace qomdc::x86::vpclmul {

uint32_t crc32Bzip2(uint32_t crc, const uint8_t* p, std::size_t n) noexcept {
    if (n < 512) return pclmul::crc32Bzip2(crc, p, n);
    const checksum::fold::Multipliers* table = checksum::fold::kNatural.data();
    const __m128i first = _mm_set_epi32(static_cast<int>(~crc), 0, 0, 0);
    __m128i x = foldWideGroups<false, 4>(p, n, first, table);
    x = foldSingles<false>(p, n, x, table);
    if (n > 0) x = foldTail<false>(x, p + n, n, table);
    return finishNatural(x);
}

}  // namespace qomdc::x86::vpclmul
