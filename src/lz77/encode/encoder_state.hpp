// The deflate encoder's state block and the routines its exports share. The
// block is laid out to 599620 bytes on every platform: internal addresses are
// offsets, and the layout is packed to 4 bytes because that size is not a
// multiple of 8.
#pragma once

#include <cstddef>
#include <cstdint>

#include "lz77/common/state_header.hpp"
#include "qomdc.h"

namespace qomdc::lz77::encode {

inline constexpr int32_t kStateSize = 599620;
inline constexpr int32_t kWindowBytes = 65536;
// Bytes past the window that 8-byte match comparisons may read.
inline constexpr int32_t kWindowSlack = 32;
inline constexpr int32_t kHashSize = 32768;
inline constexpr int32_t kEmptyPosition = -32768;
inline constexpr int32_t kNumLitLen = 286;
inline constexpr int32_t kNumDist = 30;
// Pending output queue: a dynamic block header (at most 290 bytes) plus the
// whole bytes that were waiting when it was formed.
inline constexpr int32_t kPendingBytes = 400;
// Positions are stored as signed 32-bit values; they are renumbered by a
// multiple of 32768 long before they could overflow.
inline constexpr int64_t kRenumberAt = int64_t{1} << 30;

// Block coder progress (blockStep).
enum : int32_t {
    kStepNone = 0,
    kStepHeaderPending = 2,
    kStepInBlock = 3,
    kStepBlockClosed = 4,
    kStepStreamClosed = 5,
};

struct FreqEntry {
    int32_t symbol;
    int32_t count;
};

// A code table entry: the bits to append (bit-reversed Huffman code, extra
// bits above it) in the upper 24 bits, their number in the low 8 bits.
using CodeEntry = uint32_t;
constexpr CodeEntry codeEntry(uint32_t bits, uint32_t count) noexcept { return bits << 8 | count; }

// The hash chains' links, in the form the level (fixed at Init) uses: the
// linked positions themselves at level 1, where chains are short and every
// position goes in; at level 2, whose searches walk long chains, a 16-bit
// step per slot that the walk reads, beside the high bits that rebuild the
// position in full (chain_links.hpp).
union ChainTable {
    int32_t positions[kHashSize];
    struct Split {
        uint16_t step[kHashSize];
        uint16_t high[kHashSize];
    } split;
};

#pragma pack(push, 4)
struct EncoderState {
    StateHeader header;  // must stay first: shared with the decoder state

    // 64-bit fields first, at 8-byte offsets.
    int64_t windowBase;  // buffer offset of position 0 (may be negative)
    int64_t renumberAt;  // positions are renumbered before reaching this
    uint64_t bitBuffer;  // pending output bits, least significant bit first

    int32_t srcRemaining;  // source bytes the last match-finder call left
    int32_t level;         // 0, 1 or 2
    int32_t windowCount;   // position of the next byte to take
    int32_t lastFlush;     // flush argument of the previous match-finder call
    uint32_t totalIn;      // bytes taken since Init or Reset, modulo 2^32
    int32_t staleChains;   // a full flush since Init or Reset: chains hold positions of an older numbering

    // Pending output: queued whole bytes first, then the bit buffer.
    int32_t bitCount;
    int32_t pendingLength;
    int32_t pendingPosition;
    uint8_t pending[kPendingBytes];

    int32_t blockStep;
    int32_t blockMode;
    int32_t freqValid;  // SelectHuffMode counted the pending block
    int32_t blockOpen;  // a block header is out and its end-of-block code is not

    // Stored-block progress.
    int32_t storedAligned;
    int32_t storedLengthDone;
    int32_t storedRemaining;  // bytes of the block that LEN announced and are not yet copied

    uint8_t trailer[8];
    int32_t trailerIndex;
    int32_t trailerLength;

    // Dynamic-code workspace.
    FreqEntry litFreq[kNumLitLen];
    FreqEntry distFreq[kNumDist];
    CodeEntry litCodes[kNumLitLen];
    CodeEntry distCodes[kNumDist];
    // The pair coder's tables for the block's codes (code_tables.hpp).
    CodeEntry symbolTable[512];
    uint32_t distanceTable[514];

    uint8_t window[kWindowBytes + kWindowSlack];
    ChainTable chains;
    int32_t hashHead[kHashSize];
    LZ77Pair pairs[kPairsCapacity];
};
#pragma pack(pop)

inline constexpr std::size_t kUsedBytes = sizeof(EncoderState);
static_assert(kUsedBytes <= static_cast<std::size_t>(kStateSize), "encoder state too large");

// The block as the caller sees it: the used fields, then reserve up to the
// 599620 bytes.
struct EncoderBlock {
    EncoderState s;
    uint8_t reserve[kStateSize - kUsedBytes];
};
static_assert(sizeof(EncoderBlock) == static_cast<std::size_t>(kStateSize));
static_assert(offsetof(EncoderState, header) == 0);
static_assert(sizeof(StateHeader) == 32 && offsetof(EncoderState, windowBase) == 32);
static_assert(offsetof(EncoderState, renumberAt) % 8 == 0 && offsetof(EncoderState, bitBuffer) % 8 == 0);
static_assert(offsetof(EncoderState, pairs) % 4 == 0 && offsetof(EncoderState, hashHead) % 4 == 0);
static_assert(sizeof(LZ77Pair) == 4);

inline EncoderState* state(LZ77EncoderState* p) noexcept { return reinterpret_cast<EncoderState*>(p); }

// Shared by Init and Reset: every field a new stream starts from.
void resetStream(EncoderState& s) noexcept;

uint32_t initialChecksum(int32_t kind) noexcept;

}  // namespace qomdc::lz77::encode
