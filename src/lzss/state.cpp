// Size query, Init and InitAlloc of the LZSS state for both directions.
#include "lzss/state.hpp"
#include "core/check.hpp"
#include "core/memory.hpp"
#include "core/state_alloc.hpp"

namespace qomdc::lzss {
namespace {

// What both directions start a stream with: position 0, no bits, no match.
void clearStream(State& s) noexcept {
    s.windowBase = 0;
    s.streamPosition = 0;
    s.bitCount = 0;
    s.bitsHigh = 0;
    s.bitsLow = 0;
    s.pendingDistance = 0;
    s.pendingLength = 0;
}

}  // namespace

void initEncoder(State& s) noexcept {
    s.hashTable = kHashTableTag;
    s.chainTable = static_cast<uint32_t>(offsetof(State, area));
    s.headTable = static_cast<uint32_t>(offsetof(State, head));
    s.windowBuffer = static_cast<uint32_t>(offsetof(State, window));
    clearStream(s);
    for (int32_t& e : s.area.chain) e = kNoPosition;
    for (int32_t& e : s.head) e = kNoPosition;
}

void initDecoder(State& s) noexcept {
    s.hashTable = 0;
    s.chainTable = 0;
    s.headTable = 0;
    s.windowBuffer = static_cast<uint32_t>(offsetof(State, area));
    clearStream(s);
    // A distance reaching before the start of the stream reads these zeros,
    // never what the memory held before.
    mem::zero(s.area.history, sizeof s.area.history);
}

namespace {

QomStatus initAlloc(LZSSState** ppState, void (*init)(State&) noexcept) noexcept {
    QOM_CHECK(check::pointers(ppState));
    return qomdc::heap::allocInit(kStateSize, qomdc::heap::kNoMemoryKeepOut, ppState,
                                  [init](LZSSState* s) { init(*state(s)); });
}

}  // namespace
}  // namespace qomdc::lzss

using namespace qomdc;
using namespace qomdc::lzss;

extern "C" {

QOMDC_API QomStatus qomsLZSSGetSize_8u(int32_t* pSize) { return qomdc::heap::storeSize(pSize, kStateSize); }

QOMDC_API QomStatus qomsEncodeLZSSInit_8u(LZSSState* pState) {
    QOM_CHECK(check::pointers(pState));
    initEncoder(*state(pState));
    return qomStatusOk;
}

QOMDC_API QomStatus qomsDecodeLZSSInit_8u(LZSSState* pState) {
    QOM_CHECK(check::pointers(pState));
    initDecoder(*state(pState));
    return qomStatusOk;
}

QOMDC_API QomStatus qomsEncodeLZSSInitAlloc_8u(LZSSState** ppState) {
    return initAlloc(ppState, initEncoder);
}

QOMDC_API QomStatus qomsDecodeLZSSInitAlloc_8u(LZSSState** ppState) {
    return initAlloc(ppState, initDecoder);
}

}  // extern "C"
