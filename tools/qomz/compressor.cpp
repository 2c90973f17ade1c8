// Reads the input in pieces of kCompressBufferSize into libqomz's encoder and writes what
// comes out; every format decision is the library's.
#include "compressor.hpp"

#include <algorithm>
#include <memory>

#include "progress.hpp"

namespace qomz {
namespace {

// Small pieces: each buffer page is faulted in once and stays in cache;
// larger ones cost page faults on every file and gain nothing.
constexpr size_t kReadSize = kCompressBufferSize;
constexpr size_t kOutSize = kCompressBufferSize;

}  // namespace

bool compressStream(Input& in, int outFd, const CompressJob& job, Progress* progress, uint64_t* inBytes,
                    uint64_t* outBytes, std::string* why) {
    *inBytes = *outBytes = 0;
    qomz_encoder_options o;
    const bool bzip2 = job.format == Format::Bzip2;
    // bzip2's own default is its largest block, and its levels end at 9.
    const int level = bzip2 ? (job.levelGiven ? std::min(job.level, 9) : 9) : job.level;
    qomz_encoder_options_init(&o, libraryFormat(job.format), level, job.threads);
    o.engine = job.libraryEngine ? QOMZ_ENGINE_LIBRARY : QOMZ_ENGINE_LEVELS;
    if (!job.header.name.empty()) o.gzip_name = job.header.name.c_str();
    if (!job.header.comment.empty()) o.gzip_comment = job.header.comment.c_str();
    o.gzip_mtime = job.header.mtime;
    o.gzip_os = job.header.os;
    qomz_encoder* e = nullptr;
    qomz_status s = qomz_encoder_new_with(&o, &e);
    if (s != QOMZ_OK) {
        *why = qomz_status_string(s);
        return false;
    }
    std::unique_ptr<qomz_encoder, void (*)(qomz_encoder*)> owner(e, qomz_encoder_free);
    std::unique_ptr<uint8_t[]> buf(new uint8_t[kOutSize]);
    uint64_t total = 0;
    bool atEnd = false;
    for (;;) {
        if (!atEnd) {
            if (!in.fill(kReadSize)) {
                *why = in.error();
                return false;
            }
            atEnd = in.avail() == 0;
        }
        const size_t n0 = std::min(in.avail(), kReadSize);
        const uint8_t* p = in.data();
        size_t n = n0;
        // Output is written whenever the buffer fills, and once more after
        // each piece of input.
        for (;;) {
            uint8_t* out = buf.get();
            size_t room = kOutSize;
            s = qomz_encode(e, &p, &n, &out, &room, atEnd ? QOMZ_FINISH : QOMZ_NO_FLUSH);
            if (s < 0) {
                *why = qomz_status_string(s);
                return false;
            }
            size_t made = kOutSize - room;
            if (made > 0) {
                if (!writeAll(outFd, buf.get(), made)) {
                    *why = "write error";
                    return false;
                }
                *outBytes += made;
            }
            if (s == QOMZ_STREAM_END || (n == 0 && room > 0)) break;
        }
        in.consume(n0);
        total += n0;
        if (progress && n0 > 0) progress->update(total);
        if (s == QOMZ_STREAM_END) break;
    }
    *inBytes = total;
    return true;
}

}  // namespace qomz
