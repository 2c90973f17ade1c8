// The inverse move-to-front kernel's type and its portable reference; the
// CPU-specific variants are listed with it in arch/kernels.hpp, and every one
// gives the portable kernel's bytes and list.
#pragma once

#include <cstddef>
#include <cstdint>

#include "blocksort/blocksort_chain.hpp"

namespace qomdc::blocksort {

using MtfInverseKernel = void (*)(const uint8_t* src, uint8_t* dst, std::size_t n, MTFState* s) noexcept;

void mtfInversePortable(const uint8_t* src, uint8_t* dst, std::size_t n, MTFState* s) noexcept;

}  // namespace qomdc::blocksort
