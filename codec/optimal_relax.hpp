// The inner step of the near-optimal parse's shortest path: one match's
// lengths [from, top] offered to the positions they reach. A portable loop
// and, on x86-64 unless built without QOMDC_SIMD, an AVX-512 one (eight
// lanes of VPMINUQ) with the same result, chosen once when a finder is made.
#pragma once

#include <cstdint>

namespace qomz::codec {

// to[l] = min(to[l], add + term[l]) for l in [from, top].
using RelaxFn = void (*)(uint64_t* to, const uint64_t* term, uint64_t add, int32_t from,
                         int32_t top) noexcept;

void relaxPortable(uint64_t* to, const uint64_t* term, uint64_t add, int32_t from, int32_t top) noexcept;
#if defined(__x86_64__) && !defined(QOMZ_NO_SIMD)
void relaxAvx512(uint64_t* to, const uint64_t* term, uint64_t add, int32_t from, int32_t top) noexcept;
#endif

// The fastest variant this processor runs.
RelaxFn chooseRelax() noexcept;

}  // namespace qomz::codec
