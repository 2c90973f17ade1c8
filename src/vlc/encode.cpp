// Encoding values into codes at a bit position, and counting the bits a block
// of values needs. Values outside the table's range or without a code are
// refused, so the tables are never read out of bounds.
#include <cstdint>
#include <limits>

#include "core/check.hpp"
#include "vlc/args.hpp"
#include "vlc/bit_writer.hpp"
#include "vlc/block_layout.hpp"

namespace qomdc::vlc {
namespace {

// Read-only view of an encoder block.
struct EncodeTables {
    explicit EncodeTables(const void* block) noexcept {
        const EncodeHeader* h = alignedHeader<EncodeHeader>(block);
        slots = uint32_t{1} << h->tableBits;
        valueOffset = h->valueOffset;
        lengths = tableAt<int32_t>(h, h->lengthTableOffset);
        codes = reinterpret_cast<const uint32_t*>(lengths + slots);
    }

    // The code length of v and its slot, or 0 when v has no code: outside
    // the range, or a slot that Init left at 0 (values the table leaves
    // out, and the slots past the range up to 2^k).
    uint32_t length(int16_t v, uint32_t* idx) const noexcept {
        *idx = static_cast<uint32_t>(int32_t{v}) + valueOffset;
        if (*idx >= slots) return 0;
        const uint32_t len = static_cast<uint32_t>(lengths[*idx]);
        return len - 1 < 32 ? len : 0;
    }

    const int32_t* lengths;
    const uint32_t* codes;
    uint32_t slots;
    uint32_t valueOffset;
};

QomStatus encodeBlock(const int16_t* src, int32_t n, uint8_t** ppDst, int32_t* pOffset,
                      const void* block) noexcept {
    const EncodeTables t(block);
    BitWriter out(*ppDst, *pOffset);
    for (int32_t i = 0; i < n; ++i) {
        uint32_t idx;
        const uint32_t len = t.length(src[i], &idx);
        // Nothing is written for the refused value and the position stays
        // where the call found it.
        if (len == 0) return qomStatusVLCError;
        out.put(t.codes[idx], len);
    }
    out.finish(ppDst, pOffset);
    return qomStatusOk;
}

QomStatus countBits(const int16_t* src, int32_t n, int32_t* pCount, const void* block) noexcept {
    const EncodeTables t(block);
    int64_t bits = 0;
    for (int32_t i = 0; i < n; ++i) {
        uint32_t idx;
        const uint32_t len = t.length(src[i], &idx);
        if (len == 0) return qomStatusVLCError;
        bits += len;
    }
    // A count that a signed 32-bit result cannot hold is refused, not wrapped.
    if (bits > std::numeric_limits<int32_t>::max()) return qomStatusVLCError;
    *pCount = static_cast<int32_t>(bits);
    return qomStatusOk;
}

}  // namespace
}  // namespace qomdc::vlc

using namespace qomdc;

extern "C" {

QOMDC_API QomStatus qomsVLCEncodeBlock_16s1u(const int16_t* pSrc, int32_t srcLen, uint8_t** ppDst,
                                             int32_t* pDstBitsOffset, const VLCEncodeSpec* pVLCSpec) {
    QOM_CHECK(check::pointers(pSrc, pVLCSpec, ppDst, pDstBitsOffset));
    QOM_CHECK(check::pointers(*ppDst));
    QOM_CHECK(vlc::check::count(srcLen));
    QOM_CHECK(vlc::check::bitOffset(*pDstBitsOffset));
    QOM_CHECK(vlc::check::encodeKind(pVLCSpec));
    return vlc::encodeBlock(pSrc, srcLen, ppDst, pDstBitsOffset, pVLCSpec);
}

QOMDC_API QomStatus qomsVLCEncodeOne_16s1u(int16_t src, uint8_t** ppDst, int32_t* pDstBitsOffset,
                                           const VLCEncodeSpec* pVLCSpec) {
    QOM_CHECK(check::pointers(pVLCSpec, ppDst, pDstBitsOffset));
    QOM_CHECK(check::pointers(*ppDst));
    QOM_CHECK(vlc::check::bitOffset(*pDstBitsOffset));
    QOM_CHECK(vlc::check::encodeKind(pVLCSpec));
    return vlc::encodeBlock(&src, 1, ppDst, pDstBitsOffset, pVLCSpec);
}

QOMDC_API QomStatus qomsVLCCountBits_16s32s(const int16_t* pSrc, int32_t srcLen, int32_t* pCountBits,
                                            const VLCEncodeSpec* pVLCSpec) {
    QOM_CHECK(check::pointers(pSrc, pCountBits, pVLCSpec));
    QOM_CHECK(vlc::check::count(srcLen));
    QOM_CHECK(vlc::check::encodeKind(pVLCSpec));
    return vlc::countBits(pSrc, srcLen, pCountBits, pVLCSpec);
}

}  // extern "C"
