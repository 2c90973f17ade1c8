// The bzip2 CRC-32 (non-reflected) by carry-less-multiply folding
// (PCLMULQDQ): chunks are byte-reversed so that bit k holds x^k, then folded
// as the reflected CRC-32 is. Same results as the portable kernel.
#include "arch/kernels.hpp"
#include "arch/x86/clmul_fold.hpp"

namespace qomdc::x86::pclmul {

uint32_t crc32Bzip2(uint32_t crc, const uint8_t* p, std::size_t n) noexcept {
    if (n < 16) return checksum::crc32Bzip2Slice8(crc, p, n);
    const checksum::fold::Multipliers* table = checksum::fold::kNatural.data();
    // The register enters as the message's first 32 bits: the top of chunk 0.
    const __m128i first = _mm_set_epi32(static_cast<int>(~crc), 0, 0, 0);
    __m128i x;
    if (n >= 256) {
        x = foldGroups<false, 8>(p, n, first, table);
    } else if (n >= 64) {
        x = foldGroups<false, 4>(p, n, first, table);
    } else {
        x = _mm_xor_si128(loadChunk<false>(p), first);
        p += 16;
        n -= 16;
    }
    x = foldSingles<false>(p, n, x, table);
    if (n > 0) x = foldTail<false>(x, p + n, n, table);
    return finishNatural(x);
}

}  // namespace qomdc::x86::pclmul
