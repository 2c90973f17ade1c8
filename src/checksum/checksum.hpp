// Checksum kernels over finished running values (Adler-32, CRC-32, the bzip2
// CRC-32). The portable kernels are the reference; the faster variants in
// arch/kernels.hpp are chosen once and must give identical results.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qomdc::checksum {

using Kernel = uint32_t (*)(uint32_t value, const uint8_t* p, std::size_t n);

// Portable references.
uint32_t adler32Portable(uint32_t adler, const uint8_t* p, std::size_t n) noexcept;
uint32_t crc32Portable(uint32_t crc, const uint8_t* p, std::size_t n) noexcept;
uint32_t crc32Bzip2Portable(uint32_t crc, const uint8_t* p, std::size_t n) noexcept;
// Slicing-by-8 of the non-reflected polynomial; portable, faster than bytes.
uint32_t crc32Bzip2Slice8(uint32_t crc, const uint8_t* p, std::size_t n) noexcept;

// The fastest variant for this CPU, chosen on first use.
uint32_t adler32(uint32_t adler, const uint8_t* p, std::size_t n) noexcept;
uint32_t crc32(uint32_t crc, const uint8_t* p, std::size_t n) noexcept;
uint32_t crc32Bzip2(uint32_t crc, const uint8_t* p, std::size_t n) noexcept;

}  // namespace qomdc::checksum
