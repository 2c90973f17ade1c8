// Plain decoder blocks: sizing and building the multi-level decode
// table from a code table and a sub-table size list.
#include "core/check.hpp"
#include "core/memory.hpp"
#include "core/state_alloc.hpp"
#include "vlc/block_layout.hpp"
#include "vlc/table_builder.hpp"
#include "vlc/table_shape.hpp"

namespace qomdc::vlc {
namespace {

// Sizes and builds plain decoder blocks in two stages. Planning validates the code table and
// derives the level sizes, entry width and byte count; writing then fills the header and table
// from that plan. The size query and both init calls plan the same way, so equal inputs give the
// size that building relies on.
QomStatus plan(const VLCCodeEntry* table, int32_t n, const int32_t* sizes, int32_t nSizes,
               DecodePlan* p) noexcept {
    // For example, one 3-bit level and a largest magnitude of 5 need 4 value bits, 2 length bits
    // and the leaf bit. These 7 bits fit 8-bit entries, and 9 entries give 88 + 9 = 97 bytes.
    return planDecodeTable(table, n, sizes, nSizes, valueBits(table, n), 0, kDecodeSizeBase, p);
}

QomStatus write(void* block, const DecodePlan& p, int32_t allocated, const VLCCodeEntry* table,
                int32_t n) noexcept {
    DecodeHeader* h = alignedHeader<DecodeHeader>(block);
    // Set here because writeDecodeBlock fills only the words both decoder headers share.
    h->reserved[0] = h->reserved[1] = 0;
    return writeDecodeBlock(h, p, allocated, table, n);
}

QomStatus decodeGetSize(const VLCCodeEntry* table, int32_t n, const int32_t* sizes, int32_t nSizes,
                        int32_t* pSize) noexcept {
    DecodePlan p;
    // On failure *pSize keeps its old value.
    QOM_CHECK(plan(table, n, sizes, nSizes, &p));
    *pSize = p.size;
    return qomStatusOk;
}

QomStatus decodeInit(const VLCCodeEntry* table, int32_t n, const int32_t* sizes, int32_t nSizes,
                     void* block) noexcept {
    DecodePlan p;
    QOM_CHECK(plan(table, n, sizes, nSizes, &p));
    // The 0 marks the memory as the caller's, so Free clears the kind tag but does not release it.
    return write(block, p, 0, table, n);
}

QomStatus decodeInitAlloc(const VLCCodeEntry* table, int32_t n, const int32_t* sizes, int32_t nSizes,
                          void** ppBlock) noexcept {
    DecodePlan p;
    // A failed plan returns before any allocation, leaving *ppBlock untouched.
    QOM_CHECK(plan(table, n, sizes, nSizes, &p));
    // Handed out before building: a rejected table still leaves the caller a
    // block to release.
    return heap::allocInit(p.size, heap::kNoMemoryKeepOut, ppBlock,
                           [&](void* block) { return write(block, p, 1, table, n); });
}

}  // namespace
}  // namespace qomdc::vlc

using namespace qomdc;

extern "C" {

QOMDC_API QomStatus qomsVLCDecodeGetSize_32s(const VLCCodeEntry* pInputTable, int32_t inputTableSize,
                                             const int32_t* pSubTablesSizes, int32_t numSubTables,
                                             int32_t* pSize) {
    // Only pointers are checked here. An empty table leaves the longest length at 0, and an empty
    // size list cannot reach the longest code, so planning answers both with qomStatusVLCBadTable.
    QOM_CHECK(check::pointers(pInputTable, pSubTablesSizes, pSize));
    return vlc::decodeGetSize(pInputTable, inputTableSize, pSubTablesSizes, numSubTables, pSize);
}

QOMDC_API QomStatus qomsVLCDecodeInit_32s(const VLCCodeEntry* pInputTable, int32_t inputTableSize,
                                          const int32_t* pSubTablesSizes, int32_t numSubTables,
                                          VLCDecodeSpec* pVLCSpec) {
    QOM_CHECK(check::pointers(pInputTable, pSubTablesSizes, pVLCSpec));
    return vlc::decodeInit(pInputTable, inputTableSize, pSubTablesSizes, numSubTables, pVLCSpec);
}

QOMDC_API QomStatus qomsVLCDecodeInitAlloc_32s(const VLCCodeEntry* pInputTable, int32_t inputTableSize,
                                               const int32_t* pSubTablesSizes, int32_t numSubTables,
                                               VLCDecodeSpec** ppVLCSpec) {
    QOM_CHECK(check::pointers(pInputTable, pSubTablesSizes, ppVLCSpec));
    return vlc::decodeInitAlloc(pInputTable, inputTableSize, pSubTablesSizes, numSubTables,
                                reinterpret_cast<void**>(ppVLCSpec));
}

}  // extern "C"
