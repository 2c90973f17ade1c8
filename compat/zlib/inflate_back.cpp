// inflateBack: raw deflate pulled from the caller's in() and pushed to its
// out() through the caller's window buffer, on the same steps as inflate.
#include "inflate_steps.hpp"
#include "stream_memory.hpp"

using namespace qomdc_zlib;

namespace {

// Hangs off strm->state between inflateBackInit_ and inflateBackEnd. It owns the inflater and its
// decoder; the window stays the caller's and is not freed here.
struct BackState {
    z_streamp strm = nullptr;
    unsigned char* window = nullptr;
    uInt windowSize = 0;
    InflateState* inflater = nullptr;
};

// The back pointer must match, so a z_stream copied byte for byte to another address is refused.
BackState* backOf(z_streamp strm) {
    if (strm == Z_NULL || strm->state == Z_NULL) return nullptr;
    auto* b = reinterpret_cast<BackState*>(strm->state);
    return b->strm == strm ? b : nullptr;
}

}  // namespace

ZEXPORT_QOMDC int inflateBackInit_(z_streamp strm, int windowBits, unsigned char* window, const char* version,
                                   int stream_size) {
    if (!versionMatches(version, stream_size)) return Z_VERSION_ERROR;
    if (strm == Z_NULL || window == Z_NULL || windowBits < 8 || windowBits > 15) return Z_STREAM_ERROR;
    strm->msg = Z_NULL;
    auto* b = zcreate<BackState>(strm);
    if (b == nullptr) return Z_MEM_ERROR;
    b->inflater = zcreate<InflateState>(strm);
    if (b->inflater == nullptr ||
        qomsDecodeLZ77InitAlloc_8u(LZ77ChecksumNone, &b->inflater->dec) != qomStatusOk) {
        zdestroy(strm, b->inflater);
        zdestroy(strm, b);
        return Z_MEM_ERROR;
    }
    b->strm = strm;
    b->window = window;
    // The caller's buffer must hold this many bytes: 256 for windowBits 8, 32768 for 15.
    b->windowSize = 1u << windowBits;
    b->inflater->wrap = kWrapRaw;
    // Becomes streamBits at each reset; below 15 the blocks take the pairs route, which refuses
    // distances beyond 1 << windowBits.
    b->inflater->wbits = windowBits;
    b->inflater->validate = false;
    strm->state = reinterpret_cast<internal_state*>(b);
    return Z_OK;
}

ZEXPORT_QOMDC int inflateBack(z_streamp strm, in_func in, void* in_desc, out_func out, void* out_desc) {
    BackState* b = backOf(strm);
    if (b == nullptr || in == nullptr || out == nullptr) return Z_STREAM_ERROR;
    InflateState& st = *b->inflater;
    // The steps see a stream of their own that points into the caller's
    // input and window.
    z_stream s = *strm;
    // s lives only for this call, so st.strm must be set back to strm before returning.
    st.strm = &s;
    resetStream(st, &s);
    s.msg = Z_NULL;
    if (strm->next_in == Z_NULL) s.avail_in = 0;
    s.next_out = b->window;
    s.avail_out = b->windowSize;
    int ret = Z_OK;
    for (;;) {
        const int r = inflateSteps(st, &s, Z_NO_FLUSH);
        if (r == kStepNeedIn) {
            unsigned char* buf = Z_NULL;
            s.avail_in = in(in_desc, &buf);
            s.next_in = buf;
            // A null next_in with Z_BUF_ERROR tells the caller that in() ran dry, not that out()
            // refused.
            if (s.avail_in == 0) {
                s.next_in = Z_NULL;
                ret = Z_BUF_ERROR;
                break;
            }
            continue;
        }
        const uInt have = b->windowSize - s.avail_out;
        const bool done = st.mode == Mode::Bad || st.mode == Mode::Done;
        // Output goes out when the window is full or decoding has stopped: with windowBits 15,
        // 40000 bytes arrive as 32768 and then 7232. Bytes decoded ahead of bad data are still
        // delivered before Z_DATA_ERROR.
        if ((r == kStepNeedOut || done) && have > 0) {
            if (out(out_desc, b->window, have)) {
                ret = Z_BUF_ERROR;
                break;
            }
            s.next_out = b->window;
            s.avail_out = b->windowSize;
        }
        if (st.mode == Mode::Bad) {
            ret = Z_DATA_ERROR;
            break;
        }
        if (st.mode == Mode::Done) {
            ret = Z_STREAM_END;
            break;
        }
    }
    // Hands back the input left over, so the caller can read on behind the deflate data.
    strm->next_in = s.next_in;
    strm->avail_in = s.avail_in;
    strm->msg = s.msg;
    strm->total_in += s.total_in;
    strm->total_out += s.total_out;
    st.strm = strm;
    return ret;
}

ZEXPORT_QOMDC int inflateBackEnd(z_streamp strm) {
    BackState* b = backOf(strm);
    if (b == nullptr) return Z_STREAM_ERROR;
    // Goes from the inside out, since each pointer is read from the block freed after it.
    qomsLZ77Free_8u(b->inflater->dec);
    zdestroy(strm, b->inflater);
    zdestroy(strm, b);
    strm->state = Z_NULL;
    return Z_OK;
}
