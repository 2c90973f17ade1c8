// BZ2_bzDecompressInit / BZ2_bzDecompress / BZ2_bzDecompressEnd on libqomz's
// exact bzip2 decoder: one stream per bz_stream, decoded as input comes,
// stopping on the first byte after it as libbz2 does (callers find the next
// stream or other data there).
#include <cstring>
#include <new>

#include "stream_state.hpp"

namespace qomdc_bzip2 {
namespace {

Decompressor* stateOf(bz_stream* strm) {
    if (!strm || !strm->state) return nullptr;
    auto* d = static_cast<Decompressor*>(strm->state);
    return d->strm == strm ? d : nullptr;
}

// libbz2 tells a wrong signature (BZ_DATA_ERROR_MAGIC) from damage later on.
bool headerByteOk(int k, uint8_t b) {
    static const char kMagic[] = "BZh";
    return k < 3 ? b == uint8_t(kMagic[k]) : b >= '1' && b <= '9';
}

int codeOf(qomz_status s) {
    if (s == QOMZ_STREAM_END) return BZ_STREAM_END;
    if (s == QOMZ_ERR_MEMORY) return BZ_MEM_ERROR;
    return s < 0 ? BZ_DATA_ERROR : BZ_OK;
}

}  // namespace
}  // namespace qomdc_bzip2

using namespace qomdc_bzip2;

extern "C" int BZ2_bzDecompressInit(bz_stream* strm, int verbosity, int small) {
    if (!strm || (small != 0 && small != 1) || verbosity < 0 || verbosity > 4) return BZ_PARAM_ERROR;
    // small asked libbz2 for a slower decoder in less memory; one decoder serves both.
    auto* d = new (std::nothrow) Decompressor;
    if (!d) return BZ_MEM_ERROR;
    if (qomz_decoder_new_exact(QOMZ_BZIP2, &d->decoder) != QOMZ_OK) {
        delete d;
        return BZ_MEM_ERROR;
    }
    d->strm = strm;
    strm->state = d;
    strm->total_in_lo32 = strm->total_in_hi32 = 0;
    strm->total_out_lo32 = strm->total_out_hi32 = 0;
    return BZ_OK;
}

extern "C" int BZ2_bzDecompress(bz_stream* strm) {
    Decompressor* d = stateOf(strm);
    if (!d) return BZ_PARAM_ERROR;
    bz_stream& s = *strm;
    const uint8_t* in = reinterpret_cast<const uint8_t*>(s.next_in);
    const size_t inAvail = in ? s.avail_in : 0;
    size_t inLen = inAvail;
    // As libbz2: after the end of the stream (or its CRC failed) misuse; a
    // wrong signature waits for the next byte, which it takes and refuses
    // again; other errors are repeated.
    if (d->result == BZ_STREAM_END || d->result == BZ_SEQUENCE_ERROR) return BZ_SEQUENCE_ERROR;
    if (d->result == BZ_DATA_ERROR_MAGIC) {
        if (inLen == 0) return BZ_OK;
        s.next_in += 1;
        s.avail_in -= 1;
        addTotal(&s.total_in_lo32, &s.total_in_hi32, 1);
        return BZ_DATA_ERROR_MAGIC;
    }
    if (d->result != BZ_OK) return d->result;
    for (size_t i = 0; d->headerSeen < 4 && i < inLen; ++i, ++d->headerSeen) {
        if (headerByteOk(d->headerSeen, in[i])) continue;
        // libbz2 takes the signature's bytes up to the wrong one.
        s.next_in += i + 1;
        s.avail_in -= static_cast<unsigned int>(i + 1);
        addTotal(&s.total_in_lo32, &s.total_in_hi32, i + 1);
        return d->result = BZ_DATA_ERROR_MAGIC;
    }
    uint8_t* out = reinterpret_cast<uint8_t*>(s.next_out);
    const size_t outAvail = out ? s.avail_out : 0;
    size_t outLen = outAvail;
    const qomz_status st = qomz_decode(d->decoder, &in, &inLen, &out, &outLen);
    const size_t took = inAvail - inLen, gave = outAvail - outLen;
    s.next_in += took;
    s.avail_in -= static_cast<unsigned int>(took);
    s.next_out += gave;
    s.avail_out -= static_cast<unsigned int>(gave);
    addTotal(&s.total_in_lo32, &s.total_in_hi32, took);
    addTotal(&s.total_out_lo32, &s.total_out_hi32, gave);
    const int code = codeOf(st);
    if (code != BZ_OK) d->result = code;
    // A wrong stream CRC is found at the very end: afterwards the stream is over.
    if (st == QOMZ_ERR_CHECKSUM && std::strstr(qomz_decoder_message(d->decoder), "stream CRC"))
        d->result = BZ_SEQUENCE_ERROR;
    return code;
}

extern "C" int BZ2_bzDecompressEnd(bz_stream* strm) {
    Decompressor* d = stateOf(strm);
    if (!d) return BZ_PARAM_ERROR;
    qomz_decoder_free(d->decoder);
    delete d;
    strm->state = nullptr;
    return BZ_OK;
}
