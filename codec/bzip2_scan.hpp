// Where bzip2 blocks may start: the 48-bit block magic can sit at any bit
// offset, so parallel decoding looks for it at every bit of a window of the
// input that it reads in overlapping segments.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace qomz::codec::bzip2 {

// The first bit position p in [from, to) at which the block magic starts
// inside data[0, len), or `to` when there is none.
uint64_t findBlockMagic(const uint8_t* data, size_t len, uint64_t from, uint64_t to);

// A piece of the input: it owns the positions [base, base + own) and holds
// look-ahead bytes beyond them, so that any block starting at an owned
// position can be parsed from this one buffer.
struct Segment {
    uint64_t base = 0;  // input byte offset of data[0]
    size_t own = 0;
    bool last = false;     // data runs to the end of the input
    bool partial = false;  // still filling (exact mode): a parse may overrun it for want of input
    std::vector<uint8_t> data;
};

// Segments in input order, filled from the caller's input as it arrives and
// released once decoding has passed them. Used from one thread; jobs keep
// their segment alive.
class SegmentWindow {
public:
    SegmentWindow(size_t ownBytes, size_t lookAhead) : own_(ownBytes), lookAhead_(lookAhead) {}
    // Exact mode, for callers whose input has no end mark: the segment being
    // filled is read before it is complete, and input is taken only up to
    // the next place where a block could end (a block or end magic, with the
    // stream CRC after an end magic), so nothing after a stream is taken.
    void setExact() { exact_ = true; }
    // Exact mode: takes input up to the next place where a block could end,
    // or all there is, but not past byte count upTo (a header read takes
    // only its own bytes, so that damage there is seen at once); true when
    // it took any or found such a place.
    bool takeMore(uint64_t upTo = ~uint64_t(0));
    // Input bytes taken so far.
    uint64_t taken() const { return taken_; }
    // Exact mode: a place where a block could end arrived since the last
    // call (a parse that failed before it may succeed now).
    bool fresh() {
        bool f = fresh_;
        fresh_ = false;
        return f;
    }
    // The input of the current call; endOfInput: nothing follows it.
    void feed(const uint8_t** in, size_t* inLen, bool endOfInput) {
        in_ = in;
        inLen_ = inLen;
        eof_ = endOfInput;
        needMore_ = false;
    }
    // True when the last lookup failed only for want of input.
    bool needMore() const { return needMore_; }
    // The segment owning input byte `at`, filled in if needed; null past the
    // end of the input or when more input is needed.
    std::shared_ptr<const Segment> find(uint64_t at);
    // Reads n <= 57 bits at input bit `bit`; false past the end of the input
    // (or for want of input).
    bool bits(uint64_t bit, int n, uint64_t* v);
    // Copies up to n bytes from input byte `at`; returns how many exist.
    size_t bytes(uint64_t at, uint8_t* dst, size_t n);
    // Loads segments from the input at hand until they own the positions
    // before `byte` (or the input at hand runs out).
    void prefetch(uint64_t byte) {
        while (next_ < byte && load()) {
        }
    }
    // Drops the segments that own only positions before `byte`.
    void release(uint64_t byte);

private:
    bool load();
    size_t scanTake(const uint8_t* p, size_t n);
    bool exact_ = false, fresh_ = false;
    uint64_t taken_ = 0;           // input bytes taken so far
    uint64_t scanned_ = 0;         // exact mode: input bytes the magic search has seen
    uint64_t scanReg_ = 0;         // the last bytes seen, for the magic search
    uint64_t cap_ = ~uint64_t(0);  // exact mode: take no further than this now
    std::vector<uint64_t> stops_;  // exact mode: byte counts at which taking stops
    const uint8_t** in_ = nullptr;
    size_t* inLen_ = nullptr;
    bool eof_ = false, needMore_ = false;
    std::shared_ptr<Segment> filling_;  // the segment being filled
    size_t own_, lookAhead_;
    std::deque<std::shared_ptr<Segment>> segs_;
    std::vector<std::shared_ptr<Segment>> retired_;  // buffers to reuse
    uint64_t next_ = 0;                              // input byte where the next segment starts
    bool done_ = false;                              // no segment after the last one held
    std::vector<uint8_t> carry_;                     // look-ahead of the newest segment
};

}  // namespace qomz::codec::bzip2
