// Size, creation, reset and phase of LZ77DecoderState.
#include <cstring>

#include "core/check.hpp"
#include "core/memory.hpp"
#include "core/state_alloc.hpp"
#include "lz77/decode/decoder_state.hpp"

namespace qomdc::lz77::decode {
namespace {

// The per-stream fields that Init and Reset both clear.
void clearStream(LZ77DecoderState& s) noexcept {
    s.header.pairsIndex = 0;
    s.header.pairsLength = kPairsCapacity;
    s.header.phase = LZ77PhaseStart;
    // Bits held from earlier input are discarded, so the next call starts at the first bit of its
    // source.
    s.bitBuffer = 0;
    s.bitCount = 0;
    // At a boundary the next decoding call expects a block header. The stored-block decoder
    // consults blockMode only away from a boundary, so the mode set below does not restrict which
    // block comes first.
    s.decodeStep = kStepBoundary;
    s.symbolValue = 0;
    s.extraBits = 0;
    s.distanceValue = 0;
    s.finalBlock = 0;
    s.streamEnded = 0;
    s.blockMode = LZ77BlockFixed;
    s.codeCount = 0;
    s.literalCount = 0;
    s.distanceCount = 0;
    s.lengthsRead = 0;
    s.pendingLength = 0;
    s.pendingDistance = 0;
    s.windowFill = 0;  // the history of the previous stream is never read again
    s.windowPos = 0;
    s.blockBytes = 0;
    s.lastBlockBytes = 0;
}

void init(LZ77Checksum checksumKind, LZ77DecoderState& s) noexcept {
    // The checksum and its kind are set here and not in clearStream, so Reset keeps both.
    s.header.checksum = 0;
    s.header.checksumKind = checksumKind;
    // Points at the state's own pairs, so a bytewise copy of the state would still refer to the
    // original's.
    s.header.pairsBuffer = s.pairs;
    clearStream(s);
}

// Needs a state that Init has prepared once, since pairsBuffer and checksumKind are not set here.
// Unlike Init, it also zeroes the code lengths, sorted symbols and decode tables.
void reset(LZ77DecoderState& s) noexcept {
    clearStream(s);
    mem::zero(s.codeLengths, sizeof s.codeLengths);
    mem::zero(s.sortedSymbols, sizeof s.sortedSymbols);
    mem::zero(s.decodeTables, sizeof s.decodeTables);
}

}  // namespace
}  // namespace qomdc::lz77::decode

using namespace qomdc::lz77::decode;

extern "C" {

QOMDC_API QomStatus qomsDecodeLZ77GetSize_8u(int32_t* pSize) {
    return qomdc::heap::storeSize(pSize, kStateSize);
}

QOMDC_API QomStatus qomsDecodeLZ77Init_8u(LZ77Checksum checksumKind, LZ77DecoderState* pState) {
    QOM_CHECK(qomdc::check::pointers(pState));
    init(checksumKind, *pState);
    return qomStatusOk;
}

QOMDC_API QomStatus qomsDecodeLZ77InitAlloc_8u(LZ77Checksum checksumKind, LZ77DecoderState** ppState) {
    QOM_CHECK(qomdc::check::pointers(ppState));
    // Runs the same init as the caller-allocated route, so both kinds of state start with the same
    // field values.
    return qomdc::heap::allocInit(kStateSize, qomdc::heap::kNoMemoryKeepOut, ppState,
                                  [&](LZ77DecoderState* s) { init(checksumKind, *s); });
}

QOMDC_API QomStatus qomsDecodeLZ77Reset_8u(LZ77DecoderState* pState) {
    QOM_CHECK(qomdc::check::pointers(pState));
    reset(*pState);
    return qomStatusOk;
}

// Changes the header's phase alone; decodeStep, from which the stored-block decoder resumes, is a
// separate field and keeps its value.
QOMDC_API QomStatus qomsDecodeLZ77SetStatus_8u(LZ77Phase phase, LZ77DecoderState* pState) {
    QOM_CHECK(qomdc::check::pointers(pState));
    pState->header.phase = phase;  // stored as given, no side effect
    return qomStatusOk;
}

}  // extern "C"
