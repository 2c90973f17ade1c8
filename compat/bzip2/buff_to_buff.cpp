// BZ2_bzBuffToBuffCompress / BZ2_bzBuffToBuffDecompress: one buffer to
// another through the stream calls, with libbz2's argument checks and its
// BZ_OUTBUFF_FULL and BZ_UNEXPECTED_EOF.
#include "stream_state.hpp"

// Runs a whole compression or decompression in one call on a local bz_stream: init, a single
// stream call with all input and all output room, then end. The code of that single call decides
// the result. *destLen is capacity on entry and becomes the written size only on success, so after
// an error it still holds the capacity.
extern "C" int BZ2_bzBuffToBuffCompress(char* dest, unsigned int* destLen, char* source,
                                        unsigned int sourceLen, int blockSize100k, int verbosity,
                                        int workFactor) {
    if (!dest || !destLen || !source || blockSize100k < 1 || blockSize100k > 9 || verbosity < 0 ||
        verbosity > 4 || workFactor < 0 || workFactor > 250)
        return BZ_PARAM_ERROR;
    if (workFactor == 0) workFactor = 30;
    bz_stream strm{};
    int ret = BZ2_bzCompressInit(&strm, blockSize100k, verbosity, workFactor);
    if (ret != BZ_OK) return ret;
    strm.next_in = source;
    strm.avail_in = sourceLen;
    strm.next_out = dest;
    strm.avail_out = *destLen;
    ret = BZ2_bzCompress(&strm, BZ_FINISH);
    // BZ_FINISH_OK means the encoder made progress but has not finished; since it already had all
    // the input, dest was too small.
    if (ret == BZ_FINISH_OK)
        ret = BZ_OUTBUFF_FULL;
    else if (ret == BZ_STREAM_END) {
        *destLen -= strm.avail_out;
        ret = BZ_OK;
    }
    BZ2_bzCompressEnd(&strm);
    return ret;
}

extern "C" int BZ2_bzBuffToBuffDecompress(char* dest, unsigned int* destLen, char* source,
                                          unsigned int sourceLen, int small, int verbosity) {
    if (!dest || !destLen || !source || (small != 0 && small != 1) || verbosity < 0 || verbosity > 4)
        return BZ_PARAM_ERROR;
    bz_stream strm{};
    int ret = BZ2_bzDecompressInit(&strm, verbosity, small);
    if (ret != BZ_OK) return ret;
    strm.next_in = source;
    strm.avail_in = sourceLen;
    strm.next_out = dest;
    strm.avail_out = *destLen;
    ret = BZ2_bzDecompress(&strm);
    // BZ_OK means the stream has not ended: with room left in dest the source was cut short,
    // otherwise dest filled up first.
    if (ret == BZ_OK)
        ret = strm.avail_out > 0 ? BZ_UNEXPECTED_EOF : BZ_OUTBUFF_FULL;
    else if (ret == BZ_STREAM_END) {
        *destLen -= strm.avail_out;
        ret = BZ_OK;
    }
    BZ2_bzDecompressEnd(&strm);
    return ret;
}
