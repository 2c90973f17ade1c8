// The block coder shared by the fixed- and dynamic-Huffman exports: pending
// output, block header, pairs, end of block and the flush kinds.
#pragma once

#include <cstdint>

#include "lz77/encode/encoder_state.hpp"

namespace qomdc::lz77::encode {

enum class BlockKind {
    Fixed,
    Dynamic
};

QomStatus codeHuffmanBlock(const LZ77Pair** ppPairs, int32_t* pPairsLen, uint8_t** ppDst, int32_t* pDstLen,
                           LZ77Flush flush, EncoderState& s, BlockKind kind) noexcept;

// Dynamic codes (dynamic_block.cpp). countPairs fills both frequency tables
// from the pairs, or returns false, the tables untouched, when a pair is out
// of range; buildDynamicCodes turns the tables
// into the block's codes; appendDynamicHeader appends the block header with
// the run-length coded code lengths to the pending output.
bool countPairs(EncoderState& s, const LZ77Pair* pairs, int32_t n) noexcept;
void buildDynamicCodes(EncoderState& s) noexcept;
void appendDynamicHeader(EncoderState& s, bool final) noexcept;

}  // namespace qomdc::lz77::encode
