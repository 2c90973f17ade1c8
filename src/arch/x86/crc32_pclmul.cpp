// CRC-32 by carry-less-multiply folding (PCLMULQDQ): eight, four or one
// 16-byte streams folded in parallel, the last 1..15 bytes folded in by an
// overlapping load, the last chunk finished by table steps; inputs below 16
// bytes go to the portable kernel. Same results as the portable kernel.
#include "arch/kernels.hpp"
#include "arch/x86/clmul_fold.hpp"

namespace qomdc::x86::pclmul {

uint32_t crc32(uint32_t crc, const uint8_t* p, std::size_t n) noexcept {
    if (n < 16) return checksum::crc32Portable(crc, p, n);
    const checksum::fold::Multipliers* table = checksum::fold::kReflected.data();
    // The running register enters the message as its first 32 bits.
    const __m128i first = _mm_cvtsi32_si128(static_cast<int>(~crc));
    __m128i x;
    if (n >= 256) {
        x = foldGroups<true, 8>(p, n, first, table);
    } else if (n >= 64) {
        x = foldGroups<true, 4>(p, n, first, table);
    } else {
        x = _mm_xor_si128(loadChunk<true>(p), first);
        p += 16;
        n -= 16;
    }
    x = foldSingles<true>(p, n, x, table);
    if (n > 0) x = foldTail<true>(x, p + n, n, table);
    return finishReflected(x);
}

}  // namespace qomdc::x86::pclmul
