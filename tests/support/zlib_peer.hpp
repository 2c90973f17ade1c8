// zlib as the common peer of the tests, the fuzz targets and the benchmarks:
// whole buffers deflated and inflated through zlib's stream interface, raw
// (negative windowBits), zlib (8..15) or gzip (24..31) framed.
#pragma once

#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace qomdc_test {

// Deflates in[0..n) as one stream. flushEvery > 0 puts a flush point of
// flushKind (Z_SYNC_FLUSH, Z_FULL_FLUSH, ...) after every flushEvery input
// bytes; dict, when given, is the preset dictionary. The output does not
// depend on how zlib is given its room.
inline std::vector<uint8_t> zlibCompress(const uint8_t* in, size_t n, int level, int windowBits = -15,
                                         int strategy = Z_DEFAULT_STRATEGY, size_t flushEvery = 0,
                                         int flushKind = Z_SYNC_FLUSH, int memLevel = 8,
                                         const std::vector<uint8_t>* dict = nullptr) {
    z_stream z{};
    if (deflateInit2(&z, level, Z_DEFLATED, windowBits, memLevel, strategy) != Z_OK) std::abort();
    if (dict && deflateSetDictionary(&z, dict->data(), static_cast<uInt>(dict->size())) != Z_OK) std::abort();
    std::vector<uint8_t> out(deflateBound(&z, n) + 64 + (flushEvery ? n / flushEvery * 16 : 0));
    size_t pos = 0;
    for (;;) {
        const size_t take = flushEvery ? std::min(flushEvery, n - pos) : n - pos;
        z.next_in = const_cast<Bytef*>(in) + pos;
        z.avail_in = static_cast<uInt>(take);
        pos += take;
        const int flush = pos == n ? Z_FINISH : flushKind;
        int rc;
        do {
            if (z.total_out == out.size()) out.resize(out.size() * 2);
            z.next_out = out.data() + z.total_out;
            z.avail_out = static_cast<uInt>(out.size() - z.total_out);
            rc = deflate(&z, flush);
            if (rc == Z_STREAM_ERROR) std::abort();
        } while (z.avail_out == 0 || (flush == Z_FINISH && rc != Z_STREAM_END));
        if (flush == Z_FINISH) break;
    }
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// Raw deflate with a window of 2^windowBits (9..15), the tests' common case.
inline std::vector<uint8_t> zlibDeflate(const std::vector<uint8_t>& in, int level,
                                        int strategy = Z_DEFAULT_STRATEGY, int windowBits = 15,
                                        size_t flushEvery = 0, int flushKind = Z_SYNC_FLUSH) {
    return zlibCompress(in.data(), in.size(), level, -windowBits, strategy, flushEvery, flushKind);
}

struct Inflated {
    // Z_STREAM_END; an error (Z_DATA_ERROR, Z_NEED_DICT, ...); or Z_OK or
    // Z_BUF_ERROR when the input ran out first (or the cap was passed).
    int rc = Z_OK;
    std::vector<uint8_t> out;
    size_t consumed = 0;        // input bytes zlib took
    const char* msg = nullptr;  // zlib's reason for an error (a constant string)
    bool capped = false;        // stopped after more than cap output bytes
    bool cut() const { return !capped && (rc == Z_OK || rc == Z_BUF_ERROR); }
};

// Inflates one stream from in[0..n) until it ends, fails or wants more
// input; with more than cap bytes out it stops.
inline Inflated zlibInflate(const uint8_t* in, size_t n, int windowBits = -15, size_t cap = SIZE_MAX) {
    z_stream z{};
    if (inflateInit2(&z, windowBits) != Z_OK) std::abort();
    Inflated r;
    uint8_t buf[1 << 16];
    z.next_in = const_cast<Bytef*>(in);
    z.avail_in = static_cast<uInt>(n);
    for (;;) {
        z.next_out = buf;
        z.avail_out = sizeof buf;
        r.rc = inflate(&z, Z_NO_FLUSH);
        r.out.insert(r.out.end(), buf, buf + (sizeof buf - z.avail_out));
        if (r.out.size() > cap) {
            r.capped = true;
            break;
        }
        if (r.rc != Z_OK || (z.avail_in == 0 && z.avail_out != 0)) break;
    }
    r.consumed = n - z.avail_in;
    r.msg = z.msg;
    inflateEnd(&z);
    return r;
}

inline Inflated zlibInflate(const std::vector<uint8_t>& in, int windowBits = -15, size_t cap = SIZE_MAX) {
    return zlibInflate(in.data(), in.size(), windowBits, cap);
}

// The same into the caller's buffers, for timing loops: bytes written.
inline size_t zlibDeflateInto(const uint8_t* in, size_t n, uint8_t* out, size_t room, int level,
                              int strategy = Z_DEFAULT_STRATEGY, int windowBits = -15) {
    z_stream z{};
    if (deflateInit2(&z, level, Z_DEFLATED, windowBits, 8, strategy) != Z_OK) std::abort();
    z.next_in = const_cast<Bytef*>(in);
    z.avail_in = static_cast<uInt>(n);
    z.next_out = out;
    z.avail_out = static_cast<uInt>(room);
    deflate(&z, Z_FINISH);
    const size_t written = z.total_out;
    deflateEnd(&z);
    return written;
}

inline size_t zlibInflateInto(const uint8_t* in, size_t n, uint8_t* out, size_t room, int windowBits = -15) {
    z_stream z{};
    if (inflateInit2(&z, windowBits) != Z_OK) std::abort();
    z.next_in = const_cast<Bytef*>(in);
    z.avail_in = static_cast<uInt>(n);
    z.next_out = out;
    z.avail_out = static_cast<uInt>(room);
    inflate(&z, Z_FINISH);
    const size_t written = z.total_out;
    inflateEnd(&z);
    return written;
}

}  // namespace qomdc_test
