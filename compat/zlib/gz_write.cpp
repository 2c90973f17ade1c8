// Writing a gzFile: a gzip member through this library's deflate (or the
// bytes as they are with 'T'), flushes, a new member after Z_FINISH,
// parameter changes, formatted output and zeros for a seek forward.
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "gz_state.hpp"

using namespace qomdc_zlib::gz;

namespace {

// Buffers and the deflate stream, made at the first write so that gzbuffer
// can still change their size after the open.
int init(State& st) {
    z_stream& s = st.strm;
    // input room twice the size: gzprintf formats after what is pending
    st.in = static_cast<unsigned char*>(std::malloc(size_t(st.want) << 1));
    if (st.in == nullptr) {
        setError(st, Z_MEM_ERROR, "out of memory");
        return -1;
    }
    if (!st.direct) {
        st.out = static_cast<unsigned char*>(std::malloc(st.want));
        if (st.out == nullptr) {
            std::free(st.in);
            st.in = nullptr;
            setError(st, Z_MEM_ERROR, "out of memory");
            return -1;
        }
        s.zalloc = Z_NULL;
        s.zfree = Z_NULL;
        s.opaque = Z_NULL;
        if (deflateInit2(&s, st.level, Z_DEFLATED, 15 + 16, 8, st.strategy) != Z_OK) {
            std::free(st.out);
            std::free(st.in);
            st.in = st.out = nullptr;
            setError(st, Z_MEM_ERROR, "out of memory");
            return -1;
        }
        s.next_in = nullptr;
    }
    st.size = st.want;
    if (!st.direct) {
        s.avail_out = st.size;
        s.next_out = st.out;
        st.x.next = s.next_out;  // the start of what is not yet written out
    }
    return 0;
}

int writeAll(State& st, const unsigned char* p, size_t n, const unsigned char** advanced) {
    while (n) {
        const unsigned put = n > kMaxIo ? kMaxIo : unsigned(n);
        const ssize_t w = ::write(st.fd, p, put);
        if (w < 0) {
            setError(st, Z_ERRNO, std::strerror(errno));
            return -1;
        }
        p += w;
        n -= size_t(w);
        if (advanced) *advanced = p;
    }
    return 0;
}

// Compresses what is in strm's input with the given flush and writes the
// output whenever the buffer is full or the flush asks for it.
int comp(State& st, int flush) {
    z_stream& s = st.strm;
    if (st.size == 0 && init(st) == -1) return -1;
    if (st.direct) {
        const unsigned char* p = s.next_in;
        if (writeAll(st, s.next_in, s.avail_in, &p) == -1) return -1;
        s.next_in = const_cast<Bytef*>(p);
        s.avail_in = 0;
        return 0;
    }
    // after a finished member: a new one, but only if there is data for it
    if (st.reset) {
        if (s.avail_in == 0) return 0;
        deflateReset(&s);
        st.reset = 0;
    }
    int ret = Z_OK;
    unsigned have;
    do {
        if (s.avail_out == 0 || (flush != Z_NO_FLUSH && (flush != Z_FINISH || ret == Z_STREAM_END))) {
            const unsigned char* done = st.x.next;
            if (writeAll(st, st.x.next, size_t(s.next_out - st.x.next), &done) == -1) {
                st.x.next = const_cast<unsigned char*>(done);
                return -1;
            }
            st.x.next = s.next_out;
            if (s.avail_out == 0) {
                s.avail_out = st.size;
                s.next_out = st.out;
                st.x.next = st.out;
            }
        }
        have = s.avail_out;
        ret = deflate(&s, flush);
        if (ret == Z_STREAM_ERROR) {
            setError(st, Z_STREAM_ERROR, "internal error: deflate stream corrupt");
            return -1;
        }
        have -= s.avail_out;
    } while (have);
    if (flush == Z_FINISH) st.reset = 1;
    return 0;
}

// Writes len zeros: a seek forward while writing.
int zeros(State& st, z_off64_t len) {
    z_stream& s = st.strm;
    if (s.avail_in && comp(st, Z_NO_FLUSH) == -1) return -1;
    bool first = true;
    while (len) {
        const unsigned n = z_off64_t(st.size) > len ? unsigned(len) : st.size;
        if (first) {
            std::memset(st.in, 0, n);
            first = false;
        }
        s.avail_in = n;
        s.next_in = st.in;
        st.x.pos += n;
        if (comp(st, Z_NO_FLUSH) == -1) return -1;
        len -= n;
    }
    return 0;
}

int pendingSeek(State& st) {
    if (st.seek) {
        st.seek = 0;
        if (zeros(st, st.skip) == -1) return -1;
    }
    return 0;
}

// Takes len bytes: small pieces gather in the input buffer, a large one is
// compressed straight from the caller's memory. Returns len, or 0 on error.
size_t writeFrom(State& st, const void* buf, size_t len) {
    z_stream& s = st.strm;
    size_t put = len;
    if (len == 0) return 0;
    if (st.size == 0 && init(st) == -1) return 0;
    if (pendingSeek(st) == -1) return 0;
    const auto* from = static_cast<const unsigned char*>(buf);
    if (len < st.size) {
        do {
            if (s.avail_in == 0) s.next_in = st.in;
            const unsigned have = unsigned(s.next_in + s.avail_in - st.in);
            unsigned copy = st.size - have;
            if (copy > len) copy = unsigned(len);
            std::memcpy(st.in + have, from, copy);
            s.avail_in += copy;
            st.x.pos += copy;
            from += copy;
            len -= copy;
            if (len && comp(st, Z_NO_FLUSH) == -1) return 0;
        } while (len);
    } else {
        if (s.avail_in && comp(st, Z_NO_FLUSH) == -1) return 0;
        s.next_in = const_cast<Bytef*>(from);
        do {
            const unsigned n = len > UINT_MAX ? UINT_MAX : unsigned(len);
            s.avail_in = n;
            st.x.pos += n;
            if (comp(st, Z_NO_FLUSH) == -1) {
                // the caller's memory is not kept past the failed call (zlib
                // keeps pointing at it and writes from it at the close)
                s.avail_in = 0;
                s.next_in = st.in;
                return 0;
            }
            len -= n;
        } while (len);
    }
    return put;
}

State* writable(gzFile file) {
    State* st = stateOf(file);
    if (st == nullptr || st->mode != kWrite || st->err != Z_OK) return nullptr;
    return st;
}

}  // namespace

