// Stream functions not built yet: exported, refusing every call.
#include "export.hpp"

// The deflate and compress entries return Z_STREAM_ERROR without looking at an argument, so they
// write nothing through any pointer and leave a z_stream as it was. Only the two bound functions
// compute a result.
ZEXPORT_QOMDC int deflateInit_(z_streamp, int, const char*, int) { return Z_STREAM_ERROR; }
ZEXPORT_QOMDC int deflateInit2_(z_streamp, int, int, int, int, int, const char*, int) { return Z_STREAM_ERROR; }
ZEXPORT_QOMDC int deflate(z_streamp, int) { return Z_STREAM_ERROR; }
ZEXPORT_QOMDC int deflateEnd(z_streamp) { return Z_STREAM_ERROR; }
ZEXPORT_QOMDC int deflateReset(z_streamp) { return Z_STREAM_ERROR; }
ZEXPORT_QOMDC int deflateResetKeep(z_streamp) { return Z_STREAM_ERROR; }
ZEXPORT_QOMDC int deflateParams(z_streamp, int, int) { return Z_STREAM_ERROR; }
ZEXPORT_QOMDC int deflateSetDictionary(z_streamp, const Bytef*, uInt) { return Z_STREAM_ERROR; }
ZEXPORT_QOMDC int deflateGetDictionary(z_streamp, Bytef*, uInt*) { return Z_STREAM_ERROR; }
// The stream is not looked at, so null works too. For n = 100000 the shifts add 24, 6 and 0,
// giving 100061.
ZEXPORT_QOMDC uLong deflateBound(z_streamp, uLong n) { return n + (n >> 12) + (n >> 14) + (n >> 25) + 13 + 18; }
ZEXPORT_QOMDC int deflateCopy(z_streamp, z_streamp) { return Z_STREAM_ERROR; }
ZEXPORT_QOMDC int deflatePending(z_streamp, unsigned*, int*) { return Z_STREAM_ERROR; }
ZEXPORT_QOMDC int deflatePrime(z_streamp, int, int) { return Z_STREAM_ERROR; }
ZEXPORT_QOMDC int deflateSetHeader(z_streamp, gz_headerp) { return Z_STREAM_ERROR; }
ZEXPORT_QOMDC int deflateTune(z_streamp, int, int, int, int) { return Z_STREAM_ERROR; }
ZEXPORT_QOMDC int compress(Bytef*, uLongf*, const Bytef*, uLong) { return Z_STREAM_ERROR; }
ZEXPORT_QOMDC int compress2(Bytef*, uLongf*, const Bytef*, uLong, int) { return Z_STREAM_ERROR; }
// The same sum without the final 18: 100043 for n = 100000. Near the top of uLong's range the
// unsigned sum wraps to a small number.
ZEXPORT_QOMDC uLong compressBound(uLong n) { return n + (n >> 12) + (n >> 14) + (n >> 25) + 13; }
