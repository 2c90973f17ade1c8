// The pairs route's output: the sink of the careful steps, and the cursor
// of the fast loop, which each CPU-specific variant of the loop instantiates
// with its own instruction-set tag.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

#include "core/bytes.hpp"
#include "lz77/decode/bit_reader.hpp"
#include "lz77/decode/block_decoder.hpp"
#include "qomdc.h"

namespace qomdc::lz77::decode {

struct PairsSink;
using FastPairsLoop = QomStatus (*)(BitReader& br, PairsSink& sink, const uint32_t* lit,
                                    const uint32_t* dist) noexcept;

// The portable fast loop; the CPU-specific ones are listed with it in
// arch/kernels.hpp, and all give the same results.
QomStatus fastPairsPortable(BitReader& br, PairsSink& sink, const uint32_t* lit,
                            const uint32_t* dist) noexcept;

// qomsDecodeLZ77FixedHuff_8u (dynamic false) or qomsDecodeLZ77DynamicHuff_8u
// (dynamic true) with the given fast loop, which the processor must run;
// the exports use the kernel table's choice.
QomStatus decodeHuffmanToPairsWith(FastPairsLoop loop, bool dynamic, const uint8_t** ppSrc, int32_t* pSrcLen,
                                   LZ77Pair** ppPairs, int32_t* pPairsLen, LZ77Flush flush,
                                   LZ77DecoderState* pState) noexcept;

// A fast round advances at most nine pairs (three entries of up to three
// literals, or six literals, one more and a match); an entry's literals are
// stored as three or four pairs, so it writes at most ten.
inline constexpr ptrdiff_t kFastPairsRoom = 11;

// A pair as the 32-bit word that holds it in memory, so that one store
// writes both fields (and one 64-bit store two pairs, the first at the lower
// address).
constexpr uint32_t pairWord(uint32_t literalOrLength, uint32_t distance) noexcept {
    if constexpr (std::endian::native == std::endian::little)
        return literalOrLength | distance << 16;
    else
        return literalOrLength << 16 | distance;
}
constexpr uint64_t twoPairs(uint32_t first, uint32_t second) noexcept {
    if constexpr (std::endian::native == std::endian::little)
        return first | uint64_t{second} << 32;
    else
        return uint64_t{first} << 32 | second;
}

// The fast loop's view of the pair array.
template <class IsaTag>
struct PairsCursor {
    using Isa = IsaTag;
    LZ77Pair* p;
    LZ77Pair* limit;
    void take(const PairsCursor& from) noexcept { p = from.p; }
    // A round advances at most nine pairs.
    ptrdiff_t roundsLeft() const noexcept { return p <= limit ? (limit - p) / 9 + 1 : 0; }
    // Three pairs always, with two stores; the ones past the entry's
    // literals are overwritten by what follows.
    void literals(uint32_t e) noexcept {
        bytes::store<uint64_t>(p, twoPairs(pairWord((e >> 8) & 0xFF, 0), pairWord((e >> 16) & 0xFF, 0)));
        bytes::store<uint32_t>(p + 2, pairWord(e >> 24, 0));
        p += (e >> 6) & 3u;
    }
    // The literal of a literal-then-length entry; for a plain length entry
    // a pair that the match overwrites.
    void leadingLiteral(uint32_t e) noexcept {
        bytes::store<uint32_t>(p, pairWord((e >> 16) & 0xFF, 0));
        p += (e >> 12) & 1u;
    }
    QomStatus match(uint32_t length, uint32_t distance) noexcept {
        bytes::store<uint32_t>(p, pairWord(length, distance));
        ++p;
        return qomStatusOk;
    }
};

struct PairsSink {
    LZ77Pair* p;
    LZ77Pair* const end;
    const FastPairsLoop fastLoop;

    bool roomForFast() const noexcept { return end - p >= kFastPairsRoom; }
    QomStatus fastTokens(BitReader& br, const uint32_t* lit, const uint32_t* dist) noexcept {
        return fastLoop(br, *this, lit, dist);
    }
    bool full() const noexcept { return p == end; }
    void literal(uint32_t value) noexcept {
        bytes::store<uint32_t>(p, pairWord(value, 0));
        ++p;
    }
    QomStatus match(uint32_t length, uint32_t distance) noexcept {
        bytes::store<uint32_t>(p, pairWord(length, distance));
        ++p;
        return qomStatusOk;  // a full array is seen by the symbol step
    }
};

// The body of each fast-loop variant: a PairsCursor, or a cursor derived
// from one with stores of its own.
template <class Cursor>
QomStatus fastTokensToPairs(BitReader& br, PairsSink& sink, const uint32_t* lit,
                            const uint32_t* dist) noexcept {
    Cursor cursor{{sink.p, sink.end - kFastPairsRoom}};
    const QomStatus st = fastTokens(br, cursor, lit, dist);
    sink.p = cursor.p;
    return st;
}

}  // namespace qomdc::lz77::decode