ZEXPORT_QOMDC int gzwrite(gzFile file, voidpc buf, unsigned len) {
    State* st = writable(file);
    if (st == nullptr) return 0;
    if (int(len) < 0) {
        setError(*st, Z_DATA_ERROR, "requested length does not fit in int");
        return 0;
    }
    return int(writeFrom(*st, buf, len));
}

ZEXPORT_QOMDC z_size_t gzfwrite(voidpc buf, z_size_t size, z_size_t nitems, gzFile file) {
    State* st = writable(file);
    if (st == nullptr) return 0;
    const z_size_t len = nitems * size;
    if (size && len / size != nitems) {
        setError(*st, Z_STREAM_ERROR, "request does not fit in a size_t");
        return 0;
    }
    return len ? writeFrom(*st, buf, len) / size : 0;
}

ZEXPORT_QOMDC int gzputc(gzFile file, int c) {
    State* st = writable(file);
    if (st == nullptr) return -1;
    if (pendingSeek(*st) == -1) return -1;
    z_stream& s = st->strm;
    // into the input buffer when there is room: no call of deflate
    if (st->size) {
        if (s.avail_in == 0) s.next_in = st->in;
        const unsigned have = unsigned(s.next_in + s.avail_in - st->in);
        if (have < st->size) {
            st->in[have] = static_cast<unsigned char>(c);
            s.avail_in++;
            st->x.pos++;
            return c & 0xff;
        }
    }
    const unsigned char b = static_cast<unsigned char>(c);
    if (writeFrom(*st, &b, 1) != 1) return -1;
    return c & 0xff;
}

