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

#include "io.hpp"

namespace qomz::bzip2 {

// The first bit position p in [from, to) at which the block magic starts
// inside data[0, len), or `to` when there is none.
uint64_t findBlockMagic(const uint8_t* data, size_t len, uint64_t from, uint64_t to);

// A piece of the input: it owns the positions [base, base + own) and holds
// look-ahead bytes beyond them, so that any block starting at an owned
// position can be parsed from this one buffer.
struct Segment {
    uint64_t base = 0;  // input byte offset of data[0]
    size_t own = 0;
    bool last = false;  // data runs to the end of the input
    std::vector<uint8_t> data;
};

// Segments in input order, read on demand and released once decoding has
// passed them. Used from one thread; jobs keep their segment alive.
class SegmentWindow {
public:
    SegmentWindow(Input& in, size_t ownBytes, size_t lookAhead)
        : in_(in), own_(ownBytes), lookAhead_(lookAhead) {}
    // The segment owning input byte `at`, read in if needed; null past the
    // end of the input or on a read error (then error() is set).
    std::shared_ptr<const Segment> find(uint64_t at);
    // Reads n <= 57 bits at input bit `bit`; false past the end of the input.
    bool bits(uint64_t bit, int n, uint64_t* v);
    // Copies up to n bytes from input byte `at`; returns how many exist.
    size_t bytes(uint64_t at, uint8_t* dst, size_t n);
    // Drops the segments that own only positions before `byte`.
    void release(uint64_t byte);
    const std::string& error() const { return error_; }

private:
    bool load();
    Input& in_;
    size_t own_, lookAhead_;
    std::deque<std::shared_ptr<Segment>> segs_;
    std::vector<std::shared_ptr<Segment>> retired_;  // buffers to reuse
    uint64_t next_ = 0;  // input byte where the next segment starts
    bool done_ = false;  // no segment after the last one held
    std::vector<uint8_t> carry_;  // look-ahead of the newest segment
    std::string error_;
};

}  // namespace qomz::bzip2
