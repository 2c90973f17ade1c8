// The chunk pipeline of parallel_inflate.hpp: find starts, decode chunks,
// chain them in order, resolve markers, queue the bytes.
#include "parallel_inflate.hpp"

#include <qomdc.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>

#include "checksum_combine.hpp"

namespace qomz::codec {
namespace {

// Symbols a chunk decodes at most (2 bytes each); a chunk that would make
// more ends at its last whole block and the calling thread goes on.
constexpr size_t kCap = size_t(16) << 20;
constexpr uint64_t kNoStop = std::numeric_limits<uint64_t>::max();

}  // namespace

// Runs job(0..n-1) on the workers and waits for all of them.
void ParallelInflate::runAll(size_t n, const std::function<void(size_t)>& job) {
    for (size_t i = 0; i < n; ++i) {
        auto t = std::make_shared<Task>();
        t->run = [&job, i] { job(i); };
        pool_.submit(std::move(t));
    }
    while (pool_.next()) {
    }
}

void ParallelInflate::begin() {
    bufLen_ = 0;
    cur_ = 0;
    skip_ = 0;
    fill_ = 0;
    badType_ = false;
    crc_ = 0;
    jobs_.clear();
    queue_.clear();
    queuePos_ = 0;
}

size_t ParallelInflate::take(uint8_t** out, size_t* outLen, const uint8_t** from) {
    if (queue_.empty() || *outLen == 0) return 0;
    const std::vector<uint8_t>& f = queue_.front();
    const size_t n = std::min(*outLen, f.size() - queuePos_);
    std::memcpy(*out, f.data() + queuePos_, n);
    *from = *out;
    *out += n;
    *outLen -= n;
    queuePos_ += n;
    if (queuePos_ == f.size()) {
        // Kept for the next bytes: fresh pages cost more than the copy.
        if (spare_.size() < size_t(std::max(threads_, 1)) * 2) spare_.push_back(std::move(queue_.front()));
        queue_.pop_front();
        queuePos_ = 0;
    }
    return n;
}

// Symbols before the first marker that names a byte the stream never wrote.
size_t ParallelInflate::valid(const uint16_t* sym, size_t n) const {
    const uint16_t lowest = uint16_t(256 + kWindow - fill_);
    if (fill_ == kWindow) return n;
    for (size_t i = 0; i < n; ++i)
        if (sym[i] >= 256 && sym[i] < lowest) return i;
    return n;
}

// Queues n symbols for resolving against the present window, the bytes
// past skip_ to go out; at a block boundary the window moves on at once
// (from the last 32 KiB alone), so later stretches need not wait.
void ParallelInflate::emit(const uint16_t* sym, size_t n, bool boundary) {
    Job j;
    j.sym = sym;
    j.n = n;
    j.from = std::min(skip_, n);
    j.window.assign(window_, window_ + kWindow);
    if (boundary) {
        const size_t tail = std::min(n, kWindow);
        std::memmove(window_, window_ + tail, kWindow - tail);
        const uint16_t* t = sym + n - tail;
        uint8_t* w = window_ + kWindow - tail;
        for (size_t i = 0; i < tail; ++i) w[i] = t[i] < 256 ? uint8_t(t[i]) : j.window[t[i] - 256];
        fill_ = std::min(kWindow, fill_ + n);
    }
    skip_ = boundary ? 0 : std::max(skip_, n);
    if (j.from < n) jobs_.push_back(std::move(j));
}

// Resolves the queued stretches on the workers, each with its CRC-32, and
// queues their bytes in order.
void ParallelInflate::resolveQueued() {
    if (jobs_.empty()) return;
    std::vector<std::vector<uint8_t>> bytes(jobs_.size());
    for (size_t k = 0; k < bytes.size() && !spare_.empty(); ++k) {
        bytes[k] = std::move(spare_.back());
        spare_.pop_back();
    }
    std::vector<uint32_t> crcs(jobs_.size(), 0);
    runAll(jobs_.size(), [&](size_t k) {
        const Job& j = jobs_[k];
        std::vector<uint8_t>& b = bytes[k];
        b.resize(j.n - j.from);
        uint8_t* o = b.data();
        const uint8_t* w = j.window.data();
        // Markers are rare past a chunk's first 32 KiB: runs of 64 symbols
        // without one narrow in vector registers.
        size_t i = j.from;
        for (; i + 64 <= j.n; i += 64) {
            const uint16_t* v = j.sym + i;
            uint16_t any = 0;
            for (size_t m = 0; m < 64; ++m) any = uint16_t(any | v[m]);
            if (any < 256) {
                for (size_t m = 0; m < 64; ++m) o[m] = uint8_t(v[m]);
            } else {
                for (size_t m = 0; m < 64; ++m) o[m] = v[m] < 256 ? uint8_t(v[m]) : w[v[m] - 256];
            }
            o += 64;
        }
        for (; i < j.n; ++i) {
            const uint16_t v = j.sym[i];
            *o++ = v < 256 ? uint8_t(v) : w[v - 256];
        }
        uint32_t c = 0;
        for (size_t at = 0; at < b.size(); at += size_t(1) << 30)
            qomsCRC32_8u(b.data() + at, int32_t(std::min(b.size() - at, size_t(1) << 30)), &c);
        crcs[k] = c;
    });
    for (size_t k = 0; k < jobs_.size(); ++k) {
        crc_ = crc32Combine(crc_, crcs[k], bytes[k].size());
        queue_.push_back(std::move(bytes[k]));
    }
    jobs_.clear();
}

ParallelInflate::Result ParallelInflate::feed(const uint8_t** in, size_t* inLen, bool endOfInput) {
    const size_t want = size_t(std::max(threads_, 1)) * kChunk;
    const size_t take = std::min(*inLen, std::max(want > bufLen_ ? want - bufLen_ : 0, kChunk));
    if (buf_.size() < bufLen_ + take + 16) buf_.resize(bufLen_ + take + 16);
    std::memcpy(buf_.data() + bufLen_, *in, take);
    bufLen_ += take;
    std::memset(buf_.data() + bufLen_, 0, 16);
    *in += take;
    *inLen -= take;
    const Result r = process(endOfInput && *inLen == 0);
    if (r == Result::Ended) {
        // The block at the known position was incomplete before this piece,
        // so everything after the deflate data came with it.
        const size_t back = std::min<size_t>(bufLen_ - size_t(trailerAt_), take);
        *in -= back;
        *inLen += back;
    }
    return r;
}

ParallelInflate::Result ParallelInflate::process(bool last) {
    const uint8_t* d = buf_.data();
    const size_t len = bufLen_;
    size_t chunks = std::min(size_t(std::max(threads_, 1)), len / kChunk);
    if (chunks < 2) chunks = 0;
    if (stretches_.size() < chunks) stretches_.resize(chunks);
    std::vector<uint64_t> starts(chunks, kNoStop);
    if (chunks > 0) {
        // Chunk k decodes from the first block start found in its part of
        // the input to the first block end in the next part: where its
        // successor's true start lies.
        const size_t per = len / chunks;
        runAll(chunks, [&](size_t k) {
            const uint64_t from = uint64_t(k * per) * 8, to = uint64_t((k + 1) * per) * 8;
            const uint64_t at = k == 0 ? cur_ : findBlockStart(d, len, from, to, &stretches_[k]);
            if (at >= to) return;
            inflateStretch(d, len, at, k + 1 < chunks ? to : kNoStop, kCap, &stretches_[k]);
            starts[k] = at;
        });
    }

    size_t next = 0;  // the first chunk not yet taken or passed
    size_t cap = kCap;
    for (;;) {
        while (next < chunks && starts[next] < cur_) ++next;
        Stretch* s = nullptr;
        // A chunk that starts at the known position decodes exactly what
        // this thread would; otherwise this thread decodes up to the next
        // chunk's start.
        if (next < chunks && starts[next] == cur_) {
            s = &stretches_[next++];
        } else {
            resolveQueued();
            size_t after = next;
            while (after < chunks && starts[after] <= cur_) ++after;
            const uint64_t stop = after < chunks ? starts[after] : kNoStop;
            inflateStretch(d, len, cur_, stop, cap, &serial_);
            s = &serial_;
        }
        const uint16_t* sym = s->sym.data() + kWindow;
        const size_t whole = s->whole - kWindow;
        const size_t made = s->count - kWindow;
        const size_t ok = valid(sym, made);
        if (ok < whole) {
            resolveQueued();
            emit(sym, ok, false);
            resolveQueued();
            return Result::Failed;
        }
        if (whole > 0 || s->end != cur_) {
            emit(sym, whole, true);
            cur_ = s->end;
            cap = kCap;
        }
        switch (s->how) {
            case StretchEnd::Final:
                resolveQueued();
                trailerAt_ = (cur_ + 7) / 8;
                return Result::Ended;
            case StretchEnd::AtStop: continue;
            case StretchEnd::Cap:
                // One block larger than the cap: this thread takes it whole.
                if (whole == 0) cap *= 2;
                continue;
            case StretchEnd::Bad:
            case StretchEnd::BadType:
            case StretchEnd::InputEnd: break;
        }
        // The stretch ended inside a block.
        resolveQueued();
        const size_t partial = made - whole;
        const size_t sound = std::min(partial, ok - whole);
        if (s->how != StretchEnd::InputEnd || sound < partial) {
            emit(sym + whole, sound, false);
            resolveQueued();
            badType_ = s->how == StretchEnd::BadType && sound == partial;
            return Result::Failed;
        }
        // The input has ended: what the block gave so far goes out, as a
        // decoder fed piece by piece gives it; more input still continues.
        if (last) {
            emit(sym + whole, partial, false);
            resolveQueued();
        }
        // Keep the input from the byte of the known position on.
        const size_t drop = size_t(cur_ >> 3);
        std::memmove(buf_.data(), buf_.data() + drop, len - drop + 16);
        bufLen_ = len - drop;
        cur_ &= 7;
        return Result::NeedInput;
    }
}

}  // namespace qomz::codec
