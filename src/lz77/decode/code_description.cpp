// Dynamic block headers: HLIT, HDIST, HCLEN, the code-length code, the run-
// length coded code lengths, then the literal/length and distance tables.
#include "lz77/decode/code_description.hpp"

#include "core/bytes.hpp"
#include "lz77/decode/huffman_tables.hpp"

namespace qomdc::lz77::decode {

QomStatus readCodeDescription(LZ77DecoderState& s, BitReader& br) noexcept {
    using qomdc::lz77::tables::kCodeLenOrder;
    if (s.decodeStep == kStepCounts) {
        if (!br.need(14)) return qomStatusSrcEmpty;
        // HLIT up to 288 and HDIST up to 32 are taken as sent; symbols past
        // 285 and 29 can only decode as invalid codes.
        s.literalCount = static_cast<int32_t>(br.peek(5)) + 257;
        br.drop(5);
        s.distanceCount = static_cast<int32_t>(br.peek(5)) + 1;
        br.drop(5);
        s.codeCount = static_cast<int32_t>(br.peek(4)) + 4;
        br.drop(4);
        s.lengthsRead = 0;
        s.decodeStep = kStepPrecode;
    }
    if (s.decodeStep == kStepPrecode) {
        while (s.lengthsRead < s.codeCount) {
            if (!br.need(3)) return qomStatusSrcEmpty;
            s.codeLengths[kCodeLenOrder[s.lengthsRead]] = static_cast<uint16_t>(br.peek(3));
            br.drop(3);
            ++s.lengthsRead;
        }
        for (int i = s.codeCount; i < 19; ++i) s.codeLengths[kCodeLenOrder[i]] = 0;
        if (buildTable(s.codeLengths, 19, CodeKind::Precode, kPrecodeRootBits,
                       s.decodeTables + kPrecodeTableAt, kPrecodeCapacity, s.sortedSymbols) == 0)
            return qomStatusBadSize;
        s.lengthsRead = 0;
        s.decodeStep = kStepLengths;
    }
    if (s.decodeStep != kStepLengths) return qomStatusError;

    const uint32_t* precode = s.decodeTables + kPrecodeTableAt;
    const int32_t total = s.literalCount + s.distanceCount;
    while (s.lengthsRead < total) {
        // Far from the source's end, whole bytes up to 56 bits held: enough
        // for any code length symbol with its repeat bits (14) at a time, so
        // most symbols need no byte-at-a-time reads. Bits above the count
        // stay zero; what is held beyond the description goes back at the
        // end of the call like any read-ahead.
        if (br.count < 14 && br.end - br.in >= 8) {
            const unsigned k = (63 - br.count) >> 3;
            br.bits |= (bytes::loadLE64(br.in) & lowMask(8 * k)) << br.count;
            br.in += k;
            br.count += 8 * k;
        }
        // The precode is complete, so every entry is a symbol of at most 7 bits.
        uint32_t e = precode[br.peek(kPrecodeRootBits)];
        while (br.count < entryCodeBits(e)) {
            if (!br.takeByte()) return qomStatusSrcEmpty;
            e = precode[br.peek(kPrecodeRootBits)];
        }
        const unsigned codeBits = entryCodeBits(e);
        const unsigned symbol = entryValue(e);
        if (symbol < 16) {
            br.drop(codeBits);
            s.codeLengths[s.lengthsRead++] = static_cast<uint16_t>(symbol);
            continue;
        }
        // A repeat symbol and its count bits are dropped only together.
        const unsigned extra = symbol == 16 ? 2 : symbol == 17 ? 3 : 7;
        if (!br.need(codeBits + extra)) return qomStatusSrcEmpty;
        const unsigned r = static_cast<unsigned>((br.bits >> codeBits) & lowMask(extra));
        uint16_t value = 0;
        int32_t n;
        if (symbol == 16) {
            if (s.lengthsRead == 0) return qomStatusBadSize;  // nothing to repeat
            value = s.codeLengths[s.lengthsRead - 1];
            n = 3 + static_cast<int32_t>(r);
        } else {
            n = (symbol == 17 ? 3 : 11) + static_cast<int32_t>(r);
        }
        if (n > total - s.lengthsRead) return qomStatusBadSize;  // repeat past the count
        br.drop(codeBits + extra);
        for (int32_t i = 0; i < n; ++i) s.codeLengths[s.lengthsRead++] = value;
    }

    // A literal/length code without an end-of-block code can never end its
    // block; refuse it here rather than reading the rest of the source.
    if (s.codeLengths[256] == 0) return qomStatusBadSize;
    if (buildTable(s.codeLengths, static_cast<unsigned>(s.literalCount), CodeKind::LiteralLength,
                   kLitLenRootBits, s.decodeTables + kLitLenTableAt, kLitLenCapacity, s.sortedSymbols) == 0)
        return qomStatusBadSize;
    if (buildTable(s.codeLengths + s.literalCount, static_cast<unsigned>(s.distanceCount), CodeKind::Distance,
                   kDistRootBits, s.decodeTables + kDistTableAt, kDistCapacity, s.sortedSymbols) == 0)
        return qomStatusBadSize;
    s.decodeStep = kStepSymbol;
    return qomStatusOk;
}

}  // namespace qomdc::lz77::decode
