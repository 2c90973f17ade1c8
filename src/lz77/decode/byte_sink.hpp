// The direct route's output: the sink of the careful steps, and the margins
// and entry point of the fast loop (bytes_fast_loop.hpp), which each
// CPU-specific variant instantiates with its own instruction-set tag.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/bytes.hpp"
#include "lz77/decode/bit_reader.hpp"
#include "lz77/decode/block_decoder.hpp"
#include "lz77/decode/history.hpp"
#include "qomdc.h"

namespace qomdc::lz77::decode {

// A fast round writes up to nine literals (three entries, each stored as
// four bytes), or seven and a match of up to 258 bytes as one wide copy,
// which may store up to 32 bytes past its end. A round starts only with
// room for all of that, so no token in it tests the room.
inline constexpr ptrdiff_t kWideCopyOverrun = 32;
inline constexpr ptrdiff_t kFastRoundAdvance = 7 + 258;
inline constexpr ptrdiff_t kFastOutputMargin = kFastRoundAdvance + kWideCopyOverrun;

struct BytesSink;
// The fast loop's tables: the literal/length table, with the distance table
// kDistFromLit entries after it.
using FastBytesLoop = QomStatus (*)(BitReader& br, BytesSink& sink, const uint32_t* tables) noexcept;

// The portable fast loop; the CPU-specific ones are listed with it in
// arch/kernels.hpp, and all give the same results.
QomStatus fastBytesPortable(BitReader& br, BytesSink& sink, const uint32_t* tables) noexcept;

// qomsDecodeLZ77FixedHuffFull_8u (dynamic false) or
// qomsDecodeLZ77DynamicHuffFull_8u (dynamic true) with the given fast loop,
// which the processor must run; the exports use the kernel table's choice.
QomStatus decodeHuffmanToBytesWith(FastBytesLoop loop, bool dynamic, const uint8_t** ppSrc, int32_t* pSrcLen,
                                   uint8_t** ppDst, int32_t* pDstLen, LZ77DecoderState* pState) noexcept;

// A call whose area has room for the whole history and a good stretch of
// output past it starts its output with the history copied to the front of
// its area (the lead-in), so that its first matches read their bytes in front
// of them like any other instead of taking the slower, mispredicted path into
// the ring. Once the output past the lead-in passes 32 KiB (or the room runs
// low) it moves down to the area's start and decoding goes on there; by then
// no match can reach before the call.
inline constexpr ptrdiff_t kLeadIn = kHistorySize;
inline constexpr ptrdiff_t kLeadInOutput = kHistorySize + kFastOutputMargin;
// Below this much output room past the lead-in, or this much source, a call
// is too short for the copies to pay (measured on kjv.txt and libstdcxx.so
// at zlib -6 in source pieces: 512 bytes 0.80 -> 0.70x libdeflate with the
// lead-in, 1024 even, 2048 0.82 -> 0.97x and 0.79 -> 0.83x).
inline constexpr ptrdiff_t kLeadInMinRoom = kLeadIn + 16384;
inline constexpr ptrdiff_t kLeadInMinSource = 2048;
// Nor do short blocks (sync-flushed streams), told by the last block's
// output (kjv.txt at zlib -6 flushed every 1000 bytes: 0.62 -> 0.60x
// libdeflate with the lead-in in every block; every 8000 bytes 0.76 ->
// 0.90x, every 16000 0.77 -> 1.05x).
inline constexpr int32_t kLeadInMinBlock = 4096;

struct BytesSink {
    enum class LeadIn : uint8_t {
        None,
        Due,      // placed before the first byte is written
        Standing  // the output lies kLeadIn bytes into the area
    };

    LZ77DecoderState& s;
    uint8_t* out;
    uint8_t* start;
    uint8_t* end;
    const FastBytesLoop fastLoop;
    LeadIn leadIn = LeadIn::None;
    uint8_t* areaEnd = nullptr;  // the caller's end while the lead-in stands

    size_t produced() const noexcept { return static_cast<size_t>(out - start); }
    // Matches may reach back over this call's output and the history, which
    // holds only bytes of this stream: nothing before its start.
    bool reaches(uint32_t distance) const noexcept {
        return distance <= produced() + static_cast<size_t>(s.windowFill);
    }

    // A lead-in is due when the history is full (so that no match can reach
    // before it, as none can reach before the stream) and the area does not
    // overlap the source, which it would overwrite ahead of the output. It
    // is placed only once the call writes, so that calls which only read a
    // header or a code description, or refuse a block, leave the area alone.
    void offerLeadIn(const uint8_t* src, const uint8_t* srcEnd) noexcept {
        const auto at = [](const void* p) { return reinterpret_cast<uintptr_t>(p); };
        if (s.windowFill < static_cast<int32_t>(kHistorySize) || end - out < kLeadInMinRoom ||
            srcEnd - src < kLeadInMinSource || (at(src) < at(end) && at(out) < at(srcEnd)) ||
            (s.lastBlockBytes < kLeadInMinBlock && s.blockBytes < kLeadInMinBlock))
            return;
        leadIn = LeadIn::Due;
    }
    void placeLeadIn() noexcept {
        if (leadIn != LeadIn::Due) return;
        unrollHistory(s, out);
        leadIn = LeadIn::Standing;
        areaEnd = end;
        out += kLeadIn;
        if (end - out > kLeadInOutput) end = out + kLeadInOutput;
    }
    // Moves the output past the lead-in to the area's start; the rest of the
    // call writes after it with the whole room.
    void dropLeadIn() noexcept {
        if (leadIn != LeadIn::Standing) {
            leadIn = LeadIn::None;
            return;
        }
        const size_t n = static_cast<size_t>(out - start) - kLeadIn;
        std::memmove(start, start + kLeadIn, n);
        out = start + n;
        end = areaEnd;
        leadIn = LeadIn::None;
    }

    bool roomForFast() noexcept {
        placeLeadIn();
        if (end - out < kFastOutputMargin) dropLeadIn();
        return end - out >= kFastOutputMargin;
    }
    QomStatus fastTokens(BitReader& br, const uint32_t* lit, const uint32_t* /*dist*/) noexcept {
        placeLeadIn();
        return fastLoop(br, *this, lit);  // dist lies kDistFromLit entries after lit
    }
    bool full() noexcept {
        placeLeadIn();
        if (out == end) dropLeadIn();
        return out == end;
    }
    void literal(uint32_t value) noexcept {
        placeLeadIn();
        *out++ = static_cast<uint8_t>(value);
    }
    QomStatus match(uint32_t length, uint32_t distance) noexcept {
        placeLeadIn();
        if (static_cast<uint32_t>(end - out) < length) dropLeadIn();
        if (!reaches(distance)) return qomStatusBadSize;
        const ptrdiff_t room = end - out;
        const auto n = static_cast<uint32_t>(room < static_cast<ptrdiff_t>(length) ? room : length);
        copyMatchExact(s, out, produced(), n, distance);
        out += n;
        if (n < length) {
            s.pendingLength = static_cast<int32_t>(length - n);
            s.pendingDistance = static_cast<int32_t>(distance);
            return qomStatusDstFull;
        }
        return qomStatusOk;  // a full room is seen by the symbol step
    }
};

}  // namespace qomdc::lz77::decode
