// Length-limited Huffman code lengths for the dynamic block coder.
#pragma once

#include <cstdint>

#include "lz77/encode/encoder_state.hpp"

namespace qomdc::lz77::encode {

// Gives every symbol of entries[0..n) (entry i holds symbol i on entry; the
// array is reordered in place) a code length of at most `limit` bits in
// lengths[symbol], 0 for symbols that do not take part, and returns the
// highest participating symbol + 1. At least two symbols always take part,
// and the lengths always form a complete prefix code.
int32_t buildCodeLengths(FreqEntry* entries, int32_t n, int32_t limit, uint8_t* lengths) noexcept;

}  // namespace qomdc::lz77::encode
