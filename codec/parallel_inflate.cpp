// The chunk pipeline of parallel_inflate.hpp: input read ahead into
// segments, one job per chunk on the workers (search, decode, CRC-32 of the
// byte part), the chain in order on the calling thread (resolve markers,
// queue the bytes, decode where the chain breaks).
#include "parallel_inflate.hpp"

#include <qomdc.h>

#include <algorithm>
#include <cstring>
#include <limits>

#include "checksum_combine.hpp"

namespace qomz::codec {
namespace {

// Output elements a stretch makes at most; a chunk that would make more ends
// at its last whole block and the calling thread goes on.
constexpr size_t kCap = size_t(32) << 20;
// The first compressed bytes of a stream are decoded on the calling thread
// before any input is read ahead: a short member costs no copies.
constexpr uint64_t kProbeBits = uint64_t(256) << 13;

uint32_t crcOf(const uint8_t* p, size_t n, uint32_t c = 0) {
    for (size_t at = 0; at < n; at += size_t(1) << 30)
        qomsCRC32_8u(p + at, int32_t(std::min(n - at, size_t(1) << 30)), &c);
    return c;
}

// n symbols as bytes through a table (bytes 0..255, then the window for the
// markers); o may be the symbols' own room (o[i] lies at or below v[i]), so
// each run of 64 is read whole before it is written. Runs without a marker,
// the most, are narrowed without the table (the compiler vectorises both
// loops).
void resolveSymbols(const uint16_t* v, size_t n, const uint8_t* table, uint8_t* o) {
    size_t i = 0;
    for (; i + 64 <= n; i += 64) {
        uint16_t high = 0;
        for (size_t k = 0; k < 64; ++k) high = uint16_t(high | v[i + k]);
        uint8_t run[64];
        if (high < 256) {
            for (size_t k = 0; k < 64; ++k) run[k] = uint8_t(v[i + k]);
        } else {
            for (size_t k = 0; k < 64; ++k) run[k] = table[v[i + k]];
        }
        std::memcpy(o + i, run, 64);
    }
    uint8_t run[64];
    const size_t m = n - i;
    for (size_t k = 0; k < m; ++k) run[k] = table[v[i + k]];
    std::memcpy(o + i, run, m);
}

// Bytes of the next chunk a job needs (see submit()).
constexpr size_t kBeyond = size_t(256) << 10;

// 16-bit parts longer than this are resolved on the workers, in pieces of
// kResolvePiece symbols that run at once.
constexpr size_t kResolveOnWorker = size_t(64) << 10;
constexpr size_t kResolvePiece = size_t(256) << 10;

}  // namespace

ParallelInflate::ParallelInflate(int threads)
    : threads_(std::max(threads, 1)),
      workers_(std::max(threads, 1)),
      resolvePool_(workers_, true,
                   [](Resolve& r) {
                       resolveSymbols(r.s->symbols() + r.from, r.n, r.table.get(), r.out);
                       r.crc = crcOf(r.out, r.n);
                   }),
      pool_(workers_, false, [this](Job& j) { work(j); }) {}

ParallelInflate::~ParallelInflate() {
    ++gen_;  // queued jobs return at once
    while (pool_.next()) {
    }
    while (resolvePool_.next()) {
    }
}

std::shared_ptr<Stretch> ParallelInflate::stretch() {
    std::lock_guard<std::mutex> g(spareM_);
    if (spare_.empty()) return std::make_shared<Stretch>();
    std::shared_ptr<Stretch> s = std::move(spare_.back());
    spare_.pop_back();
    return s;
}

void ParallelInflate::recycle(std::shared_ptr<Stretch> s) {
    // Only a stretch that nothing else holds (the queue, a job) is reused.
    if (!s || s.use_count() != 1) return;
    std::lock_guard<std::mutex> g(spareM_);
    // A few more than the jobs in flight; beyond, the memory goes back.
    if (spare_.size() < size_t(threads_) + 4) spare_.push_back(std::move(s));
}

void ParallelInflate::begin() {
    ++gen_;
    while (std::shared_ptr<Job> j = pool_.next()) recycle(std::move(j->s));
    if (front_) recycle(std::move(front_->s));
    front_.reset();
    while (resolvePool_.next()) {
    }
    cur_ = 0;
    skip_ = 0;
    fill_ = 0;
    crc_ = 0;
    badType_ = ended_ = failed_ = probed_ = false;
    taken_ = have_ = 0;
    segs_.clear();
    segFirst_ = 0;
    nextJob_ = 1;
    queue_.clear();
}

// A worker's job: the chunk and the next one as one input, the first block
// start in the chunk, the stretch from there to the first block end in the
// next chunk, and the CRC-32 of its byte part (which needs no window).
void ParallelInflate::work(Job& j) {
    if (j.gen != gen_.load(std::memory_order_relaxed)) return;
    Stretch& s = *j.s;
    const uint64_t chunkByte = uint64_t(j.k) * kChunk;
    const size_t skipA = size_t(j.baseByte - chunkByte);
    const size_t la = j.a->len - skipA, lb = j.lenB;
    uint8_t* in = s.input.reserve(la + lb);
    std::memcpy(in, j.a->bytes.p.get() + skipA, la);
    std::memcpy(in + la, j.b->bytes.p.get(), lb);
    const uint64_t to = uint64_t(la) * 8;
    if (j.known) {
        inflateStretch(in, la + lb, j.start, to, kCap, j.window.get(), j.fill, &s);
    } else {
        const uint64_t at = findBlockStart(in, la + lb, 0, to, &s, &j.stored);
        if (at >= to) return;
        inflateStretch(in, la + lb, at, to, kCap, nullptr, 0, &s, j.stored);
    }
    j.found = true;
    s.bytesCrc = s.whole > s.symLen ? crcOf(s.byteOut(), s.whole - s.symLen) : 0;
    s.haveBytesCrc = true;
}

// Copies the caller's bytes (the stream from taken_ on) into segments, up
// to stream byte upTo.
void ParallelInflate::copyIn(const uint8_t* p, size_t n, uint64_t upTo) {
    upTo = std::min(upTo, taken_ + n);
    if (have_ < taken_) {
        // Bytes taken without being copied (decoded straight from the
        // caller's input): the segment they end in lacks its start.
        have_ = taken_;
        segs_.clear();
        segFirst_ = size_t(have_ / kChunk);
    }
    while (have_ < upTo) {
        const size_t idx = size_t(have_ / kChunk), off = size_t(have_ % kChunk);
        if (segs_.empty()) segFirst_ = idx;
        if (idx >= segFirst_ + segs_.size()) {
            std::shared_ptr<Segment> sg;
            if (!spareSegs_.empty()) {
                sg = std::move(spareSegs_.back());
                spareSegs_.pop_back();
            } else {
                sg = std::make_shared<Segment>();
            }
            sg->bytes.reserve(kChunk);
            sg->from = off;
            sg->len = off;
            segs_.push_back(std::move(sg));
        }
        Segment& sg = *segs_.back();
        const size_t m = size_t(std::min<uint64_t>(kChunk - off, upTo - have_));
        std::memcpy(sg.bytes.p.get() + off, p + (have_ - taken_), m);
        sg.len = off + m;
        have_ += m;
    }
}

// Jobs for the chunks after the known position whose input has come, a
// few ahead of the workers.
void ParallelInflate::submit() {
    const size_t curChunk = chunkOf(cur_);
    // Segments before the known position's chunk are not needed again.
    while (!segs_.empty() && segFirst_ < curChunk) {
        if (segs_.front().use_count() == 1 && spareSegs_.size() < size_t(threads_) + 4)
            spareSegs_.push_back(std::move(segs_.front()));
        segs_.pop_front();
        ++segFirst_;
    }
    nextJob_ = std::max(nextJob_, curChunk + 1);
    auto ready = [&](size_t k, uint64_t fromByte) {
        if (k < segFirst_ || k + 1 >= segFirst_ + segs_.size()) return false;
        const Segment& a = *segs_[k - segFirst_];
        const Segment& b = *segs_[k + 1 - segFirst_];
        // The next chunk's first bytes hold the end of the stretch's last
        // block but for rare long blocks (which this thread then finishes).
        return uint64_t(k) * kChunk + a.from <= fromByte && a.len == kChunk && b.from == 0 &&
               b.len >= kBeyond;
    };
    auto job = [&](size_t k, uint64_t baseByte) {
        auto j = std::make_shared<Job>();
        j->k = k;
        j->baseByte = baseByte;
        j->gen = gen_.load(std::memory_order_relaxed);
        j->a = segs_[k - segFirst_];
        j->b = segs_[k + 1 - segFirst_];
        j->lenB = j->b->len;  // the segment may still be filling
        j->s = stretch();
        return j;
    };
    // With nothing in flight, the chunk at the known position goes to a
    // worker too, with its window, while this thread gives out bytes.
    if (!front_ && pool_.pending() == 0 && nextJob_ == curChunk + 1 && cur_ > 0 &&
        ready(curChunk, cur_ / 8)) {
        auto j = job(curChunk, cur_ / 8);
        j->known = true;
        j->start = cur_ & 7;
        j->window.reset(new uint8_t[kWindow]);
        std::memcpy(j->window.get(), window_, kWindow);
        j->fill = fill_;
        pool_.submit(std::move(j));
    }
    // One job per worker (the calling thread runs a job no worker has
    // started): each job in flight holds a stretch whose pages, faulted in
    // once, cost about as much as decoding into them. With few workers one
    // more keeps them busy while this thread chains.
    const size_t inFlight = size_t(threads_) + (threads_ < 4 ? 1 : 0);
    while (pool_.pending() + (front_ ? 1 : 0) < inFlight) {
        const size_t k = nextJob_;
        if (!ready(k, uint64_t(k) * kChunk)) return;
        pool_.submit(job(k, uint64_t(k) * kChunk));
        ++nextJob_;
    }
}

size_t ParallelInflate::take(uint8_t** out, size_t* outLen) {
    size_t made = 0;
    while (!queue_.empty() && *outLen > 0) {
        Piece& f = queue_.front();
        if (!f.counted) {
            if (f.pending) f.crc = resolvePool_.next()->crc;  // the oldest resolve is this piece's
            crc_ = crc32Combine(crc_, f.crc, f.total);
            f.counted = true;
        }
        const size_t n = std::min(*outLen, f.n);
        std::memcpy(*out, f.p, n);
        *out += n;
        *outLen -= n;
        made += n;
        f.p += n;
        f.n -= n;
        if (f.n == 0) {
            recycle(std::move(f.owner));
            queue_.pop_front();
        }
    }
    return made;
}

// Stretches whose bytes wait in the queue.
size_t ParallelInflate::stretchesQueued() const {
    size_t n = 0;
    for (const Piece& q : queue_) n += q.owner != nullptr;
    return n;
}

// Symbols before the first marker that names a byte the stream never wrote.
size_t ParallelInflate::valid(const uint16_t* sym, size_t n) const {
    if (fill_ == kWindow) return n;
    const uint16_t lowest = uint16_t(256 + kWindow - fill_);
    for (size_t i = 0; i < n; ++i)
        if (sym[i] >= 256 && sym[i] < lowest) return i;
    return n;
}

// Queues output elements [from, to) of a stretch, from = the element at
// cur_; those within skip_ past cur_ went out before. Markers name bytes of
// before_, the window before the stretch. At a block boundary (to ends a
// block, from = 0) the window moves on. The 16-bit part is resolved in
// place, each piece into the first half of its own symbols' room, so that
// pieces (and a later range after a fault) never touch each other's
// symbols and can be resolved at once.
void ParallelInflate::emit(const std::shared_ptr<Stretch>& sp, size_t from, size_t to, bool boundary) {
    Stretch& s = *sp;
    const size_t start = from + std::min(skip_, to - from);
    const size_t symEnd = std::min(to, s.symLen);
    if (boundary) {
        // The last 32 KiB of the output, with older bytes before it when the
        // stretch made fewer; read before anything is resolved in place.
        const size_t tail = std::min(to, kWindow);
        uint8_t next[kWindow];
        std::memcpy(next, window_ + tail, kWindow - tail);
        uint8_t* w = next + kWindow - tail;
        size_t e = to - tail;
        for (; e < symEnd; ++e) {
            const uint16_t v = s.symbols()[e];
            *w++ = v < 256 ? uint8_t(v) : before_[v - 256];
        }
        if (e < to) std::memcpy(w, s.byteOut() + (e - s.symLen), to - e);
        std::memcpy(window_, next, kWindow);
        fill_ = std::min(kWindow, fill_ + to);
    }
    if (start < symEnd) {
        std::shared_ptr<uint8_t[]> table(new uint8_t[256 + kWindow]);
        for (unsigned i = 0; i < 256; ++i) table[i] = uint8_t(i);
        std::memcpy(table.get() + 256, before_, kWindow);
        const bool onWorkers = symEnd - start >= kResolveOnWorker;
        for (size_t a = start; a < symEnd;) {
            const size_t n = onWorkers ? std::min(kResolvePiece, symEnd - a) : symEnd - a;
            uint8_t* r = s.symbolRoom(a);
            Piece piece{nullptr, r, n, n, 0};
            if (onWorkers) {
                auto job = std::make_shared<Resolve>();
                job->s = sp;
                job->out = r;
                job->from = a;
                job->n = n;
                job->table = table;
                resolvePool_.submit(std::move(job));
                piece.pending = true;
            } else {
                resolveSymbols(s.symbols() + a, n, table.get(), r);
                piece.crc = crcOf(r, n);
            }
            queue_.push_back(std::move(piece));
            a += n;
        }
    }
    const size_t b0 = std::max(start, s.symLen);
    if (b0 < to) {
        const uint8_t* p = s.byteOut() + (b0 - s.symLen);
        // The worker's CRC-32 covers the byte part up to the stretch's last
        // whole block.
        const bool have = b0 == s.symLen && to == s.whole && s.haveBytesCrc;
        queue_.push_back(Piece{nullptr, p, to - b0, to - b0, have ? s.bytesCrc : crcOf(p, to - b0)});
    }
    if (start < to) {
        // Only the stretch's last piece gives it back.
        for (Piece& q : queue_)
            if (q.owner == sp) q.owner.reset();
        queue_.back().owner = sp;
    }
    skip_ = boundary ? 0 : std::max(skip_, to - from);
}

// A stretch that starts at the known position: its output up to its last
// whole block and, where it ends in a fault, up to the fault.
void ParallelInflate::accept(std::shared_ptr<Stretch> s, uint64_t base) {
    size_t good = s->count;
    const size_t symMade = std::min(s->count, s->symLen);
    const size_t ok = valid(s->symbols(), symMade);
    if (ok < symMade) good = ok;
    std::memcpy(before_, window_, kWindow);
    if (good < s->whole) {
        // A marker names a byte before the stream: a distance too far back.
        emit(s, 0, good, false);
        failed_ = true;
        return;
    }
    if (s->whole > 0 || s->end != s->start) {
        emit(s, 0, s->whole, true);
        cur_ = base + s->end;
    }
    switch (s->how) {
        case StretchEnd::Final: ended_ = true; return;
        case StretchEnd::AtStop:
        case StretchEnd::Cap:
        case StretchEnd::InputEnd: return;  // the calling thread goes on from cur_
        case StretchEnd::Bad:
        case StretchEnd::BadType: break;
    }
    // A fault inside the stretch's own input, where one thread stops too.
    emit(s, s->whole, good, false);
    badType_ = s->how == StretchEnd::BadType && good == s->count;
    failed_ = true;
}

// Decodes on this thread from cur_ until a block ends at or after `stop`
// (or the stream ends, fails or needs input), with the window known.
ParallelInflate::Went ParallelInflate::serial(uint64_t stop, const uint8_t* p, size_t n, bool end) {
    size_t cap = kCap;
    for (;;) {
        const uint64_t curByte = cur_ / 8;
        const uint8_t* d;
        size_t len;
        bool all;  // d holds every byte of the stream seen so far
        if (curByte >= taken_ && curByte <= taken_ + n) {
            d = p + (curByte - taken_);
            len = size_t(taken_ + n - curByte);
            all = taken_ + n >= have_;
        } else if (curByte < taken_) {
            // The input from cur_ on was taken before: it is in the segments
            // (all of it; see advance()), the rest in the caller's bytes.
            copyIn(p, n, ~uint64_t(0));
            len = size_t(have_ - curByte);
            uint8_t* b = serialIn_.reserve(len);
            size_t at = 0;
            for (size_t i = size_t(curByte / kChunk) - segFirst_; i < segs_.size(); ++i) {
                const Segment& sg = *segs_[i];
                const uint64_t s0 = uint64_t(segFirst_ + i) * kChunk;
                const uint64_t from = std::max<uint64_t>(s0, curByte);
                const size_t m = size_t(s0 + sg.len - from);
                std::memcpy(b + at, sg.bytes.p.get() + (from - s0), m);
                at += m;
            }
            d = b;
            all = true;
        } else {
            return Went::NeedInput;  // the caller has not given the bytes at cur_ again
        }
        std::shared_ptr<Stretch> s = stretch();
        const uint64_t base = curByte * 8;
        inflateStretch(d, len, cur_ - base, stop > base ? stop - base : 0, cap, window_, fill_, s.get());
        const StretchEnd how = s->how;
        if (how == StretchEnd::InputEnd) {
            if (s->whole > 0 || s->end != s->start) {
                emit(s, 0, s->whole, true);
                cur_ = base + s->end;
            }
            // The input has ended: what the block gave so far goes out, as a
            // decoder fed piece by piece gives it; more input still continues.
            if (end && all) emit(s, s->whole, s->count, false);
            return Went::NeedInput;
        }
        accept(s, base);
        if (failed_) return Went::Failed;
        if (ended_) return Went::Ended;
        if (how == StretchEnd::AtStop) return Went::Done;
        // The cap: the caller takes the bytes before this thread goes on;
        // one block larger than it is taken whole.
        if (s->whole > 0) return Went::Paused;
        cap *= 2;
    }
}

// Whether a block boundary at stream bit `at` is where the job's stretch
// starts: its first block's header, or a stored first block's header and
// padding (three zero bits: not final, stored).
bool ParallelInflate::startsAt(const Job& j, uint64_t at) const {
    if (!j.found) return false;
    const uint64_t gs = j.baseByte * 8 + j.s->start;
    if (!j.stored) return gs == at;
    if (at + 3 > gs || at + 10 < gs || (at + 3 + 7) / 8 * 8 != gs) return false;
    const uint64_t local = at - j.baseByte * 8;
    const uint8_t* in = j.s->input.p.get() + (local >> 3);
    const unsigned v = unsigned(in[0]) | ((local & 7) > 5 ? unsigned(in[1]) << 8 : 0u);
    return ((v >> (local & 7)) & 7) == 0;
}

ParallelInflate::Result ParallelInflate::run(const uint8_t* p, size_t n, bool end, bool mayWait,
                                             bool mayRefill) {
    for (;;) {
        if (failed_) return Result::Failed;
        if (ended_) return Result::Ended;
        if (!probed_) {
            const Went w = serial(kProbeBits, p, n, end);
            if (w != Went::Done) return w == Went::NeedInput ? Result::NeedInput : Result::Progress;
            probed_ = true;
            continue;
        }
        copyIn(p, n, uint64_t(chunkOf(cur_) + size_t(threads_) + 3) * kChunk);
        submit();
        // Bytes queued for more than one stretch: the caller takes them
        // first, so that finished stretches do not pile up.
        if (stretchesQueued() > 1) return Result::Progress;
        if (!front_) {
            if (pool_.pending() == 0) {
                // No chunk ahead has its input yet: the caller takes the
                // queued bytes, or brings more input once the confirmed
                // bytes are taken; else this thread goes on to the next
                // chunk boundary.
                if (!queue_.empty()) return Result::Progress;
                if (mayRefill && cur_ / 8 > taken_ && taken_ + n < uint64_t(chunkOf(cur_) + 3) * kChunk)
                    return Result::Refill;
                const Went w = serial(uint64_t(chunkOf(cur_) + 1) * kChunk * 8, p, n, end);
                if (w == Went::NeedInput) return Result::NeedInput;
                continue;  // Paused: the queue is taken first
            }
            if (!mayWait && !pool_.frontDone()) return Result::Progress;
            front_ = pool_.next();
        }
        Job& j = *front_;
        const uint64_t base = j.baseByte * 8, stop = uint64_t(j.k + 1) * kChunk * 8;
        // The first position from which the chain can reach the job's start.
        const uint64_t lo = !j.found ? 0 : j.stored ? base + j.s->start - 10 : base + j.s->start;
        if (j.found && startsAt(j, cur_)) {
            accept(std::move(j.s), base);
            mayWait = queue_.empty();
        } else if (!j.found || lo <= cur_) {
            // A false start, or none: the chunk is decoded here from the
            // known position, unless the chain has passed it already.
            if (stop > cur_) {
                const Went w = serial(stop, p, n, end);
                if (w == Went::NeedInput) return Result::NeedInput;
                if (w == Went::Paused) continue;
            }
        } else {
            const Went w = serial(lo, p, n, end);
            if (w == Went::NeedInput) return Result::NeedInput;
            if (w == Went::Paused) continue;
            if (!failed_ && !ended_ && startsAt(j, cur_)) {
                accept(std::move(j.s), base);
                mayWait = queue_.empty();
            }
        }
        recycle(std::move(j.s));
        front_.reset();
    }
}

ParallelInflate::Result ParallelInflate::advance(const uint8_t** in, size_t* inLen, bool endOfInput,
                                                 bool mayWait, bool mayRefill) {
    const uint8_t* p = *in;
    const size_t n = *inLen;
    Result r = run(p, n, endOfInput, mayWait, mayRefill);
    uint64_t target = ended_ ? (cur_ + 7) / 8 : cur_ / 8;
    // Confirmed bytes are taken in steps of half the input given, so that a
    // caller that moves what is left to the front of its buffer moves little.
    if (r == Result::Progress && target < taken_ + n / 2) target = taken_;
    if (r == Result::NeedInput) {
        // Everything is taken: what lies after cur_ stays in the segments.
        copyIn(p, n, ~uint64_t(0));
        target = taken_ + n;
    }
    if (r == Result::Ended && target > taken_ + n) {
        // The end lies in bytes seen before and not given again yet.
        r = Result::NeedInput;
        target = taken_ + n;
    }
    if (target > taken_) {
        const size_t t = size_t(std::min<uint64_t>(target, taken_ + n) - taken_);
        taken_ += t;
        *in += t;
        *inLen -= t;
    }
    if (r == Result::Ended || r == Result::Failed) ++gen_;  // jobs ahead are not needed
    return r;
}

}  // namespace qomz::codec
