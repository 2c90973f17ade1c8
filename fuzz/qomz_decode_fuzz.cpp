// Fuzz target for libqomz's decoder. Input: one byte choosing the format
// (mod 5: AUTO, GZIP, ZLIB, DEFLATE, BZIP2), four bytes seeding the choice
// of input pieces and output room per call, then the stream. Properties:
// streaming in random pieces (output room 0 included) gives the bytes and
// the status of one qomz_decompress call; where zlib or libbz2 decode the
// whole stream, ours succeeds with the same bytes, and where they refuse the
// first stream or find it cut short, ours fails.
#include <bzlib.h>
#include <qomz.h>
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz_support.hpp"
#include "peer_verdict.hpp"
#include "support/zlib_peer.hpp"

namespace {

using Bytes = std::vector<uint8_t>;

#define check(ok) ((ok) ? void(0) : fuzz::fail("qomz_decode_fuzz", __LINE__))

constexpr size_t kCap = fuzz::kPeerCap;
using fuzz::bzipOne;
using fuzz::Verdict;
using fuzz::zlibOne;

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

    // Outside judges: a stream they decode whole, we decode too; one they
    // refuse or find cut short, we refuse, but for the deflate decoder's
    // documented differences from zlib, which libqomz inherits.
    Bytes peer;
    Verdict verdict = Verdict::More;
    const char* zlibMsg = nullptr;
    if (f == QOMZ_GZIP)
        verdict = zlibOne(d, n, 31, peer, &zlibMsg);
    else if (f == QOMZ_ZLIB)
        verdict = zlibOne(d, n, 15, peer, &zlibMsg);
    else if (f == QOMZ_DEFLATE)
        verdict = zlibOne(d, n, -15, peer, &zlibMsg);
    else if (f == QOMZ_BZIP2)
        verdict = bzipOne(d, n, peer);
    static const char* const kDifferences[] = {"too many length or distance symbols",
                                               "invalid literal/lengths set", "invalid distances set"};
    if (verdict == Verdict::Refused && zlibMsg)
        for (const char* diff : kDifferences)
            if (std::strcmp(zlibMsg, diff) == 0) verdict = Verdict::More;
    if (verdict == Verdict::Whole) {
        check(s == QOMZ_OK);
        check(one == peer);
        check(used == n);
    } else if (verdict == Verdict::Refused || verdict == Verdict::Cut) {
        check(s != QOMZ_OK);
    }
    return 0;
}
