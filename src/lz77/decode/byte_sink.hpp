// The direct route's output: the sink of the careful steps, and the margins
// and entry point of the fast loop (bytes_fast_loop.hpp), which each
// CPU-specific variant instantiates with its own instruction-set tag.
#pragma once

#include <cstddef>
#include <cstdint>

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

struct BytesSink {
    LZ77DecoderState& s;
    uint8_t* out;
    uint8_t* const start;
    uint8_t* const end;
    const FastBytesLoop fastLoop;

    size_t produced() const noexcept { return static_cast<size_t>(out - start); }
    // Matches may reach back over this call's output and the history, which
    // holds only bytes of this stream: nothing before its start.
    bool reaches(uint32_t distance) const noexcept {
        return distance <= produced() + static_cast<size_t>(s.windowFill);
    }
    bool roomForFast() const noexcept { return end - out >= kFastOutputMargin; }
    QomStatus fastTokens(BitReader& br, const uint32_t* lit, const uint32_t* /*dist*/) noexcept {
        return fastLoop(br, *this, lit);  // dist lies kDistFromLit entries after lit
    }
    bool full() const noexcept { return out == end; }
    void literal(uint32_t value) noexcept { *out++ = static_cast<uint8_t>(value); }
    QomStatus match(uint32_t length, uint32_t distance) noexcept {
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
