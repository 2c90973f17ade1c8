// The direct route's output: the sink of the careful steps, and the cursor
// of the fast loop, which each CPU-specific variant of the loop instantiates
// with its own instruction-set tag.
#pragma once

#include <cstddef>
#include <cstdint>

#include "lz77/decode/bit_reader.hpp"
#include "lz77/decode/block_decoder.hpp"
#include "lz77/decode/history.hpp"
#include "qomdc.h"

namespace qomdc::lz77::decode {

// A fast round writes up to three literals, then a match: wide copies when
// the room holds the match and the copy's overrun (32 bytes), else exact
// ones, cut by the room like the careful steps.
inline constexpr ptrdiff_t kFastOutputMargin = 4;
inline constexpr ptrdiff_t kWideCopyOverrun = 32;

struct BytesSink;
using FastBytesLoop = QomStatus (*)(BitReader& br, BytesSink& sink, const uint32_t* lit,
                                    const uint32_t* dist) noexcept;

// The portable fast loop; the CPU-specific ones are listed with it in
// arch/kernels.hpp, and all give the same results.
QomStatus fastBytesPortable(BitReader& br, BytesSink& sink, const uint32_t* lit,
                            const uint32_t* dist) noexcept;

// qomsDecodeLZ77FixedHuffFull_8u (dynamic false) or
// qomsDecodeLZ77DynamicHuffFull_8u (dynamic true) with the given fast loop,
// which the processor must run; the exports use the kernel table's choice.
QomStatus decodeHuffmanToBytesWith(FastBytesLoop loop, bool dynamic, const uint8_t** ppSrc,
                                   int32_t* pSrcLen, uint8_t** ppDst, int32_t* pDstLen,
                                   LZ77DecoderState* pState) noexcept;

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
    QomStatus fastTokens(BitReader& br, const uint32_t* lit, const uint32_t* dist) noexcept {
        return fastLoop(br, *this, lit, dist);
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
        return full() ? qomStatusDstFull : qomStatusOk;
    }
};

// The fast loop's view of the output. Limits are kept as addresses: they
// may lie before the output's start.
template <class Isa>
struct BytesCursor {
    LZ77DecoderState& s;
    uint8_t* out;
    uint8_t* const start;
    uint8_t* const end;
    const uintptr_t roundLimit;  // a round may start at or before this address
    const uintptr_t wideLimit;   // wide copies end at or before this address
    const size_t history;

    static uintptr_t at(const uint8_t* p) noexcept { return reinterpret_cast<uintptr_t>(p); }
    void take(const BytesCursor& from) noexcept { out = from.out; }
    bool room() const noexcept { return at(out) <= roundLimit; }
    void literal(uint32_t value) noexcept { *out++ = static_cast<uint8_t>(value); }
    QomStatus match(uint32_t length, uint32_t distance) noexcept {
        if (at(out) + length <= wideLimit) [[likely]] {
            if (distance <= static_cast<size_t>(out - start)) {
                copyMatchWide<Isa>(out, length, distance);
            } else {
                const auto produced = static_cast<size_t>(out - start);
                if (distance > produced + history) return qomStatusBadSize;
                copyFromHistoryWide<Isa>(s, out, produced, length, distance);
            }
            out += length;
            return qomStatusOk;
        }
        // Near the end of the room: exact, and what does not fit waits.
        const auto produced = static_cast<size_t>(out - start);
        if (distance > produced + history) return qomStatusBadSize;
        const ptrdiff_t room = end - out;
        const auto n = static_cast<uint32_t>(room < static_cast<ptrdiff_t>(length) ? room : length);
        copyMatchExact(s, out, produced, n, distance);
        out += n;
        if (n < length) {
            s.pendingLength = static_cast<int32_t>(length - n);
            s.pendingDistance = static_cast<int32_t>(distance);
            return qomStatusDstFull;
        }
        return out == end ? qomStatusDstFull : qomStatusOk;
    }
};

// The body of each fast-loop variant.
template <class Isa>
QomStatus fastTokensToBytes(BitReader& br, BytesSink& sink, const uint32_t* lit,
                            const uint32_t* dist) noexcept {
    BytesCursor<Isa> cursor{sink.s,
                            sink.out,
                            sink.start,
                            sink.end,
                            BytesCursor<Isa>::at(sink.end) - kFastOutputMargin,
                            BytesCursor<Isa>::at(sink.end) - kWideCopyOverrun,
                            static_cast<size_t>(sink.s.windowFill)};
    const QomStatus st = fastTokens(br, cursor, lit, dist);
    sink.out = cursor.out;
    return st;
}

}  // namespace qomdc::lz77::decode
