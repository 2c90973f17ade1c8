// Fuzz target for libqomz's decoder. Input: one byte choosing the format
// (mod 5: AUTO, GZIP, ZLIB, DEFLATE, BZIP2), four bytes seeding the choice
// of input pieces and output room per call, then the stream. Properties:
// streaming in random pieces (output room 0 included) gives the bytes and
// the status of one qomz_decompress call; where zlib or libbz2 decode the
// whole stream, ours succeeds with the same bytes.
#include <bzlib.h>
#include <qomz.h>
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_support.hpp"

namespace {

using Bytes = std::vector<uint8_t>;

#define check(ok) ((ok) ? void(0) : fuzz::fail("qomz_decode_fuzz", __LINE__))

constexpr size_t kCap = 1u << 22;  // output beyond this is not compared

// zlib over the whole input as one stream (one gzip member); true when it
// ends exactly at the end of the input.
bool zlibWhole(const uint8_t* d, size_t n, int windowBits, Bytes& out) {
    z_stream z{};
    if (inflateInit2(&z, windowBits) != Z_OK) return false;
    z.next_in = const_cast<Bytef*>(d);
    z.avail_in = static_cast<uInt>(n);
    uint8_t buf[1 << 15];
    int rc = Z_OK;
    while (rc == Z_OK && out.size() <= kCap) {
        z.next_out = buf;
        z.avail_out = sizeof buf;
        rc = inflate(&z, Z_NO_FLUSH);
        out.insert(out.end(), buf, z.next_out);
        if (rc == Z_BUF_ERROR) break;
    }
    inflateEnd(&z);
    return rc == Z_STREAM_END && z.avail_in == 0 && out.size() <= kCap;
}

bool bzipWhole(const uint8_t* d, size_t n, Bytes& out) {
    bz_stream b{};
    if (BZ2_bzDecompressInit(&b, 0, 0) != BZ_OK) return false;
    b.next_in = reinterpret_cast<char*>(const_cast<uint8_t*>(d));
    b.avail_in = static_cast<unsigned>(n);
    char buf[1 << 15];
    int rc = BZ_OK;
    while (rc == BZ_OK && out.size() <= kCap) {
        b.next_out = buf;
        b.avail_out = sizeof buf;
        rc = BZ2_bzDecompress(&b);
        out.insert(out.end(), buf, b.next_out);
        if (rc == BZ_OK && b.avail_in == 0 && b.avail_out != 0) break;  // wants more input
    }
    BZ2_bzDecompressEnd(&b);
    return rc == BZ_STREAM_END && b.avail_in == 0 && out.size() <= kCap;
}

struct Run {
    qomz_status status;
    Bytes out;
};

// Streams d[0, n) through a decoder in random pieces until the end, an
// error, or the output cap.
Run streamed(qomz_format f, const uint8_t* d, size_t n, fuzz::Rng& rng) {
    Run r{QOMZ_OK, {}};
    qomz_decoder* dec = nullptr;
    check(qomz_decoder_new(f, 1 + int(rng.next() % 3), &dec) == QOMZ_OK);
    size_t pos = 0;
    uint8_t room[4096];
    for (int guard = 0;; ++guard) {
        check(guard < 50'000'000);
        uint32_t c = rng.next();
        size_t piece = c & 1 ? 1 + (c >> 8) % 7 : 1 + (c >> 8) % 3000;
        // After a stream end the decoder wants the next few bytes at once,
        // to tell a new member from trailing bytes.
        if (r.status == QOMZ_STREAM_END) piece = std::max<size_t>(piece, 4);
        piece = std::min(piece, n - pos);
        size_t cap = (c >> 4) % 8 == 0 ? 0 : (c >> 4) % 5 == 0 ? 1 + (c >> 20) % 3 : sizeof room;
        const uint8_t* p = d + pos;
        size_t left = piece, roomLeft = cap;
        uint8_t* o = room;
        r.status = qomz_decode(dec, &p, &left, &o, &roomLeft);
        check(left <= piece && roomLeft <= cap);
        pos += piece - left;
        r.out.insert(r.out.end(), room, o);
        if (r.status < 0 || r.out.size() > kCap) break;
        const bool progress = left != piece || roomLeft != cap;
        // The same rule as the one-shot call: done once nothing moves.
        if (r.status == QOMZ_STREAM_END && !progress) break;
    }
    qomz_decoder_free(dec);
    return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 5) return 0;
    static const qomz_format kFormats[] = {QOMZ_AUTO, QOMZ_GZIP, QOMZ_ZLIB, QOMZ_DEFLATE, QOMZ_BZIP2};
    const qomz_format f = kFormats[data[0] % 5];
    uint32_t seed = 0;
    std::memcpy(&seed, data + 1, 4);
    fuzz::Rng rng{seed | 1};
    const uint8_t* d = data + 5;
    const size_t n = size - 5;

    // One buffer for every run: clearing 4 MiB per input would be most of
    // the work.
    static uint8_t* const room = new uint8_t[kCap + 1];
    size_t len = 0, used = 0;
    const qomz_status s = qomz_decompress(f, d, n, room, kCap + 1, &len, &used);
    const Bytes one(room, room + len);
    check(len <= kCap + 1 && used <= n);

    Run r = streamed(f, d, n, rng);
    if (s != QOMZ_ERR_DST_FULL && r.out.size() <= kCap) {
        // Success matches success with the same bytes; an error the same error.
        check((s == QOMZ_OK) == (r.status == QOMZ_STREAM_END));
        if (s != QOMZ_OK) check(r.status == s);
        check(r.out == one);
    } else {
        const size_t k = std::min(one.size(), r.out.size());
        check(std::memcmp(one.data(), r.out.data(), k) == 0);
    }

    // Outside judges: a stream they decode whole, we decode too.
    Bytes peer;
    bool whole = false;
    if (f == QOMZ_GZIP) whole = zlibWhole(d, n, 31, peer);
    else if (f == QOMZ_ZLIB) whole = zlibWhole(d, n, 15, peer);
    else if (f == QOMZ_DEFLATE) whole = zlibWhole(d, n, -15, peer);
    else if (f == QOMZ_BZIP2) whole = bzipWhole(d, n, peer);
    if (whole) {
        check(s == QOMZ_OK);
        check(one == peer);
        check(used == n);
    }
    return 0;
}
