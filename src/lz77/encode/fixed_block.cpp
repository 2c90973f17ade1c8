// Fixed-Huffman blocks (BTYPE 01, RFC 1951 section 3.2.6).
#include "core/check.hpp"
#include "lz77/encode/huffman_block.hpp"

using namespace qomdc;
using namespace qomdc::lz77;
using namespace qomdc::lz77::encode;

// Codes pairs with constant tables, advancing the caller's pointers and lengths past what was
// consumed and written.
extern "C" QOMDC_API QomStatus qomsEncodeLZ77FixedHuff_8u(const LZ77Pair** ppPairs, int32_t* pPairsLen,
                                                          uint8_t** ppDst, int32_t* pDstLen, LZ77Flush flush,
                                                          LZ77EncoderState* pState) {
    QOM_CHECK(check::pointers(ppPairs, ppDst, pPairsLen, pDstLen));
    // Dereferences ppPairs and ppDst, so it must follow the check above.
    QOM_CHECK(check::pointers(*ppPairs, *ppDst, pState));
    // Zero passes: no pairs can still finish earlier output, and no room yields qomStatusDstFull.
    if (*pDstLen < 0 || *pPairsLen < 0) return qomStatusBadSize;
    return codeHuffmanBlock(ppPairs, pPairsLen, ppDst, pDstLen, flush, *state(pState), BlockKind::Fixed);
}
