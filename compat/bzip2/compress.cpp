// BZ2_bzCompressInit / BZ2_bzCompress / BZ2_bzCompressEnd on libqomz's bzip2
// encoder, with libbz2's state machine: BZ_RUN, then BZ_FLUSH or BZ_FINISH
// repeated with the same input until done, and libbz2's return codes.
#include <algorithm>
#include <new>
#include <thread>

#include "stream_state.hpp"

namespace qomdc_bzip2 {
namespace {

enum Mode {
    Running,
    Flushing,
    Finishing,
    Idle
};

// Blocks are sorted on several threads; the bytes are those of one thread.
int compressThreads() {
    const unsigned n = std::thread::hardware_concurrency();
    return int(std::clamp(n, 1u, 16u));
}

Compressor* stateOf(bz_stream* strm) {
    if (!strm || !strm->state) return nullptr;
    auto* c = static_cast<Compressor*>(strm->state);
    return c->strm == strm ? c : nullptr;
}

// One encoder call on the stream's buffers. *done: a flush or finish is
// complete. Returns whether any input was taken or output given.
bool step(Compressor& c, qomz_flush flush, bool* done, int* error) {
    bz_stream& s = *c.strm;
    const uint8_t* in = reinterpret_cast<const uint8_t*>(s.next_in);
    uint8_t* out = reinterpret_cast<uint8_t*>(s.next_out);
    const size_t inAvail = in ? s.avail_in : 0, outAvail = out ? s.avail_out : 0;
    size_t inLen = inAvail, outLen = outAvail;
    const qomz_status st = qomz_encode(c.encoder, &in, &inLen, &out, &outLen, flush);
    const size_t took = inAvail - inLen, gave = outAvail - outLen;
    s.next_in += took;
    s.avail_in -= static_cast<unsigned int>(took);
    s.next_out += gave;
    s.avail_out -= static_cast<unsigned int>(gave);
    addTotal(&s.total_in_lo32, &s.total_in_hi32, took);
    addTotal(&s.total_out_lo32, &s.total_out_hi32, gave);
    if (c.mode == Flushing || c.mode == Finishing) c.availInExpect -= static_cast<unsigned int>(took);
    *error = st < 0 ? (st == QOMZ_ERR_MEMORY ? BZ_MEM_ERROR : BZ_SEQUENCE_ERROR) : BZ_OK;
    *done = flush == QOMZ_FINISH ? st == QOMZ_STREAM_END : st >= 0 && inLen == 0 && outLen > 0;
    return took > 0 || gave > 0;
}

}  // namespace
}  // namespace qomdc_bzip2

using namespace qomdc_bzip2;

extern "C" int BZ2_bzCompressInit(bz_stream* strm, int blockSize100k, int verbosity, int workFactor) {
    (void)verbosity;  // libbz2's progress messages; this library prints none
    // workFactor only tuned libbz2's fallback sort; the transform here has no slow case.
    if (!strm || blockSize100k < 1 || blockSize100k > 9 || workFactor < 0 || workFactor > 250)
        return BZ_PARAM_ERROR;
    auto* c = new (std::nothrow) Compressor;
    if (!c) return BZ_MEM_ERROR;
    if (qomz_encoder_new(QOMZ_BZIP2, blockSize100k, compressThreads(), &c->encoder) != QOMZ_OK) {
        delete c;
        return BZ_MEM_ERROR;
    }
    c->strm = strm;
    c->mode = Running;
    strm->state = c;
    strm->total_in_lo32 = strm->total_in_hi32 = 0;
    strm->total_out_lo32 = strm->total_out_hi32 = 0;
    return BZ_OK;
}

extern "C" int BZ2_bzCompress(bz_stream* strm, int action) {
    Compressor* c = stateOf(strm);
    if (!c) return BZ_PARAM_ERROR;
    bool done = false;
    int error = BZ_OK;
    switch (c->mode) {
        case Running:
            if (action == BZ_RUN) {
                // libbz2 writes the stream header with the first block, so
                // nothing at all to do before any input is no progress.
                if (strm->avail_in == 0 && total(strm->total_in_lo32, strm->total_in_hi32) == 0)
                    return BZ_PARAM_ERROR;
                const bool progress = step(*c, QOMZ_NO_FLUSH, &done, &error);
                if (error != BZ_OK) return error;
                return progress ? BZ_RUN_OK : BZ_PARAM_ERROR;
            }
            if (action == BZ_FLUSH)
                c->mode = Flushing;
            else if (action == BZ_FINISH)
                c->mode = Finishing;
            else
                return BZ_PARAM_ERROR;
            c->availInExpect = strm->avail_in;
            return BZ2_bzCompress(strm, action);
        case Flushing:
            if (action != BZ_FLUSH || c->availInExpect != strm->avail_in) return BZ_SEQUENCE_ERROR;
            step(*c, QOMZ_SYNC_FLUSH, &done, &error);
            if (error != BZ_OK) return error;
            if (!done) return BZ_FLUSH_OK;
            c->mode = Running;
            return BZ_RUN_OK;
        case Finishing: {
            if (action != BZ_FINISH || c->availInExpect != strm->avail_in) return BZ_SEQUENCE_ERROR;
            const bool progress = step(*c, QOMZ_FINISH, &done, &error);
            if (error != BZ_OK) return error;
            if (done) {
                c->mode = Idle;
                return BZ_STREAM_END;
            }
            // As libbz2: a finishing call that can do nothing (no output room) is misuse.
            return progress ? BZ_FINISH_OK : BZ_SEQUENCE_ERROR;
        }
        default: return BZ_SEQUENCE_ERROR;
    }
}

extern "C" int BZ2_bzCompressEnd(bz_stream* strm) {
    Compressor* c = stateOf(strm);
    if (!c) return BZ_PARAM_ERROR;
    qomz_encoder_free(c->encoder);
    delete c;
    strm->state = nullptr;
    return BZ_OK;
}
