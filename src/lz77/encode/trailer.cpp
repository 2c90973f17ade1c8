// The checksum trailer after the final block: the RFC 1950 Adler-32 (most
// significant byte first), or CRC-32 and the input length modulo 2^32 as
// gzip's CRC32 and ISIZE (RFC 1952, least significant byte first).
#include "core/check.hpp"
#include "lz77/encode/bit_writer.hpp"

namespace qomdc::lz77::encode {
namespace {

void buildTrailer(EncoderState& s) noexcept {
    const uint32_t sum = s.header.checksum;
    if (s.header.checksumKind == LZ77ChecksumAdler32) {
        for (int i = 0; i < 4; ++i) s.trailer[i] = static_cast<uint8_t>(sum >> (24 - 8 * i));
        s.trailerLength = 4;
        return;
    }
    const uint32_t word = s.header.checksumKind == LZ77ChecksumCRC32 ? sum : 0u;
    for (int i = 0; i < 4; ++i) {
        s.trailer[i] = static_cast<uint8_t>(word >> (8 * i));
        s.trailer[4 + i] = static_cast<uint8_t>(s.totalIn >> (8 * i));
    }
    s.trailerLength = 8;
}

QomStatus writeTrailer(uint8_t** ppDst, int32_t* pDstLen, EncoderState& s) noexcept {
    Output out{*ppDst, *pDstLen};
    drain(s, out);
    QomStatus status = qomStatusDstFull;
    if (!wholeBytesPending(s)) {
        // A trailer not yet begun is built from the checksum as it stands.
        if (s.trailerIndex == 0) buildTrailer(s);
        while (out.room > 0 && s.trailerIndex < s.trailerLength) {
            *out.dst++ = s.trailer[s.trailerIndex++];
            --out.room;
        }
        if (out.room == 0) {
            s.blockStep = kStepInBlock;
        } else {
            s.trailerIndex = 0;
            s.blockStep = kStepStreamClosed;
            status = qomStatusOk;
        }
    }
    *ppDst = out.dst;
    *pDstLen = out.room;
    return status;
}

}  // namespace
}  // namespace qomdc::lz77::encode

using namespace qomdc;
using namespace qomdc::lz77;
using namespace qomdc::lz77::encode;

extern "C" QOMDC_API QomStatus qomsEncodeLZ77Flush_8u(uint8_t** ppDst, int32_t* pDstLen,
                                                      LZ77EncoderState* pState) {
    QOM_CHECK(check::pointers(ppDst, pDstLen));
    QOM_CHECK(check::pointers(*ppDst, pState));
    if (*pDstLen < 0) return qomStatusBadSize;
    EncoderState& s = *state(pState);
    if (s.header.phase != LZ77PhaseTrailer) return qomStatusError;
    const int32_t kind = s.header.checksumKind;
    if (kind != LZ77ChecksumNone && kind != LZ77ChecksumAdler32 && kind != LZ77ChecksumCRC32)
        return qomStatusError;
    if (*pDstLen == 0) return qomStatusDstFull;
    return writeTrailer(ppDst, pDstLen, s);
}
