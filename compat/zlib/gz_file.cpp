// zlib's gz file functions shared by reading and writing: opening with
// zlib's mode strings, buffer size, seek/tell/offset, errors and close.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "gz_state.hpp"

using namespace qomdc_zlib::gz;

namespace qomdc_zlib::gz {

void setError(State& st, int err, const char* msg) {
    std::free(st.msg);
    st.msg = nullptr;
    if (err != Z_OK && err != Z_BUF_ERROR) st.x.have = 0;
    st.err = err;
    // "out of memory" is a constant of gzerror's: no allocation to report it
    if (msg == nullptr || err == Z_MEM_ERROR) return;
    const size_t n = std::strlen(st.path) + std::strlen(msg) + 3;
    st.msg = static_cast<char*>(std::malloc(n));
    if (st.msg == nullptr) {
        st.err = Z_MEM_ERROR;
        return;
    }
    std::snprintf(st.msg, n, "%s: %s", st.path, msg);
}

void resetState(State& st) {
    st.x.have = 0;
    if (st.mode == kRead) {
        st.eof = 0;
        st.past = 0;
        st.how = kLook;
    } else {
        st.reset = 0;
    }
    st.seek = 0;
    setError(st, Z_OK, nullptr);
    st.x.pos = 0;
    st.strm.avail_in = 0;
}

}  // namespace qomdc_zlib::gz

namespace {

void destroy(State* st) {
    std::free(st->path);
    st->~State();
    std::free(st);
}

// zlib's mode string: r/w/a, a digit for the level, f/h/R/F for the
// strategy, T transparent writing, x exclusive creation, e close-on-exec;
// b and anything else are ignored. '+' (read and write) is refused.
gzFile open(const char* path, int fd, const char* mode) {
    if (path == nullptr || mode == nullptr) return nullptr;
    void* mem = std::malloc(sizeof(State));
    if (mem == nullptr) return nullptr;
    State* st = new (mem) State();
    bool exclusive = false, cloexec = false;
    for (const char* m = mode; *m; ++m) {
        if (*m >= '0' && *m <= '9') {
            st->level = *m - '0';
            continue;
        }
        switch (*m) {
            case 'r': st->mode = kRead; break;
            case 'w': st->mode = kWrite; break;
            case 'a': st->mode = kAppend; break;
            case '+': destroy(st); return nullptr;
            case 'x': exclusive = true; break;
            case 'e': cloexec = true; break;
            case 'f': st->strategy = Z_FILTERED; break;
            case 'h': st->strategy = Z_HUFFMAN_ONLY; break;
            case 'R': st->strategy = Z_RLE; break;
            case 'F': st->strategy = Z_FIXED; break;
            case 'T': st->direct = 1; break;
            default: break;
        }
    }
    if (st->mode == kNone) {
        destroy(st);
        return nullptr;
    }
    if (st->mode == kRead) {
        // reading is transparent by itself; it cannot be forced
        if (st->direct) {
            destroy(st);
            return nullptr;
        }
        st->direct = 1;  // until a gzip header is seen (an empty file stays direct)
    }
    const size_t n = fd == -1 ? std::strlen(path) + 1 : 32;
    st->path = static_cast<char*>(std::malloc(n));
    if (st->path == nullptr) {
        destroy(st);
        return nullptr;
    }
    if (fd == -1)
        std::memcpy(st->path, path, n);
    else
        std::snprintf(st->path, n, "<fd:%d>", fd);

    int flags = O_LARGEFILE | (cloexec ? O_CLOEXEC : 0);
    if (st->mode == kRead)
        flags |= O_RDONLY;
    else
        flags |= O_WRONLY | O_CREAT | (exclusive ? O_EXCL : 0) | (st->mode == kWrite ? O_TRUNC : O_APPEND);
    st->fd = fd > -1 ? fd : ::open(path, flags, 0666);
    if (st->fd == -1) {
        destroy(st);
        return nullptr;
    }
    if (st->mode == kAppend) {
        lseek(st->fd, 0, SEEK_END);
        st->mode = kWrite;
    }
    if (st->mode == kRead) {
        st->start = lseek(st->fd, 0, SEEK_CUR);
        if (st->start == -1) st->start = 0;  // a pipe: no rewinding, but reading works
    }
    resetState(*st);
    return reinterpret_cast<gzFile>(st);
}

}  // namespace

ZEXPORT_QOMDC gzFile gzopen(const char* path, const char* mode) { return open(path, -1, mode); }
ZEXPORT_QOMDC gzFile gzopen64(const char* path, const char* mode) { return open(path, -1, mode); }

ZEXPORT_QOMDC gzFile gzdopen(int fd, const char* mode) {
    if (fd == -1) return nullptr;
    return open("", fd, mode);
}

ZEXPORT_QOMDC int gzbuffer(gzFile file, unsigned size) {
    State* st = stateOf(file);
    if (st == nullptr) return -1;
    // only before the buffers exist, i.e. before the first read or write
    if (st->size != 0) return -1;
    if ((size << 1) < size) return -1;  // the output buffer is twice as large
    if (size < 2) size = 2;             // room for the two magic bytes
    st->want = size;
    return 0;
}

