// The pairs expansion's fast loop with AVX-512 (on 256-bit vectors): a group
// of eight pairs gives its literal bytes with one narrowing move and its
// matches with one test into a mask register. Results are those of the
// portable loop.
#include <immintrin.h>

#include "arch/kernels.hpp"
#include "lz77/decode/expand_loop.hpp"

namespace qomdc::lz77::decode {
namespace {

struct Avx512Isa {};

struct Avx512Group {
    using Isa = Avx512Isa;
    static unsigned scan(const LZ77Pair* p, uint64_t& literals, unsigned& suspect) noexcept {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
        // The zero-masking form: GCC 12 warns about the plain one's
        // unused source operand.
        literals = static_cast<uint64_t>(_mm_cvtsi128_si64(_mm256_maskz_cvtepi32_epi8(0xFF, v)));
        const __mmask8 matches = _mm256_test_epi32_mask(v, _mm256_set1_epi32(static_cast<int>(0xFFFF0000u)));
        // Length and distance against their limits in each 16-bit half;
        // then per pair, matches only.
        const __mmask16 over = _mm256_cmpgt_epu16_mask(
            v, _mm256_set1_epi32(static_cast<int>(uint32_t{tables::kWindowSize} << 16 | tables::kMaxMatch)));
        const __mmask8 outside = _mm256_test_epi32_mask(_mm256_movm_epi16(over), _mm256_set1_epi32(-1));
        suspect = matches & outside;
        return matches;
    }
};

}  // namespace
}  // namespace qomdc::lz77::decode

namespace qomdc::x86::avx512 {

QomStatus lz77ExpandPairs(lz77::decode::ExpandCursor& c) noexcept {
    return lz77::decode::fastExpand<lz77::decode::Avx512Group>(c);
}

}  // namespace qomdc::x86::avx512
