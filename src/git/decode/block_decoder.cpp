// qomsDecodeGIT_8u's work: the stream table checked against the source and
// the state, then the encoder's rank model replayed, emitting at each step
// the byte whose wait has run out.
#include "git/decode/state.hpp"
#include "git/decode/stream_reader.hpp"
#include "git/decode/wait_schedule.hpp"

namespace qomdc::git {
namespace {

constexpr int kLastRank = kStreams - 1;

// Locates the 256 streams; false when the table or a stream lies beyond the
// source or a stream is longer than the state accepts.
bool locateStreams(Source s, DecoderTables* t) noexcept {
    uint64_t at = 0;
    for (auto& r : t->streams) {
        if (at + 4 > s.len) return false;
        const uint64_t len = (uint64_t{s.p[at]} << 24) | (uint64_t{s.p[at + 1]} << 16) |
                             (uint64_t{s.p[at + 2]} << 8) | s.p[at + 3];
        at += 4;
        if (len > s.len - at) return false;
        if (t->maxStreamLen > 0 && len > static_cast<uint64_t>(t->maxStreamLen)) return false;
        r.bitPos = at * 8;
        r.bitEnd = (at + len) * 8;
        resetStats(r.stats);
        at += len;
    }
    return true;
}

// Exchanges the bytes, frequencies and waits of ranks a and a + 1. The waits
// follow their bytes: the marks' adjustment keeps each byte's remaining wait.
inline void swapRanks(DecoderTables* t, int a) noexcept {
    const int b = a + 1;
    const int ga = a / kDecodeGroupSize;
    const int gb = b / kDecodeGroupSize;
    if (ga == gb) {
        const uint32_t w = t->wait[a];
        t->wait[a] = t->wait[b];
        t->wait[b] = w;
    } else {
        const uint32_t wa = trueWait(t, a);
        setWait(t, a, trueWait(t, b));
        setWait(t, b, wa);
        refreshGroupMin(t, ga);
        refreshGroupMin(t, gb);
    }
    const uint8_t x = t->rankByte[a];
    t->rankByte[a] = t->rankByte[b];
    t->rankByte[b] = x;
    const uint32_t f = t->freq[a];
    t->freq[a] = t->freq[b];
    t->freq[b] = f;
}

template <int Strategy>
QomStatus replay(Source s, uint8_t* dst, int32_t* dstLen, bool priming, DecoderTables* t) noexcept {
    const auto limit = static_cast<uint32_t>(t->maxDstLen);
    uint32_t toSkip = priming ? kStreams : 0;
    uint32_t written = 0;
    for (;;) {
        const int e = nextRank(t);
        if (e == kNoRank) break;
        const uint8_t byte = t->rankByte[e];
        ++t->freq[e];
        lowerEarlierWaits(t, e);
        uint32_t next = kExhausted;
        if (e == kLastRank) {
            if (--t->lastRankRemaining != 0) next = 0;
        } else {
            uint64_t v = 0;
            const ReadResult rr = readValue(s, t->streams[kLastRank - byte], v);
            if (rr == ReadResult::Corrupt) return qomStatusBadSize;
            if (rr == ReadResult::Value) next = static_cast<uint32_t>(v);
        }
        setWait(t, e, next);
        refreshGroupMin(t, e / kDecodeGroupSize);
        if (toSkip != 0) {
            --toSkip;
            continue;
        }
        if (written == limit) return qomStatusBadSize;
        dst[written++] = byte;
        if constexpr (Strategy == GITStrategyToFront) {
            if (e >= 1 && e <= kLastRank - 1 && t->freq[e] > t->freq[e - 1]) swapRanks(t, e - 1);
        } else if constexpr (Strategy == GITStrategyToBack) {
            if (e <= kLastRank - 2 && t->freq[e] > t->freq[e + 1]) swapRanks(t, e);
        }
    }
    *dstLen = static_cast<int32_t>(written);
    return qomStatusOk;
}

}  // namespace

QomStatus decodeBlock(const uint8_t* src, int32_t srcLen, uint8_t* dst, int32_t* dstLen,
                      GITStrategy strategy, DecoderTables* t) noexcept {
    const Source s{src, srcLen > 0 ? static_cast<uint64_t>(srcLen) : 0};
    if (!locateStreams(s, t)) return qomStatusBadSize;
    for (int r = 0; r < kStreams; ++r) {
        t->rankByte[r] = static_cast<uint8_t>(kLastRank - r);
        t->freq[r] = 0;
    }
    for (auto& g : t->groupSub) g = 0;
    // Rank r holds byte 255 - r, whose stream is r: its first value is the
    // byte's first wait, and for the last rank the number of its occurrences.
    for (int r = 0; r < kStreams; ++r) {
        uint64_t v = 0;
        const ReadResult rr = readValue(s, t->streams[r], v);
        if (rr == ReadResult::Corrupt) return qomStatusBadSize;
        const bool has = rr == ReadResult::Value;
        if (r == kLastRank) {
            t->lastRankRemaining = has ? static_cast<uint32_t>(v) : 0;
            setWait(t, r, t->lastRankRemaining != 0 ? 0 : kExhausted);
        } else {
            setWait(t, r, has ? static_cast<uint32_t>(v) : kExhausted);
        }
    }
    for (int g = 0; g < kDecodeGroups; ++g) refreshGroupMin(t, g);

    if (strategy == GITStrategyDefault) strategy = GITStrategyToFront;
    const bool priming = strategy != GITStrategyFixed;
    switch (strategy) {
        case GITStrategyToFront:
            return replay<GITStrategyToFront>(s, dst, dstLen, priming, t);
        case GITStrategyToBack:
            return replay<GITStrategyToBack>(s, dst, dstLen, priming, t);
        default:
            return replay<GITStrategyFixed>(s, dst, dstLen, priming, t);
    }
}

}  // namespace qomdc::git
