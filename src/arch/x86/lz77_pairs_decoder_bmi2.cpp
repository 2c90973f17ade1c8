// The pairs route's fast loop compiled for processors with BMI2, whose
// shifts and bit-field extraction take any register and leave the flags
// alone; the literals of an entry are widened to pairs in a vector register
// and stored at once. Results are those of the portable loop.
#include <emmintrin.h>

#include "arch/kernels.hpp"
#include "lz77/decode/pairs_sink.hpp"

namespace qomdc::lz77::decode {
namespace {

struct Bmi2Isa {};

struct Bmi2Cursor : PairsCursor<Bmi2Isa> {
    // The entry's three literal bytes, zero-extended to four pairs (the
    // fourth a literal 0): the ones past the entry's literals are
    // overwritten by what follows.
    void literals(uint32_t e) noexcept {
        const __m128i zero = _mm_setzero_si128();
        const __m128i bytes = _mm_cvtsi32_si128(static_cast<int>(e >> 8));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p),
                         _mm_unpacklo_epi16(_mm_unpacklo_epi8(bytes, zero), zero));
        p += (e >> 6) & 3u;
    }
};

}  // namespace
}  // namespace qomdc::lz77::decode

namespace qomdc::x86::bmi2 {

QomStatus lz77FastPairs(lz77::decode::BitReader& br, lz77::decode::PairsSink& sink, const uint32_t* lit,
                        const uint32_t* dist) noexcept {
    return lz77::decode::fastTokensToPairs<lz77::decode::Bmi2Cursor>(br, sink, lit, dist);
}

}  // namespace qomdc::x86::bmi2
