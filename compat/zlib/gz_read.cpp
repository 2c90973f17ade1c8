// Reading a gzFile: gzip members one after another through this library's
// inflate, a file without the gzip magic copied as it is, trailing bytes that
// are not a gzip member ignored (zlib's rule), and zlib's errors.
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "gz_state.hpp"

using namespace qomdc_zlib::gz;

namespace {

// Reads up to len bytes into buf, as many as the file gives before its end.
int load(State& st, unsigned char* buf, unsigned len, unsigned* have) {
    *have = 0;
    ssize_t ret;
    do {
        unsigned get = len - *have;
        if (get > kMaxIo) get = kMaxIo;
        ret = ::read(st.fd, buf + *have, get);
        if (ret <= 0) break;
        *have += unsigned(ret);
    } while (*have < len);
    if (ret < 0) {
        setError(st, Z_ERRNO, std::strerror(errno));
        return -1;
    }
    if (ret == 0) st.eof = 1;
    return 0;
}

// Tops up the input buffer, keeping what inflate has not taken yet.
int avail(State& st) {
    if (st.err != Z_OK && st.err != Z_BUF_ERROR) return -1;
    z_stream& s = st.strm;
    if (st.eof == 0) {
        if (s.avail_in) std::memmove(st.in, s.next_in, s.avail_in);
        unsigned got;
        if (load(st, st.in + s.avail_in, st.size - s.avail_in, &got) == -1) return -1;
        s.avail_in += got;
        s.next_in = st.in;
    }
    return 0;
}

// Inflates into the output room set in strm, up to a member's end.
int decomp(State& st) {
    z_stream& s = st.strm;
    const unsigned had = s.avail_out;
    int ret = Z_OK;
    do {
        if (s.avail_in == 0 && avail(st) == -1) return -1;
        if (s.avail_in == 0) {
            setError(st, Z_BUF_ERROR, "unexpected end of file");
            break;
        }
        ret = inflate(&s, Z_NO_FLUSH);
        if (ret == Z_STREAM_ERROR || ret == Z_NEED_DICT) {
            setError(st, Z_STREAM_ERROR, "internal error: inflate stream corrupt");
            return -1;
        }
        if (ret == Z_MEM_ERROR) {
            setError(st, Z_MEM_ERROR, "out of memory");
            return -1;
        }
        if (ret == Z_DATA_ERROR) {
            setError(st, Z_DATA_ERROR, s.msg == nullptr ? "compressed data error" : s.msg);
            return -1;
        }
    } while (s.avail_out && ret != Z_STREAM_END);
    st.x.have = had - s.avail_out;
    st.x.next = s.next_out - st.x.have;
    if (ret == Z_STREAM_END) st.how = kLook;  // another member may follow
    return 0;
}

// Makes bytes ready at x.next, or finds the end of the file.
int fetch(State& st) {
    z_stream& s = st.strm;
    do {
        switch (st.how) {
            case kLook:
                if (look(st) == -1) return -1;
                if (st.how == kLook) return 0;
                break;
            case kCopy:
                if (load(st, st.out, st.size << 1, &st.x.have) == -1) return -1;
                st.x.next = st.out;
                return 0;
            case kGzip:
                s.avail_out = st.size << 1;
                s.next_out = st.out;
                if (decomp(st) == -1) return -1;
                break;
        }
    } while (st.x.have == 0 && (!st.eof || s.avail_in));
    return 0;
}

// Skips len uncompressed bytes: a seek forward done now.
int skip(State& st, z_off64_t len) {
    while (len) {
        if (st.x.have) {
            const unsigned n = z_off64_t(st.x.have) > len ? unsigned(len) : st.x.have;
            st.x.have -= n;
            st.x.next += n;
            st.x.pos += n;
            len -= n;
        } else if (st.eof && st.strm.avail_in == 0) {
            break;
        } else if (fetch(st) == -1) {
            return -1;
        }
    }
    return 0;
}

int pendingSeek(State& st) {
    if (st.seek) {
        st.seek = 0;
        if (skip(st, st.skip) == -1) return -1;
    }
    return 0;
}

// Reads len bytes into buf; large requests go straight into the caller's
// buffer. Returns what was read, 0 on error (left in st.err).
size_t readInto(State& st, void* buf, size_t len) {
    if (len == 0) return 0;
    if (pendingSeek(st) == -1) return 0;
    auto* to = static_cast<unsigned char*>(buf);
    size_t got = 0;
    do {
        unsigned n = len > UINT_MAX ? UINT_MAX : unsigned(len);
        if (st.x.have) {
            if (st.x.have < n) n = st.x.have;
            std::memcpy(to, st.x.next, n);
            st.x.next += n;
            st.x.have -= n;
        } else if (st.eof && st.strm.avail_in == 0) {
            st.past = 1;  // asked for more than the file holds
            break;
        } else if (st.how == kLook || n < (st.size << 1)) {
            if (fetch(st) == -1) return 0;
            continue;  // no progress yet: go round and take what came
        } else if (st.how == kCopy) {
            if (load(st, to, n, &n) == -1) return 0;
        } else {
            st.strm.avail_out = n;
            st.strm.next_out = to;
            if (decomp(st) == -1) return 0;
            n = st.x.have;
            st.x.have = 0;
        }
        len -= n;
        to += n;
        got += n;
        st.x.pos += n;
    } while (len);
    return got;
}

State* readable(gzFile file) {
    State* st = stateOf(file);
    if (st == nullptr || st->mode != kRead || (st->err != Z_OK && st->err != Z_BUF_ERROR)) return nullptr;
    return st;
}

}  // namespace

