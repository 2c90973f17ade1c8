// The inverse move-to-front kernels, chosen once by mtfInverse; every one
// gives the portable kernel's bytes and list.
#pragma once

#include <cstddef>
#include <cstdint>

#include "blocksort/blocksort_chain.hpp"

namespace qomdc::blocksort {

using MtfInverseKernel = void (*)(const uint8_t* src, uint8_t* dst, std::size_t n, MTFState* s) noexcept;

void mtfInversePortable(const uint8_t* src, uint8_t* dst, std::size_t n, MTFState* s) noexcept;
#if defined(__x86_64__)
void mtfInverseSsse3(const uint8_t* src, uint8_t* dst, std::size_t n, MTFState* s) noexcept;
#endif

}  // namespace qomdc::blocksort
