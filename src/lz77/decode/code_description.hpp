// The code description at the start of a dynamic block (RFC 1951 section
// 3.2.7), read resumably and built into the block's decode tables.
#pragma once

#include "lz77/decode/bit_reader.hpp"
#include "qomdc.h"

namespace qomdc::lz77::decode {

// Continues from decodeStep 1, 2 or 3. qomStatusOk once the tables are built
// (decodeStep 4), qomStatusSrcEmpty with everything read kept, or
// qomStatusBadSize for a description that cannot be valid.
QomStatus readCodeDescription(LZ77DecoderState& s, BitReader& br) noexcept;

inline const uint32_t* literalTableOf(const LZ77DecoderState& s) noexcept {
    return s.decodeTables + kLitLenTableAt;
}
inline const uint32_t* distanceTableOf(const LZ77DecoderState& s) noexcept {
    return s.decodeTables + kDistTableAt;
}

}  // namespace qomdc::lz77::decode
