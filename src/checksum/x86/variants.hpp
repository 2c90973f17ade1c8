// The x86 checksum kernels and their registration. Each add* function calls
// `add` for every kernel the CPU can run, slowest first, so the dispatcher
// takes the last one.
#pragma once

#include "checksum/checksum.hpp"
#include "core/cpu_features.hpp"

namespace qomdc::checksum::x86 {

// The x86 kernels are built for x86-64 only (SSE2 is part of its baseline).
#if defined(__x86_64__)
uint32_t adler32Sse2(uint32_t adler, const uint8_t* p, std::size_t n) noexcept;
uint32_t adler32Avx2(uint32_t adler, const uint8_t* p, std::size_t n) noexcept;
uint32_t crc32Pclmul(uint32_t crc, const uint8_t* p, std::size_t n) noexcept;
uint32_t crc32Vpclmul(uint32_t crc, const uint8_t* p, std::size_t n) noexcept;
uint32_t crc32Bzip2Pclmul(uint32_t crc, const uint8_t* p, std::size_t n) noexcept;
uint32_t crc32Bzip2Vpclmul(uint32_t crc, const uint8_t* p, std::size_t n) noexcept;
#endif

template <typename Add>
void addAdler32Variants([[maybe_unused]] const cpu::Features& f, [[maybe_unused]] Add&& add) {
#if defined(__x86_64__)
    if (f.sse2) add("sse2", adler32Sse2);
    if (f.avx2 && f.bmi2) add("avx2", adler32Avx2);  // the file is built with BMI2 too
#endif
}

// The PCLMULQDQ files are built with SSE4.1 as well, so both are required.
template <typename Add>
void addCrc32Variants([[maybe_unused]] const cpu::Features& f, [[maybe_unused]] Add&& add) {
#if defined(__x86_64__)
    if (f.pclmul && f.sse41) add("pclmul", crc32Pclmul);
    if (f.vpclmul && f.pclmul && f.avx2 && f.sse41) add("vpclmul", crc32Vpclmul);
#endif
}

template <typename Add>
void addCrc32Bzip2Variants([[maybe_unused]] const cpu::Features& f, [[maybe_unused]] Add&& add) {
#if defined(__x86_64__)
    if (f.pclmul && f.sse41) add("pclmul", crc32Bzip2Pclmul);
    if (f.vpclmul && f.pclmul && f.avx2 && f.sse41) add("vpclmul", crc32Bzip2Vpclmul);
#endif
}

}  // namespace qomdc::checksum::x86
