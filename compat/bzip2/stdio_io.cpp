// libbz2's stdio interface: BZ2_bzWriteOpen / Write / WriteClose(64) and
// BZ2_bzReadOpen / Read / ReadGetUnused / ReadClose, over the stream calls,
// with libbz2's error codes stored both in *bzerror and in the BZFILE.
#include <cstring>
#include <initializer_list>
#include <new>

#include "bz_file.hpp"

using qomdc_bzip2::BzFile;

namespace {

// Compresses to and decompresses from a caller's FILE through the BzFile's fixed buffer, one
// stream per BzFile. An open function checks its arguments and sets up the codec, the read or
// write calls loop over the stream calls, and a close function releases the codec and the BzFile
// but leaves the FILE open. The outcome of each call is kept in lastErr, which later calls depend
// on: closing finishes the stream only after BZ_OK, and unused bytes are handed out only after
// BZ_STREAM_END.
void setErr(int* bzerror, BzFile* f, int e) {
    if (bzerror) *bzerror = e;
    if (f) f->lastErr = e;
}

// End of file now, without losing the next byte.
bool atEof(FILE* f) {
    // feof turns true only after a read has hit the end, so one byte is read and pushed back.
    const int c = std::fgetc(f);
    if (c == EOF) return true;
    std::ungetc(c, f);
    return false;
}

// One compression call into the file's buffer, whose bytes then go to the
// file: the call's code, or BZ_IO_ERROR when the write fails.
int compressToFile(BzFile* b, int action) {
    // Every call starts with the whole buffer empty, since the previous call's bytes have already
    // gone to the file.
    b->strm.avail_out = BZ_MAX_UNUSED;
    b->strm.next_out = b->buf;
    const int ret = BZ2_bzCompress(&b->strm, action);
    const size_t n = BZ_MAX_UNUSED - b->strm.avail_out;
    // A failed write outranks the encoder's own code, as the compressed bytes are then lost.
    if (n > 0 && (std::fwrite(b->buf, 1, n, b->handle) != n || std::ferror(b->handle))) return BZ_IO_ERROR;
    return ret;
}

}  // namespace

extern "C" BZFILE* BZ2_bzWriteOpen(int* bzerror, FILE* f, int blockSize100k, int verbosity, int workFactor) {
    setErr(bzerror, nullptr, BZ_OK);
    if (!f || blockSize100k < 1 || blockSize100k > 9 || workFactor < 0 || workFactor > 250 || verbosity < 0 ||
        verbosity > 4) {
        setErr(bzerror, nullptr, BZ_PARAM_ERROR);
        return nullptr;
    }
    if (std::ferror(f)) {
        setErr(bzerror, nullptr, BZ_IO_ERROR);
        return nullptr;
    }
    auto* b = new (std::nothrow) BzFile;
    if (!b) {
        setErr(bzerror, nullptr, BZ_MEM_ERROR);
        return nullptr;
    }
    b->handle = f;
    b->writing = true;
    // 0 asks for the default, as in BZ2_bzBuffToBuffCompress.
    if (workFactor == 0) workFactor = 30;
    const int ret = BZ2_bzCompressInit(&b->strm, blockSize100k, verbosity, workFactor);
    if (ret != BZ_OK) {
        setErr(bzerror, b, ret);
        delete b;
        return nullptr;
    }
    // A close without any write then finishes the stream with no input.
    b->strm.avail_in = 0;
    b->initialisedOk = true;
    return b;
}

extern "C" void BZ2_bzWrite(int* bzerror, BZFILE* bzf, void* buf, int len) {
    auto* b = static_cast<BzFile*>(bzf);
    setErr(bzerror, b, BZ_OK);
    if (!b || !buf || len < 0) return setErr(bzerror, b, BZ_PARAM_ERROR);
    if (!b->writing) return setErr(bzerror, b, BZ_SEQUENCE_ERROR);
    if (std::ferror(b->handle)) return setErr(bzerror, b, BZ_IO_ERROR);
    if (len == 0) return setErr(bzerror, b, BZ_OK);
    b->strm.avail_in = static_cast<unsigned int>(len);
    b->strm.next_in = static_cast<char*>(buf);
    // One call may fill the buffer before all input is taken, so this repeats until avail_in is 0.
    // What the encoder still holds then is drained by the finishing loop in BZ2_bzWriteClose64.
    for (;;) {
        const int ret = compressToFile(b, BZ_RUN);
        if (ret != BZ_RUN_OK) return setErr(bzerror, b, ret);
        if (b->strm.avail_in == 0) return setErr(bzerror, b, BZ_OK);
    }
}

