// Decoding unsigned tuples with sign bits from a bit stream: the plain
// decoder's walk, then one sign bit after the code for each non-zero element.
#include <cstdint>

#include "core/check.hpp"
#include "vlc/args.hpp"
#include "vlc/bit_reader.hpp"
#include "vlc/block_layout.hpp"
#include "vlc/decode_walk.hpp"

namespace qomdc::vlc {
namespace {

template <typename Entry>
void decodeTuples(const Entry* table, const TupleHeader* h, const uint8_t** ppSrc, int32_t* pOffset,
                  int16_t* dst, int32_t tuples) noexcept {
    const DecodeWalk<Entry> walk(table, h->maxLength, h->lengthBits);
    const uint32_t packedShift = static_cast<uint32_t>(h->lengthBits) + 1;
    const int32_t size = h->tupleSize;
    const uint32_t width = static_cast<uint32_t>(h->elementBits);
    const uint32_t elementMask = width >= 32 ? ~uint32_t{0} : (uint32_t{1} << width) - 1;
    // A step is the code and up to T sign bits, at most 32 bits.
    BitReader in(*ppSrc, *pOffset, static_cast<uint32_t>(h->maxLength + size));
    for (int32_t k = 0; k < tuples; ++k, dst += size) {
        const uint64_t window = in.window();
        uint32_t used;
        const uint32_t packed = static_cast<Entry>(walk.find(window, &used)) >> packedShift;
        // Element 0 sits in the highest B bits of the packed T x B bits.
        uint32_t shift = static_cast<uint32_t>(h->packedBits);
        for (int32_t i = 0; i < size; ++i) {
            shift -= width;
            const int32_t e = static_cast<int32_t>((packed >> shift) & elementMask);
            int32_t v = e;
            if (e != 0) {
                // Lmax + T <= 32 keeps every sign bit inside the window.
                if (((window << used) >> 63) != 0) v = -e;
                ++used;
            }
            dst[i] = static_cast<int16_t>(v);
        }
        in.consume(used);
    }
    in.finish(ppSrc, pOffset);
}

void tupleDecode(const uint8_t** ppSrc, int32_t* pOffset, int16_t* dst, int32_t tuples,
                 const void* block) noexcept {
    const TupleHeader* h = alignedHeader<TupleHeader>(block);
    withTable(h, [&](const auto* table) { decodeTuples(table, h, ppSrc, pOffset, dst, tuples); });
}

}  // namespace
}  // namespace qomdc::vlc

using namespace qomdc;

extern "C" {

QOMDC_API QomStatus qomsVLCDecodeUTupleBlock_1u16s(const uint8_t** ppSrc, int32_t* pSrcBitsOffset,
                                                   int16_t* pDst, int32_t dstLen,
                                                   const VLCDecodeUTupleSpec* pVLCSpec) {
    QOM_CHECK(vlc::check::decodeCall(ppSrc, pSrcBitsOffset, pDst, pVLCSpec, vlc::check::tupleKind));
    // Whole tuples only; a remainder of the destination stays untouched.
    const int32_t tuples =
        dstLen > 0 ? dstLen / vlc::alignedHeader<vlc::TupleHeader>(pVLCSpec)->tupleSize : 0;
    vlc::tupleDecode(ppSrc, pSrcBitsOffset, pDst, tuples, pVLCSpec);
    return qomStatusOk;
}

QOMDC_API QomStatus qomsVLCDecodeUTupleOne_1u16s(const uint8_t** ppSrc, int32_t* pSrcBitsOffset,
                                                 int16_t* pDst, const VLCDecodeUTupleSpec* pVLCSpec) {
    QOM_CHECK(vlc::check::decodeCall(ppSrc, pSrcBitsOffset, pDst, pVLCSpec, vlc::check::tupleKind));
    vlc::tupleDecode(ppSrc, pSrcBitsOffset, pDst, 1, pVLCSpec);
    return qomStatusOk;
}

}  // extern "C"
