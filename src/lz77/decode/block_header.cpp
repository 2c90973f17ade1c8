// qomsDecodeLZ77GetBlockType_8u: reads the 3-bit header of the next block
// (RFC 1951 section 3.2.3) and reports its kind.
#include "lz77/decode/arguments.hpp"
#include "lz77/decode/bit_reader.hpp"

namespace qomdc::lz77::decode {
namespace {

QomStatus readBlockType(const uint8_t** ppSrc, int32_t* pSrcLen, LZ77BlockMode* pMode,
                        LZ77DecoderState& s) noexcept {
    if (s.decodeStep != kStepBoundary) {
        // Asked again inside a block: the header has been read already.
        *pMode = s.blockMode;
        return qomStatusOk;
    }
    BitReader br(*ppSrc, *pSrcLen, s);
    if (!br.fillForHeader()) return qomStatusSrcEmpty;
    const unsigned header = br.peek(3);
    static constexpr LZ77BlockMode kModes[3] = {LZ77BlockStored, LZ77BlockFixed, LZ77BlockDynamic};
    if ((header >> 1) == 3) return qomStatusError;  // reserved; the bytes count as not read
    s.blockMode = kModes[header >> 1];
    if (header & 1u) s.finalBlock = 1;
    s.decodeStep = s.blockMode == LZ77BlockFixed ? kStepSymbol : kStepCounts;
    br.drop(3);
    br.save(s);
    *pMode = s.blockMode;
    *ppSrc = br.in;
    *pSrcLen = br.left();
    return qomStatusOk;
}

}  // namespace
}  // namespace qomdc::lz77::decode

extern "C" QOMDC_API QomStatus qomsDecodeLZ77GetBlockType_8u(const uint8_t** ppSrc, int32_t* pSrcLen,
                                                             LZ77BlockMode* pBlockMode,
                                                             LZ77DecoderState* pState) {
    using namespace qomdc::lz77::decode;
    QOM_CHECK(qomdc::check::pointers(ppSrc, pSrcLen, pBlockMode, pState));
    QOM_CHECK(notNegative(*pSrcLen));
    QOM_CHECK(usable(*ppSrc, *pSrcLen));
    return readBlockType(ppSrc, pSrcLen, pBlockMode, *pState);
}
