// The layout of LZ77DecoderState: one caller-owned block holding everything
// the resumable deflate decoder keeps between calls.
#pragma once

#include <cstddef>
#include <cstdint>

#include "lz77/common/state_header.hpp"
#include "qomdc.h"

namespace qomdc::lz77::decode {

inline constexpr int32_t kStateSize = 335008;
inline constexpr uint32_t kHistorySize = 32768;  // RFC 1951 window
inline constexpr uint32_t kHistoryMask = kHistorySize - 1;
// Behind the ring, a copy of its first bytes: a match of up to 258 bytes
// read with 16-byte moves from anywhere in the ring reads linearly.
inline constexpr uint32_t kHistorySlack = 288;

// Root index widths of the decode tables. Codes longer than the root go
// through one sub-table; the capacities cover the worst complete code of
// each kind (288 symbols at 15 bits for literal/lengths, 32 for distances).
// A literal/length sub-table is at most 3 bits wide and a complete code
// fills one of width w with at least w + 1 codes, so sub-tables take at most
// two entries per code longer than the root.
inline constexpr unsigned kPrecodeRootBits = 7;
inline constexpr unsigned kLitLenRootBits = 12;
inline constexpr unsigned kDistRootBits = 8;
inline constexpr uint32_t kPrecodeCapacity = 1u << kPrecodeRootBits;
inline constexpr uint32_t kLitLenCapacity = (1u << kLitLenRootBits) + 2 * 288;
inline constexpr uint32_t kDistCapacity = 402 + 46;
inline constexpr uint32_t kPrecodeTableAt = 0;
inline constexpr uint32_t kLitLenTableAt = kPrecodeTableAt + kPrecodeCapacity;
inline constexpr uint32_t kDistTableAt = kLitLenTableAt + kLitLenCapacity;
inline constexpr uint32_t kTableEntries = kDistTableAt + kDistCapacity;
// The distance table follows the literal/length table at this distance, for
// fixed codes as for dynamic ones: the fast loop reaches both from one base.
inline constexpr uint32_t kDistFromLit = kDistTableAt - kLitLenTableAt;

// decodeStep values: one state machine for every block kind.
enum Step : int32_t {
    kStepBoundary = 0,     // the next 3 bits are a block header
    kStepCounts = 1,       // stored: LEN/NLEN next; dynamic: HLIT, HDIST, HCLEN next
    kStepPrecode = 2,      // dynamic: code-length code lengths next
    kStepLengths = 3,      // dynamic: literal/length and distance code lengths next
    kStepSymbol = 4,       // stored: copying; Huffman: a literal/length code next
    kStepLengthExtra = 5,  // extra bits of a match length next
    kStepDistance = 6,     // a distance code next
    kStepDistanceExtra = 7
};

}  // namespace qomdc::lz77::decode

// The public header declares this type incomplete; only the decoder sees it.
struct LZ77DecoderState {
    qomdc::lz77::StateHeader header;  // shared with the encoder, must stay first
    uint64_t bitBuffer;               // read-ahead bits, next bit lowest; bits above bitCount are 0
    int32_t bitCount;                 // 0..32 between calls
    int32_t decodeStep;               // qomdc::lz77::decode::Step
    int32_t symbolValue;              // stored: bytes left; Huffman: literal or match length
    uint32_t extraBits;               // extra bits still to read for the value being decoded
    int32_t distanceValue;            // match distance being decoded
    int32_t finalBlock;               // a header with BFINAL = 1 was read
    int32_t streamEnded;              // the final block's end was decoded
    LZ77BlockMode blockMode;
    int32_t codeCount;      // HCLEN + 4
    int32_t literalCount;   // HLIT + 257
    int32_t distanceCount;  // HDIST + 1
    int32_t lengthsRead;    // code lengths of the dynamic header read so far
    int32_t pendingLength;  // a copy cut short by the output room: bytes left
    int32_t pendingDistance;
    // History: one ring of the last windowFill output bytes, newest just
    // before windowPos, shared by both routes and the stored-block copy
    // (which leaves out bytes that later stored data overwrites before any
    // read); its first kHistorySlack bytes are mirrored behind it.
    int32_t windowFill;  // valid history bytes, 0..32768
    uint32_t windowPos;  // ring index of the next byte to append
    // Direct route: output of the current Huffman block so far and of the
    // last one that ended, which tell whether a call's block is likely long
    // enough to repay the lead-in (byte_sink.hpp).
    int32_t blockBytes;
    int32_t lastBlockBytes;
    uint16_t codeLengths[320];
    uint16_t sortedSymbols[288];
    uint32_t decodeTables[qomdc::lz77::decode::kTableEntries];
    uint8_t window[qomdc::lz77::decode::kHistorySize + qomdc::lz77::decode::kHistorySlack];
    LZ77Pair pairs[qomdc::lz77::kPairsCapacity];
};

static_assert(offsetof(LZ77DecoderState, header) == 0, "the common header comes first");
static_assert(sizeof(LZ77DecoderState) <= qomdc::lz77::decode::kStateSize,
              "the decoder state must fit the size that GetSize reports");
static_assert(offsetof(LZ77DecoderState, pairs) % alignof(LZ77Pair) == 0);
static_assert(offsetof(LZ77DecoderState, decodeTables) % 4 == 0);
