// Feeds the input to libqomz's decoder and writes its output. Like gzip,
// members follow each other until the end of the input; bytes after the last
// member that do not start a new one are ignored, silently when they are
// zeros (as tape and block devices pad), else with a warning; one stray
// byte is a member cut short. For -cdf, data that is not compressed (all of
// it, or what follows a gzip member) is left for the caller to copy through.
#include "decompressor.hpp"

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "progress.hpp"

namespace qomz {
namespace {

// The output buffer stays in a core's L2 cache, so that the write reads it
// warm; it is not cleared, so only pages the output reaches are touched.
constexpr size_t kOutSize = 256 << 10;
// A gzip member decoded on threads comes from memory the threads wrote,
// not warm in this core's cache anyway: larger buffers hand over less often.
constexpr size_t kThreadedOutSize = 1 << 20;
// A writer thread starts only past this much output: before, its start, its
// buffer's page faults and the handing over between cores cost more than the
// overlap saves (measured: 6-9% slower on 1-7 MB outputs, 17-19% faster on
// 170 MB).
constexpr uint64_t kBackgroundAfter = 16 << 20;
constexpr size_t kBzip2Read = 1 << 20;
constexpr size_t kGzipChunk = 1 << 20;  // the threaded gzip decoder's chunk
constexpr size_t kGzipFirst = 6 << 20;  // above the 4 MiB that go to its threads
constexpr size_t kGzipStep = 4 << 20;

// With threads, a gzip member is decoded in chunks of 1 MiB that the
// workers read a few ahead of the chunk being chained (threads + 3 of
// them); the decoder takes confirmed input in steps of half of what it is
// given, so twice that keeps them fed. The first call brings a little more
// than a member needs to go to the threads, and each call a few MiB more
// up to that, into a buffer of the final size: the workers start before
// the read buffer's pages are all touched (fresh pages cost about as much
// as decoding into them), and this thread touches them while they work.
size_t gzipWant(Input& in, int threads) {
    const size_t full = 2 * (size_t(threads) + 4) * kGzipChunk;
    in.reserve(full + full / 2);
    return std::min(full, std::max(kGzipFirst, in.avail() + kGzipStep));
}

Format toolFormat(qomz_format f) {
    return f == QOMZ_ZLIB      ? Format::Zlib
           : f == QOMZ_DEFLATE ? Format::Raw
           : f == QOMZ_BZIP2   ? Format::Bzip2
                               : Format::Gzip;
}

// Full buffers go to the output file; on long outputs with threads to spare
// a thread of its own writes one buffer while the next is decoded into the
// other.
class OutputWriter {
public:
    OutputWriter(int fd, bool background, size_t size) : fd_(fd), background_(background), size_(size) {
        bufs_[0].reset(new uint8_t[size_]);
    }
    ~OutputWriter() {
        if (!thread_.joinable()) return;
        {
            std::lock_guard<std::mutex> g(m_);
            quit_ = true;
        }
        cv_.notify_all();
        thread_.join();
    }
    uint8_t* buffer() { return bufs_[cur_].get(); }
    size_t size() const { return size_; }
    // Writes the current buffer's first len bytes; false on a write error.
    bool hand(size_t len) {
        handed_ += len;
        if (fd_ < 0 || len == 0) return true;
        if (!background_ || (handed_ <= kBackgroundAfter && !thread_.joinable()))
            return writeAll(fd_, bufs_[cur_].get(), len);
        if (!thread_.joinable()) {
            bufs_[1].reset(new uint8_t[size_]);
            thread_ = std::thread([this] { loop(); });
        }
        std::unique_lock<std::mutex> lock(m_);
        cv_.wait(lock, [this] { return job_ == nullptr; });
        if (failed_) return false;
        job_ = bufs_[cur_].get();
        jobLen_ = len;
        cv_.notify_all();
        cur_ ^= 1;
        return true;
    }
    // Waits for the writer thread; false if a write failed.
    bool settle() {
        if (!thread_.joinable()) return true;
        std::unique_lock<std::mutex> lock(m_);
        cv_.wait(lock, [this] { return job_ == nullptr; });
        return !failed_;
    }

private:
    void loop() {
        std::unique_lock<std::mutex> lock(m_);
        for (;;) {
            cv_.wait(lock, [this] { return job_ != nullptr || quit_; });
            if (!job_) return;
            const uint8_t* data = job_;
            size_t len = jobLen_;
            lock.unlock();
            bool ok = writeAll(fd_, data, len);
            lock.lock();
            if (!ok) failed_ = true;
            job_ = nullptr;
            cv_.notify_all();
        }
    }

