// Level 0 of the match finder: one probe of the hash head per step, greedy,
// every position inside a match inserted. Positions are 64-bit here and
// stored as 32-bit values in the hash heads.
#include "lz77/encode/single_probe.hpp"

#include <cstring>

#include "core/bytes.hpp"
#include "lz77/encode/match_length.hpp"

namespace qomdc::lz77::encode {
namespace {

constexpr int32_t kMaxMatch = 258;
constexpr int64_t kMaxDistance = 32767;
// The bits of the first three bytes of a little-endian load.
constexpr uint64_t kFirstThree = 0x00FFFFFFu;

inline uint32_t hashSingle(const uint8_t* p) noexcept {
    return ((uint32_t{p[0]} << 10) ^ (uint32_t{p[1]} << 5) ^ p[2]) & 32767u;
}

// How far back a candidate may lie at p: 32767, or less on the full-flush
// path near its start (candidates from minPos on).
template <bool Full>
inline int64_t span(const ProbeRun& r, int64_t p) noexcept {
    if (!Full) return kMaxDistance;  // minPos lies far below any position
    int64_t s = p - r.minPos;
    if (s > kMaxDistance) s = kMaxDistance;
    return s < 0 ? 0 : s;
}
// A stored position c is a candidate at p only if it lies before p and no
// further back than the span.
inline bool usable(int64_t c, int64_t p, int64_t span) noexcept {
    return static_cast<uint64_t>(p - 1 - c) < static_cast<uint64_t>(span);
}

inline int32_t boundedLength(int64_t end, int64_t p) noexcept {
    const int64_t n = end - p - 2;
    return n < kMaxMatch ? static_cast<int32_t>(n) : kMaxMatch;
}

// The state lives in locals: stores through the hash table could otherwise
// alias the run's fields.
// Roomy: the pair room holds a pair for every position left, so the position
// bound alone ends the loop. Far: the stretch ends at least 260 positions
// before the call's end, so every match may be 258 long.
template <bool Full, bool Roomy, bool Far>
int64_t singleProbeLoop(ProbeRun& f, int64_t p, int64_t stop) noexcept {
    const uint8_t* const win = f.buf + f.base;  // position 0
    const int64_t end = f.end;
    int32_t* const head = f.head;
    LZ77Pair* out = f.out + f.written;
    LZ77Pair* const outEnd = f.out + f.room;
    const auto put = [&](uint32_t literalOrLength, uint32_t distance) {
        const LZ77Pair pair{static_cast<uint16_t>(literalOrLength), static_cast<uint16_t>(distance)};
        std::memcpy(out++, &pair, sizeof pair);  // one 4-byte store
    };
    // The head for the next position is read one step early (a literal run
    // then does not wait on it); if that position hashes like this one, the
    // store of this step is what it would have read. After a match it is
    // read once the match's positions are in.
    uint32_t h = hashSingle(win + p);
    int64_t c = head[h];
    while (p < stop && (Roomy || out < outEnd)) {
        const uint8_t* ip = win + p;
        head[h] = static_cast<int32_t>(p);
        const uint32_t hNext = ((h << 5) ^ ip[3]) & 32767u;  // hashSingle(ip + 1)
        int64_t cNext = head[hNext];
        if (hNext == h) cNext = p;
        if (usable(c, p, span<Full>(f, p))) {
            const uint8_t* cp = win + c;
            // The first byte agreeing and a length of 3 or more: the first
            // three bytes agree. One 8-byte word decides that and measures
            // the short matches, most of them, outright (the bytes read lie
            // inside the buffer).
            const int32_t maxLen = Far ? kMaxMatch : boundedLength(end, p);
            const uint64_t diff = bytes::loadLE64(ip) ^ bytes::loadLE64(cp);
            if ((diff & kFirstThree) == 0 && (Far || maxLen >= 3)) {
                int32_t len = diff != 0 ? static_cast<int32_t>(__builtin_ctzll(diff) >> 3)
                                        : 8 + matchLength(ip + 8, cp + 8, maxLen - 8);
                if (len > maxLen) len = maxLen;
                put(static_cast<uint32_t>(len), static_cast<uint32_t>(p - c));
                // Most matches are short and their lengths vary
                // unpredictably, so the slots for p + 3 .. p + 8 are always
                // written, the ones past the match with the value they hold
                // (the bytes hashed there lie inside the buffer: the slots'
                // addresses are known early, and later loads need not wait
                // on them), and only longer matches loop. The hash of p + 1
                // is the literal path's. In groups of four positions the
                // first hash comes from its own bytes and the other three
                // roll on from it: fewer operations than four hashes from
                // bytes, and the groups' chains do not wait on one another.
                const auto roll = [ip](uint32_t hq, int32_t q) { return ((hq << 5) ^ ip[q + 2]) & 32767u; };
                const uint32_t h2 = roll(hNext, 2);
                head[hNext] = static_cast<int32_t>(p + 1);
                head[h2] = static_cast<int32_t>(p + 2);
                uint32_t hq = h2;
                for (int32_t q = 3; q < 9; ++q) {
                    hq = roll(hq, q);
                    int32_t* slot = head + hq;
                    const int32_t held = *slot;
                    *slot = q < len ? static_cast<int32_t>(p + q) : held;
                }
                int32_t q = 9;
                for (; q + 4 <= len; q += 4) {
                    const uint32_t g0 = hashSingle(ip + q);
                    const uint32_t g1 = roll(g0, q + 1);
                    const uint32_t g2 = roll(g1, q + 2);
                    const uint32_t g3 = roll(g2, q + 3);
                    head[g0] = static_cast<int32_t>(p + q);
                    head[g1] = static_cast<int32_t>(p + q + 1);
                    head[g2] = static_cast<int32_t>(p + q + 2);
                    head[g3] = static_cast<int32_t>(p + q + 3);
                }
                for (; q < len; ++q) head[hashSingle(ip + q)] = static_cast<int32_t>(p + q);
                p += len;
                // Read even when the loop ends here: the bytes lie inside the buffer.
                h = hashSingle(ip + len);
                c = head[h];
                continue;
            }
        }
        put(*ip, 0);
        ++p;
        h = hNext;
        c = cNext;
    }
    f.written = static_cast<int32_t>(out - f.out);
    return p;
}

}  // namespace

int64_t findSingleProbe(ProbeRun& f, int64_t p, int64_t stop, bool full) noexcept {
    if (p >= stop) return p;
    const bool roomy = f.room - f.written >= stop - p;
    if (full)
        return roomy ? singleProbeLoop<true, true, false>(f, p, stop)
                     : singleProbeLoop<true, false, false>(f, p, stop);
    if (stop > f.end - kMaxMatch - 2)
        return roomy ? singleProbeLoop<false, true, false>(f, p, stop)
                     : singleProbeLoop<false, false, false>(f, p, stop);
    return roomy ? singleProbeLoop<false, true, true>(f, p, stop)
                 : singleProbeLoop<false, false, true>(f, p, stop);
}

}  // namespace qomdc::lz77::encode
