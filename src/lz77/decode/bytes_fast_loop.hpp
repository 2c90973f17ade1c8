// The direct route's fast loop: whole tokens straight to bytes while the
// source and the output have margin for a whole round. Each CPU-specific
// variant instantiates it with its own instruction-set tag.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/bytes.hpp"
#include "lz77/decode/bit_reader.hpp"
#include "lz77/decode/block_decoder.hpp"
#include "lz77/decode/byte_sink.hpp"
#include "lz77/decode/history.hpp"
#include "lz77/decode/match_copy.hpp"
#include "qomdc.h"

namespace qomdc::lz77::decode::fast {

// The extra bits of a length or distance entry from the bits held before the
// entry is consumed: bits 8..13 of such an entry are its code bits (bit 12
// of a literal-then-length entry makes the shift leave 0, which is not used).
template <class Isa>
[[gnu::always_inline]] inline uint32_t extraOf(uint64_t held, uint32_t e) noexcept {
    return static_cast<uint32_t>(lowBitsOf<Isa>(held, e) >> ((e >> 8) & 63u));
}

// A variant's instruction-set tag may bring its own copy for distances
// below 16 (Isa::copyShort(out, length, distance), with the room and
// overrun of copyMatchWide); without one, copyMatchWide serves them.
template <class Isa>
inline constexpr bool kHasShortCopy = requires(uint8_t* o, uint32_t n, uint32_t d) {
    Isa::copyShort(o, n, d);
};

// Matches of distance 16 or more copy 64 bytes before any test of their
// length (copyFarMatch<64>): writes up to 61 bytes past a short match and 31
// past a longer one, which the round's output margin (seven literals and
// 258 + 32 bytes) holds.
template <class Isa>
[[gnu::always_inline]] inline void copyMatch(uint8_t* out, uint32_t length, uint32_t distance) noexcept {
    if (distance >= 16) [[likely]] {
        copyFarMatch<64>(out, length, distance);
        return;
    }
    if constexpr (kHasShortCopy<Isa>)
        Isa::copyShort(out, length, distance);
    else
        copyMatchWide<Isa>(out, length, distance);
}

// The body of each fast-loop variant: whole tokens while the source and the
// output have margin for a whole round, so that no token tests either.
template <class Isa>
QomStatus tokensToBytes(BitReader& br, BytesSink& sink, const uint32_t* tables) noexcept {
    constexpr uint64_t kLitMask = lowMask(kLitLenRootBits);
    constexpr uint64_t kDistMask = lowMask(kDistRootBits);
    const uint32_t* const tab = tables;
    const uint8_t* in = br.in;
    const uint8_t* const inLimit = br.end - kFastLoopMargin;
    uint8_t* out = sink.out;
    uint8_t* const start = sink.start;
    const uintptr_t outLimit = reinterpret_cast<uintptr_t>(sink.end) - kFastOutputMargin;
    // Matches before this call's output come from the history ring.
    const size_t history = static_cast<size_t>(sink.s.windowFill);
    const uint8_t* const ring = sink.s.window;
    const uint32_t ringPos = sink.s.windowPos;
    // Rounds that may still start, as far as the source and the output
    // allow: counted down, so that a round tests neither limit; recounted
    // from the limits when the count runs out.
    auto roundsLeft = [&]() noexcept {
        const ptrdiff_t byInput = in <= inLimit ? (inLimit - in) / kFastRoundInput + 1 : 0;
        const uintptr_t at = reinterpret_cast<uintptr_t>(out);
        const ptrdiff_t byOutput =
            at <= outLimit ? static_cast<ptrdiff_t>((outLimit - at) / kFastRoundAdvance) + 1 : 0;
        return byInput < byOutput ? byInput : byOutput;
    };
    uint64_t bits = br.bits;
    // Only the low 6 bits of count are kept exact (see consume).
    uint32_t count = br.count;
    // Bits above count are either zero or the very bits the next load
    // brings, so OR-ing the load in is exact. Leaves at least 56 bits
    // counted, and all 64 bits of the buffer hold source bits.
    auto refill = [&]() noexcept {
        bits |= bytes::loadLE64(in) << (count & 63u);
        in += 7 - ((count >> 3) & 7u);
        count |= 56;
    };
    // An entry's low 6 bits are its drop (bit 5 clear); a 64-bit shift on
    // x86 takes its count modulo 64. Bits above 5 only touch count's
    // inexact high bits, since borrows stop at bit 6.
    auto consume = [&](uint32_t entry) noexcept {
        bits >>= (entry & 63u);
        count -= entry;
    };
    auto subEntry = [&](uint32_t link, uint32_t at) noexcept {
        const uint64_t index = bits & ((uint64_t{1} << ((link >> 8) & 15u)) - 1);
        return tab[at + ((link >> 16) & 0x7FFFu) + index];
    };
    QomStatus st = kKeepGoing;
    // e is always the literal/length entry of the bits held. A refill leaves
    // 64 source bits and a round takes at most 48 before its last lookup, so
    // lookups need no count test.
    refill();
    uint32_t e = tab[bits & kLitMask];
    // The caller enters with margin for at least one round.
    ptrdiff_t n = roundsLeft();
    do {
        if (e & kLiteralCount) {
            // Up to three entries of up to three literals from one refill,
            // each stored as four bytes that what follows overwrites.
            consume(e);
            bytes::storeLE32(out, e >> 8);
            out += (e >> 6) & 3u;
            e = tab[bits & kLitMask];
            if (e & kLiteralCount) {
                consume(e);
                bytes::storeLE32(out, e >> 8);
                out += (e >> 6) & 3u;
                e = tab[bits & kLitMask];
                if (e & kLiteralCount) {
                    consume(e);
                    bytes::storeLE32(out, e >> 8);
                    out += (e >> 6) & 3u;
                    e = tab[bits & kLitMask];
                    refill();
                    continue;
                }
            }
            refill();
        }
        if (e & kExceptional) [[unlikely]] {
            if (e & kLink) {
                bits >>= kLitLenRootBits;
                count -= kLitLenRootBits;
                e = subEntry(e, 0);
                if (e & kLiteralCount) {
                    consume(e);
                    *out++ = static_cast<uint8_t>(e >> 8);
                    e = tab[bits & kLitMask];
                    refill();
                    continue;
                }
            }
            if (e & kInvalid) [[unlikely]] {
                st = qomStatusBadSize;
                break;
            }
            if (e & kEndOfBlock) {
                consume(e);
                st = kBlockEnd;
                break;
            }
        }
        // A length. A literal-then-length entry stores its literal first;
        // a plain one stores a byte that the match overwrites.
        const uint32_t value = e >> 16;
        *out = static_cast<uint8_t>(value);
        const uint32_t literalFirst = (e >> 12) & 1u;
        out += literalFirst;
        uint32_t length = value + extraOf<Isa>(bits, e);
        // A select by mask: as a branch it would follow the data.
        const uint32_t trailing = (e >> 24) + 3;
        length ^= (length ^ trailing) & (0u - literalFirst);
        consume(e);
        uint32_t d = tab[kDistFromLit + (bits & kDistMask)];
        if (d & kExceptional) [[unlikely]] {
            if (d & kLink) {
                bits >>= kDistRootBits;
                count -= kDistRootBits;
                d = subEntry(d, kDistFromLit);
            }
            if (d & kInvalid) [[unlikely]] {
                st = qomStatusBadSize;
                break;
            }
        }
        const uint32_t distance = (d >> 16) + extraOf<Isa>(bits, d);
        consume(d);
        // The next code's lookup goes before the copy, so that the two overlap.
        e = tab[bits & kLitMask];
        refill();
        const auto produced = static_cast<size_t>(out - start);
        if (distance > produced) [[unlikely]] {
            // From the history ring, which the mirrored bytes behind it let
            // 64-byte moves read anywhere; a longer match, or one that runs
            // on into this call's output, goes on in the exact copy.
            const size_t back = distance - produced;
            if (back > history) {
                st = qomStatusBadSize;  // before the stream's start
                break;
            }
            const uint8_t* src = ring + ((ringPos - back) & kHistoryMask);
            uint8_t w[16];
            for (unsigned k = 0; k < 64; k += 16) {
                std::memcpy(w, src + k, 16);
                std::memcpy(out + k, w, 16);
            }
            if (length > 64 || back < length) [[unlikely]]
                copyFromHistoryWide<Isa>(sink.s, out, produced, length, distance);
        } else {
            copyMatch<Isa>(out, length, distance);
        }
        out += length;
    } while (--n > 0 || (n = roundsLeft()) > 0);
    sink.out = out;
    count &= 63u;
    br.in = in;
    br.bits = bits & lowMask(count);
    br.count = count;
    return st;
}

}  // namespace qomdc::lz77::decode::fast
