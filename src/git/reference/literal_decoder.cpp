// The literal GIT decoder: per-position after-counts, marks and counts, a
// scan of all ranks for the smallest wait, codes read one bit at a time.
#include "git/reference/literal_codec.hpp"

namespace qomdc::git::reference {
namespace {

// Splits the input into 256 length-prefixed bit streams, gives each a Reader, then replays the
// encoder's sequence of rank occurrences. A round of decode picks the rank that is due soonest,
// fetches the next interval from its byte's stream, updates the position counters and, under
// strategies 1 and 2, may swap two neighbouring ranks. Rank 255 is the exception: its stream holds
// one total count. The Reader statistics must change exactly as the encoder's do, or later codes
// are read with the wrong k.
constexpr uint64_t kLimit = uint64_t{1} << 30;
// Sums saturate here, far above kLimit, so a clipped value is still rejected and no intermediate
// wraps 64 bits.
constexpr uint64_t kCap = uint64_t{1} << 40;

uint64_t addSat(uint64_t a, uint64_t b) { return a + b > kCap ? kCap : a + b; }

// pos and end are absolute bit positions in src; pos moves only when a value is accepted.
struct Reader {
    const uint8_t* src;
    uint64_t pos, end;
    uint32_t sum, count, since, k;

    uint32_t bit(uint64_t p) const { return (src[p >> 3] >> (7 - (p & 7))) & 1u; }

