// Encoder blocks: sizing and building the value-indexed length and
// code tables from a caller's code table.
#include <cstdint>
#include <limits>

#include "core/check.hpp"
#include "core/memory.hpp"
#include "core/state_alloc.hpp"
#include "vlc/args.hpp"
#include "vlc/block_layout.hpp"

namespace qomdc::vlc {
namespace {

struct EncodeShape {
    int32_t smallest;   // a
    int64_t span;       // d = b - a + 1
    int32_t tableBits;  // k, 2^k > d
    int64_t size;       // bytes of the block
};

// The range and size over all entries. A range so wide that the block size
// does not fit a signed 32-bit count is reported as qomStatusBadSize.
QomStatus measure(const VLCCodeEntry* table, int32_t n, EncodeShape* shape) noexcept {
    int32_t lo = table[0].value;
    int32_t hi = lo;
    for (int32_t i = 1; i < n; ++i) {
        if (table[i].value < lo) lo = table[i].value;
        if (table[i].value > hi) hi = table[i].value;
    }
    const int64_t span = int64_t{hi} - lo + 1;
    int32_t k = 0;
    while ((int64_t{1} << k) <= span) ++k;
    const int64_t size = kEncodeSizeBase + 4 * (span + (int64_t{1} << k));
    if (size > std::numeric_limits<int32_t>::max()) return qomStatusBadSize;
    *shape = EncodeShape{lo, span, k, size};
    return qomStatusOk;
}

void build(const VLCCodeEntry* table, int32_t n, const EncodeShape& shape, void* block,
           int32_t allocated) noexcept {
    EncodeHeader* h = alignedHeader<EncodeHeader>(block);
    const uint32_t slots = uint32_t{1} << shape.tableBits;
    int32_t* lengths = tableAt<int32_t>(h, sizeof(EncodeHeader));
    uint32_t* codes = reinterpret_cast<uint32_t*>(lengths + slots);
    // Length 0 marks a value without a code, so the encoder can refuse it.
    mem::zero(lengths, std::size_t{slots} * sizeof(int32_t));
    // Backwards, so that the first usable entry of a repeated value wins.
    for (int32_t i = n - 1; i >= 0; --i) {
        const int32_t len = table[i].length;
        if (len < 1 || len > 32) continue;
        const uint32_t idx = static_cast<uint32_t>(table[i].value) - static_cast<uint32_t>(shape.smallest);
        const uint32_t code = static_cast<uint32_t>(table[i].code);
        lengths[idx] = len;
        codes[idx] = len == 32 ? code : code & ((uint32_t{1} << len) - 1);
    }
    h->lengthTableOffset = sizeof(EncodeHeader);
    h->valueOffset = 0u - static_cast<uint32_t>(shape.smallest);
    h->tableBits = shape.tableBits;
    h->allocated = allocated;
    h->kind = kEncodeKind;
    h->reserved[0] = h->reserved[1] = h->reserved[2] = 0;
}

QomStatus encodeGetSize(const VLCCodeEntry* table, int32_t n, int32_t* pSize) noexcept {
    EncodeShape shape;
    QOM_CHECK(measure(table, n, &shape));
    *pSize = static_cast<int32_t>(shape.size);
    return qomStatusOk;
}

QomStatus encodeInit(const VLCCodeEntry* table, int32_t n, void* block) noexcept {
    EncodeShape shape;
    QOM_CHECK(measure(table, n, &shape));
    build(table, n, shape, block, 0);
    return qomStatusOk;
}

QomStatus encodeInitAlloc(const VLCCodeEntry* table, int32_t n, void** ppBlock) noexcept {
    EncodeShape shape;
    QOM_CHECK(measure(table, n, &shape));
    return heap::allocInit(static_cast<int32_t>(shape.size), heap::kNoMemoryKeepOut, ppBlock,
                           [&](void* block) { build(table, n, shape, block, 1); });
}

}  // namespace
}  // namespace qomdc::vlc

using namespace qomdc;

extern "C" {

QOMDC_API QomStatus qomsVLCEncodeGetSize_32s(const VLCCodeEntry* pInputTable, int32_t inputTableSize,
                                             int32_t* pSize) {
    QOM_CHECK(check::pointers(pInputTable, pSize));
    QOM_CHECK(vlc::check::count(inputTableSize));
    return vlc::encodeGetSize(pInputTable, inputTableSize, pSize);
}

QOMDC_API QomStatus qomsVLCEncodeInit_32s(const VLCCodeEntry* pInputTable, int32_t inputTableSize,
                                          VLCEncodeSpec* pVLCSpec) {
    QOM_CHECK(check::pointers(pInputTable, pVLCSpec));
    QOM_CHECK(vlc::check::count(inputTableSize));
    return vlc::encodeInit(pInputTable, inputTableSize, pVLCSpec);
}

QOMDC_API QomStatus qomsVLCEncodeInitAlloc_32s(const VLCCodeEntry* pInputTable, int32_t inputTableSize,
                                               VLCEncodeSpec** ppVLCSpec) {
    QOM_CHECK(check::pointers(pInputTable, ppVLCSpec));
    QOM_CHECK(vlc::check::count(inputTableSize));
    return vlc::encodeInitAlloc(pInputTable, inputTableSize, reinterpret_cast<void**>(ppVLCSpec));
}

}  // extern "C"
