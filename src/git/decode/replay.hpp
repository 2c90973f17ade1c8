// The decoding of one block, templated on the lane operations so that each
// CPU-specific file builds it with its own instruction set: the stream table
// checked against the source and the state, then the encoder's rank model
// replayed, emitting at each step the byte whose wait has run out.
#pragma once

#include "git/decode/state.hpp"
#include "git/decode/stream_reader.hpp"
#include "git/decode/wait_schedule.hpp"

namespace qomdc::git {
namespace {  // internal linkage, as in lanes.hpp

constexpr int kLastRank = kStreams - 1;

// Locates the 256 streams; false when the table or a stream lies beyond the
// source or a stream is longer than the state accepts.
inline bool locateStreams(Source s, DecoderTables* t) noexcept {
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

template <class Lanes>
class Replay {
    using Schedule = WaitSchedule<Lanes>;

public:
    Replay(Source s, DecoderTables* t) noexcept : s_(s), t_(t) {}

    // One emission: the chosen rank's byte is counted, the earlier ranks'
    // waits lowered and the byte's next wait read. Returns the rank, kNoRank
    // at the end, or -1 for a code no encoder produces.
    [[gnu::always_inline]] int emit() noexcept {
        const int e = Schedule::next(t_);
        if (e == kNoRank) return e;
        ++t_->freq[e];
        const uint64_t becameDue = Schedule::lowerEarlier(t_, static_cast<unsigned>(e));
        uint32_t next = 0xFFFFFFFFu;
        if (e == kLastRank) {
            if (--t_->lastRankRemaining != 0) next = 0;
        } else {
            uint64_t v = 0;
            const ReadResult rr = readValue(s_, t_->streams[kLastRank - t_->rankByte[e]], v);
            if (rr == ReadResult::Corrupt) return -1;
            if (rr == ReadResult::Value) next = static_cast<uint32_t>(v);
        }
        Schedule::setEmitted(t_, static_cast<unsigned>(e), next, becameDue);
        return e;
    }

    // Exchanges the bytes, frequencies and waits of ranks a and a + 1. The
    // waits follow their bytes: the marks' adjustment keeps each byte's
    // remaining wait.
    void swapRanks(int a) noexcept {
        Schedule::swap(t_, static_cast<unsigned>(a));
        const uint8_t x = t_->rankByte[a];
        t_->rankByte[a] = t_->rankByte[a + 1];
        t_->rankByte[a + 1] = x;
        const uint32_t f = t_->freq[a];
        t_->freq[a] = t_->freq[a + 1];
        t_->freq[a + 1] = f;
    }

    template <int Strategy>
    QomStatus run(uint8_t* dst, int32_t* dstLen, bool priming) noexcept {
        // The priming pass's emissions are not output and never swap.
        for (int i = 0; priming && i < kStreams; ++i) {
            const int e = emit();
            if (e < 0) return qomStatusBadSize;
            if (e == kNoRank) break;
        }
        const auto limit = static_cast<uint32_t>(t_->maxDstLen);
        uint32_t written = 0;
        for (;;) {
            const int e = emit();
            if (e < 0) return qomStatusBadSize;
            if (e == kNoRank) break;
            if (written == limit) return qomStatusBadSize;
            dst[written++] = t_->rankByte[e];
            if constexpr (Strategy == GITStrategyToFront) {
                if (e >= 1 && e <= kLastRank - 1 && t_->freq[e] > t_->freq[e - 1]) swapRanks(e - 1);
            } else if constexpr (Strategy == GITStrategyToBack) {
                if (e <= kLastRank - 2 && t_->freq[e] > t_->freq[e + 1]) swapRanks(e);
            }
        }
        *dstLen = static_cast<int32_t>(written);
        return qomStatusOk;
    }

private:
    Source s_;
    DecoderTables* t_;
};

template <class Lanes>
inline QomStatus decodeWith(const uint8_t* src, int32_t srcLen, uint8_t* dst, int32_t* dstLen,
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
            setWait(t, r, t->lastRankRemaining != 0 ? 0 : 0xFFFFFFFFu);
        } else {
            setWait(t, r, has ? static_cast<uint32_t>(v) : 0xFFFFFFFFu);
        }
    }
    WaitSchedule<Lanes>::rebuild(t);

    if (strategy == GITStrategyDefault) strategy = GITStrategyToFront;
    const bool priming = strategy != GITStrategyFixed;
    Replay<Lanes> replay(s, t);
    switch (strategy) {
        case GITStrategyToFront: return replay.template run<GITStrategyToFront>(dst, dstLen, priming);
        case GITStrategyToBack: return replay.template run<GITStrategyToBack>(dst, dstLen, priming);
        default: return replay.template run<GITStrategyFixed>(dst, dstLen, priming);
    }
}

}  // namespace
}  // namespace qomdc::git