ZEXPORT_QOMDC int gzputs(gzFile file, const char* s) {
    State* st = writable(file);
    if (st == nullptr || s == nullptr) return -1;
    const size_t len = std::strlen(s);
    if (int(len) < 0 || len != unsigned(len)) {
        setError(*st, Z_STREAM_ERROR, "string length does not fit in int");
        return -1;
    }
    const size_t put = writeFrom(*st, s, len);
    return put < len ? -1 : int(len);
}

// At most size - 1 bytes per call (8191 by default); longer output is not
// written and 0 is returned, as zlib does.
ZEXPORT_QOMDC int gzvprintf(gzFile file, const char* format, va_list va) {
    State* st = writable(file);
    if (st == nullptr) return Z_STREAM_ERROR;
    if (st->size == 0 && init(*st) == -1) return st->err;
    if (pendingSeek(*st) == -1) return st->err;
    z_stream& s = st->strm;
    if (s.avail_in == 0) s.next_in = st->in;
    char* next = reinterpret_cast<char*>(st->in + (s.next_in - st->in) + s.avail_in);
    next[st->size - 1] = 0;
    const int len = std::vsnprintf(next, st->size, format, va);
    if (len <= 0 || unsigned(len) >= st->size || next[st->size - 1] != 0) return 0;
    s.avail_in += unsigned(len);
    st->x.pos += len;
    // a full buffer's worth goes to deflate; the rest moves to the front
    if (s.avail_in >= st->size) {
        const unsigned left = s.avail_in - st->size;
        s.avail_in = st->size;
        if (comp(*st, Z_NO_FLUSH) == -1) return st->err;
        std::memmove(st->in, st->in + st->size, left);
        s.next_in = st->in;
        s.avail_in = left;
    }
    return len;
}

ZEXPORT_QOMDC int gzprintf(gzFile file, const char* format, ...) {
    va_list va;
    va_start(va, format);
    const int r = gzvprintf(file, format, va);
    va_end(va);
    return r;
}

ZEXPORT_QOMDC int gzflush(gzFile file, int flush) {
    State* st = writable(file);
    if (st == nullptr) return Z_STREAM_ERROR;
    if (flush < 0 || flush > Z_FINISH) return Z_STREAM_ERROR;
    if (pendingSeek(*st) == -1) return st->err;
    (void)comp(*st, flush);
    return st->err;
}

ZEXPORT_QOMDC int gzsetparams(gzFile file, int level, int strategy) {
    State* st = writable(file);
    if (st == nullptr) return Z_STREAM_ERROR;
    if (level == st->level && strategy == st->strategy) return Z_OK;
    if (pendingSeek(*st) == -1) return st->err;
    // a plain file ('T') takes the parameters and goes on unchanged
    if (st->size && !st->direct) {
        // what is pending is compressed with the parameters it was given under
        if (st->strm.avail_in && comp(*st, Z_BLOCK) == -1) return st->err;
        deflateParams(&st->strm, level, strategy);
    }
    st->level = level;
    st->strategy = strategy;
    return Z_OK;
}

ZEXPORT_QOMDC int gzclose_w(gzFile file) {
    State* st = stateOf(file, false);
    if (st == nullptr || st->mode != kWrite) return Z_STREAM_ERROR;
    int ret = Z_OK;
    if (st->seek) {
        st->seek = 0;
        if (zeros(*st, st->skip) == -1) ret = st->err;
    }
    if (comp(*st, Z_FINISH) == -1) ret = st->err;
    if (st->size) {
        if (!st->direct) {
            (void)deflateEnd(&st->strm);
            std::free(st->out);
        }
        std::free(st->in);
    }
    return closeFile(st, ret);
}
