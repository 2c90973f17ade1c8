// The bzip2 CRC-32 by carry-less-multiply folding on 256-bit registers
// (VPCLMULQDQ with AVX2), chunks byte-reversed as in the PCLMULQDQ kernel,
// which takes the shorter inputs. Same results as the portable kernel.
#if defined(__x86_64__)
#include "checksum/checksum.hpp"
#include "checksum/x86/clmul_fold_wide.hpp"
#include "checksum/x86/variants.hpp"

namespace qomdc::checksum::x86 {

uint32_t crc32Bzip2Vpclmul(uint32_t crc, const uint8_t* p, std::size_t n) noexcept {
    if (n < 512) return crc32Bzip2Pclmul(crc, p, n);
    const fold::Multipliers* table = fold::kNatural.data();
    const __m128i first = _mm_set_epi32(static_cast<int>(~crc), 0, 0, 0);
    __m128i x = foldWideGroups<false, 4>(p, n, first, table);
    x = foldSingles<false>(p, n, x, table);
    if (n > 0) x = foldTail<false>(x, p + n, n, table);
    return finishNatural(x);
}

}  // namespace qomdc::checksum::x86
#endif
