// Decoding signed values from a bit stream with a plain decoder block.
#include <cstdint>

#include "core/check.hpp"
#include "vlc/args.hpp"
#include "vlc/bit_reader.hpp"
#include "vlc/block_layout.hpp"
#include "vlc/decode_walk.hpp"

namespace qomdc::vlc {
namespace {

// Decodes signed values by walking the table once per value on the reader's window. Both entry
// points check their arguments, then share one path: header, table typed by entry width, decoding
// loop. The caller's pointer and bit offset are updated together, once, after the last value.
template <typename Entry>
void decodeValues(const Entry* table, const DecodeHeader* h, const uint8_t** ppSrc, int32_t* pOffset,
                  int16_t* dst, int32_t n) noexcept {
    const DecodeWalk<Entry> walk(table, h->maxLength, h->lengthBits);
    const uint32_t valueShift = static_cast<uint32_t>(h->lengthBits) + 1;
    // Reserving the longest code length lets each walk finish on one window without reloading
    // between levels.
    BitReader in(*ppSrc, *pOffset, static_cast<uint32_t>(h->maxLength));
    for (int32_t i = 0; i < n; ++i) {
        uint32_t length;
        const uint32_t leaf = walk.find(in.window(), &length);
        // With lengthBits 3 the shift is 4, so the 8-bit leaf 0xE5 holds value -2, length 2 and
        // the leaf bit.
        dst[i] = static_cast<int16_t>(leafValue<Entry>(leaf, valueShift));
        // Bits that begin no code store 0 and the loop goes on, so the status remains qomStatusOk.
        in.consume(length);
    }
    in.finish(ppSrc, pOffset);
}

void decodeBlock(const uint8_t** ppSrc, int32_t* pOffset, int16_t* dst, int32_t n,
                 const void* block) noexcept {
    const DecodeHeader* h = alignedHeader<DecodeHeader>(block);
    withTable(h, [&](const auto* table) { decodeValues(table, h, ppSrc, pOffset, dst, n); });
}

}  // namespace
}  // namespace qomdc::vlc

using namespace qomdc;

extern "C" {

QOMDC_API QomStatus qomsVLCDecodeBlock_1u16s(const uint8_t** ppSrc, int32_t* pSrcBitsOffset, int16_t* pDst,
                                             int32_t dstLen, const VLCDecodeSpec* pVLCSpec) {
    QOM_CHECK(vlc::check::decodeCall(ppSrc, pSrcBitsOffset, pDst, pVLCSpec, vlc::check::decodeKind));
    vlc::decodeBlock(ppSrc, pSrcBitsOffset, pDst, dstLen, pVLCSpec);
    return qomStatusOk;
}

QOMDC_API QomStatus qomsVLCDecodeOne_1u16s(const uint8_t** ppSrc, int32_t* pSrcBitsOffset, int16_t* pDst,
                                           const VLCDecodeSpec* pVLCSpec) {
    QOM_CHECK(vlc::check::decodeCall(ppSrc, pSrcBitsOffset, pDst, pVLCSpec, vlc::check::decodeKind));
    vlc::decodeBlock(ppSrc, pSrcBitsOffset, pDst, 1, pVLCSpec);
    return qomStatusOk;
}

}  // extern "C"
