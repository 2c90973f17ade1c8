// Reading interval codes from one GIT stream in place in the source. Every
// load is bounded by the source length; bits past a stream's end are never
// used, so a code that does not fit means the stream has no further value.
#pragma once

#include <bit>
#include <cstdint>

#include "core/bytes.hpp"
#include "git/decode/state.hpp"
#include "git/limits.hpp"
#include "git/rice_model.hpp"

namespace qomdc::git {

struct Source {
    const uint8_t* p;
    uint64_t len;
};

enum class ReadResult {
    Value,
    End,
    Corrupt
};

// The escape form after eight one bits, with end and overflow tests. Levels
// whose parameter reaches 32 or more are exact in 64 bits; a value of
// kValueLimit or more cannot come from an encoder and is reported as Corrupt,
// but only when its code lies wholly in the stream.
ReadResult readEscaped(Source s, StreamReader& r, uint64_t& value) noexcept;

// Internal linkage, as in rice_model.hpp.
namespace {

// 64 bits from bit position pos onwards, most significant first; at least 57
// of them are the source's, bits past its end read as 0.
inline uint64_t peekBits(Source s, uint64_t pos) noexcept {
    const uint64_t at = pos >> 3;
    uint64_t v = 0;
    if (at + 8 <= s.len) {
        v = bytes::loadBE64(s.p + at);
    } else {
        for (uint64_t i = 0; i < 8; ++i) v = (v << 8) | (at + i < s.len ? s.p[at + i] : 0u);
    }
    return v << (pos & 7);
}

inline uint32_t bitAt(Source s, uint64_t pos) noexcept { return (s.p[pos >> 3] >> (7 - (pos & 7))) & 1u; }

inline ReadResult readValue(Source s, StreamReader& r, uint64_t& value) noexcept {
    const uint64_t avail = r.bitEnd - r.bitPos;
    const uint64_t x = peekBits(s, r.bitPos);
    // Leading ones, capped at 63 (any count of 8 or more means the escape).
    const auto ones = static_cast<uint32_t>(std::countl_zero(~x | 1u));
    if (ones >= kEscapeQuotient) return readEscaped(s, r, value);
    const uint32_t k = r.stats.k;
    const uint32_t need = ones + 1 + k;  // at most 41 of the 57 bits peeked
    if (need > avail) return ReadResult::End;
    const uint64_t low = (x << (ones + 1)) >> (64 - k);
    const uint64_t v = (uint64_t{ones} << k) | low;
    if (v >= kValueLimit) return ReadResult::Corrupt;
    halveIfDue(r.stats);
    recordValue(r.stats, static_cast<uint32_t>(v));
    r.bitPos += need;
    value = v;
    return ReadResult::Value;
}

}  // namespace
}  // namespace qomdc::git
