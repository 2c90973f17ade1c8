// Unsigned-tuple decoder blocks: the plain decoder's table with leaves
// that hold a packed tuple, plus the tuple shape in a 64-byte header.
#include "core/check.hpp"
#include "core/memory.hpp"
#include "core/state_alloc.hpp"
#include "vlc/block_layout.hpp"
#include "vlc/table_builder.hpp"
#include "vlc/table_shape.hpp"

namespace qomdc::vlc {
namespace {

// T and B first (even before the table is looked at), then the plain
// decoder's validation with a leaf of T x B bits. The window of a tuple,
// code and sign bits, must fit 32 bits.
QomStatus plan(const VLCCodeEntry* table, int32_t n, const int32_t* sizes, int32_t nSizes, int32_t tupleSize,
               int32_t elementBits, DecodePlan* p) noexcept {
    // Both factors are tested before they are multiplied: -2 and -4 would give a leaf of 8 bits
    // and look valid to the checks that follow.
    if (tupleSize <= 0 || elementBits <= 0) return qomStatusBadArgument;
    // The product is taken in 64 bits, where two 32-bit factors cannot overflow. A T x B beyond 32
    // bits thus reaches the leaf check with its true value and is refused there.
    const int64_t packed = int64_t{tupleSize} * elementBits;
    // The tuple size is also the extra window, since a tuple can carry one sign bit per element.
    // With a longest code of 28 bits, 4 elements give 32 and pass, while 5 give 33 and are
    // refused.
    return planDecodeTable(table, n, sizes, nSizes, packed, tupleSize, kTupleSizeBase, p);
}

// Shared end of both init paths. It takes a plan that was accepted, so no size or width is checked
// again here.
QomStatus write(void* block, const DecodePlan& p, int32_t allocated, int32_t tupleSize, int32_t elementBits,
                const VLCCodeEntry* table, int32_t n) noexcept {
    // The decoder finds its header through the same alignedHeader call, so both sides agree on
    // where the header lies in the block.
    TupleHeader* h = alignedHeader<TupleHeader>(block);
    h->tupleSize = tupleSize;
    h->elementBits = elementBits;
    // The 32-bit product holds because plan has already refused leaves wider than 32 bits. The
    // decoder starts its shift from this value and steps down by elementBits.
    h->packedBits = tupleSize * elementBits;
    for (uint32_t& r : h->reserved) r = 0;
    return writeDecodeBlock(h, p, allocated, table, n);
}

QomStatus tupleGetSize(const VLCCodeEntry* table, int32_t n, const int32_t* sizes, int32_t nSizes,
                       int32_t tupleSize, int32_t elementBits, int32_t* pSize) noexcept {
    DecodePlan p;
    // On a refusal QOM_CHECK returns first, so the caller's size is written for an accepted plan
    // only.
    QOM_CHECK(plan(table, n, sizes, nSizes, tupleSize, elementBits, &p));
    *pSize = p.size;
    return qomStatusOk;
}

QomStatus tupleInit(const VLCCodeEntry* table, int32_t n, const int32_t* sizes, int32_t nSizes,
                    int32_t tupleSize, int32_t elementBits, void* block) noexcept {
    DecodePlan p;
    QOM_CHECK(plan(table, n, sizes, nSizes, tupleSize, elementBits, &p));
    // The 0 for allocated tells this block, built in the caller's memory, from the one
    // tupleInitAlloc builds with 1.
    return write(block, p, 0, tupleSize, elementBits, table, n);
}

QomStatus tupleInitAlloc(const VLCCodeEntry* table, int32_t n, const int32_t* sizes, int32_t nSizes,
                         int32_t tupleSize, int32_t elementBits, void** ppBlock) noexcept {
    DecodePlan p;
    QOM_CHECK(plan(table, n, sizes, nSizes, tupleSize, elementBits, &p));
    return heap::allocInit(p.size, heap::kNoMemoryKeepOut, ppBlock,
                           [&](void* block) { return write(block, p, 1, tupleSize, elementBits, table, n); });
}

}  // namespace
}  // namespace qomdc::vlc

using namespace qomdc;

extern "C" {

QOMDC_API QomStatus qomsVLCDecodeUTupleGetSize_32s(const VLCCodeEntry* pInputTable, int32_t inputTableSize,
                                                   const int32_t* pSubTablesSizes, int32_t numSubTables,
                                                   int32_t numElements, int32_t numValueBits,
                                                   int32_t* pSize) {
    // Pointers come before values, so a null pointer is reported even when the tuple size or
    // element width is bad as well.
    QOM_CHECK(check::pointers(pInputTable, pSubTablesSizes, pSize));
    return vlc::tupleGetSize(pInputTable, inputTableSize, pSubTablesSizes, numSubTables, numElements,
                             numValueBits, pSize);
}

QOMDC_API QomStatus qomsVLCDecodeUTupleInit_32s(const VLCCodeEntry* pInputTable, int32_t inputTableSize,
                                                const int32_t* pSubTablesSizes, int32_t numSubTables,
                                                int32_t numElements, int32_t numValueBits,
                                                VLCDecodeUTupleSpec* pVLCSpec) {
    QOM_CHECK(check::pointers(pInputTable, pSubTablesSizes, pVLCSpec));
    return vlc::tupleInit(pInputTable, inputTableSize, pSubTablesSizes, numSubTables, numElements,
                          numValueBits, pVLCSpec);
}

QOMDC_API QomStatus qomsVLCDecodeUTupleInitAlloc_32s(const VLCCodeEntry* pInputTable, int32_t inputTableSize,
                                                     const int32_t* pSubTablesSizes, int32_t numSubTables,
                                                     int32_t numElements, int32_t numValueBits,
                                                     VLCDecodeUTupleSpec** ppVLCSpec) {
    QOM_CHECK(check::pointers(pInputTable, pSubTablesSizes, ppVLCSpec));
    return vlc::tupleInitAlloc(pInputTable, inputTableSize, pSubTablesSizes, numSubTables, numElements,
                               numValueBits, reinterpret_cast<void**>(ppVLCSpec));
}

}  // extern "C"
