// uncompress and uncompress2: one zlib stream inflated into a buffer, with
// zlib's answers for a short buffer and a short input.
#include "export.hpp"

ZEXPORT_QOMDC int uncompress2(Bytef* dest, uLongf* destLen, const Bytef* source, uLong* sourceLen) {
    z_stream s{};
    const uInt kMax = uInt(-1);
    uLong left = *destLen, len = *sourceLen;
    Bytef one;
    if (left == 0) {  // zlib's way to tell an empty output from a short buffer
        left = 1;
        dest = &one;
    }
    s.next_in = const_cast<Bytef*>(source);
    s.avail_in = 0;
    int err = inflateInit(&s);
    if (err != Z_OK) return err;
    s.next_out = dest;
    s.avail_out = 0;
    do {
        if (s.avail_out == 0) {
            s.avail_out = left > uLong(kMax) ? kMax : uInt(left);
            left -= s.avail_out;
        }
        if (s.avail_in == 0) {
            s.avail_in = len > uLong(kMax) ? kMax : uInt(len);
            len -= s.avail_in;
        }
        err = inflate(&s, Z_NO_FLUSH);
    } while (err == Z_OK);
    *sourceLen -= len + s.avail_in;
    if (dest != &one)
        *destLen = s.total_out;
    else if (s.total_out && err == Z_BUF_ERROR)
        left = 1;
    inflateEnd(&s);
    return err == Z_STREAM_END                        ? Z_OK
           : err == Z_NEED_DICT                       ? Z_DATA_ERROR
           : err == Z_BUF_ERROR && left + s.avail_out ? Z_DATA_ERROR
                                                      : err;
}

ZEXPORT_QOMDC int uncompress(Bytef* dest, uLongf* destLen, const Bytef* source, uLong sourceLen) {
    return uncompress2(dest, destLen, source, &sourceLen);
}