ZEXPORT_QOMDC int gzrewind(gzFile file) {
    State* st = stateOf(file);
    if (st == nullptr || st->mode != kRead || (st->err != Z_OK && st->err != Z_BUF_ERROR)) return -1;
    if (lseek(st->fd, st->start, SEEK_SET) == -1) return -1;
    resetState(*st);
    return 0;
}

// Seeking within the uncompressed data: a plain file being read moves the
// file offset; otherwise backwards means rewinding and reading forward, and
// forward is done lazily by the next read (skipping) or write (zeros).
ZEXPORT_QOMDC z_off64_t gzseek64(gzFile file, z_off64_t offset, int whence) {
    State* st = stateOf(file);
    if (st == nullptr || (st->err != Z_OK && st->err != Z_BUF_ERROR)) return -1;
    if (whence != SEEK_SET && whence != SEEK_CUR) return -1;
    // relative to x.pos; a seek still pending is part of the current
    // position, and it is kept if this seek fails (zlib 1.2.13 drops it)
    if (whence == SEEK_SET)
        offset -= st->x.pos;
    else if (st->seek)
        offset += st->skip;
    if (offset < 0 && (st->mode != kRead || offset + st->x.pos < 0)) return -1;
    st->seek = 0;

    if (st->mode == kRead && st->how == kCopy && st->x.pos + offset >= 0) {
        if (lseek(st->fd, offset - z_off64_t(st->x.have), SEEK_CUR) == -1) return -1;
        st->x.have = 0;
        st->eof = 0;
        st->past = 0;
        st->seek = 0;
        setError(*st, Z_OK, nullptr);
        st->strm.avail_in = 0;
        st->x.pos += offset;
        return st->x.pos;
    }
    if (offset < 0) {
        if (st->mode != kRead) return -1;  // what is written stays written
        offset += st->x.pos;
        if (offset < 0) return -1;
        if (gzrewind(file) == -1) return -1;
    }
    if (st->mode == kRead) {
        const unsigned n = z_off64_t(st->x.have) > offset ? unsigned(offset) : st->x.have;
        st->x.have -= n;
        st->x.next += n;
        st->x.pos += n;
        offset -= n;
    }
    if (offset) {
        st->seek = 1;
        st->skip = offset;
    }
    return st->x.pos + offset;
}

ZEXPORT_QOMDC z_off_t gzseek(gzFile file, z_off_t offset, int whence) {
    const z_off64_t r = gzseek64(file, offset, whence);
    return r == z_off_t(r) ? z_off_t(r) : -1;
}

ZEXPORT_QOMDC z_off64_t gztell64(gzFile file) {
    State* st = stateOf(file);
    if (st == nullptr) return -1;
    return st->x.pos + (st->seek ? st->skip : 0);
}

ZEXPORT_QOMDC z_off_t gztell(gzFile file) {
    const z_off64_t r = gztell64(file);
    return r == z_off_t(r) ? z_off_t(r) : -1;
}

// The offset in the compressed file: what the file has given or taken, less
// what is read ahead and not yet inflated.
ZEXPORT_QOMDC z_off64_t gzoffset64(gzFile file) {
    State* st = stateOf(file);
    if (st == nullptr) return -1;
    z_off64_t offset = lseek(st->fd, 0, SEEK_CUR);
    if (offset == -1) return -1;
    if (st->mode == kRead) offset -= st->strm.avail_in;
    return offset;
}

ZEXPORT_QOMDC z_off_t gzoffset(gzFile file) {
    const z_off64_t r = gzoffset64(file);
    return r == z_off_t(r) ? z_off_t(r) : -1;
}

ZEXPORT_QOMDC int gzeof(gzFile file) {
    State* st = stateOf(file);
    if (st == nullptr) return 0;
    return st->mode == kRead ? st->past : 0;
}

ZEXPORT_QOMDC int gzdirect(gzFile file) {
    State* st = stateOf(file, false);
    if (st == nullptr) return 0;
    // just opened for reading: look at the first bytes to know
    if (st->mode == kRead && st->how == kLook && st->x.have == 0) (void)look(*st);
    return st->direct;
}

ZEXPORT_QOMDC const char* gzerror(gzFile file, int* errnum) {
    State* st = stateOf(file);
    if (st == nullptr) return nullptr;
    if (errnum) *errnum = st->err;
    return st->err == Z_MEM_ERROR ? "out of memory" : (st->msg == nullptr ? "" : st->msg);
}

ZEXPORT_QOMDC void gzclearerr(gzFile file) {
    State* st = stateOf(file);
    if (st == nullptr) return;
    if (st->mode == kRead) {
        st->eof = 0;
        st->past = 0;
    }
    setError(*st, Z_OK, nullptr);
}

ZEXPORT_QOMDC int gzclose(gzFile file) {
    State* st = stateOf(file, false);
    if (st == nullptr) return Z_STREAM_ERROR;
    return st->mode == kRead ? gzclose_r(file) : gzclose_w(file);
}

namespace qomdc_zlib::gz {

// The end shared by gzclose_r and gzclose_w once the buffers are gone.
int closeFile(State* st, int ret) {
    setError(*st, Z_OK, nullptr);
    const int fd = st->fd;
    destroy(st);
    return ::close(fd) == -1 ? Z_ERRNO : ret;
}

}  // namespace qomdc_zlib::gz
