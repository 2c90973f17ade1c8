// The VLC release functions: each invalidates a block by clearing its kind
// tag and gives it back to the heap only when InitAlloc made it.
#include "core/memory.hpp"
#include "vlc/block_layout.hpp"

namespace qomdc::vlc {
namespace {

void releaseEncoder(void* block) noexcept {
    if (block == nullptr) return;
    EncodeHeader* h = alignedHeader<EncodeHeader>(block);
    h->kind = 0;
    if (h->allocated == 1) qomFree(block);
}

// One body for the plain and the tuple decoder, whose headers begin alike.
void releaseDecoder(void* block) noexcept {
    if (block == nullptr) return;
    DecodeHeader* h = alignedHeader<DecodeHeader>(block);
    h->kind = 0;
    if (h->allocated == 1) qomFree(block);
}

}  // namespace
}  // namespace qomdc::vlc

extern "C" {
QOMDC_API void qomsVLCEncodeFree_32s(VLCEncodeSpec* pVLCSpec) { qomdc::vlc::releaseEncoder(pVLCSpec); }
QOMDC_API void qomsVLCDecodeFree_32s(VLCDecodeSpec* pVLCSpec) { qomdc::vlc::releaseDecoder(pVLCSpec); }
QOMDC_API void qomsVLCDecodeUTupleFree_32s(VLCDecodeUTupleSpec* pVLCSpec) {
    qomdc::vlc::releaseDecoder(pVLCSpec);
}
}