    // 0: a value, 1: no further value, 2: a value no encoder can produce.
    int read(uint64_t& value) {
        uint64_t p = pos;
        uint32_t ones = 0;
        for (;;) {
            if (p >= end) return 1;
            if (bit(p++) == 0) break;
            if (++ones == 8) break;
        }
        // Fewer than eight ones are the quotient, followed by k low bits. With k = 10, ones = 2
        // and low = 952 the value is 3000; as the first value it gives sum 3000, count 1 and a
        // next k of 12, since 2048 < 3000 <= 4096.
        if (ones < 8) {
            if (end - p < k) return 1;
            uint64_t low = 0;
            for (uint32_t i = 0; i < k; ++i) low = (low << 1) | bit(p++);
            const uint64_t v = (uint64_t{ones} << k) + low;
            if (v >= kLimit) return 2;
            if (since > 7) {
                sum /= 2;
                count /= 2;
                since = 0;
            }
            ++since;
            sum += static_cast<uint32_t>(v);
            ++count;
            uint32_t t = 1;
            while (uint64_t{count} * (uint64_t{1} << t) < sum) ++t;
            k = t;
            pos = p;
            value = v;
            return 0;
        }
        // Escape: each further bit adds 8 << kk and doubles kk, and a 0 bit ends this. With k = 10
        // and an immediate 0, the base is 8192 and the remainder uses 20 low bits. The statistics
        // stay untouched.
        uint64_t kk = k;
        uint64_t v = 0;
        for (;;) {
            if (p >= end) return 1;
            const uint32_t b = bit(p++);
            v = addSat(v, kk >= 37 ? kCap : uint64_t{8} << kk);
            kk = kk * 2 > kCap ? kCap : kk * 2;
            if (b == 0) break;
        }
        uint64_t q = 0;
        for (;;) {
            if (p >= end) return 1;
            if (bit(p++) == 0) break;
            ++q;
        }
        if (end - p < kk) return 1;
        uint64_t low = 0;
        for (uint64_t i = 0; i < kk; ++i) low = addSat(low > kCap / 2 ? kCap : low * 2, bit(p++));
        // Compares before shifting, because q << kk could lose its high bits.
        const uint64_t qpart = q == 0 ? 0 : (kk >= 40 ? kCap : (q >= (kCap >> kk) ? kCap : q << kk));
        v = addSat(addSat(v, qpart), low);
        if (v >= kLimit) return 2;
        pos = p;
        value = v;
        return 0;
    }
};

}  // namespace

QomStatus decode(const uint8_t* src, int32_t srcLen, uint8_t* dst, int32_t* dstLen, GITStrategy strategy,
                 int32_t maxDstLen, int32_t maxStreamLen) noexcept {
    const uint64_t n = srcLen > 0 ? static_cast<uint64_t>(srcLen) : 0;
    Reader rd[256];
    uint64_t at = 0;
    for (int i = 0; i < 256; ++i) {
        if (at + 4 > n) return qomStatusBadSize;
        uint64_t len = 0;
        for (int b = 0; b < 4; ++b) len = (len << 8) | src[at + b];
        at += 4;
        if (at + len > n) return qomStatusBadSize;
        if (maxStreamLen > 0 && len > static_cast<uint64_t>(maxStreamLen)) return qomStatusBadSize;
        // Stream i belongs to byte value 255 - i, wherever that byte's rank moves later.
        rd[i] = Reader{src, at * 8, (at + len) * 8, 0, 0, 0, 10};
        at += len;
    }
    uint8_t byteAt[256];
    uint32_t freq[256] = {};
    int64_t pending[256];
    bool exhausted[256];
    int64_t a[256] = {}, s[256] = {}, cnt[256] = {};
    for (int r = 0; r < 256; ++r) {
        byteAt[r] = static_cast<uint8_t>(255 - r);
        uint64_t v = 0;
        const int res = rd[r].read(v);
        if (res == 2) return qomStatusBadSize;
        // A zero count means rank 255 does not occur at all.
        exhausted[r] = res == 1 || (r == 255 && v == 0);
        pending[r] = static_cast<int64_t>(v);
    }
    if (strategy == 0) strategy = 1;
    int64_t emitted = 0;
    int64_t written = 0;
    for (;;) {
        int e = -1;
        int64_t best = 0;
        for (int r = 0; r < 256; ++r) {
            if (exhausted[r]) continue;
            // a[r] counts occurrences at ranks above r and s[r] is its value at the last one, so w
            // is how many more must come first. The strict comparison below gives ties to the
            // lowest rank, which has to go before a higher one raises its a.
            const int64_t w = r == 255 ? 0 : pending[r] + s[r] - a[r];
            if (e < 0 || w < best) {
                e = r;
                best = w;
            }
        }
        if (e < 0) break;
        ++freq[e];
        s[e] = a[e];
        ++cnt[e];
        for (int r = 0; r < e; ++r) ++a[r];
        if (e == 255) {
            if (--pending[255] == 0) exhausted[255] = true;
        } else {
            uint64_t v = 0;
            const int res = rd[255 - byteAt[e]].read(v);
            if (res == 2) return qomStatusBadSize;
            if (res == 1) exhausted[e] = true;
            pending[e] = static_cast<int64_t>(v);
        }
        ++emitted;
        // Except under strategy 3, the first 256 occurrences are the encoder's priming round: they
        // train the counters but yield no output and no swap.
        if (strategy != 3 && emitted <= 256) continue;
        if (written == maxDstLen) return qomStatusBadSize;
        dst[written++] = byteAt[e];
        int x = -1;  // swap ranks x and x + 1
        if (strategy == 1 && e >= 1 && e <= 254 && freq[e] > freq[e - 1]) {
            // Since a[e - 1] = a[e] + cnt[e], subtracting cnt[e] keeps the displaced byte's
            // progress. With a[e - 1] = 9, s[e - 1] = 5, a[e] = 6 and cnt[e] = 3, the new mark is
            // 2 and both differences are 4.
            s[e] = s[e - 1] - cnt[e];
            s[e - 1] = a[e - 1];
            x = e - 1;
        } else if (strategy == 2 && e <= 253 && freq[e] > freq[e + 1]) {
            s[e] = s[e + 1] + cnt[e + 1];
            s[e + 1] = a[e + 1];
            x = e;
        }
        if (x >= 0) {
            // byteAt, freq, pending and exhausted travel with the byte; a and cnt stay with the
            // position.
            const uint8_t b = byteAt[x];
            byteAt[x] = byteAt[x + 1];
            byteAt[x + 1] = b;
            const uint32_t f = freq[x];
            freq[x] = freq[x + 1];
            freq[x + 1] = f;
            const int64_t p = pending[x];
            pending[x] = pending[x + 1];
            pending[x + 1] = p;
            const bool ex = exhausted[x];
            exhausted[x] = exhausted[x + 1];
            exhausted[x + 1] = ex;
        }
    }
    *dstLen = static_cast<int32_t>(written);
    return qomStatusOk;
}

}  // namespace qomdc::git::reference
