// compress, compress2 and compressBound: one zlib stream in one buffer.
#include <qomz.h>

#include <algorithm>

#include "export.hpp"

// Takes the larger of two bounds; for 10000 bytes zlib's formula gives 10000 + 2 + 0 + 0 + 13 =
// 10015.
ZEXPORT_QOMDC uLong compressBound(uLong sourceLen) {
    const uLong zlibs = sourceLen + (sourceLen >> 12) + (sourceLen >> 14) + (sourceLen >> 25) + 13;
    return std::max<uLong>(zlibs, qomz_compress_bound(QOMZ_DEFLATE, sourceLen) + 6 + 5);
}

ZEXPORT_QOMDC int compress2(Bytef* dest, uLongf* destLen, const Bytef* source, uLong sourceLen, int level) {
    z_stream s{};
    const uInt kMax = uInt(-1);
    // On entry *destLen is the capacity of dest; on return it is the bytes written, even when
    // deflate fails.
    uLong left = *destLen;
    *destLen = 0;
    int err = deflateInit(&s, level);
    if (err != Z_OK) return err;
    s.next_out = dest;
    s.avail_out = 0;
    s.next_in = const_cast<Bytef*>(source);
    s.avail_in = 0;
    do {
        if (s.avail_out == 0) {
            s.avail_out = left > uLong(kMax) ? kMax : uInt(left);
            left -= s.avail_out;
        }
        if (s.avail_in == 0) {
            s.avail_in = sourceLen > uLong(kMax) ? kMax : uInt(sourceLen);
            sourceLen -= s.avail_in;
        }
        // Z_FINISH waits until the last piece is in avail_in. With dest full, avail_out stays 0
        // and deflate's Z_BUF_ERROR ends the loop.
        err = deflate(&s, sourceLen ? Z_NO_FLUSH : Z_FINISH);
    } while (err == Z_OK);
    *destLen = s.total_out;
    // Its Z_DATA_ERROR for an unfinished stream is dropped, so err keeps the cause.
    deflateEnd(&s);
    return err == Z_STREAM_END ? Z_OK : err;
}

ZEXPORT_QOMDC int compress(Bytef* dest, uLongf* destLen, const Bytef* source, uLong sourceLen) {
    return compress2(dest, destLen, source, sourceLen, Z_DEFAULT_COMPRESSION);
}
