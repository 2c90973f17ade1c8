// The rare escape form of the interval code, read bit by bit.
#include "git/decode/stream_reader.hpp"

namespace qomdc::git {

ReadResult readEscaped(Source s, StreamReader& r, uint64_t& value) noexcept {
    // Parameters beyond this many bits cannot end inside any source.
    constexpr uint64_t kParamCap = uint64_t{1} << 40;
    uint64_t pos = r.bitPos + kEscapeQuotient;
    uint64_t k = r.stats.k;
    uint64_t sum = 0;
    bool over = false;
    for (;;) {
        if (pos >= r.bitEnd) return ReadResult::End;
        const uint32_t bit = bitAt(s, pos++);
        if (!over) {
            if (k + 3 >= 30) {
                over = true;  // 8 * 2^k alone reaches the limit
            } else {
                sum += uint64_t{8} << k;
                over = sum >= kValueLimit;
            }
        }
        k = k * 2 < kParamCap ? k * 2 : kParamCap;
        if (bit == 0) break;
    }
    uint64_t q = 0;
    while (pos < r.bitEnd && bitAt(s, pos) == 1) {
        ++pos;
        if (q < kValueLimit) ++q;
    }
    if (pos >= r.bitEnd) return ReadResult::End;
    ++pos;  // the zero ending the quotient
    if (k > r.bitEnd - pos) return ReadResult::End;
    // A parameter above 54 implies an earlier level of 8 * 2^27 or more.
    if (over || k > 54) return ReadResult::Corrupt;
    const uint64_t low = peekBits(s, pos) >> (64 - k);
    const uint64_t qpart = k >= 30 ? (q != 0 ? kValueLimit : 0) : q << k;
    const uint64_t v = sum + qpart + low;
    if (v >= kValueLimit) return ReadResult::Corrupt;
    r.bitPos = pos + k;
    value = v;
    return ReadResult::Value;
}

}  // namespace qomdc::git