extern "C" void BZ2_bzWriteClose64(int* bzerror, BZFILE* bzf, int abandon, unsigned int* nbytes_in_lo32,
                                   unsigned int* nbytes_in_hi32, unsigned int* nbytes_out_lo32,
                                   unsigned int* nbytes_out_hi32) {
    auto* b = static_cast<BzFile*>(bzf);
    // Closing a null file counts as success, unlike writing to one.
    if (!b) return setErr(bzerror, b, BZ_OK);
    if (!b->writing) return setErr(bzerror, b, BZ_SEQUENCE_ERROR);
    if (std::ferror(b->handle)) return setErr(bzerror, b, BZ_IO_ERROR);
    for (unsigned int* p : {nbytes_in_lo32, nbytes_in_hi32, nbytes_out_lo32, nbytes_out_hi32})
        if (p) *p = 0;
    // After a failed write the stream is not finished, as its data is incomplete.
    if (!abandon && b->lastErr == BZ_OK) {
        // BZ_FINISH_OK only gets the loop started. Each round gives the encoder an empty buffer
        // until it reports the end; avail_in must not change between rounds, or BZ2_bzCompress
        // returns BZ_SEQUENCE_ERROR.
        for (int ret = BZ_FINISH_OK; ret != BZ_STREAM_END;) {
            ret = compressToFile(b, BZ_FINISH);
            if (ret != BZ_FINISH_OK && ret != BZ_STREAM_END) return setErr(bzerror, b, ret);
        }
    }
    // fwrite may only have filled stdio's buffer; flushing brings a late write error out while it
    // can still be reported.
    if (!abandon && !std::ferror(b->handle)) {
        std::fflush(b->handle);
        if (std::ferror(b->handle)) return setErr(bzerror, b, BZ_IO_ERROR);
    }
    // The totals live in the BzFile, so they are copied out before it is deleted.
    if (nbytes_in_lo32) *nbytes_in_lo32 = b->strm.total_in_lo32;
    if (nbytes_in_hi32) *nbytes_in_hi32 = b->strm.total_in_hi32;
    if (nbytes_out_lo32) *nbytes_out_lo32 = b->strm.total_out_lo32;
    if (nbytes_out_hi32) *nbytes_out_hi32 = b->strm.total_out_hi32;
    setErr(bzerror, nullptr, BZ_OK);
    BZ2_bzCompressEnd(&b->strm);
    delete b;
}

extern "C" void BZ2_bzWriteClose(int* bzerror, BZFILE* bzf, int abandon, unsigned int* nbytes_in,
                                 unsigned int* nbytes_out) {
    // The high halves are dropped, so counts wrap at 4 GiB: 5368709120 bytes are reported as
    // 1073741824.
    BZ2_bzWriteClose64(bzerror, bzf, abandon, nbytes_in, nullptr, nbytes_out, nullptr);
}

extern "C" BZFILE* BZ2_bzReadOpen(int* bzerror, FILE* f, int verbosity, int small, void* unused,
                                  int nUnused) {
    setErr(bzerror, nullptr, BZ_OK);
    // A null unused must come with a count of 0; otherwise the count is limited to BZ_MAX_UNUSED,
    // the size of buf, so that the copy below fits.
    if (!f || (small != 0 && small != 1) || verbosity < 0 || verbosity > 4 || (!unused && nUnused != 0) ||
        (unused && (nUnused < 0 || nUnused > BZ_MAX_UNUSED))) {
        setErr(bzerror, nullptr, BZ_PARAM_ERROR);
        return nullptr;
    }
    if (std::ferror(f)) {
        setErr(bzerror, nullptr, BZ_IO_ERROR);
        return nullptr;
    }
    auto* b = new (std::nothrow) BzFile;
    if (!b) {
        setErr(bzerror, nullptr, BZ_MEM_ERROR);
        return nullptr;
    }
    b->handle = f;
    // These bytes were read from the file earlier, so they are decoded before anything more is
    // read from it.
    if (nUnused > 0) std::memcpy(b->buf, unused, size_t(nUnused));
    b->bufN = nUnused;
    const int ret = BZ2_bzDecompressInit(&b->strm, verbosity, small);
    if (ret != BZ_OK) {
        setErr(bzerror, b, ret);
        delete b;
        return nullptr;
    }
    b->strm.avail_in = static_cast<unsigned int>(b->bufN);
    b->strm.next_in = b->buf;
    b->initialisedOk = true;
    return b;
}

