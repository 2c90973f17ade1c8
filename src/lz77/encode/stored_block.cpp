// Stored blocks (BTYPE 00, RFC 1951 section 3.2.4): header bits, alignment,
// LEN and NLEN, then the raw bytes, resumable at any output byte.
#include "core/check.hpp"
#include "core/memory.hpp"
#include "lz77/encode/bit_writer.hpp"

namespace qomdc::lz77::encode {
namespace {

QomStatus storeBlock(const uint8_t** ppSrc, int32_t* pSrcLen, uint8_t** ppDst, int32_t* pDstLen,
                     LZ77Flush flush, EncoderState& s) noexcept {
    Output out{*ppDst, *pDstLen};
    auto finish = [&](QomStatus status) {
        *ppDst = out.dst;
        *pDstLen = out.room;
        return status;
    };
    // Output still pending from earlier blocks (a sync marker, closing bits)
    // goes first.
    drain(s, out);
    if (out.room == 0) return finish(qomStatusDstFull);

    if (!s.storedAligned) {
        // Header bits, then zero bits to the byte boundary.
        appendBits(s, flush == LZ77FlushFinal ? 1u : 0u, 3);
        alignBits(s);
        s.storedAligned = 1;
        drain(s, out);
        if (out.room == 0) return finish(qomStatusDstFull);
    }
    if (!s.storedLengthDone) {
        const int32_t len = *pSrcLen;
        if (len < 0 || len > 65535) return finish(qomStatusBadSize);
        const uint32_t v = static_cast<uint32_t>(len);
        appendBits(s, v | (~v & 0xFFFFu) << 16, 32);
        s.storedLengthDone = 1;
        s.storedRemaining = len;
        drain(s, out);
        if (out.room == 0) return finish(qomStatusDstFull);
    }

    // Never more than LEN announced, whatever source a resumed call passes.
    int32_t n = *pSrcLen < out.room ? *pSrcLen : out.room;
    if (n > s.storedRemaining) n = s.storedRemaining;
    if (n > 0) mem::copy(*ppSrc, out.dst, static_cast<std::size_t>(n));
    out.dst += n;
    out.room -= n;
    *ppSrc += n;
    *pSrcLen -= n;
    s.storedRemaining -= n;
    if (s.storedRemaining > 0) return finish(qomStatusDstFull);
    s.storedAligned = s.storedLengthDone = 0;
    if (flush == LZ77FlushFinal) s.blockStep = kStepStreamClosed;
    return finish(qomStatusOk);
}

}  // namespace
}  // namespace qomdc::lz77::encode

using namespace qomdc;
using namespace qomdc::lz77;
using namespace qomdc::lz77::encode;

extern "C" QOMDC_API QomStatus qomsEncodeLZ77StoredBlock_8u(const uint8_t** ppSrc, int32_t* pSrcLen,
                                                            uint8_t** ppDst, int32_t* pDstLen,
                                                            LZ77Flush flush, LZ77EncoderState* pState) {
    QOM_CHECK(check::pointers(ppSrc, ppDst, pSrcLen, pDstLen));
    QOM_CHECK(check::pointers(*ppSrc, *ppDst, pState));
    if (*pDstLen < 0) return qomStatusBadSize;
    if (*pDstLen == 0) return qomStatusDstFull;
    return storeBlock(ppSrc, pSrcLen, ppDst, pDstLen, flush, *state(pState));
}
