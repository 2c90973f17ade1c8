// History ring upkeep and the exact match copy that reaches into it.
#include "lz77/decode/history.hpp"

#include <algorithm>

namespace qomdc::lz77::decode {

void appendHistory(LZ77DecoderState& s, const uint8_t* data, size_t n) noexcept {
    if (n == 0) return;
    if (n >= kHistorySize) {
        // Only the last 32 KiB of a long output can be reached again.
        std::memcpy(s.window, data + (n - kHistorySize), kHistorySize);
        std::memcpy(s.window + kHistorySize, s.window, kHistorySlack);
        s.windowPos = 0;
        s.windowFill = static_cast<int32_t>(kHistorySize);
        return;
    }
    const uint32_t pos = s.windowPos & kHistoryMask;
    const size_t first = std::min<size_t>(n, kHistorySize - pos);
    std::memcpy(s.window + pos, data, first);
    if (first < n) std::memcpy(s.window, data + first, n - first);
    // The mirror follows whatever part of the ring's start was written.
    if (pos < kHistorySlack || first < n) std::memcpy(s.window + kHistorySize, s.window, kHistorySlack);
    s.windowPos = static_cast<uint32_t>((pos + n) & kHistoryMask);
    s.windowFill = static_cast<int32_t>(std::min<size_t>(kHistorySize, s.windowFill + n));
}

void appendHistoryTail(LZ77DecoderState& s, const uint8_t* data, size_t n, size_t kept) noexcept {
    if (kept < n) {
        // The skipped bytes still count as history: a later copy may not
        // reach them, but one reaching past them is not before the stream.
        const size_t skipped = n - kept;
        s.windowPos = static_cast<uint32_t>((s.windowPos + skipped) & kHistoryMask);
        s.windowFill = static_cast<int32_t>(std::min<size_t>(kHistorySize, s.windowFill + skipped));
        data += skipped;
        n = kept;
    }
    appendHistory(s, data, n);
}

void unrollHistory(const LZ77DecoderState& s, uint8_t* to) noexcept {
    const uint32_t pos = s.windowPos & kHistoryMask;
    std::memcpy(to, s.window + pos, kHistorySize - pos);
    std::memcpy(to + (kHistorySize - pos), s.window, pos);
}

void copyMatchExact(const LZ77DecoderState& s, uint8_t* out, size_t produced, size_t n,
                    size_t dist) noexcept {
    if (dist > produced) {
        // Starts in the ring: take what lies there, then go on in the output.
        const size_t back = dist - produced;
        size_t fromRing = std::min(n, back);
        uint32_t pos = static_cast<uint32_t>((s.windowPos - back) & kHistoryMask);
        while (fromRing > 0) {
            const size_t chunk = std::min<size_t>(fromRing, kHistorySize - pos);
            std::memcpy(out, s.window + pos, chunk);
            out += chunk;
            n -= chunk;
            fromRing -= chunk;
            pos = (pos + static_cast<uint32_t>(chunk)) & kHistoryMask;
        }
        if (n == 0) return;
    }
    copyForward(out, out - dist, n);
}

}  // namespace qomdc::lz77::decode
