// The encoder's flush: the pending bits as whole bytes, the last one padded
// with zero bits, resumable when the room runs out.
#include <algorithm>

#include "core/check.hpp"
#include "lzss/args.hpp"
#include "lzss/state.hpp"

namespace qomdc::lzss {

QomStatus flush(uint8_t** ppDst, int32_t* pDstLen, State& s) noexcept {
    uint8_t* out = *ppDst;
    int32_t room = *pDstLen;
    uint64_t acc = (static_cast<uint64_t>(s.bitsHigh) << 32) | s.bitsLow;
    int32_t bits = s.bitCount;
    QomStatus status = qomStatusOk;
    while (bits > 0) {
        *out++ = static_cast<uint8_t>(acc >> 56);
        acc <<= 8;
        bits = std::max(bits - 8, 0);
        if (--room == 0) {
            status = qomStatusDstFull;
            break;
        }
    }
    s.bitsHigh = static_cast<uint32_t>(acc >> 32);
    s.bitsLow = static_cast<uint32_t>(acc);
    s.bitCount = bits;
    *ppDst = out;
    *pDstLen = room;
    return status;
}

}  // namespace qomdc::lzss

using namespace qomdc;
using namespace qomdc::lzss;

extern "C" {

QOMDC_API QomStatus qomsEncodeLZSSFlush_8u(uint8_t** ppDst, int32_t* pDstLen, LZSSState* pState) {
    QOM_CHECK(check::pointers(ppDst, pDstLen, pState));
    QOM_CHECK(args::buffers(nullptr, 0, *ppDst, *pDstLen));
    QOM_CHECK(check::positive(*pDstLen));
    return flush(ppDst, pDstLen, *state(pState));
}

}  // extern "C"
