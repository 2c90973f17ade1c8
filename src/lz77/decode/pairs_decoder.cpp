// qomsDecodeLZ77FixedHuff_8u and qomsDecodeLZ77DynamicHuff_8u: Huffman
// blocks to LZ77 pairs (pairs route), with the sync-marker scan.
#include "arch/kernels.hpp"
#include "lz77/decode/arguments.hpp"
#include "lz77/decode/block_decoder.hpp"
#include "lz77/decode/pairs_sink.hpp"

namespace qomdc::lz77::decode {
namespace {

// Decodes fixed or dynamic Huffman blocks into LZ77 pairs, resuming from the caller's state and
// saving back to it. The exports and the entry that takes a given loop meet in checked, which
// tests the arguments before decodeToPairs reads through them. That wraps the source in a
// BitReader and the pair array in a PairsSink, then either scans for a flush marker or decodes.
// The fast loop travels as a function pointer in the sink, so one path serves every processor
// variant.
struct PortableIsa {};
struct PortableCursor : PairsCursor<PortableIsa> {};

// Chosen once for the running processor, from the kernel table.
FastPairsLoop bestFastLoop() noexcept {
    // A function-local static: the first call makes the choice, and concurrent first calls wait
    // for it.
    static const FastPairsLoop kBest = arch::chosen(arch::kLz77FastPairs);
    return kBest;
}

// Finds the byte-aligned 00 00 FF FF that a sync or full flush leaves; the
// marker's 32 bits stay held.
QomStatus scanForMarker(LZ77DecoderState& s, BitReader& br) noexcept {
    br.dropToByte();
    while (br.count > 32) br.drop(8);
    for (;;) {
        if (!br.need(32)) return qomStatusSrcEmpty;
        // The first byte is lowest, so 00 00 FF FF reads as 0xFFFF0000. Stepping one byte at a
        // time finds it after an extra zero too: 00 00 00 FF gives 0xFF000000, and the next window
        // matches.
        if (static_cast<uint32_t>(br.bits) == 0xFFFF0000u) return qomStatusOk;
        br.drop(8);
    }
    (void)s;
}

QomStatus decodeToPairs(const uint8_t** ppSrc, int32_t* pSrcLen, LZ77Pair** ppPairs, int32_t* pPairsLen,
                        int32_t flush, LZ77DecoderState& s, Codes codes, FastPairsLoop fastLoop) noexcept {
    BitReader br(*ppSrc, *pSrcLen, s);
    QomStatus st;
    PairsSink sink{*ppPairs, *ppPairs + *pPairsLen, fastLoop};
    if (flush == LZ77FlushSync || flush == LZ77FlushFull) {
        // No pair is written here, so the pair pointer and count come back unchanged.
        st = scanForMarker(s, br);
    } else if (*pPairsLen == 0 && s.decodeStep > kStepSymbol) {
        // Leaves before br.save and the updates below, so the caller's pointers and counts stay as
        // they were.
        return qomStatusDstFull;  // a match is being read: it needs a pair
    } else {
        bool refused = false;
        st = decodeHuffmanBlock(s, br, sink, codes, refused);
        // Unused whole bytes return to the source before the save, so *ppSrc ends right after the
        // last byte used. In the excepted cases they stay held and go into the state.
        if (st != qomStatusSrcEmpty && st != qomStatusStreamEnd && !refused) br.giveBackWholeBytes();
    }
    // Follows any give-back, so that the state and *ppSrc agree. Below, the pair count is reduced
    // while *ppPairs still holds the old start: 100 free and 7 written leave 93.
    br.save(s);
    *ppSrc = br.in;
    *pSrcLen = br.left();
    *pPairsLen -= static_cast<int32_t>(sink.p - *ppPairs);
    *ppPairs = sink.p;
    return st;
}

QomStatus checked(const uint8_t** ppSrc, int32_t* pSrcLen, LZ77Pair** ppPairs, int32_t* pPairsLen,
                  int32_t flush, LZ77DecoderState* pState, Codes codes, FastPairsLoop fastLoop) noexcept {
    QOM_CHECK(check::pointers(ppSrc, ppPairs, pState, pSrcLen, pPairsLen));
    QOM_CHECK(notNegative(*pSrcLen));
    QOM_CHECK(notNegative(*pPairsLen));
    QOM_CHECK(usable(*ppSrc, *pSrcLen));
    QOM_CHECK(usable(*ppPairs, *pPairsLen));
    return decodeToPairs(ppSrc, pSrcLen, ppPairs, pPairsLen, flush, *pState, codes, fastLoop);
}

}  // namespace

// The cursor's limit lies kFastPairsRoom before the end: with 20 pairs free, roundsLeft gives 9 /
// 9 + 1 = 2.
QomStatus fastPairsPortable(BitReader& br, PairsSink& sink, const uint32_t* lit,
                            const uint32_t* dist) noexcept {
    return fastTokensToPairs<PortableCursor>(br, sink, lit, dist);
}

QomStatus decodeHuffmanToPairsWith(FastPairsLoop loop, bool dynamic, const uint8_t** ppSrc, int32_t* pSrcLen,
                                   LZ77Pair** ppPairs, int32_t* pPairsLen, LZ77Flush flush,
                                   LZ77DecoderState* pState) noexcept {
    return checked(ppSrc, pSrcLen, ppPairs, pPairsLen, flush, pState, dynamic ? Codes::Dynamic : Codes::Fixed,
                   loop);
}

}  // namespace qomdc::lz77::decode

using qomdc::lz77::decode::Codes;

extern "C" {

QOMDC_API QomStatus qomsDecodeLZ77FixedHuff_8u(const uint8_t** ppSrc, int32_t* pSrcLen, LZ77Pair** ppPairs,
                                               int32_t* pPairsLen, LZ77Flush flush,
                                               LZ77DecoderState* pState) {
    return qomdc::lz77::decode::checked(ppSrc, pSrcLen, ppPairs, pPairsLen, flush, pState, Codes::Fixed,
                                        qomdc::lz77::decode::bestFastLoop());
}

QOMDC_API QomStatus qomsDecodeLZ77DynamicHuff_8u(const uint8_t** ppSrc, int32_t* pSrcLen, LZ77Pair** ppPairs,
                                                 int32_t* pPairsLen, LZ77Flush flush,
                                                 LZ77DecoderState* pState) {
    return qomdc::lz77::decode::checked(ppSrc, pSrcLen, ppPairs, pPairsLen, flush, pState, Codes::Dynamic,
                                        qomdc::lz77::decode::bestFastLoop());
}

}  // extern "C"
