// Fuzz target for qomz's readers: the tool's own decompression path (gzip
// members, zlib, raw deflate, bzip2 streams, on the library's decoders) over
// arbitrary files. The first byte forces a format (0..3) or lets the tool
// detect it (4..255); the rest is the file. Where zlib or libbz2 decode the
// whole file as one stream, the tool must succeed with the same bytes; where
// they refuse the first stream or find it cut short, the tool must fail, but
// for the deflate decoder's documented differences from zlib
// (deflate_differences.hpp), which qomz inherits.
#include <sys/mman.h>
#include <unistd.h>

#include <bzlib.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "decompressor.hpp"
#include "fuzz_support.hpp"
#include "io.hpp"
#include "peer_verdict.hpp"
#include "support/zlib_peer.hpp"

namespace {

using Bytes = std::vector<uint8_t>;

#define check(ok) ((ok) ? void(0) : fuzz::fail("qomz_fuzz", __LINE__))

constexpr size_t kCap = fuzz::kPeerCap;
using fuzz::bzipOne;
using fuzz::Verdict;
using fuzz::zlibOne;

int memFile(const char* name) {
    const int fd = memfd_create(name, 0);
    check(fd >= 0);
    return fd;
}

Bytes readAll(int fd) {
    Bytes out;
    check(lseek(fd, 0, SEEK_SET) == 0);
    uint8_t buf[1 << 15];
    for (;;) {
        const ssize_t k = read(fd, buf, sizeof buf);
        check(k >= 0);
        if (k == 0) return out;
        out.insert(out.end(), buf, buf + k);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > (1u << 16)) return 0;
    const uint8_t choice = data[0];
    const uint8_t* file = data + 1;
    const size_t n = size - 1;
    const bool forced = choice < 4;
    const qomz::Format format = forced ? static_cast<qomz::Format>(choice) : qomz::Format::Gzip;

    // The oracle's reading of the same bytes as the format the tool uses.
    Bytes want;
    Verdict verdict = Verdict::More;  // no oracle: nothing is required
    const char* zlibMsg = nullptr;
    const bool gzipMagic = n >= 2 && file[0] == 0x1f && file[1] == 0x8b;
    const bool bzipMagic =
        n >= 4 && file[0] == 'B' && file[1] == 'Z' && file[2] == 'h' && file[3] >= '1' && file[3] <= '9';
    if ((forced && format == qomz::Format::Gzip) || (!forced && gzipMagic))
        verdict = zlibOne(file, n, 31, want, &zlibMsg);
    else if (forced && format == qomz::Format::Zlib)
        verdict = zlibOne(file, n, 15, want, &zlibMsg);
    else if (forced && format == qomz::Format::Raw)
        verdict = zlibOne(file, n, -15, want, &zlibMsg);
    else if ((forced && format == qomz::Format::Bzip2) || (!forced && bzipMagic))
        verdict = bzipOne(file, n, want);
    if (want.size() > kCap) verdict = Verdict::More;
    // A stream zlib refuses for one of the deflate differences.
    static const char* const kDifferences[] = {"too many length or distance symbols",
                                               "invalid literal/lengths set", "invalid distances set"};
    if (verdict == Verdict::Refused && zlibMsg)
        for (const char* d : kDifferences)
            if (std::strcmp(zlibMsg, d) == 0) verdict = Verdict::More;

    const int in = memFile("in");
    const int out = memFile("out");
    if (n) check(write(in, file, n) == static_cast<ssize_t>(n));
    check(lseek(in, 0, SEEK_SET) == 0);
    bool ok;
    Bytes got;
    {
        qomz::Input input(in, 1 << 16);
        qomz::DecompressResult r;
        std::string why;
        ok = qomz::decompressStream(input, out, format, forced, 1, 1, nullptr, &r, &why);
        check(ok || !why.empty());
        got = readAll(out);
        if (ok) check(r.outBytes == got.size());
    }
    close(in);
    close(out);
    if (verdict == Verdict::Whole) {
        check(ok);
        check(got == want);
    } else if (verdict == Verdict::Refused || verdict == Verdict::Cut) {
        check(!ok);
    }
    return 0;
}
