// CRC-32 by carry-less-multiply folding on 256-bit registers (VPCLMULQDQ with
// AVX2): four registers hold eight 16-byte streams; shorter inputs go to the
// PCLMULQDQ kernel. Same results as the portable kernel.
#if defined(__x86_64__)
#include "checksum/checksum.hpp"
#include "checksum/x86/clmul_fold_wide.hpp"
#include "checksum/x86/variants.hpp"

namespace qomdc::checksum::x86 {

uint32_t crc32Vpclmul(uint32_t crc, const uint8_t* p, std::size_t n) noexcept {
    if (n < 512) return crc32Pclmul(crc, p, n);
    const fold::Multipliers* table = fold::kReflected.data();
    const __m128i first = _mm_cvtsi32_si128(static_cast<int>(~crc));
    __m128i x = foldWideGroups<true, 4>(p, n, first, table);
    x = foldSingles<true>(p, n, x, table);
    if (n > 0) x = foldTail<true>(x, p + n, n, table);
    return finishReflected(x);
}

}  // namespace qomdc::checksum::x86
#endif
