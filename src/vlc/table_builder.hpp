// Building a planned decode table, and writing a decoder block (header, then
// table) for the plain and the tuple decoder.
#pragma once

#include <cstdint>

#include "vlc/block_layout.hpp"
#include "vlc/table_shape.hpp"

namespace qomdc::vlc {

// Fills E entries of plan.entryBits bits at `table`: empty markers, level
// headers, links and leaves. qomStatusVLCBadTable when a code runs through a
// slot that ends a shorter one, or would need more sub-tables than counted;
// no entry outside the E is ever written.
QomStatus buildTable(void* table, const DecodePlan& plan, const VLCCodeEntry* codes, int32_t n) noexcept;

// The common header words, then the table. The header goes first so that a
// block from InitAlloc can always be released; a failed build clears the
// kind tag, so the half-built table is never used for decoding.
template <typename Header>
QomStatus writeDecodeBlock(Header* h, const DecodePlan& plan, int32_t allocated, const VLCCodeEntry* codes,
                           int32_t n) noexcept {
    h->kind = kDecodeKind;
    h->allocated = allocated;
    h->maxLength = plan.shape.maxLength;
    h->tableOffset = sizeof(Header);
    h->entryBits = plan.entryBits;
    h->lengthBits = plan.shape.lengthBits;
    const QomStatus status = buildTable(tableAt<unsigned char>(h, h->tableOffset), plan, codes, n);
    if (status != qomStatusOk) h->kind = 0;
    return status;
}

}  // namespace qomdc::vlc
