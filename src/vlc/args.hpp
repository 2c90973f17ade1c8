// Argument checks of the VLC family: counts and bit offsets are reported as
// qomStatusVLCError, and a block must carry the kind tag of its direction.
#pragma once

#include <cstdint>

#include "core/check.hpp"
#include "vlc/block_layout.hpp"

namespace qomdc::vlc::check {

// qomStatusVLCError unless the count is positive.
constexpr QomStatus count(int32_t n) noexcept { return n > 0 ? qomStatusOk : qomStatusVLCError; }

// qomStatusVLCError unless the bit offset is 0..7.
constexpr QomStatus bitOffset(int32_t offset) noexcept {
    return (offset >= 0 && offset <= 7) ? qomStatusOk : qomStatusVLCError;
}

inline QomStatus encodeKind(const void* block) noexcept {
    return alignedHeader<EncodeHeader>(block)->kind == kEncodeKind ? qomStatusOk : qomStatusVLCError;
}

inline QomStatus decodeKind(const void* block) noexcept {
    return alignedHeader<DecodeHeader>(block)->kind == kDecodeKind ? qomStatusOk : qomStatusVLCError;
}

// The tuple calls share the decoder's tag; a plain decoder block has no
// tuple shape (its words there are zero) and is refused as well.
inline QomStatus tupleKind(const void* block) noexcept {
    const TupleHeader* h = alignedHeader<TupleHeader>(block);
    return (h->kind == kDecodeKind && h->tupleSize > 0 && h->elementBits > 0) ? qomStatusOk
                                                                              : qomStatusVLCError;
}

// The decoding calls' checks in their order: the pointers, the source
// pointer they lead to, the bit offset, then the block's kind.
inline QomStatus decodeCall(const uint8_t* const* ppSrc, const int32_t* pOffset, const int16_t* pDst,
                            const void* block, QomStatus (*kind)(const void*) noexcept) noexcept {
    QOM_CHECK(qomdc::check::pointers(ppSrc, pOffset, pDst, block));
    QOM_CHECK(qomdc::check::pointers(*ppSrc));
    QOM_CHECK(bitOffset(*pOffset));
    return kind(block);
}

}  // namespace qomdc::vlc::check
