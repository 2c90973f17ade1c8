// The symbol loop shared by the four Huffman decoders: block header, code
// description, then tokens, with a fast loop while the source and the sink
// have margin and careful resumable steps near their ends. A Sink receives
// the tokens: pairs (pairs route) or bytes (direct route).
#pragma once

#include "core/bytes.hpp"
#include "lz77/decode/bit_reader.hpp"
#include "lz77/decode/code_description.hpp"
#include "lz77/decode/huffman_tables.hpp"
#include "qomdc.h"

namespace qomdc::lz77::decode {

enum class Codes {
    Fixed,
    Dynamic
};

// Internal result of the fast loop: margins ran out, go on carefully.
inline constexpr QomStatus kKeepGoing = 1;
inline constexpr QomStatus kBlockEnd = 2;

// The fast loop reads 8 bytes per refill and refills at most twice per
// round, advancing at most 7 bytes each time, so a round starts with 16
// bytes left; entering it takes one more refill, so it is entered with 24.
inline constexpr int32_t kFastLoopMargin = 16;
inline constexpr int32_t kFastEntryMargin = 24;
inline constexpr int32_t kFastRoundInput = 14;

// Code bits of a single-symbol entry at its level (literals carry no
// extra bits, so their drop is their code length).
constexpr unsigned symbolCodeBits(uint32_t e) noexcept {
    return isLiteral(e) ? entryDrop(e) : entryCodeBits(e);
}

// Looks up one code with the bits held, taking one more byte whenever the
// code may be longer than what is held. False when the source runs dry.
// An entry of several literals gives only its first: its code length comes
// from the code's lengths, since the others may not fit into the room or
// may lie in bits not yet read.
template <class Len>
inline bool lookupCareful(BitReader& br, const uint32_t* table, unsigned rootBits, const Len* lengths,
                          uint32_t& entry, unsigned& codeBits) noexcept {
    for (;;) {
        const uint32_t e = table[br.peek(rootBits)];
        if (isLiteral(e)) {
            const unsigned n = literalCount(e) == 1 ? entryDrop(e) : lengths[firstLiteral(e)];
            if (br.count >= n) {
                entry = makeLiteral(firstLiteral(e), n);
                codeBits = n;
                return true;
            }
        } else if (isLiteralThenLength(e)) {
            const unsigned n = lengths[leadingLiteral(e)];
            if (br.count >= n) {
                entry = makeLiteral(leadingLiteral(e), n);
                codeBits = n;
                return true;
            }
        } else if (e & kLink) {
            if (br.count >= rootBits) {
                const uint32_t sub =
                    table[entryValue(e) + ((br.bits >> rootBits) & lowMask(entryCodeBits(e)))];
                if (br.count >= rootBits + symbolCodeBits(sub)) {
                    entry = sub;
                    codeBits = rootBits + symbolCodeBits(sub);
                    return true;
                }
            }
        } else if (br.count >= entryCodeBits(e)) {
            entry = e;
            codeBits = entryCodeBits(e);
            return true;
        }
        if (!br.takeByte()) return false;
    }
}

// End-of-block code decoded. At the end of the final block the partial byte
// is dropped and whole bytes read ahead in this call go back to the source.
inline QomStatus endOfBlock(LZ77DecoderState& s, BitReader& br) noexcept {
    s.decodeStep = kStepBoundary;
    if (!s.finalBlock) return qomStatusOk;
    s.streamEnded = 1;
    br.dropToByte();
    br.giveBackWholeBytes();
    // Whole bytes taken by an earlier call cannot be handed back; they are
    // dropped with the rest (documented in the public header).
    br.bits = 0;
    br.count = 0;
    return qomStatusStreamEnd;
}

// The room is used up with the block still open. Its end-of-block code needs
// no room, so it is read now when it comes next: a caller whose room is
// exactly the data's size then sees the end. Bytes taken for the look are
// handed back with the other read-ahead at the end of the call.
template <class Len>
inline QomStatus endOrFull(LZ77DecoderState& s, BitReader& br, const uint32_t* lit,
                           const Len* litLengths) noexcept {
    uint32_t e = 0;
    unsigned codeBits = 0;
    if (!lookupCareful(br, lit, kLitLenRootBits, litLengths, e, codeBits) || isLiteral(e) ||
        !(e & kEndOfBlock))
        return qomStatusDstFull;
    br.drop(codeBits);
    return endOfBlock(s, br);
}

// Decodes whole tokens while at least kFastLoopMargin source bytes remain
// and the sink's fast cursor has room for a whole round, so that no token
// inside it tests the room. A refill gives at least 56 bits, enough for a
// length code with extra bits (20) and a distance (28), or for three
// literal entries (12 bits each).
//
// CPU-specific variants instantiate this with their own cursor type, so
// everything it runs is part of the instantiation: it calls no inline
// function of this library's decoder that a variant compiled with other
// instruction sets could share with the portable code at link time (entry
// fields are read with plain expressions here, not with the helpers).
template <class Fast>
inline QomStatus fastTokens(BitReader& br, Fast& cursor, const uint32_t* lit, const uint32_t* dist) noexcept {
    constexpr uint64_t kLitMask = lowMask(kLitLenRootBits);
    constexpr uint64_t kDistMask = lowMask(kDistRootBits);
    const uint8_t* in = br.in;
    const uint8_t* const inLimit = br.end - kFastLoopMargin;
    // Rounds that may still start, as far as the source and the output
    // allow: counted down, so that a round tests neither limit; recounted
    // from the limits when the count runs out.
    auto roundsLeft = [&](const Fast& o) noexcept {
        const ptrdiff_t byInput = in <= inLimit ? (inLimit - in) / kFastRoundInput + 1 : 0;
        const ptrdiff_t byOutput = o.roundsLeft();
        return byInput < byOutput ? byInput : byOutput;
    };
    uint64_t bits = br.bits;
    // Only the low 6 bits of count are kept exact: consuming subtracts whole
    // entries, whose bit 5 is clear, so borrows never reach below bit 6.
    uint32_t count = br.count;
    // The cursor lives in a local copy: byte stores could alias it.
    Fast out = cursor;
    // Bits above count are either zero or the very bits the next load
    // brings, so OR-ing the load in is exact. Leaves at least 56 bits
    // counted, and all 64 bits of the buffer hold source bits.
    auto refill = [&]() noexcept {
        const uint64_t v = bytes::loadLE64(in);
        bits |= v << (count & 63u);
        in += 7 - ((count >> 3) & 7u);
        count |= 56;
    };
    auto consume = [&](unsigned n) noexcept {
        bits >>= n;
        count -= n;
    };
    // Drops an entry's bits: its low 5 bits, bit 5 being clear (a 64-bit
    // shift on x86 takes the count modulo 64, so it needs no mask), and the
    // literal count in bits 6..7 only changes count's high bits.
    auto consumeEntry = [&](uint32_t e) noexcept {
        bits >>= (e & 63u);
        count -= e;
    };
    // The extra bits of a length or distance entry, from the bits held
    // before the entry was consumed: one bzhi and one shrx with BMI2. Bits
    // 12 and 13 of such an entry are clear, so (e >> 8) mod 64 is its code
    // bits.
    using Isa = typename Fast::Isa;
    auto extra = [](uint64_t held, uint32_t e) noexcept {
        return static_cast<uint32_t>(lowBitsOf<Isa>(held, e) >> ((e >> 8) & 63u));
    };
    // A sub-table entry for a link entry and the bits after the root.
    auto subEntry = [](const uint32_t* table, uint32_t link, uint64_t after) noexcept {
        const uint64_t index = after & ((uint64_t{1} << ((link >> 8) & 15u)) - 1);
        return table[((link >> 16) & 0x7FFFu) + index];
    };
    QomStatus st = kKeepGoing;
    // e is always the literal/length entry of the bits held. Lookups need
    // no count test: a refill leaves 64 source bits in the buffer and a
    // round consumes at most 48 of them before its last lookup.
    refill();
    uint32_t e = lit[bits & kLitMask];
    ptrdiff_t rounds = roundsLeft(out);
    do {
        // At least 56 bits are counted here.
        if (e & kLiteralCount) {
            // Up to three entries of up to three literals from one refill.
            consumeEntry(e);
            out.literals(e);
            e = lit[bits & kLitMask];
            if (e & kLiteralCount) {
                consumeEntry(e);
                out.literals(e);
                e = lit[bits & kLitMask];
                if (e & kLiteralCount) {
                    consumeEntry(e);
                    out.literals(e);
                    e = lit[bits & kLitMask];
                    refill();
                    continue;
                }
            }
            refill();
        }
        if (e & kExceptional) [[unlikely]] {
            if (e & kLink) {
                consume(kLitLenRootBits);
                e = subEntry(lit, e, bits);
                if (e & kLiteralCount) {
                    consumeEntry(e);
                    out.literals(e);
                    e = lit[bits & kLitMask];
                    refill();
                    continue;
                }
            }
            if (e & kInvalid) [[unlikely]] {
                st = qomStatusBadSize;
                break;
            }
            if (e & kEndOfBlock) {
                consumeEntry(e);
                st = kBlockEnd;
                break;
            }
        }
        // Length entries: bits 16..30 are the base. A literal-then-length
        // entry stores its literal first; the others store a byte that the
        // match overwrites, so that neither kind needs a branch.
        const uint32_t plainLength = (e >> 16) + extra(bits, e);
        out.leadingLiteral(e);
        // A select by mask: as a branch it would follow the data.
        const uint32_t trailing = (e >> 24) + 3;
        const uint32_t length = plainLength ^ ((plainLength ^ trailing) & (0u - ((e >> 12) & 1u)));
        consumeEntry(e);
        uint32_t d = dist[bits & kDistMask];
        if (d & kExceptional) [[unlikely]] {
            if (d & kLink) {
                consume(kDistRootBits);
                d = subEntry(dist, d, bits);
            }
            if (d & kInvalid) [[unlikely]] {
                st = qomStatusBadSize;
                break;
            }
        }
        const uint32_t distance = (d >> 16) + extra(bits, d);
        consumeEntry(d);
        // Look the next code up before the copy, so that the two overlap.
        e = lit[bits & kLitMask];
        refill();
        if (const QomStatus m = out.match(length, distance); m != qomStatusOk) [[unlikely]] {
            st = m;  // a copy reaching too far back
            break;
        }
    } while (--rounds > 0 || (rounds = roundsLeft(out)) > 0);
    cursor.take(out);
    count &= 63u;
    br.in = in;
    br.bits = bits & ((uint64_t{1} << count) - 1);
    br.count = count;
    return st;
}

// Tokens from decodeStep 4..7 until the block ends, the source runs dry or
// the sink is full.
template <class Sink, class Len>
QomStatus decodeTokens(LZ77DecoderState& s, BitReader& br, Sink& sink, const uint32_t* lit,
                       const uint32_t* dist, const Len* litLengths) noexcept {
    for (;;) {
        uint32_t e = 0;
        unsigned codeBits = 0;
        switch (s.decodeStep) {
            case kStepSymbol:
                if (sink.full()) return endOrFull(s, br, lit, litLengths);
                if (br.left() >= kFastEntryMargin && sink.roomForFast()) {
                    const QomStatus st = sink.fastTokens(br, lit, dist);
                    if (st == kBlockEnd) return endOfBlock(s, br);
                    if (st != kKeepGoing) return st;
                    continue;
                }
                if (!lookupCareful(br, lit, kLitLenRootBits, litLengths, e, codeBits))
                    return qomStatusSrcEmpty;
                if (isLiteral(e)) {
                    br.drop(codeBits);
                    sink.literal(firstLiteral(e));
                    continue;
                }
                if (e & kEndOfBlock) {
                    br.drop(codeBits);
                    return endOfBlock(s, br);
                }
                if (e & kInvalid) return qomStatusBadSize;
                br.drop(codeBits);
                s.symbolValue = static_cast<int32_t>(entryValue(e));
                s.extraBits = entryExtraBits(e);
                s.decodeStep = kStepLengthExtra;
                [[fallthrough]];
            case kStepLengthExtra:
                if (!br.need(s.extraBits)) return qomStatusSrcEmpty;
                s.symbolValue += static_cast<int32_t>(br.peek(s.extraBits));
                br.drop(s.extraBits);
                s.decodeStep = kStepDistance;
                [[fallthrough]];
            case kStepDistance:
                if (!lookupCareful(br, dist, kDistRootBits, litLengths, e, codeBits))
                    return qomStatusSrcEmpty;
                if (e & kInvalid) return qomStatusBadSize;
                br.drop(codeBits);
                s.distanceValue = static_cast<int32_t>(entryValue(e));
                s.extraBits = entryExtraBits(e);
                s.decodeStep = kStepDistanceExtra;
                [[fallthrough]];
            case kStepDistanceExtra: {
                if (!br.need(s.extraBits)) return qomStatusSrcEmpty;
                s.distanceValue += static_cast<int32_t>(br.peek(s.extraBits));
                br.drop(s.extraBits);
                s.extraBits = 0;
                s.decodeStep = kStepSymbol;
                const QomStatus st =
                    sink.match(static_cast<uint32_t>(s.symbolValue), static_cast<uint32_t>(s.distanceValue));
                if (st != qomStatusOk) return st;
                continue;
            }
            default: return qomStatusError;
        }
    }
}

// One call of a Huffman decoder after its argument checks. `refused` is set
// when the call met a block it does not handle; its bits then stay held.
template <class Sink>
QomStatus decodeHuffmanBlock(LZ77DecoderState& s, BitReader& br, Sink& sink, Codes codes,
                             bool& refused) noexcept {
    const LZ77BlockMode mode = codes == Codes::Fixed ? LZ77BlockFixed : LZ77BlockDynamic;
    const int32_t step = s.decodeStep;
    if (step == kStepBoundary) {
        if (!br.fillForHeader()) return qomStatusSrcEmpty;
        const unsigned header = br.peek(3);
        if ((header >> 1) != (codes == Codes::Fixed ? 1u : 2u)) {
            refused = true;
            return qomStatusError;
        }
        s.blockMode = mode;
        if (header & 1u) s.finalBlock = 1;
        br.drop(3);
        s.decodeStep = codes == Codes::Fixed ? kStepSymbol : kStepCounts;
    } else if (step < kStepBoundary || step > kStepDistanceExtra || s.blockMode != mode ||
               (codes == Codes::Fixed && step < kStepSymbol)) {
        // The middle of a block of another kind: refuse rather than misread.
        refused = true;
        return qomStatusError;
    }
    if (codes == Codes::Fixed)
        return decodeTokens(s, br, sink, kFixedLitLenTable, kFixedDistTable,
                            tables::kFixedLitLenLengths.data());
    if (s.decodeStep < kStepSymbol) {
        const QomStatus st = readCodeDescription(s, br);
        if (st != qomStatusOk) return st;
    }
    // The literal/length lengths stay in codeLengths until the next header.
    return decodeTokens(s, br, sink, literalTableOf(s), distanceTableOf(s), s.codeLengths);
}

}  // namespace qomdc::lz77::decode
