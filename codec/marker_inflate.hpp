// A deflate (RFC 1951) decoder for one stretch of a stream that may start at
// any block boundary, without the 32 KiB of output before it: its output is
// 16-bit symbols, a byte (0..255) or a marker 256 + i for byte i of the
// unknown window (i = 0 the oldest of the 32768 bytes before the stretch).
// It refuses exactly what the single-thread route refuses, so a stretch
// decoded from a known position gives the same bytes and the same fault.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qomz::codec {

constexpr size_t kWindow = 32768;

enum class StretchEnd {
    AtStop,    // a block ended at or after the stop bit
    Final,     // the final block ended
    InputEnd,  // the input ran out inside a block
    Cap,       // the output reached its cap inside a block
    BadType,   // a block header of type 3
    Bad,       // any other fault
};

struct Stretch {
    uint64_t start = 0;  // bit offset of the first block
    uint64_t end = 0;    // bit offset after the last whole block
    size_t whole = 0;    // symbols up to the end of the last whole block
    size_t count = 0;    // symbols made
    StretchEnd how = StretchEnd::Bad;
    // kWindow marker slots, then the symbols; past `whole`, those of the
    // last block up to its fault or the end of the input (counts include
    // the slots).
    std::vector<uint16_t> sym;
};

// Decodes from bit `start` of data[0..len) (16 readable zero bytes must
// follow data[len]) until a block ends at or after bit `stop`, the final
// block, a fault, the end of the input or `cap` symbols.
void inflateStretch(const uint8_t* data, size_t len, uint64_t start, uint64_t stop, size_t cap, Stretch* out);

// The first bit offset in [from, to) where a dynamic block starts whose
// header is sound and whose first block decodes to its end without fault;
// `to` when there is none. Stored and fixed blocks are not taken: their
// headers say too little to tell them from noise. `scratch` is working room.
uint64_t findBlockStart(const uint8_t* data, size_t len, uint64_t from, uint64_t to, Stretch* scratch);

}  // namespace qomz::codec