namespace qomdc_zlib::gz {

int look(State& st) {
    z_stream& s = st.strm;
    if (st.size == 0) {
        st.in = static_cast<unsigned char*>(std::malloc(st.want));
        st.out = static_cast<unsigned char*>(std::malloc(size_t(st.want) << 1));
        if (st.in == nullptr || st.out == nullptr) {
            std::free(st.out);
            std::free(st.in);
            st.in = st.out = nullptr;
            setError(st, Z_MEM_ERROR, "out of memory");
            return -1;
        }
        st.size = st.want;
        s.zalloc = Z_NULL;
        s.zfree = Z_NULL;
        s.opaque = Z_NULL;
        s.avail_in = 0;
        s.next_in = Z_NULL;
        if (inflateInit2(&s, 15 + 16) != Z_OK) {
            std::free(st.out);
            std::free(st.in);
            st.in = st.out = nullptr;
            st.size = 0;
            setError(st, Z_MEM_ERROR, "out of memory");
            return -1;
        }
    }
    if (s.avail_in < 2) {
        if (avail(st) == -1) return -1;
        if (s.avail_in == 0) return 0;
    }
    // The gzip magic starts a member. A lone first byte of 31 is taken as a
    // one-byte plain file: writers put a header down in one piece.
    if (s.avail_in > 1 && s.next_in[0] == 31 && s.next_in[1] == 139) {
        inflateReset(&s);
        st.how = kGzip;
        st.direct = 0;
        return 0;
    }
    // after a member: trailing bytes that are not gzip, ignored
    if (st.direct == 0) {
        s.avail_in = 0;
        st.eof = 1;
        st.x.have = 0;
        return 0;
    }
    // a plain file: what is read so far goes out as it is (out is twice
    // the size of in, which leaves room for gzungetc as well)
    st.x.next = st.out;
    std::memcpy(st.x.next, s.next_in, s.avail_in);
    st.x.have = s.avail_in;
    s.avail_in = 0;
    st.how = kCopy;
    st.direct = 1;
    return 0;
}

}  // namespace qomdc_zlib::gz

ZEXPORT_QOMDC int gzread(gzFile file, voidp buf, unsigned len) {
    State* st = readable(file);
    if (st == nullptr) return -1;
    if (int(len) < 0) {
        setError(*st, Z_STREAM_ERROR, "request does not fit in an int");
        return -1;
    }
    const size_t got = readInto(*st, buf, len);
    if (got == 0 && st->err != Z_OK && st->err != Z_BUF_ERROR) return -1;
    return int(got);
}

