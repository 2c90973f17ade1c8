// Registration of the x86 checksum variants. Each add* function calls `add`
// for every variant the CPU supports, slowest first.
#pragma once

#include "checksum/checksum.hpp"
#include "core/cpu_features.hpp"

namespace qomdc::checksum::x86 {

template <typename Add>
void addAdler32Variants(const cpu::Features&, Add&&) {}
template <typename Add>
void addCrc32Variants(const cpu::Features&, Add&&) {}
template <typename Add>
void addCrc32Bzip2Variants(const cpu::Features&, Add&&) {}

}  // namespace qomdc::checksum::x86
