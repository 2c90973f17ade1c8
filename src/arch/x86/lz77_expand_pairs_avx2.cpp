// The pairs expansion's fast loop with AVX2: a group of sixteen pairs is
// read as two vectors, which give its sixteen literal bytes with shuffles and
// its matches with compares; the literals from any pair on are stored with
// one shuffle, and a match of a short distance repeats a shuffled pattern.
// Results are those of the portable loop.
#include <immintrin.h>

#include "arch/kernels.hpp"
#include "lz77/decode/expand_loop.hpp"

namespace qomdc::lz77::decode {
namespace {

struct Avx2Isa {};

// For a distance d of 1..15: the shuffle that repeats the d bytes before a
// match over 16 bytes, and the whole periods in 16 bytes (the step from one
// 16-byte store of the pattern to the next).
struct NearPatterns {
    alignas(16) uint8_t index[16][16];
    uint8_t step[16];
};
constexpr NearPatterns kNear = [] {
    NearPatterns t{};
    for (unsigned d = 1; d < 16; ++d) {
        for (unsigned i = 0; i < 16; ++i) t.index[d][i] = static_cast<uint8_t>(i % d);
        t.step[d] = static_cast<uint8_t>(16 - 16 % d);
    }
    return t;
}();

struct Avx2Group {
    using Isa = Avx2Isa;
    using Literals = __m128i;
    // Eight pairs: their low bytes (in the low 8 bytes), the matches and
    // the matches beyond the limits, as 8-bit masks.
    static __m128i eight(const LZ77Pair* p, unsigned& matches, unsigned& outside) noexcept {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
        // The low byte of each pair to the bottom of its 128-bit lane.
        const __m256i low = _mm256_shuffle_epi8(
            v, _mm256_setr_epi8(0, 4, 8, 12, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 0, 4, 8, 12, -1,
                                -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1));
        // A pair is a literal when its distance, the high half of its
        // 32-bit lane, is zero.
        const __m256i distance = _mm256_srli_epi32(v, 16);
        const __m256i length = _mm256_and_si256(v, _mm256_set1_epi32(0xFFFF));
        const __m256i isLiteral = _mm256_cmpeq_epi32(distance, _mm256_setzero_si256());
        const __m256i over =
            _mm256_or_si256(_mm256_cmpgt_epi32(length, _mm256_set1_epi32(tables::kMaxMatch)),
                            _mm256_cmpgt_epi32(distance, _mm256_set1_epi32(tables::kWindowSize)));
        matches = ~static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(isLiteral))) & 0xFFu;
        outside = static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(over)));
        return _mm_unpacklo_epi32(_mm256_castsi256_si128(low), _mm256_extracti128_si256(low, 1));
    }
    static unsigned scan(const LZ77Pair* p, Literals& literals, unsigned& suspect) noexcept {
        unsigned m0, m1, o0, o1;
        const __m128i first = eight(p, m0, o0);
        const __m128i second = eight(p + 8, m1, o1);
        literals = _mm_unpacklo_epi64(first, second);
        const unsigned matches = m0 | m1 << 8;
        suspect = matches & (o0 | o1 << 8);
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
    // The pattern of the `distance` bytes before out, repeated; the load's
    // bytes from out on are not used.
    static void copyNear(uint8_t* out, uint32_t length, uint32_t distance) noexcept {
        const __m128i pattern =
            _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(out - distance)),
                             _mm_load_si128(reinterpret_cast<const __m128i*>(kNear.index[distance])));
        const unsigned step = kNear.step[distance];
        uint8_t* const stop = out + length;
        do {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out), pattern);
            out += step;
        } while (out < stop);
    }
};

}  // namespace
}  // namespace qomdc::lz77::decode

namespace qomdc::x86::avx2 {

QomStatus lz77ExpandPairs(lz77::decode::ExpandCursor& c) noexcept {
    return lz77::decode::fastExpand<lz77::decode::Avx2Group>(c);
}

}  // namespace qomdc::x86::avx2
