// Size, creation, reset and phase changes of the deflate encoder state.
#include <cstring>

#include "core/check.hpp"
#include "core/memory.hpp"
#include "core/state_alloc.hpp"
#include "lz77/encode/chain_links.hpp"
#include "lz77/encode/encoder_state.hpp"

namespace qomdc::lz77::encode {

uint32_t initialChecksum(int32_t kind) noexcept { return kind == LZ77ChecksumAdler32 ? 1u : 0u; }

static void fillEmpty(int32_t* table) noexcept {
    for (int32_t i = 0; i < kHashSize; ++i) table[i] = kEmptyPosition;
}

void resetStream(EncoderState& s) noexcept {
    fillEmpty(s.hashHead);
    s.header.pairsIndex = 0;
    s.header.pairsLength = kPairsCapacity;
    s.header.checksum = initialChecksum(s.header.checksumKind);
    s.srcRemaining = 0;
    s.windowCount = 0;
    s.windowBase = 0;
    s.lastFlush = LZ77FlushNone;
    s.totalIn = 0;
    s.staleChains = 0;
    s.bitBuffer = 0;
    s.bitCount = 0;
    s.pendingLength = 0;
    s.pendingPosition = 0;
    s.blockMode = LZ77BlockFixed;
    s.freqValid = 0;
    s.blockOpen = 0;
    s.storedAligned = s.storedLengthDone = s.storedRemaining = 0;
    s.trailerIndex = 0;
    s.trailerLength = 0;
}

static QomStatus init(LZ77Level level, LZ77Checksum kind, EncoderState& s) noexcept {
    s.header.checksumKind = kind;
    s.header.pairsBuffer = s.pairs;
    s.header.phase = LZ77PhaseStart;
    s.level = (level == LZ77LevelSingleProbe || level == LZ77LevelLazy) ? level : LZ77LevelGreedy;
    s.blockStep = kStepNone;
    s.renumberAt = kRenumberAt;
    resetStream(s);
    if (s.level == LZ77LevelLazy) {
        const ChainLink empty = farLink(kEmptyPosition);
        for (int32_t i = 0; i < kHashSize; ++i) {
            s.chains.split.step[i] = empty.step;
            s.chains.split.high[i] = empty.high;
        }
    } else {
        fillEmpty(s.chains.positions);
    }
    // Not required for valid use, but a coder called before any codes exist
    // then sees "no code" instead of stale memory.
    std::memset(s.litCodes, 0, sizeof s.litCodes);
    std::memset(s.distCodes, 0, sizeof s.distCodes);
    std::memset(s.trailer, 0, sizeof s.trailer);
    // Match comparisons load whole words and may read past the bytes taken;
    // a zeroed window keeps those reads defined (the result never depends
    // on them, but a memory checker cannot tell).
    std::memset(s.window, 0, sizeof s.window);
    return qomStatusOk;
}

}  // namespace qomdc::lz77::encode

using namespace qomdc;
using namespace qomdc::lz77;
using namespace qomdc::lz77::encode;

extern "C" {

QOMDC_API QomStatus qomsEncodeLZ77GetSize_8u(int32_t* pSize) {
    return qomdc::heap::storeSize(pSize, kStateSize);
}

QOMDC_API QomStatus qomsEncodeLZ77Init_8u(LZ77Level level, LZ77Checksum checksumKind,
                                          LZ77EncoderState* pState) {
    QOM_CHECK(check::pointers(pState));
    return init(level, checksumKind, *state(pState));
}

QOMDC_API QomStatus qomsEncodeLZ77InitAlloc_8u(LZ77Level level, LZ77Checksum checksumKind,
                                               LZ77EncoderState** ppState) {
    QOM_CHECK(check::pointers(ppState));
    return qomdc::heap::allocInit(
        kStateSize, qomdc::heap::kNoMemoryKeepOut, ppState,
        [&](LZ77EncoderState* st) { return init(level, checksumKind, *state(st)); });
}

QOMDC_API QomStatus qomsEncodeLZ77Reset_8u(LZ77EncoderState* pState) {
    QOM_CHECK(check::pointers(pState));
    resetStream(*state(pState));
    return qomStatusOk;
}

QOMDC_API QomStatus qomsEncodeLZ77SetStatus_8u(LZ77Phase phase, LZ77EncoderState* pState) {
    QOM_CHECK(check::pointers(pState));
    EncoderState& s = *state(pState);
    s.header.phase = phase;
    if (phase == LZ77PhaseCode) {
        s.blockStep = kStepHeaderPending;
        s.header.pairsLength = s.header.pairsIndex;
        s.header.pairsIndex = 0;
        // Counts from a selection belong to the block they were made for.
        s.freqValid = 0;
    } else if (phase == LZ77PhaseMatch) {
        s.header.pairsIndex = 0;
        s.header.pairsLength = kPairsCapacity;
    }
    return qomStatusOk;
}

}  // extern "C"
