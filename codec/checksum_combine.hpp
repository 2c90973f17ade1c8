// Joining the checksums of consecutive pieces computed on different threads:
// crc(A+B) from crc(A), crc(B) and |B|; likewise Adler-32.
#pragma once

#include <cstdint>

namespace qomz::codec {

uint32_t crc32Combine(uint32_t crcA, uint32_t crcB, uint64_t lenB) noexcept;
uint32_t adler32Combine(uint32_t adlerA, uint32_t adlerB, uint64_t lenB) noexcept;

}  // namespace qomz::codec
