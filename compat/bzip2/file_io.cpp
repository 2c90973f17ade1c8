// libbz2's zlib-like functions (BZ2_bzopen, bzdopen, bzread, bzwrite,
// bzflush, bzclose, bzerror) over the stdio interface, and BZ2_bzlibVersion.
#include <cctype>
#include <cstdio>

#include "bz_file.hpp"

using qomdc_bzip2::BzFile;

namespace {

// Offers open, read, write and close in the manner of zlib's file calls by turning each into calls
// of the stdio interface. Both open functions share one routine, which parses the mode, gets a
// FILE and wraps it in a BzFile. The BzFile's lastErr carries state between calls: the read
// function checks it for the end of the stream, and the error function turns it into a name.
BZFILE* openEither(const char* path, int fd, bool byFd, const char* mode) {
    if (!mode) return nullptr;
    bool writing = false;
    int blockSize100k = 9, smallMode = 0;
    for (; *mode; ++mode) {
        // Later characters override earlier ones and unknown ones, such as 'b', are skipped:
        // "wb12" writes with block size 2, because each digit replaces the last.
        if (*mode == 'r')
            writing = false;
        else if (*mode == 'w')
            writing = true;
        else if (*mode == 's')
            smallMode = 1;
        else if (std::isdigit(static_cast<unsigned char>(*mode)))
            blockSize100k = *mode - '0';
    }
    const char* mode2 = writing ? "wb" : "rb";
    FILE* fp = nullptr;
    if (byFd)
        fp = fdopen(fd, mode2);
    else if (!path || !*path)
        fp = writing ? stdout : stdin;
    else
        fp = std::fopen(path, mode2);
    if (!fp) return nullptr;
    int bzerr = BZ_OK;
    BZFILE* b = nullptr;
    if (writing) {
        // As libbz2: digits outside 1..9 are brought into range, not refused.
        blockSize100k = blockSize100k < 1 ? 1 : blockSize100k > 9 ? 9 : blockSize100k;
        b = BZ2_bzWriteOpen(&bzerr, fp, blockSize100k, 0, 30);
    } else {
        b = BZ2_bzReadOpen(&bzerr, fp, 0, smallMode, nullptr, 0);
    }
    // The FILE was opened here, so a failed open must close it, which for BZ2_bzdopen closes fd
    // too; stdin and stdout stay open.
    if (!b && fp != stdin && fp != stdout) std::fclose(fp);
    return b;
}

}  // namespace

extern "C" const char* BZ2_bzlibVersion(void) { return "1.0.8, 13-Jul-2019 (qomdc)"; }

extern "C" BZFILE* BZ2_bzopen(const char* path, const char* mode) {
    return openEither(path, -1, false, mode);
}

extern "C" BZFILE* BZ2_bzdopen(int fd, const char* mode) { return openEither(nullptr, fd, true, mode); }

extern "C" int BZ2_bzread(BZFILE* b, void* buf, int len) {
    // Without this test BZ2_bzRead would reset lastErr and call the ended decoder again, which
    // answers BZ_SEQUENCE_ERROR instead of a plain end of file.
    if (static_cast<BzFile*>(b)->lastErr == BZ_STREAM_END) return 0;
    int bzerr = BZ_OK;
    const int n = BZ2_bzRead(&bzerr, b, buf, len);
    return bzerr == BZ_OK || bzerr == BZ_STREAM_END ? n : -1;
}

extern "C" int BZ2_bzwrite(BZFILE* b, void* buf, int len) {
    int bzerr = BZ_OK;
    BZ2_bzWrite(&bzerr, b, buf, len);
    // BZ2_bzWrite reports BZ_OK only once all input is taken, so there is no short count to
    // return.
    return bzerr == BZ_OK ? len : -1;
}

// As libbz2: a flush here would end the block early for nothing a reader can use.
extern "C" int BZ2_bzflush(BZFILE* b) {
    (void)b;
    return 0;
}

extern "C" void BZ2_bzclose(BZFILE* b) {
    if (!b) return;
    auto* f = static_cast<BzFile*>(b);
    // Kept aside because closing deletes the BzFile, while the FILE must be closed after it.
    FILE* fp = f->handle;
    int bzerr = BZ_OK;
    if (f->writing) {
        BZ2_bzWriteClose(&bzerr, b, 0, nullptr, nullptr);
        // On an error the first call returns before its cleanup; abandon = 1 skips the finishing
        // loop and the flush.
        if (bzerr != BZ_OK) BZ2_bzWriteClose(nullptr, b, 1, nullptr, nullptr);
    } else {
        BZ2_bzReadClose(&bzerr, b);
    }
    if (fp != stdin && fp != stdout) std::fclose(fp);
}

extern "C" const char* BZ2_bzerror(BZFILE* b, int* errnum) {
    static const char* const kNames[] = {"OK",           "SEQUENCE_ERROR",   "PARAM_ERROR", "MEM_ERROR",
                                         "DATA_ERROR",   "DATA_ERROR_MAGIC", "IO_ERROR",    "UNEXPECTED_EOF",
                                         "OUTBUFF_FULL", "CONFIG_ERROR"};
    int err = static_cast<BzFile*>(b)->lastErr;
    // Positive codes are not errors: BZ_STREAM_END is reported as 0, "OK".
    if (err > 0) err = 0;
    *errnum = err;
    // Names are indexed by the negated code: BZ_DATA_ERROR is -4 and picks entry 4.
    return -err < int(sizeof kNames / sizeof kNames[0]) ? kNames[-err] : "???";
}
