// Size query, Init and InitAlloc of the GIT encoder state.
#include "git/encode/state.hpp"

#include "core/check.hpp"
#include "core/memory.hpp"
#include "core/state_alloc.hpp"

namespace qomdc::git {

// Raises a too small source limit and then tests the state size. GetSize, Init and InitAlloc all
// go through here, so equal arguments give the same limits and a block sized by GetSize matches
// what Init records.
EncoderLimits encoderLimits(int32_t maxSrcLen, int32_t maxDstLen) noexcept {
    EncoderLimits l{maxSrcLen, maxDstLen, qomStatusOk};
    if (maxSrcLen < kMinSrcLen) {
        // Both limits are replaced together, whatever maxDstLen was passed.
        l = {kMinSrcLen, kRaisedDstLen, qomStatusDstFull};
    }
    // Runs on the limits after raising, and qomStatusBadSize overrides an earlier
    // qomStatusDstFull.
    if (encoderStateBytes(l.maxSrcLen, l.maxDstLen) > kMaxStateBytes) l.status = qomStatusBadSize;
    return l;
}

// Only the tables are cleared, not the buffers behind them; encodeBlock resets the rank model on
// each call.
void initEncoder(EncoderTables* t, const EncoderLimits& limits) noexcept {
    mem::zero(t, sizeof(EncoderTables));
    t->maxSrcLen = limits.maxSrcLen;
    t->maxDstLen = limits.maxDstLen;
}

}  // namespace qomdc::git

using namespace qomdc;

extern "C" {

QOMDC_API QomStatus qomsEncodeGITGetSize_8u(int32_t maxSrcLen, int32_t maxDstLen, int32_t* pSize) {
    QOM_CHECK(check::pointers(pSize));
    QOM_CHECK(check::positive(maxSrcLen, maxDstLen));
    const git::EncoderLimits l = git::encoderLimits(maxSrcLen, maxDstLen);
    // qomStatusDstFull does not stop here: the size for the raised limits is still written and the
    // status tells the caller about the raise.
    if (l.status == qomStatusBadSize) return l.status;
    *pSize = static_cast<int32_t>(git::encoderStateBytes(l.maxSrcLen, l.maxDstLen));
    return l.status;
}

QOMDC_API QomStatus qomsEncodeGITInit_8u(int32_t maxSrcLen, int32_t maxDstLen, GITEncodeState* pState) {
    QOM_CHECK(check::pointers(pState));
    QOM_CHECK(check::positive(maxSrcLen, maxDstLen));
    const git::EncoderLimits l = git::encoderLimits(maxSrcLen, maxDstLen);
    if (l.status == qomStatusBadSize) return l.status;
    git::initEncoder(git::encoderTables(pState), l);
    return l.status;
}

QOMDC_API QomStatus qomsEncodeGITInitAlloc_8u(int32_t maxSrcLen, int32_t maxDstLen,
                                              GITEncodeState** ppState) {
    QOM_CHECK(check::pointers(ppState));
    QOM_CHECK(check::positive(maxSrcLen, maxDstLen));
    const git::EncoderLimits l = git::encoderLimits(maxSrcLen, maxDstLen);
    if (l.status == qomStatusBadSize) return l.status;
    return heap::allocInit(static_cast<int32_t>(git::encoderStateBytes(l.maxSrcLen, l.maxDstLen)),
                           heap::kNoMemoryClearOut, ppState, [&](GITEncodeState* s) {
                               // Uses the same l that sized the block, as the buffer offsets are
                               // derived from the stored maxSrcLen.
                               git::initEncoder(git::encoderTables(s), l);
                               return l.status;
                           });
}

QOMDC_API QomStatus qomsEncodeGIT_8u(const uint8_t* pSrc, int32_t srcLen, uint8_t* pDst, int32_t* pDstLen,
                                     GITStrategy strategy, GITEncodeState* pState) {
    QOM_CHECK(check::pointers(pSrc, pDst, pDstLen, pState));
    git::EncoderTables* t = git::encoderTables(pState);
    // Compares with the stored limit, which may be the raised one. A srcLen of zero or less passes
    // and is coded as an empty source.
    if (srcLen > t->maxSrcLen) return qomStatusBadSize;
    return git::encodeBlock(pSrc, srcLen, pDst, pDstLen, strategy, t);
}

}  // extern "C"
