// The bzip2 CRC-32 by carry-less-multiply folding on 512-bit registers
// (VPCLMULQDQ with AVX-512), chunks byte-reversed as in the PCLMULQDQ kernel;
// shorter inputs go to the 256-bit kernel. Same results as the portable kernel.
#include "arch/kernels.hpp"
#include "arch/x86/clmul_fold_512.hpp"

namespace qomdc::x86::vpclmul512 {

uint32_t crc32Bzip2(uint32_t crc, const uint8_t* p, std::size_t n) noexcept {
    if (n < 1024) return vpclmul::crc32Bzip2(crc, p, n);
    const checksum::fold::Multipliers* table = checksum::fold::kNatural.data();
    const __m128i first = _mm_set_epi32(static_cast<int>(~crc), 0, 0, 0);
    __m128i x = foldZmmGroups<false, 8>(p, n, first, table);
    x = foldSingles<false>(p, n, x, table);
    if (n > 0) x = foldTail<false>(x, p + n, n, table);
    return finishNatural(x);
}

}  // namespace qomdc::x86::vpclmul512
