// Size query, Init and InitAlloc of the GIT decoder state.
#include "git/decode/state.hpp"

#include "core/check.hpp"
#include "core/memory.hpp"
#include "core/state_alloc.hpp"

namespace qomdc::git {

// Clearing has to come first, since it also covers the two limit fields; t must already be the
// aligned address from decoderTables.
void initDecoder(DecoderTables* t, int32_t maxDstLen, int32_t maxStreamLen) noexcept {
    mem::zero(t, sizeof(DecoderTables));
    t->maxDstLen = maxDstLen;
    t->maxStreamLen = maxStreamLen;
}

}  // namespace qomdc::git

using namespace qomdc;

namespace {
// Shared by Init and InitAlloc. maxStreamLen is not checked because 0 is a legal value here,
// meaning that no stream limit is known.
QomStatus initChecked(int32_t maxDstLen, GITDecodeState* pState, int32_t maxStreamLen) noexcept {
    QOM_CHECK(check::pointers(pState));
    QOM_CHECK(check::positive(maxDstLen));
    // The tables start at the first multiple of 8 in the block: a state at address 13 has them at
    // 16.
    git::initDecoder(git::decoderTables(pState), maxDstLen, maxStreamLen);
    return qomStatusOk;
}
}  // namespace

extern "C" {

QOMDC_API QomStatus qomsDecodeGITGetSize_8u(int32_t maxLen, int32_t* pSize) {
    QOM_CHECK(check::pointers(pSize));
    QOM_CHECK(check::positive(maxLen));
    // Tested before the narrowing cast below, which could not hold a larger size; *pSize stays
    // unwritten on this path.
    if (!git::decoderSizeFits(maxLen)) return qomStatusBadSize;
    *pSize = static_cast<int32_t>(git::decoderStateBytes(maxLen));
    return qomStatusOk;
}

QOMDC_API QomStatus qomsDecodeGITInit_8u(int32_t maxDstLen, GITDecodeState* pState) {
    return initChecked(maxDstLen, pState, 0);
}

QOMDC_API QomStatus qomsDecodeGITInitAlloc_8u(int32_t maxLen, int32_t maxDstLen, GITDecodeState** ppState) {
    QOM_CHECK(check::pointers(ppState));
    QOM_CHECK(check::positive(maxLen, maxDstLen));
    if (!git::decoderSizeFits(maxLen)) return qomStatusBadSize;
    // maxLen alone sets the block size and is also stored as the stream limit, while maxDstLen is
    // only recorded in the tables.
    return heap::allocInit(static_cast<int32_t>(git::decoderStateBytes(maxLen)), heap::kNullPointerClearOut,
                           ppState, [&](GITDecodeState* s) { return initChecked(maxDstLen, s, maxLen); });
}

QOMDC_API QomStatus qomsDecodeGIT_8u(const uint8_t* pSrc, int32_t srcLen, uint8_t* pDst, int32_t* pDstLen,
                                     GITStrategy strategy, GITDecodeState* pState) {
    QOM_CHECK(check::pointers(pSrc, pDst, pDstLen, pState));
    return git::decodeBlock(pSrc, srcLen, pDst, pDstLen, strategy, git::decoderTables(pState));
}

}  // extern "C"
