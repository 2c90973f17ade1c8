// The pairs expansion's fast loop with AVX2: a group of eight pairs is read
// as one vector, which gives its eight literal bytes with one shuffle and its
// matches with one compare. Results are those of the portable loop.
#include <immintrin.h>

#include "arch/kernels.hpp"
#include "lz77/decode/expand_loop.hpp"

namespace qomdc::lz77::decode {
namespace {

struct Avx2Isa {};

struct Avx2Group {
    using Isa = Avx2Isa;
    static unsigned scan(const LZ77Pair* p, uint64_t& literals, unsigned& suspect) noexcept {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
        // The low byte of each pair to the bottom of its 128-bit lane.
        const __m256i low = _mm256_shuffle_epi8(
            v, _mm256_setr_epi8(0, 4, 8, 12, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 0, 4, 8, 12, -1,
                                -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1));
        literals = static_cast<uint64_t>(_mm_cvtsi128_si64(
            _mm_unpacklo_epi32(_mm256_castsi256_si128(low), _mm256_extracti128_si256(low, 1))));
        // A pair is a literal when its distance, the high half of its
        // 32-bit lane, is zero.
        const __m256i distance = _mm256_srli_epi32(v, 16);
        const __m256i length = _mm256_and_si256(v, _mm256_set1_epi32(0xFFFF));
        const __m256i isLiteral = _mm256_cmpeq_epi32(distance, _mm256_setzero_si256());
        const __m256i outside =
            _mm256_or_si256(_mm256_cmpgt_epi32(length, _mm256_set1_epi32(tables::kMaxMatch)),
                            _mm256_cmpgt_epi32(distance, _mm256_set1_epi32(tables::kWindowSize)));
        const unsigned matches =
            ~static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(isLiteral))) & 0xFFu;
        suspect = matches & static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(outside)));
        return matches;
    }
};

}  // namespace
}  // namespace qomdc::lz77::decode

namespace qomdc::x86::avx2 {

QomStatus lz77ExpandPairs(lz77::decode::ExpandCursor& c) noexcept {
    return lz77::decode::fastExpand<lz77::decode::Avx2Group>(c);
}

}  // namespace qomdc::x86::avx2
