// The gz* file functions, exported so that the library has zlib's whole
// interface, until their real implementation replaces this file: every call
// fails as zlib's do on a bad file (NULL, -1 or 0), nothing is opened.
#include <cstdarg>

#include "export.hpp"

#undef gzgetc

// Answers the gz* calls with constants and keeps no state, so calls may come in any order;
// gz_file.cpp, gz_read.cpp and gz_write.cpp define the same functions, so a program can link only
// one set.
ZEXPORT_QOMDC gzFile gzopen(const char*, const char*) { return nullptr; }
ZEXPORT_QOMDC gzFile gzopen64(const char*, const char*) { return nullptr; }
// The descriptor is neither stored nor closed, so it stays the caller's to close.
ZEXPORT_QOMDC gzFile gzdopen(int, const char*) { return nullptr; }
ZEXPORT_QOMDC int gzbuffer(gzFile, unsigned) { return -1; }
ZEXPORT_QOMDC int gzsetparams(gzFile, int, int) { return Z_STREAM_ERROR; }
ZEXPORT_QOMDC int gzread(gzFile, voidp, unsigned) { return -1; }
// The count is unsigned and cannot carry -1, so failure shows as 0 items, unlike gzread.
ZEXPORT_QOMDC z_size_t gzfread(voidp, z_size_t, z_size_t, gzFile) { return 0; }
ZEXPORT_QOMDC int gzwrite(gzFile, voidpc, unsigned) { return 0; }
ZEXPORT_QOMDC z_size_t gzfwrite(voidpc, z_size_t, z_size_t, gzFile) { return 0; }
// The argument list is never read, which is why gzprintf below needs no va_start.
ZEXPORT_QOMDC int gzvprintf(gzFile, const char*, va_list) { return Z_STREAM_ERROR; }
ZEXPORT_QOMDC int gzprintf(gzFile, const char*, ...) { return Z_STREAM_ERROR; }
ZEXPORT_QOMDC int gzputs(gzFile, const char*) { return -1; }
ZEXPORT_QOMDC char* gzgets(gzFile, char*, int) { return nullptr; }
ZEXPORT_QOMDC int gzputc(gzFile, int) { return -1; }
// Defining a function by this name relies on the #undef above, as zlib.h also makes gzgetc a
// macro.
ZEXPORT_QOMDC int gzgetc(gzFile) { return -1; }
ZEXPORT_QOMDC int gzgetc_(gzFile) { return -1; }
ZEXPORT_QOMDC int gzungetc(int, gzFile) { return -1; }
ZEXPORT_QOMDC int gzflush(gzFile, int) { return Z_STREAM_ERROR; }
ZEXPORT_QOMDC z_off_t gzseek(gzFile, z_off_t, int) { return -1; }
ZEXPORT_QOMDC z_off64_t gzseek64(gzFile, z_off64_t, int) { return -1; }
ZEXPORT_QOMDC int gzrewind(gzFile) { return -1; }
ZEXPORT_QOMDC z_off_t gztell(gzFile) { return -1; }
ZEXPORT_QOMDC z_off64_t gztell64(gzFile) { return -1; }
ZEXPORT_QOMDC z_off_t gzoffset(gzFile) { return -1; }
ZEXPORT_QOMDC z_off64_t gzoffset64(gzFile) { return -1; }
// 0 means no read has gone past the end, so a loop must stop on the read's own result.
ZEXPORT_QOMDC int gzeof(gzFile) { return 0; }
ZEXPORT_QOMDC int gzdirect(gzFile) { return 0; }
ZEXPORT_QOMDC int gzclose(gzFile) { return Z_STREAM_ERROR; }
ZEXPORT_QOMDC int gzclose_r(gzFile) { return Z_STREAM_ERROR; }
ZEXPORT_QOMDC int gzclose_w(gzFile) { return Z_STREAM_ERROR; }
// The code is stored even for a null file, whereas gzerror in gz_file.cpp then leaves errnum
// untouched.
ZEXPORT_QOMDC const char* gzerror(gzFile, int* errnum) {
    if (errnum) *errnum = Z_STREAM_ERROR;
    return nullptr;
}
ZEXPORT_QOMDC void gzclearerr(gzFile) {}
