// The shortest path's step in eight 64-bit lanes: the packed costs compare
// as unsigned integers, which VPMINUQ does in one instruction; the last
// lanes are masked, so nothing past top is read or written.
#include "optimal_relax.hpp"

#if defined(__x86_64__) && !defined(QOMZ_NO_SIMD)
// GCC's own intrinsics (a "don't care" operand they leave unset) trip its
// uninitialised-use warnings.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>

namespace qomz::codec {

__attribute__((target("avx512f"))) void relaxAvx512(uint64_t* to, const uint64_t* term, uint64_t add,
                                                    int32_t from, int32_t top) noexcept {
    const __m512i a = _mm512_set1_epi64(int64_t(add));
    int32_t l = from;
    for (; l + 8 <= top + 1; l += 8) {
        const __m512i t = _mm512_add_epi64(a, _mm512_loadu_si512(term + l));
        _mm512_storeu_si512(to + l, _mm512_min_epu64(_mm512_loadu_si512(to + l), t));
    }
    if (l <= top) {
        const __mmask8 m = __mmask8((1u << (top + 1 - l)) - 1);
        const __m512i t = _mm512_add_epi64(a, _mm512_maskz_loadu_epi64(m, term + l));
        _mm512_mask_storeu_epi64(to + l, m, _mm512_min_epu64(_mm512_maskz_loadu_epi64(m, to + l), t));
    }
}

}  // namespace qomz::codec
#pragma GCC diagnostic pop
#endif
