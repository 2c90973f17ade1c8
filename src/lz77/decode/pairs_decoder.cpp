// qomsDecodeLZ77FixedHuff_8u and qomsDecodeLZ77DynamicHuff_8u: Huffman
// blocks to LZ77 pairs (pairs route), with the sync-marker scan.
#include "lz77/decode/arguments.hpp"
#include "lz77/decode/block_decoder.hpp"

namespace qomdc::lz77::decode {
namespace {

struct PairsSink {
    LZ77Pair* p;
    LZ77Pair* const end;

    // A fast round writes at most nine literal pairs (three entries of
    // three, each written as three pairs), or seven and a match.
    static constexpr ptrdiff_t kFastRoom = 11;
    bool roomForFast() const noexcept { return end - p >= kFastRoom; }
    struct Fast {
        using Isa = struct PairsIsa;
        LZ77Pair* p;
        LZ77Pair* limit;
        void take(const Fast& from) noexcept { p = from.p; }
        // A round advances at most nine pairs.
        ptrdiff_t roundsLeft() const noexcept { return p <= limit ? (limit - p) / 9 + 1 : 0; }
        // Three pairs always; the ones past the entry's literals are
        // overwritten by what follows.
        void literals(uint32_t e) noexcept {
            p[0] = {static_cast<uint16_t>((e >> 8) & 0xFF), 0};
            p[1] = {static_cast<uint16_t>((e >> 16) & 0xFF), 0};
            p[2] = {static_cast<uint16_t>(e >> 24), 0};
            p += literalCount(e);
        }
        // The literal of a literal-then-length entry; for a plain length
        // entry a pair that the match overwrites.
        void leadingLiteral(uint32_t e) noexcept {
            p[0] = {static_cast<uint16_t>((e >> 16) & 0xFF), 0};
            p += (e >> 12) & 1u;
        }
        QomStatus match(uint32_t length, uint32_t distance) noexcept {
            p->literalOrLength = static_cast<uint16_t>(length);
            p->distance = static_cast<uint16_t>(distance);
            ++p;
            return qomStatusOk;
        }
    };
    QomStatus fastTokens(BitReader& br, const uint32_t* lit, const uint32_t* dist) noexcept {
        Fast cursor{p, end - kFastRoom};
        const QomStatus st = decode::fastTokens(br, cursor, lit, dist);
        p = cursor.p;
        return st;
    }
    bool full() const noexcept { return p == end; }
    void literal(uint32_t value) noexcept {
        p->literalOrLength = static_cast<uint16_t>(value);
        p->distance = 0;
        ++p;
    }
    bool fastMatch(uint32_t length, uint32_t distance) noexcept {
        p->literalOrLength = static_cast<uint16_t>(length);
        p->distance = static_cast<uint16_t>(distance);
        ++p;
        return true;
    }
    QomStatus match(uint32_t length, uint32_t distance) noexcept {
        fastMatch(length, distance);
        return qomStatusOk;  // a full array is seen by the symbol step
    }
};

// Finds the byte-aligned 00 00 FF FF that a sync or full flush leaves; the
// marker's 32 bits stay held.
QomStatus scanForMarker(LZ77DecoderState& s, BitReader& br) noexcept {
    br.dropToByte();
    while (br.count > 32) br.drop(8);
    for (;;) {
        if (!br.need(32)) return qomStatusSrcEmpty;
        if (static_cast<uint32_t>(br.bits) == 0xFFFF0000u) return qomStatusOk;
        br.drop(8);
    }
    (void)s;
}

QomStatus decodeToPairs(const uint8_t** ppSrc, int32_t* pSrcLen, LZ77Pair** ppPairs,
                        int32_t* pPairsLen, int32_t flush, LZ77DecoderState& s,
                        Codes codes) noexcept {
    BitReader br(*ppSrc, *pSrcLen, s);
    QomStatus st;
    PairsSink sink{*ppPairs, *ppPairs + *pPairsLen};
    if (flush == LZ77FlushSync || flush == LZ77FlushFull) {
        st = scanForMarker(s, br);
    } else if (*pPairsLen == 0 && s.decodeStep > kStepSymbol) {
        return qomStatusDstFull;  // a match is being read: it needs a pair
    } else {
        bool refused = false;
        st = decodeHuffmanBlock(s, br, sink, codes, refused);
        if (st != qomStatusSrcEmpty && st != qomStatusStreamEnd && !refused)
            br.giveBackWholeBytes();
    }
    br.save(s);
    *ppSrc = br.in;
    *pSrcLen = br.left();
    *pPairsLen -= static_cast<int32_t>(sink.p - *ppPairs);
    *ppPairs = sink.p;
    return st;
}

QomStatus checked(const uint8_t** ppSrc, int32_t* pSrcLen, LZ77Pair** ppPairs, int32_t* pPairsLen,
                  int32_t flush, LZ77DecoderState* pState, Codes codes) noexcept {
    QOM_CHECK(check::pointers(ppSrc, ppPairs, pState, pSrcLen, pPairsLen));
    QOM_CHECK(notNegative(*pSrcLen));
    QOM_CHECK(notNegative(*pPairsLen));
    QOM_CHECK(usable(*ppSrc, *pSrcLen));
    QOM_CHECK(usable(*ppPairs, *pPairsLen));
    return decodeToPairs(ppSrc, pSrcLen, ppPairs, pPairsLen, flush, *pState, codes);
}

}  // namespace
}  // namespace qomdc::lz77::decode

using qomdc::lz77::decode::Codes;

extern "C" {

QOMDC_API QomStatus qomsDecodeLZ77FixedHuff_8u(const uint8_t** ppSrc, int32_t* pSrcLen,
                                               LZ77Pair** ppPairs, int32_t* pPairsLen,
                                               LZ77Flush flush, LZ77DecoderState* pState) {
    return qomdc::lz77::decode::checked(ppSrc, pSrcLen, ppPairs, pPairsLen, flush, pState,
                                        Codes::Fixed);
}

QOMDC_API QomStatus qomsDecodeLZ77DynamicHuff_8u(const uint8_t** ppSrc, int32_t* pSrcLen,
                                                 LZ77Pair** ppPairs, int32_t* pPairsLen,
                                                 LZ77Flush flush, LZ77DecoderState* pState) {
    return qomdc::lz77::decode::checked(ppSrc, pSrcLen, ppPairs, pPairsLen, flush, pState,
                                        Codes::Dynamic);
}

}  // extern "C"
