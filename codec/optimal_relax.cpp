#include "optimal_relax.hpp"

#include <algorithm>

namespace qomz::codec {

void relaxPortable(uint64_t* to, const uint64_t* term, uint64_t add, int32_t from, int32_t top) noexcept {
    for (int32_t l = from; l <= top; ++l) to[l] = std::min(to[l], add + term[l]);
}

RelaxFn chooseRelax() noexcept {
#if defined(__x86_64__) && !defined(QOMZ_NO_SIMD)
    // The compiler's probe checks that the system saves the wide registers.
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512f")) return relaxAvx512;
#endif
    return relaxPortable;
}

}  // namespace qomz::codec