ZEXPORT_QOMDC z_size_t gzfread(voidp buf, z_size_t size, z_size_t nitems, gzFile file) {
    State* st = readable(file);
    if (st == nullptr) return 0;
    const z_size_t len = nitems * size;
    if (size && len / size != nitems) {
        setError(*st, Z_STREAM_ERROR, "request does not fit in a size_t");
        return 0;
    }
    return len ? readInto(*st, buf, len) / size : 0;
}

ZEXPORT_QOMDC int gzgetc(gzFile file) {
    State* st = readable(file);
    if (st == nullptr) return -1;
    if (st->x.have) {
        st->x.have--;
        st->x.pos++;
        return *st->x.next++;
    }
    unsigned char c;
    return readInto(*st, &c, 1) < 1 ? -1 : c;
}

ZEXPORT_QOMDC int gzgetc_(gzFile file) { return gzgetc(file); }

ZEXPORT_QOMDC int gzungetc(int c, gzFile file) {
    State* st = stateOf(file);
    if (st == nullptr) return -1;
    // just opened: set up the buffer the byte goes back into
    if (st->mode == kRead && st->how == kLook && st->x.have == 0) (void)look(*st);
    if (readable(file) == nullptr) return -1;
    if (pendingSeek(*st) == -1) return -1;
    if (c < 0) return -1;
    if (st->x.have == 0) {
        st->x.have = 1;
        st->x.next = st->out + (st->size << 1) - 1;
        st->x.next[0] = static_cast<unsigned char>(c);
        st->x.pos--;
        st->past = 0;
        return c;
    }
    if (st->x.have == (st->size << 1)) {
        setError(*st, Z_DATA_ERROR, "out of room to push characters");
        return -1;
    }
    // no room before the bytes: move them to the end of the buffer
    if (st->x.next == st->out) {
        unsigned char* src = st->out + st->x.have;
        unsigned char* dest = st->out + (st->size << 1);
        while (src > st->out) *--dest = *--src;
        st->x.next = dest;
    }
    st->x.have++;
    st->x.next--;
    st->x.next[0] = static_cast<unsigned char>(c);
    st->x.pos--;
    st->past = 0;
    return c;
}

ZEXPORT_QOMDC char* gzgets(gzFile file, char* buf, int len) {
    if (buf == nullptr || len < 1) return nullptr;
    State* st = readable(file);
    if (st == nullptr) return nullptr;
    if (pendingSeek(*st) == -1) return nullptr;
    // up to len - 1 bytes, through the first newline, then a terminating 0
    unsigned left = unsigned(len) - 1;
    char* to = buf;
    if (left) {
        const unsigned char* eol;
        do {
            if (st->x.have == 0 && fetch(*st) == -1) return nullptr;
            if (st->x.have == 0) {
                st->past = 1;
                break;
            }
            unsigned n = st->x.have > left ? left : st->x.have;
            eol = static_cast<const unsigned char*>(std::memchr(st->x.next, '\n', n));
            if (eol != nullptr) n = unsigned(eol - st->x.next) + 1;
            std::memcpy(to, st->x.next, n);
            st->x.have -= n;
            st->x.next += n;
            st->x.pos += n;
            left -= n;
            to += n;
        } while (left && eol == nullptr);
    }
    if (to == buf) return nullptr;
    *to = 0;
    return buf;
}

ZEXPORT_QOMDC int gzclose_r(gzFile file) {
    State* st = stateOf(file, false);
    if (st == nullptr || st->mode != kRead) return Z_STREAM_ERROR;
    if (st->size) {
        inflateEnd(&st->strm);
        std::free(st->out);
        std::free(st->in);
    }
    // a file cut short is still reported at the close
    return closeFile(st, st->err == Z_BUF_ERROR ? Z_BUF_ERROR : Z_OK);
}
