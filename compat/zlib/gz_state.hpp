// The state behind a gzFile: zlib's public struct gzFile_s first (zlib's
// gzgetc macro reads have/next/pos straight from it), then the file, the
// buffers and the z_stream of this library's own inflate or deflate.
#pragma once

#include <sys/types.h>

#include "export.hpp"

#undef gzgetc

namespace qomdc_zlib::gz {

enum Mode : int {
    kNone = 0,
    kRead = 7247,
    kWrite = 31153,
    kAppend = 1
};
// How reading goes on: look at the next bytes, copy them as they are, or
// inflate a gzip member.
enum How : int {
    kLook = 0,
    kCopy = 1,
    kGzip = 2
};

constexpr unsigned kDefaultBuffer = 8192;

struct State {
    gzFile_s x;  // have: bytes ready at next; pos: uncompressed offset
    int mode = kNone;
    int fd = -1;
    char* path = nullptr;
    unsigned size = 0;  // buffer size once allocated, 0 before
    unsigned want = kDefaultBuffer;
    unsigned char* in = nullptr;
    unsigned char* out = nullptr;
    int direct = 0;  // reading: plain file; writing: 'T'
    // reading
    int how = kLook;
    z_off64_t start = 0;  // where the data begins in the file
    int eof = 0;          // the file has no more bytes
    int past = 0;         // a read was asked for beyond the end
    // writing
    int level = Z_DEFAULT_COMPRESSION;
    int strategy = Z_DEFAULT_STRATEGY;
    int reset = 0;  // a member was finished: the next data starts another
    // a seek forward that is still to be done (skipped or written as zeros)
    z_off64_t skip = 0;
    int seek = 0;
    int err = Z_OK;
    char* msg = nullptr;
    z_stream strm{};
};

inline State* stateOf(gzFile file, bool readOrWrite = true) {
    auto* st = reinterpret_cast<State*>(file);
    if (st == nullptr) return nullptr;
    if (readOrWrite && st->mode != kRead && st->mode != kWrite) return nullptr;
    return st;
}

// Records an error and its message as "path: message" (zlib's form); any
// error but Z_BUF_ERROR (a file cut short) drops the bytes ready to read.
void setError(State& st, int err, const char* msg);

// Back to the start of the data: nothing buffered, no error.
void resetState(State& st);

// Reading: fills st.in from the file, and the look at a new member.
int look(State& st);

// Frees what the file's state holds, closes the file: Z_ERRNO if closing
// fails, ret otherwise.
int closeFile(State* st, int ret);

// Largest count one read(2) or write(2) call is given.
constexpr unsigned kMaxIo = 1u << 30;

}  // namespace qomdc_zlib::gz
