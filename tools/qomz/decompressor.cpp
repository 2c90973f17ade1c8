// Feeds the input to libqomz's decoder and writes its output. Like gzip,
// members follow each other until the end of the input; bytes after the last
// member that do not start a new one are ignored, silently when they are
// zeros (as tape and block devices pad), else with a warning.
#include "decompressor.hpp"

#include <memory>

#include "progress.hpp"

namespace qomz {
namespace {

// The output buffer stays in a core's L2 cache, so that the write reads it
// warm; it is not cleared, so only pages the output reaches are touched.
constexpr size_t kOutSize = 256 << 10;

Format toolFormat(qomz_format f) {
    return f == QOMZ_ZLIB ? Format::Zlib : f == QOMZ_DEFLATE ? Format::Raw : f == QOMZ_BZIP2 ? Format::Bzip2 : Format::Gzip;
}

}  // namespace

bool decompressStream(Input& in, int outFd, Format format, bool forced, int threads,
                      Progress* progress, DecompressResult* r, std::string* why) {
    qomz_decoder* d = nullptr;
    qomz_status s = qomz_decoder_new(forced ? libraryFormat(format) : QOMZ_AUTO, threads, &d);
    if (s != QOMZ_OK) {
        *why = qomz_status_string(s);
        return false;
    }
    std::unique_ptr<qomz_decoder, void (*)(qomz_decoder*)> owner(d, qomz_decoder_free);
    std::unique_ptr<uint8_t[]> buf(new uint8_t[kOutSize]);
    uint64_t produced = 0;
    bool ended = false;  // the last call ended a member or stream
    for (;;) {
        // After a member the decoder needs the next few bytes at once to
        // tell a new member from trailing bytes.
        if (!in.fill(ended ? 4 : 1)) {
            *why = in.error();
            return false;
        }
        const uint8_t* p = in.data();
        size_t n = in.avail();
        const size_t n0 = n;
        uint8_t* out = buf.get();
        size_t room = kOutSize;
        s = qomz_decode(d, &p, &n, &out, &room);
        in.consume(n0 - n);
        const size_t made = kOutSize - room;
        if (made > 0) {
            if (outFd >= 0 && !writeAll(outFd, buf.get(), made)) {
                *why = "write error";
                return false;
            }
            produced += made;
            if (progress) progress->update(produced);
        }
        if (s < 0) {
            *why = qomz_decoder_message(d);
            return false;
        }
        if (s == QOMZ_STREAM_END) {
            // Nothing taken or made: the rest of the input is not a member.
            if (n == n0 && made == 0 && (ended || n0 == 0)) break;
            ended = true;
            continue;
        }
        ended = false;
    }
    r->format = toolFormat(qomz_decoder_format(d));
    qomz_gzip_header h;
    if (qomz_decoder_gzip_header(d, &h) == QOMZ_OK) {
        r->firstHeader.mtime = h.mtime;
        r->firstHeader.name = h.name ? h.name : "";
        r->firstHeader.comment = h.comment ? h.comment : "";
        r->firstHeader.xfl = h.xfl;
        r->firstHeader.os = h.os;
    }
    uint64_t dataIn = 0;
    qomz_decoder_totals(d, &dataIn, nullptr);
    // What follows the data: gzip ignores zero padding silently; bzip2
    // warns about anything.
    const bool bzip2 = r->format == Format::Bzip2;
    bool zeros = true, any = in.consumed() > dataIn;
    for (;;) {
        for (size_t i = 0; i < in.avail() && zeros; ++i) zeros = in.data()[i] == 0;
        any = any || in.avail() > 0;
        in.consume(in.avail());
        if (!in.fill(1) || in.avail() == 0) break;
    }
    if (any && (bzip2 || !zeros)) {
        r->warning = true;
        r->warningText = bzip2 ? "trailing garbage after EOF ignored" : "decompression OK, trailing garbage ignored";
    }
    r->inBytes = in.consumed();
    r->outBytes = produced;
    return true;
}

}  // namespace qomz
