// The LZSS state block shared by both directions: an eleven-field header of
// 32-bit words (table addresses held as offsets, so the block has one size on
// every target) followed by the chain, head and history tables.
#pragma once

#include <cstddef>
#include <cstdint>

#include "qomdc.h"

namespace qomdc::lzss {

inline constexpr int32_t kWindowSize = 32768;  // reach of a match is kWindowSize - 1
inline constexpr int32_t kWindowMask = kWindowSize - 1;
inline constexpr int32_t kMinMatch = 3;
inline constexpr int32_t kMaxMatch = 258;
inline constexpr int32_t kMaxCandidates = 16;
inline constexpr int32_t kHashSize = 32768;
inline constexpr int32_t kHistorySize = 65536;  // encoder history buffer
inline constexpr int32_t kCompactLimit = kHistorySize - kMaxMatch;
// Chain and head entries start here: out of reach of position 0 and later.
inline constexpr int32_t kNoPosition = -kWindowSize;
// Tag stored in the hashTable field while the encoder uses the constant table.
inline constexpr uint32_t kHashTableTag = 1;

inline constexpr int32_t kLiteralBits = 9;
inline constexpr int32_t kMatchBits = 24;

struct State {
    uint32_t hashTable;       // kHashTableTag (encoder) or 0 (decoder)
    uint32_t chainTable;      // byte offset of chain[] from the block, 0 for the decoder
    uint32_t headTable;       // byte offset of head[], 0 for the decoder
    uint32_t windowBuffer;    // byte offset of the history the direction uses
    int32_t windowBase;       // encoder: index in window[] of stream position 0
    int32_t streamPosition;   // encoder: position of the next source byte
    int32_t bitCount;         // valid bits in the accumulator
    uint32_t bitsHigh;        // accumulator, pending bits left-aligned
    uint32_t bitsLow;         // encoder: low half of the 64-bit accumulator
    int32_t pendingDistance;  // decoder: distance of a match cut short
    int32_t pendingLength;    // decoder: bytes of that match still owed
    union {
        int32_t chain[kWindowSize];    // encoder: previous position with the same hash
        uint8_t history[kWindowSize];  // decoder: last 32768 output bytes, oldest first
    } area;
    int32_t head[kHashSize];       // encoder: latest position per hash value
    uint8_t window[kHistorySize];  // encoder: history plus look-ahead
};

inline constexpr int32_t kHeaderSize = 44;
inline constexpr int32_t kStateSize = kHeaderSize + 327680;

static_assert(sizeof(State) == 327724, "LZSSState must have the same size on every target");
static_assert(offsetof(State, streamPosition) == 20);
static_assert(offsetof(State, bitCount) == 24);
static_assert(offsetof(State, pendingLength) == 40);
static_assert(offsetof(State, area) == kHeaderSize);
static_assert(offsetof(State, head) == kHeaderSize + 131072);
static_assert(offsetof(State, window) == kHeaderSize + 262144);
static_assert(sizeof(State) == kStateSize);

inline State* state(LZSSState* p) noexcept { return reinterpret_cast<State*>(p); }

void initEncoder(State& s) noexcept;
void initDecoder(State& s) noexcept;

QomStatus encode(const uint8_t** ppSrc, int32_t* pSrcLen, uint8_t** ppDst, int32_t* pDstLen,
                 State& s) noexcept;
QomStatus flush(uint8_t** ppDst, int32_t* pDstLen, State& s) noexcept;
QomStatus decode(const uint8_t** ppSrc, int32_t* pSrcLen, uint8_t** ppDst, int32_t* pDstLen,
                 State& s) noexcept;

}  // namespace qomdc::lzss
