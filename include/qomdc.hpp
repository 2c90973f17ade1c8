/* qomdc.hpp: C++17 conveniences over the C interface of qomdc.h.
 *
 * Header-only. Nothing here adds behaviour to the library: it owns state
 * blocks with RAII, turns statuses into text, and keeps a pointer and its
 * remaining length together the way the streaming calls advance them.
 *
 *   auto enc = qomdc::makeLZ77Encoder(LZ77LevelGreedy, LZ77ChecksumCRC32);
 *   if (!enc) fail(qomdc::statusMessage(enc.status));
 *   qomsEncodeLZ77SetStatus_8u(LZ77PhaseMatch, enc.get());
 */
#ifndef QOMDC_HPP
#define QOMDC_HPP

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>

#if __cplusplus >= 202002L
#include <span>
#endif

#include "qomdc.h"

namespace qomdc {

/* Text for a status value, as a caller would show it to a user. Unknown
 * values give "unknown status". The returned text is a constant. */
inline const char* statusMessage(QomStatus status) noexcept {
    switch (status) {
        case qomStatusOk: return "no error";
        case qomStatusNullPointer: return "null pointer argument";
        case qomStatusBadSize: return "bad size or corrupt data";
        case qomStatusBadArgument: return "bad argument";
        case qomStatusNoMemory: return "out of memory";
        case qomStatusError: return "invalid data or call out of order";
        case qomStatusSrcEmpty: return "source exhausted";
        case qomStatusDstFull: return "destination full";
        case qomStatusStreamEnd: return "end of stream";
        case qomStatusVLCError: return "value or length outside the code table";
        case qomStatusVLCBadTable: return "invalid code table";
        case qomStatusBadFrequencies: return "invalid frequency table";
        case qomStatusBadCodeLength: return "invalid code length";
        case qomStatusCodeTooLong: return "code too long";
        default: return "unknown status";
    }
}

/* True for the statuses after which a streaming call may simply be repeated
 * with more input or more room. */
inline bool isProgress(QomStatus s) noexcept {
    return s == qomStatusOk || s == qomStatusSrcEmpty || s == qomStatusDstFull || s == qomStatusStreamEnd;
}

/* Releases a state block with its family's free function. */
struct StateDeleter {
    void operator()(LZ77EncoderState* p) const noexcept { qomsLZ77Free_8u(p); }
    void operator()(LZ77DecoderState* p) const noexcept { qomsLZ77Free_8u(p); }
    void operator()(LZSSState* p) const noexcept { qomsLZSSFree_8u(p); }
    void operator()(RLEState_BZ2* p) const noexcept { qomsRLEFree_BZ2_8u(p); }
    void operator()(MTFState* p) const noexcept { qomsMTFFree_8u(p); }
    void operator()(HuffEncodeState* p) const noexcept { qomsHuffFree_8u(p); }
    void operator()(HuffDecodeState* p) const noexcept { qomsHuffFree_8u(p); }
    void operator()(GITEncodeState* p) const noexcept { qomsGITFree_8u(p); }
    void operator()(GITDecodeState* p) const noexcept { qomsGITFree_8u(p); }
    void operator()(VLCEncodeSpec* p) const noexcept { qomsVLCEncodeFree_32s(p); }
    void operator()(VLCDecodeSpec* p) const noexcept { qomsVLCDecodeFree_32s(p); }
    void operator()(VLCDecodeUTupleSpec* p) const noexcept { qomsVLCDecodeUTupleFree_32s(p); }
};

/* Sole owner of a state block from an InitAlloc call. */
template <class T>
using Owner = std::unique_ptr<T, StateDeleter>;

/* An owner together with the status of the call that made it; converts to
 * true only when the block exists. */
template <class T>
struct Made {
    Owner<T> state;
    QomStatus status = qomStatusNoMemory;
    explicit operator bool() const noexcept { return state != nullptr; }
    T* get() const noexcept { return state.get(); }
};

/* Calls an InitAlloc function with the given leading arguments and takes
 * ownership of the block it returns. Example:
 *   auto d = qomdc::make<LZ77DecoderState>(qomsDecodeLZ77InitAlloc_8u, LZ77ChecksumNone); */
template <class T, class F, class... A>
Made<T> make(F initAlloc, A&&... args) {
    Made<T> m;
    T* p = nullptr;
    m.status = initAlloc(std::forward<A>(args)..., &p);
    if (m.status < 0) {
        if (p) StateDeleter{}(p);
        return m;
    }
    m.state.reset(p);
    return m;
}

inline Made<LZ77EncoderState> makeLZ77Encoder(LZ77Level level, LZ77Checksum kind) {
    return make<LZ77EncoderState>(qomsEncodeLZ77InitAlloc_8u, level, kind);
}
inline Made<LZ77DecoderState> makeLZ77Decoder(LZ77Checksum kind) {
    return make<LZ77DecoderState>(qomsDecodeLZ77InitAlloc_8u, kind);
}

/* A pointer and the count of elements left behind it, laid out so that
 * &c.ptr and &c.len are what the streaming calls take. */
template <class T>
struct Cursor {
    T* ptr = nullptr;
    int32_t len = 0;
    Cursor() = default;
    Cursor(T* p, int32_t n) noexcept : ptr(p), len(n) {}
#if __cplusplus >= 202002L
    /* Spans longer than INT32_MAX elements are cut to what one call takes. */
    template <class U>
    explicit Cursor(std::span<U> s) noexcept
        : ptr(s.data()), len(s.size() > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<int32_t>(s.size())) {}
    std::span<T> rest() const noexcept { return {ptr, static_cast<std::size_t>(len)}; }
#endif
    bool empty() const noexcept { return len <= 0; }
};

}  // namespace qomdc

#endif /* QOMDC_HPP */
