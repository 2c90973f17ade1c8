// inflate's input as the decoder sees it: bits put ahead of next_in by
// inflatePrime, then next_in's bytes, repacked into whole bytes when the
// bits ahead are not; and the record of what the decoder took (for bit
// positions and for reading a block's header a second time).
#include <algorithm>
#include <cstring>

#include "inflate_steps.hpp"

namespace qomdc_zlib {

void skipTaken(InflateState& st, z_streamp strm) {
    const uInt n = std::min<uInt>(st.skip, strm->avail_in);
    strm->next_in += n;
    strm->avail_in -= n;
    st.skip -= n;
}

Feed openFeed(InflateState& st, z_streamp strm) {
    skipTaken(st, strm);
    const uint32_t avail = std::min<uInt>(strm->avail_in, 1u << 30);
    if (st.frontBits == 0) return {strm->next_in, int32_t(avail), false};
    uint64_t acc = st.front;
    int k = st.frontBits;
    int32_t o = 0;
    for (; k >= 8; k -= 8, acc >>= 8) st.feed[o++] = uint8_t(acc);
    const uint32_t n = std::min<uint32_t>(avail, uint32_t(kFeed - o));
    const uint8_t* in = strm->next_in;
    for (uint32_t i = 0; i < n; ++i) {
        acc |= uint64_t(in[i]) << k;
        st.feed[o++] = uint8_t(acc);
        acc >>= 8;
    }
    return {st.feed, o, true};
}

void closeFeed(InflateState& st, z_streamp strm, const Feed& f, const uint8_t* end) {
    const uint32_t c = uint32_t(end - f.p);
    if (c == 0) return;
    st.fedBits += 8ull * c;
    for (uint32_t i = c > 8 ? c - 8 : 0; i < c; ++i) {
        std::memmove(st.lastFed, st.lastFed + 1, 7);
        st.lastFed[7] = f.p[i];
    }
    if (st.collect) {
        const uint32_t room = uint32_t(kHeadBytes) - st.hdrLen, n = std::min(c, room);
        std::memcpy(st.hdr + st.hdrLen, f.p, n);
        st.hdrLen += n;
        if (n < c) st.collect = false;  // cannot be a header: give up on positions
    }
    if (!f.shifted) {
        strm->next_in += c;
        strm->avail_in -= c;
        return;
    }
    // The decoder took 8c bits: the front's first, then the input's.
    const uint64_t taken = 8ull * c, ahead = uint64_t(st.frontBits);
    if (taken <= ahead) {
        st.front = taken == 64 ? 0 : st.front >> taken;
        st.frontBits -= int(taken);
        return;
    }
    const uint32_t m = uint32_t((taken - ahead + 7) / 8);
    const int rest = int(ahead + 8ull * m - taken);
    st.front = rest ? uint64_t(strm->next_in[m - 1]) >> (8 - rest) : 0;
    st.frontBits = rest;
    strm->next_in += m;
    strm->avail_in -= m;
}

bool moreInput(const InflateState& st, z_streamp strm) { return strm->avail_in > 0 || st.frontBits >= 8; }

bool takeByte(InflateState& st, z_streamp strm, uint8_t* b) {
    skipTaken(st, strm);
    if (st.frontBits >= 8) {
        *b = uint8_t(st.front);
        st.front >>= 8;
        st.frontBits -= 8;
        return true;
    }
    if (strm->avail_in == 0) return false;
    const uint8_t c = *strm->next_in++;
    --strm->avail_in;
    if (st.frontBits == 0) {
        *b = c;
    } else {
        *b = uint8_t(st.front | uint64_t(c) << st.frontBits);
        st.front = uint64_t(c) >> (8 - st.frontBits);
    }
    return true;
}

}  // namespace qomdc_zlib