    int fd_;
    bool background_;
    size_t size_;
    std::unique_ptr<uint8_t[]> bufs_[2];
    int cur_ = 0;
    uint64_t handed_ = 0;
    std::thread thread_;
    std::mutex m_;
    std::condition_variable cv_;
    const uint8_t* job_ = nullptr;
    size_t jobLen_ = 0;
    bool failed_ = false, quit_ = false;
};

}  // namespace

bool decompressStream(Input& in, int outFd, Format format, bool forced, int threads, int gzipThreads,
                      Progress* progress, DecompressResult* r, std::string* why, bool stopAtForeign) {
    // Passing other data through: it must start with gzip's signature or a
    // whole bzip2 one (zlib is not guessed at: plain text can look like its
    // header), else it is left in the Input for the caller to copy.
    const bool sniff = stopAtForeign && !forced;
    if (!in.fill(sniff ? 10 : 2)) {
        *why = in.error();
        return false;
    }
    const qomz_format first = qomz_detect_format(in.data(), in.avail());
    if (sniff && first != QOMZ_GZIP && first != QOMZ_BZIP2) {
        r->foreignData = true;
        r->inBytes = in.consumed();
        return true;
    }
    // A gzip member gets its own thread count: decoding it on threads is
    // asked for with -T, not taken by default (see README).
    if (first == QOMZ_GZIP) threads = gzipThreads;
    qomz_decoder* d = nullptr;
    qomz_status s = qomz_decoder_new(forced ? libraryFormat(format) : QOMZ_AUTO, threads, &d);
    if (s != QOMZ_OK) {
        *why = qomz_status_string(s);
        return false;
    }
    std::unique_ptr<qomz_decoder, void (*)(qomz_decoder*)> owner(d, qomz_decoder_free);
    OutputWriter writer(outFd, threads > 1, first == QOMZ_GZIP && threads > 1 ? kThreadedOutSize : kOutSize);
    size_t pos = 0;  // bytes in the writer's buffer
    uint64_t produced = 0;
    bool ended = false;  // the last call ended a member or stream
    auto flush = [&]() -> bool {
        if (!writer.hand(pos)) {
            *why = "write error";
            return false;
        }
        pos = 0;
        return true;
    };
    for (;;) {
        // After a member the decoder needs the next few bytes at once to
        // tell a new member from trailing bytes. bzip2 decoding copies its
        // input into segments that its threads work on ahead, so it gets
        // large pieces to keep them fed.
        // A gzip member on threads: see gzipWant.
        const bool bzip2 = qomz_decoder_format(d) == QOMZ_BZIP2;
        size_t want = ended ? 4 : 1;
        if (bzip2 && in.avail() == 0)
            want = kBzip2Read;
        else if (!bzip2 && threads > 1)
            want = gzipWant(in, threads);
        if (!in.fill(want)) {
            *why = in.error();
            return false;
        }
        // What follows a gzip member and is not another one goes through.
        if (sniff && ended && !bzip2 && qomz_detect_format(in.data(), in.avail()) != QOMZ_GZIP) {
            if (in.avail() > 0) r->foreignData = true;
            break;
        }
        const uint8_t* p = in.data();
        size_t n = in.avail();
        const size_t n0 = n;
        uint8_t* out = writer.buffer() + pos;
        size_t room = writer.size() - pos;
        const size_t room0 = room;
        s = qomz_decode(d, &p, &n, &out, &room);
        in.consume(n0 - n);
        const size_t made = room0 - room;
        pos += made;
        if (made > 0) {
            produced += made;
            if (progress) progress->update(produced);
        }
        if (s < 0) {
            // What was decoded before the fault still goes out, as gzip does.
            writer.hand(pos);
            writer.settle();
            *why = qomz_decoder_message(d);
            return false;
        }
        if (pos == writer.size() && !flush()) return false;
        if (s == QOMZ_STREAM_END) {
            // Nothing taken or made: the rest of the input is not a member.
            if (n == n0 && made == 0 && (ended || n0 == 0)) break;
            ended = true;
            continue;
        }
        ended = false;
    }
    if (!flush() || !writer.settle()) {
        *why = "write error";
        return false;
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
    r->outBytes = produced;
    if (r->foreignData) {
        r->inBytes = in.consumed();
        return true;
    }
    uint64_t dataIn = 0;
    qomz_decoder_totals(d, &dataIn, nullptr);
    // What follows the data: gzip ignores zero padding silently; bzip2
    // warns about anything.
    const bool bzip2 = r->format == Format::Bzip2;
    bool zeros = true, any = in.consumed() > dataIn;
    uint64_t after = in.consumed() - dataIn;
    for (;;) {
        for (size_t i = 0; i < in.avail() && zeros; ++i) zeros = in.data()[i] == 0;
        any = any || in.avail() > 0;
        after += in.avail();
        in.consume(in.avail());
        if (!in.fill(1) || in.avail() == 0) break;
    }
    // One stray byte cannot be a member, nor the padding gzip accepts
    // (zeros): gzip reads it as the start of a member cut short.
    if (r->format == Format::Gzip && after == 1 && !zeros) {
        *why = "unexpected end of file";
        return false;
    }
    if (any && (bzip2 || !zeros)) {
        r->warning = true;
        r->warningText =
            bzip2 ? "trailing garbage after EOF ignored" : "decompression OK, trailing garbage ignored";
    }
    r->inBytes = in.consumed();
    r->outBytes = produced;
    return true;
}

}  // namespace qomz
