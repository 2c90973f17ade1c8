// qomsDecodeLZ77FixedHuffFull_8u and qomsDecodeLZ77DynamicHuffFull_8u:
// Huffman blocks straight to bytes (direct route).
#include <algorithm>

#include "arch/kernels.hpp"
#include "lz77/decode/arguments.hpp"
#include "lz77/decode/block_decoder.hpp"
#include "lz77/decode/byte_sink.hpp"
#include "lz77/decode/bytes_fast_loop.hpp"
#include "lz77/decode/history.hpp"

namespace qomdc::lz77::decode {
namespace {

// Decodes Huffman blocks straight into the caller's buffer, resuming from one state block and
// saving back into it. The two exports and the variant that takes a loop choose a code kind and a
// fast loop, then share one argument check and one decoding routine. That routine finishes a match
// left by the previous call, decodes on, saves the bit position and appends the new output to the
// history ring. The caller's pointers and lengths move at its end, on errors too.
struct PortableIsa {};

// Block sizes are only compared with small thresholds.
constexpr size_t kBlockBytesCap = size_t{1} << 30;

// Chosen once for the running processor, from the kernel table.
FastBytesLoop bestFastLoop() noexcept {
    static const FastBytesLoop kBest = arch::chosen(arch::kLz77FastBytes);
    return kBest;
}

QomStatus decodeToBytes(const uint8_t** ppSrc, int32_t* pSrcLen, uint8_t** ppDst, int32_t* pDstLen,
                        LZ77DecoderState& s, Codes codes, FastBytesLoop fastLoop) noexcept {
    BitReader br(*ppSrc, *pSrcLen, s);
    BytesSink sink{s, *ppDst, *ppDst, *ppDst + *pDstLen, fastLoop};
    QomStatus st = qomStatusOk;
    bool refused = false;
    sink.offerLeadIn(br.in, br.end);
    if (s.pendingLength > 0) {
        // The rest of a match cut short by the previous call's room; match()
        // records what still does not fit.
        const auto length = static_cast<uint32_t>(s.pendingLength);
        const auto distance = static_cast<uint32_t>(s.pendingDistance);
        // Both fields are cleared before match() runs, because it may set them again; clearing
        // them afterwards would lose the rest of a match that is cut a second time.
        s.pendingLength = 0;
        s.pendingDistance = 0;
        st = sink.match(length, distance);
    }
    // A leftover match that did not finish skips decoding, so no later symbol is written ahead of
    // its missing bytes.
    if (st == qomStatusOk) {
        st = decodeHuffmanBlock(s, br, sink, codes, refused);
    }
    // This precedes save() and the reading of br.in, so that the stored bits and the reported
    // input position agree.
    if (st != qomStatusSrcEmpty && st != qomStatusStreamEnd && !refused) br.giveBackWholeBytes();
    br.save(s);
    sink.dropLeadIn();
    appendHistory(s, sink.start, sink.produced());
    // The sum is formed in size_t and capped at 2^30 before narrowing, so a block spread over many
    // calls cannot overflow the int32_t counter.
    s.blockBytes = static_cast<int32_t>(std::min<size_t>(kBlockBytesCap, s.blockBytes + sink.produced()));
    // Being back at the boundary means the block has ended: its total moves to lastBlockBytes and
    // the next block counts from zero.
    if (s.decodeStep == kStepBoundary) {
        s.lastBlockBytes = s.blockBytes;
        s.blockBytes = 0;
    }
    *ppSrc = br.in;
    *pSrcLen = br.left();
    *ppDst = sink.out;
    *pDstLen -= static_cast<int32_t>(sink.produced());
    return st;
}

QomStatus checked(const uint8_t** ppSrc, int32_t* pSrcLen, uint8_t** ppDst, int32_t* pDstLen,
                  LZ77DecoderState* pState, Codes codes, FastBytesLoop fastLoop) noexcept {
    // The order matters: the pointers are tested before the lengths are read through them, and the
    // lengths before the buffers they describe.
    QOM_CHECK(check::pointers(ppSrc, ppDst, pState, pSrcLen, pDstLen));
    QOM_CHECK(notNegative(*pSrcLen, *pDstLen));
    QOM_CHECK(usable(*ppSrc, *pSrcLen));
    QOM_CHECK(usable(*ppDst, *pDstLen));
    return decodeToBytes(ppSrc, pSrcLen, ppDst, pDstLen, *pState, codes, fastLoop);
}

}  // namespace

QomStatus fastBytesPortable(BitReader& br, BytesSink& sink, const uint32_t* tables) noexcept {
    return fast::tokensToBytes<PortableIsa>(br, sink, tables);
}

QomStatus decodeHuffmanToBytesWith(FastBytesLoop loop, bool dynamic, const uint8_t** ppSrc, int32_t* pSrcLen,
                                   uint8_t** ppDst, int32_t* pDstLen, LZ77DecoderState* pState) noexcept {
    return checked(ppSrc, pSrcLen, ppDst, pDstLen, pState, dynamic ? Codes::Dynamic : Codes::Fixed, loop);
}

}  // namespace qomdc::lz77::decode

using qomdc::lz77::decode::Codes;

extern "C" {

QOMDC_API QomStatus qomsDecodeLZ77FixedHuffFull_8u(const uint8_t** ppSrc, int32_t* pSrcLen, uint8_t** ppDst,
                                                   int32_t* pDstLen, int32_t flush,
                                                   LZ77DecoderState* pState) {
    (void)flush;  // no marker scan on this route
    return qomdc::lz77::decode::checked(ppSrc, pSrcLen, ppDst, pDstLen, pState, Codes::Fixed,
                                        qomdc::lz77::decode::bestFastLoop());
}

QOMDC_API QomStatus qomsDecodeLZ77DynamicHuffFull_8u(const uint8_t** ppSrc, int32_t* pSrcLen, uint8_t** ppDst,
                                                     int32_t* pDstLen, int32_t flush,
                                                     LZ77DecoderState* pState) {
    (void)flush;
    return qomdc::lz77::decode::checked(ppSrc, pSrcLen, ppDst, pDstLen, pState, Codes::Dynamic,
                                        qomdc::lz77::decode::bestFastLoop());
}

}  // extern "C"
