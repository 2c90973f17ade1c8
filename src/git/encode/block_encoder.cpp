// qomsEncodeGIT_8u's work: the rank model walked over the priming pass and the
// block, interval codes into the 256 streams, then the assembled block.
#include <cstring>

#include "core/memory.hpp"
#include "git/encode/state.hpp"
#include "git/encode/stream_writer.hpp"

namespace qomdc::git {
namespace {

constexpr int kLastRank = kStreams - 1;

void resetModel(EncoderTables* t) noexcept {
    for (auto& w : t->streams) {
        w.acc = 0;
        w.bits = 0;
        w.pos = 0;
        resetStats(w.stats);
    }
    for (int r = 0; r < kStreams; ++r) {
        t->interval[r] = 0;
        t->freq[r] = 0;
        t->rankByte[r] = static_cast<uint8_t>(kLastRank - r);
        t->byteRank[kLastRank - r] = static_cast<uint8_t>(r);
    }
    for (auto& g : t->groupAdd) g = 0;
    t->zeroCount = 0;
}

// One more occurrence at rank e: every earlier rank's interval grows by one.
inline void creditEarlierRanks(EncoderTables* t, int e) noexcept {
    const int g = e / kGroupSize;
    const int j = e % kGroupSize;
    for (int h = 0; h < kGroups; ++h) t->groupAdd[h] += h < g ? 1u : 0u;
    uint32_t* grp = t->interval + g * kGroupSize;
    for (int i = 0; i < kGroupSize; ++i) grp[i] += i < j ? 1u : 0u;
}

inline uint32_t pendingInterval(const EncoderTables* t, int r) noexcept {
    return t->interval[r] + t->groupAdd[r / kGroupSize];
}
inline void setPendingInterval(EncoderTables* t, int r, uint32_t v) noexcept {
    t->interval[r] = v - t->groupAdd[r / kGroupSize];
}

// Exchanges the bytes of ranks a and b = a + 1 with their frequencies. The
// marks' adjustment amounts to the pending intervals moving with the bytes.
inline void swapRanks(EncoderTables* t, int a) noexcept {
    const int b = a + 1;
    const uint32_t ia = pendingInterval(t, a);
    setPendingInterval(t, a, pendingInterval(t, b));
    setPendingInterval(t, b, ia);
    const uint8_t xa = t->rankByte[a];
    const uint8_t xb = t->rankByte[b];
    t->rankByte[a] = xb;
    t->rankByte[b] = xa;
    t->byteRank[xb] = static_cast<uint8_t>(a);
    t->byteRank[xa] = static_cast<uint8_t>(b);
    const uint32_t f = t->freq[a];
    t->freq[a] = t->freq[b];
    t->freq[b] = f;
}

// Codes one occurrence of the byte at rank e; false when a stream overflows.
inline bool codeOccurrence(EncoderTables* t, uint8_t* buffers, uint32_t stride, int e) noexcept {
    ++t->freq[e];
    if (e == kLastRank) {
        ++t->zeroCount;
    } else {
        const int stream = kLastRank - t->rankByte[e];
        const StreamSink sink{buffers + static_cast<std::size_t>(stream) * stride,
                              static_cast<uint32_t>(t->maxSrcLen)};
        if (!putValue(t->streams[stream], sink, pendingInterval(t, e))) return false;
        setPendingInterval(t, e, 0);
    }
    creditEarlierRanks(t, e);
    return true;
}

template <int Strategy>
bool codeBytes(EncoderTables* t, uint8_t* buffers, uint32_t stride, const uint8_t* src, int32_t n) noexcept {
    for (int32_t i = 0; i < n; ++i) {
        const int e = t->byteRank[src[i]];
        if (!codeOccurrence(t, buffers, stride, e)) return false;
        if constexpr (Strategy == GITStrategyToFront) {
            if (e >= 1 && e <= kLastRank - 1 && t->freq[e] > t->freq[e - 1]) swapRanks(t, e - 1);
        } else if constexpr (Strategy == GITStrategyToBack) {
            if (e <= kLastRank - 2 && t->freq[e] > t->freq[e + 1]) swapRanks(t, e);
        }
    }
    return true;
}

}  // namespace

QomStatus encodeBlock(const uint8_t* src, int32_t srcLen, uint8_t* dst, int32_t* dstLen, GITStrategy strategy,
                      EncoderTables* t) noexcept {
    resetModel(t);
    uint8_t* buffers = streamBuffers(t);
    const auto stride = static_cast<uint32_t>(encoderStreamStride(t->maxSrcLen));
    if (strategy == GITStrategyDefault) strategy = GITStrategyToFront;

    bool ok = true;
    if (strategy != GITStrategyFixed) {
        // Priming: every rank once, last to first, without swaps.
        for (int r = kLastRank; r >= 0 && ok; --r) ok = codeOccurrence(t, buffers, stride, r);
    }
    const int32_t n = srcLen > 0 ? srcLen : 0;
    if (ok) {
        switch (strategy) {
            case GITStrategyToFront: ok = codeBytes<GITStrategyToFront>(t, buffers, stride, src, n); break;
            case GITStrategyToBack: ok = codeBytes<GITStrategyToBack>(t, buffers, stride, src, n); break;
            default: ok = codeBytes<GITStrategyFixed>(t, buffers, stride, src, n); break;
        }
    }
    if (ok) {
        const int s = kLastRank;  // stream of byte 0
        ok = putValue(
            t->streams[s],
            StreamSink{buffers + static_cast<std::size_t>(s) * stride, static_cast<uint32_t>(t->maxSrcLen)},
            t->zeroCount);
    }
    if (!ok) return qomStatusBadSize;

    int64_t total = kStreamTableBytes;
    for (int s = 0; s < kStreams; ++s) {
        const StreamSink sink{buffers + static_cast<std::size_t>(s) * stride,
                              static_cast<uint32_t>(t->maxSrcLen)};
        total += finishStream(t->streams[s], sink);
    }
    if (total > t->maxDstLen) return qomStatusBadSize;

    // Assembled in the state first, so the caller's destination is written only
    // on success and may even be the source.
    uint8_t* out = outputBuffer(t);
    std::size_t at = 0;
    for (int s = 0; s < kStreams; ++s) {
        const uint32_t len = t->streams[s].pos;
        out[at + 0] = static_cast<uint8_t>(len >> 24);
        out[at + 1] = static_cast<uint8_t>(len >> 16);
        out[at + 2] = static_cast<uint8_t>(len >> 8);
        out[at + 3] = static_cast<uint8_t>(len);
        mem::copy(buffers + static_cast<std::size_t>(s) * stride, out + at + 4, len);
        at += 4 + len;
    }
    mem::copy(out, dst, at);
    *dstLen = static_cast<int32_t>(at);
    return qomStatusOk;
}

}  // namespace qomdc::git
