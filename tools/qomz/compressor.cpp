// One thread streams through a single encoder state. Many threads cut the
// input into chunks; every chunk is compressed by its own state, primed with
// the 32 KiB that precede it so matches still reach back across the cut, and
// closed on a byte boundary so the pieces concatenate into one deflate stream.
// Checksums are computed per chunk and combined in order.
#include "compressor.hpp"

#include <qomdc.h>

#include <memory>
#include <vector>

#include "bzip2_stream.hpp"
#include "checksum_combine.hpp"
#include "deflate_writer.hpp"
#include "ordered_pool.hpp"
#include "progress.hpp"

namespace qomz {
namespace {

constexpr size_t kReadSize = 1 << 20;
constexpr size_t kChunk = 1 << 20;
constexpr size_t kDict = 32768;

struct Checksum {
    Format format;
    uint32_t value;
    explicit Checksum(Format f) : format(f), value(f == Format::Zlib ? 1u : 0u) {}
    void update(const uint8_t* p, size_t n) {
        while (n > 0) {
            int32_t piece = int32_t(std::min<size_t>(n, 1u << 30));
            if (format == Format::Zlib) qomsAdler32_8u(p, piece, &value);
            else qomsCRC32_8u(p, piece, &value);
            p += piece;
            n -= size_t(piece);
        }
    }
};

bool writeOut(int fd, const std::vector<uint8_t>& v, uint64_t* outBytes, std::string* why) {
    if (!writeAll(fd, v.data(), v.size())) {
        *why = "write error";
        return false;
    }
    *outBytes += v.size();
    return true;
}

std::vector<uint8_t> headerFor(const CompressJob& job) {
    if (job.format == Format::Gzip) {
        GzipHeaderInfo h = job.header;
        h.xfl = job.level >= 9 ? 2 : job.level <= 1 ? 4 : 0;
        return gzipHeader(h);
    }
    if (job.format == Format::Zlib) return zlibHeader(job.level);
    return {};
}

std::vector<uint8_t> trailerFor(Format f, uint32_t check, uint64_t size) {
    if (f == Format::Gzip) return gzipTrailer(check, size);
    if (f == Format::Zlib) return zlibTrailer(check);
    return {};
}

bool compressSingle(Input& in, int outFd, const CompressJob& job, Progress* progress,
                    uint64_t* inBytes, uint64_t* outBytes, std::string* why) {
    DeflateWriter w(tuningForLevel(job.level));
    if (!w.ok() || !w.begin(nullptr, 0)) {
        *why = w.error();
        return false;
    }
    Checksum sum(job.format);
    std::vector<uint8_t> out = headerFor(job);
    uint64_t total = 0;
    for (;;) {
        if (!in.fill(kReadSize)) {
            *why = in.error();
            return false;
        }
        size_t n = std::min(in.avail(), kReadSize);
        if (n == 0) break;
        sum.update(in.data(), n);
        if (!w.write(in.data(), n, out)) {
            *why = w.error();
            return false;
        }
        in.consume(n);
        total += n;
        if (!writeOut(outFd, out, outBytes, why)) return false;
        out.clear();
        if (progress) progress->update(total);
    }
    if (!w.finish(true, out)) {
        *why = w.error();
        return false;
    }
    std::vector<uint8_t> t = trailerFor(job.format, sum.value, total);
    out.insert(out.end(), t.begin(), t.end());
    *inBytes = total;
    return writeOut(outFd, out, outBytes, why);
}

struct Chunk {
    std::vector<uint8_t> dict;
    std::vector<uint8_t> data;
    bool last = false;
    // Results.
    std::vector<uint8_t> out;
    uint32_t check = 0;
    bool ok = true;
    std::string error;
};

// Compresses one chunk on a worker; each worker keeps its encoder state for
// the chunks it takes.
void compressChunk(Chunk& c, const Tuning& t, Format f) {
    static thread_local std::unique_ptr<DeflateWriter> w;
    if (!w) w = std::make_unique<DeflateWriter>(t);
    Checksum sum(f);
    sum.update(c.data.data(), c.data.size());
    c.check = sum.value;
    c.out.reserve(c.data.size() / 2 + 1024);
    c.ok = w->ok() && w->begin(c.dict.data(), c.dict.size()) &&
           w->write(c.data.data(), c.data.size(), c.out) && w->finish(c.last, c.out);
    if (!c.ok) c.error = w->error().empty() ? "cannot create the encoder" : w->error();
}

bool compressParallel(Input& in, int outFd, const CompressJob& job, Progress* progress,
                      uint64_t* inBytes, uint64_t* outBytes, std::string* why) {
    const Tuning tuning = tuningForLevel(job.level);
    const Format format = job.format;
    OrderedPool<Chunk> pool(job.threads, [tuning, format](Chunk& c) { compressChunk(c, tuning, format); });
    size_t inflight = 0;
    const size_t maxInflight = size_t(job.threads) * 2 + 1;
    std::vector<uint8_t> prevTail;
    bool inputDone = false;
    uint64_t total = 0;
    uint32_t check = job.format == Format::Zlib ? 1u : 0u;
    if (!writeOut(outFd, headerFor(job), outBytes, why)) return false;

    // Reads the next chunk; the chunk is last when nothing follows it.
    auto readChunk = [&]() -> std::shared_ptr<Chunk> {
        auto c = std::make_shared<Chunk>();
        if (!in.fill(kChunk + 1)) return nullptr;
        size_t n = std::min(in.avail(), kChunk);
        c->data.assign(in.data(), in.data() + n);
        in.consume(n);
        c->last = in.avail() == 0 && in.eof();
        c->dict = prevTail;
        size_t keep = std::min(kDict, c->data.size());
        if (keep < kDict && !prevTail.empty()) {
            prevTail.insert(prevTail.end(), c->data.begin(), c->data.end());
            if (prevTail.size() > kDict) prevTail.erase(prevTail.begin(), prevTail.end() - kDict);
        } else {
            prevTail.assign(c->data.end() - std::ptrdiff_t(keep), c->data.end());
        }
        return c;
    };

    bool failed = false;
    while (!failed) {
        while (!inputDone && inflight < maxInflight) {
            auto c = readChunk();
            if (!c) {
                *why = in.error();
                failed = true;
                break;
            }
            inputDone = c->last;
            ++inflight;
            pool.submit(c);
        }
        if (failed || inflight == 0) break;
        auto c = pool.next();
        --inflight;
        if (!c->ok) {
            *why = c->error;
            failed = true;
            break;
        }
        check = job.format == Format::Zlib ? adler32Combine(check, c->check, c->data.size())
                                           : crc32Combine(check, c->check, c->data.size());
        total += c->data.size();
        if (!writeOut(outFd, c->out, outBytes, why)) {
            failed = true;
            break;
        }
        if (progress) progress->update(total);
    }
    // Chunks still queued finish before the pool is destroyed.
    while (pool.next()) {
    }
    if (failed) return false;
    *inBytes = total;
    return writeOut(outFd, trailerFor(job.format, check, total), outBytes, why);
}

}  // namespace

bool compressStream(Input& in, int outFd, const CompressJob& job, Progress* progress,
                    uint64_t* inBytes, uint64_t* outBytes, std::string* why) {
    *inBytes = *outBytes = 0;
    if (job.format == Format::Bzip2)
        return compressBzip2(in, outFd, job.levelGiven ? job.level : 9, job.threads, progress, inBytes,
                             outBytes, why);
    if (job.threads <= 1) return compressSingle(in, outFd, job, progress, inBytes, outBytes, why);
    return compressParallel(in, outFd, job, progress, inBytes, outBytes, why);
}

}  // namespace qomz