extern "C" void BZ2_bzReadClose(int* bzerror, BZFILE* bzf) {
    auto* b = static_cast<BzFile*>(bzf);
    setErr(bzerror, b, BZ_OK);
    if (!b) return;
    if (b->writing) return setErr(bzerror, b, BZ_SEQUENCE_ERROR);
    if (b->initialisedOk) BZ2_bzDecompressEnd(&b->strm);
    delete b;
}

extern "C" int BZ2_bzRead(int* bzerror, BZFILE* bzf, void* buf, int len) {
    auto* b = static_cast<BzFile*>(bzf);
    setErr(bzerror, b, BZ_OK);
    if (!b || !buf || len < 0) {
        setErr(bzerror, b, BZ_PARAM_ERROR);
        return 0;
    }
    if (b->writing) {
        setErr(bzerror, b, BZ_SEQUENCE_ERROR);
        return 0;
    }
    if (len == 0) return 0;
    b->strm.avail_out = static_cast<unsigned int>(len);
    b->strm.next_out = static_cast<char*>(buf);
    for (;;) {
        if (std::ferror(b->handle)) {
            setErr(bzerror, b, BZ_IO_ERROR);
            return 0;
        }
        // The buffer is refilled only when empty, so bytes not yet decoded are never overwritten.
        // At end of file the decoder is still called, without input, as it may hold output.
        if (b->strm.avail_in == 0 && !atEof(b->handle)) {
            const size_t n = std::fread(b->buf, 1, BZ_MAX_UNUSED, b->handle);
            if (std::ferror(b->handle)) {
                setErr(bzerror, b, BZ_IO_ERROR);
                return 0;
            }
            b->bufN = int(n);
            b->strm.avail_in = static_cast<unsigned int>(n);
            b->strm.next_in = b->buf;
        }
        const int ret = BZ2_bzDecompress(&b->strm);
        if (ret != BZ_OK && ret != BZ_STREAM_END) {
            setErr(bzerror, b, ret);
            return 0;
        }
        // The decoder wants more, the file and the buffer are empty and there is room for output:
        // the stream was cut short. With no room left the call returns len instead.
        if (ret == BZ_OK && atEof(b->handle) && b->strm.avail_in == 0 && b->strm.avail_out > 0) {
            setErr(bzerror, b, BZ_UNEXPECTED_EOF);
            return 0;
        }
        if (ret == BZ_STREAM_END) {
            setErr(bzerror, b, BZ_STREAM_END);
            // With len 4096 and 1000 bytes of room left, this returns 3096; lastErr now lets
            // BZ2_bzReadGetUnused run.
            return len - int(b->strm.avail_out);
        }
        if (b->strm.avail_out == 0) return len;
    }
}

// Gives the bytes read past the stream's end, for a following BZ2_bzReadOpen. The pointer leads
// into the BzFile's own buf, so they must be copied before BZ2_bzReadClose deletes it.
extern "C" void BZ2_bzReadGetUnused(int* bzerror, BZFILE* bzf, void** unused, int* nUnused) {
    auto* b = static_cast<BzFile*>(bzf);
    if (!b) return setErr(bzerror, b, BZ_PARAM_ERROR);
    if (b->lastErr != BZ_STREAM_END) return setErr(bzerror, b, BZ_SEQUENCE_ERROR);
    if (!unused || !nUnused) return setErr(bzerror, b, BZ_PARAM_ERROR);
    // This clears BZ_STREAM_END, so a second call gets BZ_SEQUENCE_ERROR.
    setErr(bzerror, b, BZ_OK);
    *nUnused = int(b->strm.avail_in);
    *unused = b->strm.next_in;
}
