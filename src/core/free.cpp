// The shared release function of the state-block families, one
// implementation under each family's name: any name frees any such block.
#include "core/memory.hpp"
#include "qomdc.h"

namespace {
void releaseBlock(void* p) noexcept { qomdc::qomFree(p); }
}  // namespace

extern "C" {
QOMDC_API void qomsRLEFree_BZ2_8u(void* pState) { releaseBlock(pState); }
QOMDC_API void qomsGITFree_8u(void* pState) { releaseBlock(pState); }
QOMDC_API void qomsHuffFree_8u(void* pState) { releaseBlock(pState); }
QOMDC_API void qomsLZ77Free_8u(void* pState) { releaseBlock(pState); }
QOMDC_API void qomsLZSSFree_8u(void* pState) { releaseBlock(pState); }
QOMDC_API void qomsMTFFree_8u(void* pState) { releaseBlock(pState); }
}
