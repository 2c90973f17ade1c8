// The VLC release functions: each invalidates a block by clearing its kind
// tag and gives it back to the heap only when InitAlloc made it.
#include "core/memory.hpp"
#include "vlc/spec_layout.hpp"

namespace qomdc::vlc {
namespace {

void releaseEncodeSpec(void* spec) noexcept {
    if (spec == nullptr) return;
    EncodeHeader* h = alignedHeader<EncodeHeader>(spec);
    h->kind = 0;
    if (h->allocated == 1) qomFree(spec);
}

// One body for the plain and the tuple decoder, whose headers begin alike.
void releaseDecodeSpec(void* spec) noexcept {
    if (spec == nullptr) return;
    DecodeHeader* h = alignedHeader<DecodeHeader>(spec);
    h->kind = 0;
    if (h->allocated == 1) qomFree(spec);
}

}  // namespace
}  // namespace qomdc::vlc

extern "C" {
QOMDC_API void qomsVLCEncodeFree_32s(VLCEncodeSpec* pVLCSpec) { qomdc::vlc::releaseEncodeSpec(pVLCSpec); }
QOMDC_API void qomsVLCDecodeFree_32s(VLCDecodeSpec* pVLCSpec) { qomdc::vlc::releaseDecodeSpec(pVLCSpec); }
QOMDC_API void qomsVLCDecodeUTupleFree_32s(VLCDecodeUTupleSpec* pVLCSpec) {
    qomdc::vlc::releaseDecodeSpec(pVLCSpec);
}
}
