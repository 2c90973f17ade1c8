// The pairs expansion's fast loop with AVX-512: a group of sixteen pairs is
// one vector, which gives its literal bytes with one narrowing move and its
// matches with one test into a mask register; the literals from any pair on
// are stored with one shuffle. Results are those of the portable loop.
#include <immintrin.h>

#include "arch/kernels.hpp"
#include "lz77/decode/expand_loop.hpp"

namespace qomdc::lz77::decode {
namespace {

struct Avx512Isa {};

struct Avx512Group {
    using Isa = Avx512Isa;
    using Literals = __m128i;
    static unsigned scan(const LZ77Pair* p, Literals& literals, unsigned& suspect) noexcept {
        const __m512i v = _mm512_loadu_si512(p);
        // The zero-masking form: GCC 12 warns about the plain one's unused
        // source operand.
        literals = _mm512_maskz_cvtepi32_epi8(0xFFFF, v);
        const __mmask16 matches = _mm512_test_epi32_mask(v, _mm512_set1_epi32(static_cast<int>(0xFFFF0000u)));
        // Length and distance against their limits in each 16-bit half;
        // then per pair, matches only.
        const __mmask32 over = _mm512_cmpgt_epu16_mask(
            v, _mm512_set1_epi32(static_cast<int>(uint32_t{tables::kWindowSize} << 16 | tables::kMaxMatch)));
        const __mmask16 outside = _mm512_test_epi32_mask(_mm512_movm_epi16(over), _mm512_set1_epi32(-1));
        suspect = matches & outside;
        return matches;
    }
    static void put(uint8_t* out, const Literals& literals, unsigned from) noexcept {
        // Byte k of the store is literal from + k; indexes past 15 wrap
        // (the shuffle reads the low 4 bits), giving scratch.
        const __m128i index =
            _mm_add_epi8(_mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15),
                         _mm_set1_epi8(static_cast<char>(from)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_shuffle_epi8(literals, index));
    }
};

}  // namespace
}  // namespace qomdc::lz77::decode

namespace qomdc::x86::avx512 {

QomStatus lz77ExpandPairs(lz77::decode::ExpandCursor& c) noexcept {
    return lz77::decode::fastExpand<lz77::decode::Avx512Group>(c);
}

}  // namespace qomdc::x86::avx512
