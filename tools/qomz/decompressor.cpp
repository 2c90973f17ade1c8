// Container handling around DeflateReader. Like gzip, members follow each
// other until the end of the input; bytes after the last member that do not
// start a new one are ignored with a warning.
#include "decompressor.hpp"

#include <qomdc.h>

#include <cstring>

#include "bzip2_stream.hpp"
#include "deflate_reader.hpp"
#include "progress.hpp"

namespace qomz {
namespace {

constexpr size_t kMaxHeader = 1 << 20;

struct SinkCtx {
    int fd;
    Format format;
    uint32_t check;
    Progress* progress;
    uint64_t total;
    bool writeFailed;
};

bool sinkFn(void* p, const uint8_t* data, size_t len) {
    auto* c = static_cast<SinkCtx*>(p);
    const uint8_t* q = data;
    size_t n = len;
    while (n > 0) {
        int32_t piece = int32_t(std::min<size_t>(n, 1u << 30));
        if (c->format == Format::Zlib) qomsAdler32_8u(q, piece, &c->check);
        else if (c->format == Format::Gzip) qomsCRC32_8u(q, piece, &c->check);
        q += piece;
        n -= size_t(piece);
    }
    c->total += len;
    if (c->fd >= 0 && !writeAll(c->fd, data, len)) {
        c->writeFailed = true;
        return false;
    }
    if (c->progress) c->progress->update(c->total);
    return true;
}

bool needBytes(Input& in, size_t n, std::string* why) {
    if (!in.fill(n)) {
        *why = in.error();
        return false;
    }
    if (in.avail() < n) {
        *why = "unexpected end of file";
        return false;
    }
    return true;
}

bool looksLikeZlib(const uint8_t* d, size_t n) {
    return n >= 2 && (d[0] & 15) == 8 && (d[0] >> 4) <= 7 && (d[0] * 256u + d[1]) % 31 == 0;
}

// "BZh1".."BZh9" followed by a block's or the end of stream's magic.
bool looksLikeBzip2Stream(const uint8_t* d, size_t n) {
    static const uint8_t kBlock[6] = {0x31, 0x41, 0x59, 0x26, 0x53, 0x59};
    static const uint8_t kEnd[6] = {0x17, 0x72, 0x45, 0x38, 0x50, 0x90};
    return n >= 10 && (std::memcmp(d + 4, kBlock, 6) == 0 || std::memcmp(d + 4, kEnd, 6) == 0);
}

}  // namespace

bool decompressStream(Input& in, int outFd, Format format, bool forced, int threads,
                      Progress* progress, DecompressResult* r, std::string* why,
                      bool stopAtForeign) {
    if (!in.fill(2)) {
        *why = in.error();
        return false;
    }
    if (!in.fill(4)) {
        *why = in.error();
        return false;
    }
    // Data passed through unchanged must not be mistaken for bzip2 on four
    // letters: the block or end-of-stream magic has to follow.
    if (stopAtForeign && !forced && !in.fill(10)) {
        *why = in.error();
        return false;
    }
    bool bzip2 = forced ? format == Format::Bzip2
                        : looksLikeBzip2(in.data(), in.avail()) &&
                              (!stopAtForeign || looksLikeBzip2Stream(in.data(), in.avail()));
    if (bzip2) {
        r->format = Format::Bzip2;
        return decompressBzip2(in, outFd, threads, progress, r, why);
    }
    if (!forced) {
        if (in.avail() >= 2 && in.data()[0] == 0x1f && in.data()[1] == 0x8b) format = Format::Gzip;
        else if (stopAtForeign) {
            r->foreignData = true;
            return true;
        } else if (looksLikeZlib(in.data(), in.avail())) format = Format::Zlib;
        else {
            // As gzip: an input too short to hold any magic was cut off.
            bool cut = in.avail() == 0 || (in.avail() == 1 && in.data()[0] != 0);
            *why = cut ? "unexpected end of file" : "not in gzip format";
            return false;
        }
    }
    r->format = format;
    // With more than one thread, checksums and writes run beside decoding.
    DeflateReader reader(threads > 1);
    if (!reader.ok()) {
        *why = "cannot create the deflate decoder";
        return false;
    }
    SinkCtx ctx{outFd, format, 0, progress, 0, false};
    for (int member = 0;; ++member) {
        // Header.
        if (format == Format::Gzip) {
            GzipHeaderInfo info;
            for (size_t want = 10;; want *= 2) {
                if (!in.fill(want)) {
                    *why = in.error();
                    return false;
                }
                size_t used = 0;
                std::string bad;
                ParseResult pr = parseGzipHeader(in.data(), in.avail(), &used, &info, &bad);
                if (pr == ParseResult::Ok) {
                    in.consume(used);
                    break;
                }
                if (pr == ParseResult::Bad) {
                    *why = bad;
                    return false;
                }
                if (in.eof() && in.avail() < want) {
                    *why = "unexpected end of file";
                    return false;
                }
                // Names and comments are read whole; a header that never
                // ends must not take unbounded memory.
                if (want >= kMaxHeader) {
                    *why = "gzip header too long (over 1 MiB of names and comments)";
                    return false;
                }
            }
            if (member == 0) r->firstHeader = info;
        } else if (format == Format::Zlib) {
            if (!needBytes(in, 2, why)) return false;
            size_t used = 0;
            std::string bad;
            if (parseZlibHeader(in.data(), in.avail(), &used, &bad) != ParseResult::Ok) {
                *why = bad;
                return false;
            }
            in.consume(used);
        }
        // Data.
        ctx.check = format == Format::Zlib ? 1u : 0u;
        uint64_t before = ctx.total, len = 0;
        if (!reader.read(in, sinkFn, &ctx, &len, why)) {
            if (ctx.writeFailed) *why = "write error";
            return false;
        }
        (void)before;
        // Trailer.
        if (format == Format::Gzip) {
            if (!needBytes(in, 8, why)) return false;
            uint32_t crc = load32le(in.data()), isize = load32le(in.data() + 4);
            if (crc != ctx.check) {
                *why = "invalid compressed data--crc error";
                return false;
            }
            if (isize != uint32_t(len)) {
                *why = "invalid compressed data--length error";
                return false;
            }
            in.consume(8);
        } else if (format == Format::Zlib) {
            if (!needBytes(in, 4, why)) return false;
            if (load32be(in.data()) != ctx.check) {
                *why = "incorrect data check";
                return false;
            }
            in.consume(4);
        }
        // What follows: the end, another gzip member, or garbage.
        if (!in.fill(2)) {
            *why = in.error();
            return false;
        }
        if (in.avail() == 0) break;
        if (format == Format::Gzip && in.avail() >= 2 && in.data()[0] == 0x1f && in.data()[1] == 0x8b)
            continue;
        if (format == Format::Gzip && stopAtForeign) {
            r->foreignData = true;
            break;
        }
        // One stray byte cannot be a member, nor the padding gzip accepts
        // (zeros): gzip reads it as the start of a member cut short.
        if (format == Format::Gzip && in.avail() == 1 && in.data()[0] != 0) {
            *why = "unexpected end of file";
            return false;
        }
        // Zero padding (as tape and block devices add) is ignored silently,
        // anything else with a warning, as gzip does.
        bool zeros = true;
        while (in.avail() > 0) {
            for (size_t i = 0; i < in.avail() && zeros; ++i) zeros = in.data()[i] == 0;
            in.consume(in.avail());
            if (!in.fill(1)) break;
        }
        if (!zeros) {
            r->warning = true;
            r->warningText = "decompression OK, trailing garbage ignored";
        }
        break;
    }
    r->inBytes = in.consumed();
    r->outBytes = ctx.total;
    return true;
}

}  // namespace qomz
