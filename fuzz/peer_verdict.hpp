// The peers' verdict on the first stream of a fuzz input, shared by the
// targets that judge libqomz and qomz: zlib (gzip, zlib or raw by
// windowBits) and libbz2, up to an output cap.
#pragma once

#include <bzlib.h>
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "support/zlib_peer.hpp"

namespace fuzz {

inline constexpr size_t kPeerCap = 1u << 22;  // output beyond this is not compared

// Whole when the stream ends exactly at the end of the input, More when bytes
// follow it (or the peer gave up at the cap), Refused, or Cut when the input
// ends inside it.
enum class Verdict {
    Whole,
    More,
    Refused,
    Cut
};

inline Verdict zlibOne(const uint8_t* d, size_t n, int windowBits, std::vector<uint8_t>& out,
                       const char** msg) {
    const qomdc_test::Inflated z = qomdc_test::zlibInflate(d, n, windowBits, kPeerCap);
    out = z.out;
    *msg = z.msg;
    if (z.capped) return Verdict::More;
    if (z.rc == Z_STREAM_END) return z.consumed == n ? Verdict::Whole : Verdict::More;
    if (z.cut() && z.consumed == n) return Verdict::Cut;
    return z.cut() ? Verdict::More : Verdict::Refused;
}

inline Verdict bzipOne(const uint8_t* d, size_t n, std::vector<uint8_t>& out) {
    bz_stream b{};
    if (BZ2_bzDecompressInit(&b, 0, 0) != BZ_OK) std::abort();
    b.next_in = reinterpret_cast<char*>(const_cast<uint8_t*>(d));
    b.avail_in = static_cast<unsigned>(n);
    char buf[1 << 15];
    int rc = BZ_OK;
    bool wantsMore = false;
    while (rc == BZ_OK && out.size() <= kPeerCap) {
        b.next_out = buf;
        b.avail_out = sizeof buf;
        rc = BZ2_bzDecompress(&b);
        out.insert(out.end(), buf, b.next_out);
        if (rc == BZ_OK && b.avail_in == 0 && b.avail_out != 0) {
            wantsMore = true;
            break;
        }
    }
    const unsigned left = b.avail_in;
    BZ2_bzDecompressEnd(&b);
    if (out.size() > kPeerCap) return Verdict::More;
    if (rc == BZ_STREAM_END) return left == 0 ? Verdict::Whole : Verdict::More;
    if (wantsMore) return Verdict::Cut;
    return rc == BZ_OK ? Verdict::More : Verdict::Refused;
}

}  // namespace fuzz
