// GetStatus, GetPairs and SetPairs: one body each on the common header,
// exported under the encoder and the decoder names.
#include "core/check.hpp"
#include "lz77/common/state_header.hpp"

namespace qomdc::lz77 {
namespace {

// Taking void* lets one body serve both state types; this holds only while StateHeader sits at
// offset 0 of each. The phase is read, not computed, so the caller gets back whatever the header
// last held.
QomStatus getStatus(LZ77Phase* pPhase, void* pState) noexcept {
    QOM_CHECK(check::pointers(pPhase, pState));
    *pPhase = header(pState)->phase;
    return qomStatusOk;
}

// Hands out the buffer pointer itself, not a copy of the pairs, so writes through it change the
// entries the state refers to.
QomStatus getPairs(LZ77Pair** ppPairs, int32_t* pIndex, int32_t* pLength, void* pState) noexcept {
    QOM_CHECK(check::pointers(pState, ppPairs, pIndex, pLength));
    const StateHeader* h = header(pState);
    *ppPairs = h->pairsBuffer;
    *pIndex = h->pairsIndex;
    *pLength = h->pairsLength;
    return qomStatusOk;
}

// Keeps the caller's pointer without copying the pairs, so the array must outlive its use through
// this state. Index and length are stored as given, and the phase and checksum stay unchanged.
QomStatus setPairs(LZ77Pair* pPairs, int32_t index, int32_t length, void* pState) noexcept {
    QOM_CHECK(check::pointers(pState, pPairs));
    StateHeader* h = header(pState);
    h->pairsBuffer = pPairs;
    h->pairsIndex = index;
    h->pairsLength = length;
    return qomStatusOk;
}

}  // namespace
}  // namespace qomdc::lz77

using namespace qomdc::lz77;

extern "C" {

// The typed parameter is what separates encoder from decoder here; the conversion to void* drops
// that distinction.
QOMDC_API QomStatus qomsEncodeLZ77GetStatus_8u(LZ77Phase* pPhase, LZ77EncoderState* pState) {
    return getStatus(pPhase, pState);
}
QOMDC_API QomStatus qomsDecodeLZ77GetStatus_8u(LZ77Phase* pPhase, LZ77DecoderState* pState) {
    return getStatus(pPhase, pState);
}
QOMDC_API QomStatus qomsEncodeLZ77GetPairs_8u(LZ77Pair** ppPairs, int32_t* pPairsIndex, int32_t* pPairsLength,
                                              LZ77EncoderState* pState) {
    return getPairs(ppPairs, pPairsIndex, pPairsLength, pState);
}
QOMDC_API QomStatus qomsDecodeLZ77GetPairs_8u(LZ77Pair** ppPairs, int32_t* pPairsIndex, int32_t* pPairsLength,
                                              LZ77DecoderState* pState) {
    return getPairs(ppPairs, pPairsIndex, pPairsLength, pState);
}
QOMDC_API QomStatus qomsEncodeLZ77SetPairs_8u(LZ77Pair* pPairs, int32_t pairsIndex, int32_t pairsLength,
                                              LZ77EncoderState* pState) {
    return setPairs(pPairs, pairsIndex, pairsLength, pState);
}
// After a call with index 0 and length 100, the decoder's GetPairs returns the same pointer, 0 and
// 100, until the header fields change again.
QOMDC_API QomStatus qomsDecodeLZ77SetPairs_8u(LZ77Pair* pPairs, int32_t pairsIndex, int32_t pairsLength,
                                              LZ77DecoderState* pState) {
    return setPairs(pPairs, pairsIndex, pairsLength, pState);
}

}  // extern "C"
