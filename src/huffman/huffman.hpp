// Byte Huffman coder: the two state blocks and the routines shared by the
// code construction, the encoder, the decoder and the tests.
#pragma once

#include <cstddef>
#include <cstdint>

#include "qomdc.h"

namespace qomdc::huffman {

inline constexpr int32_t kStateSize = 2596;
inline constexpr int kSymbols = 256;
inline constexpr int kMaxLength = 32;
// Bits resolved by one lookup in the decoder's fast table.
inline constexpr int kFastBits = 10;

// Encoder state. The length table is the first field of both states, so the
// length-table query reads either.
struct EncodeState {
    int32_t lengths[kSymbols];  // 0 for a value without a code
    uint32_t codes[kSymbols];   // right-aligned
    int32_t maxLength;
    uint32_t accumulator;  // pending bits, left-aligned
    int32_t pendingBits;   // 0 .. 31
    uint8_t reserved[kStateSize - 2060];
};
static_assert(sizeof(EncodeState) == kStateSize);
static_assert(offsetof(EncodeState, codes) == 1024);
static_assert(offsetof(EncodeState, maxLength) == 2048);
static_assert(offsetof(EncodeState, pendingBits) == 2056);

// Decoder state. The decoder never needs the code of a value, so the block
// where the encoder keeps its codes holds the decoder's lookup table instead:
// one byte per kFastBits-bit prefix, the length of the code it starts when
// that is at most kFastBits (the value then follows from the length and the
// prefix), else the length the scan may start from. It is filled only for
// complete codes (fastUsable), where every prefix resolves the same way as
// the length scan does.
struct DecodeState {
    int32_t lengths[kSymbols];
    uint8_t fastTable[1 << kFastBits];
    uint8_t symbols[kSymbols];       // longest length first, then decreasing value
    uint32_t firstCode[kMaxLength];  // index L - 1: smallest code of length L, shifted to maxLength
    int32_t cumulative[kMaxLength];  // index L - 1: values with a length of at most L
    uint32_t firstCodeOffset;        // offsets of the tables inside the block
    uint32_t cumulativeOffset;
    uint32_t symbolsEndOffset;
    int32_t maxLength;  // 0 when no value has a code (or Init failed)
    int32_t minLength;
    uint32_t window;  // stream bits, left-aligned
    int32_t windowBits;
    int32_t zeroBits;  // zero bits removed in front of the window
    uint8_t zeroCodeSymbol;
    uint8_t fastUsable;
    uint8_t reserved[2];
};
static_assert(sizeof(DecodeState) == kStateSize);
static_assert(offsetof(DecodeState, fastTable) == 1024);
static_assert(offsetof(DecodeState, symbols) == 2048);
static_assert(offsetof(DecodeState, firstCode) == 2304);
static_assert(offsetof(DecodeState, cumulative) == 2432);
static_assert(offsetof(DecodeState, maxLength) == 2572);
static_assert(offsetof(DecodeState, zeroBits) == 2588);
static_assert(offsetof(DecodeState, zeroCodeSymbol) == 2592);

// Builds lengths, codes and maximum length from 256 frequencies. On failure
// every length is 0 (no usable code).
QomStatus buildCode(const int32_t* freq, EncodeState& s) noexcept;

// Decoder tables from a length table; on failure maxLength is 0.
QomStatus buildDecoder(const int32_t* lengths, DecodeState& s) noexcept;

// The value whose code starts a maxLength-bit window v: the length scan.
// Always a listed value (or the zero-code symbol), whatever v and the table.
uint8_t decodeWindow(const DecodeState& s, uint32_t v) noexcept;

// Stream decoding. The fast path runs only for complete codes; the reference
// path follows the length scan step by step and is what tests compare with.
int32_t decodeStream(DecodeState& s, const uint8_t* src, int32_t srcLen, uint8_t* dst, int32_t dstCap,
                     bool allowFast) noexcept;

}  // namespace qomdc::huffman
