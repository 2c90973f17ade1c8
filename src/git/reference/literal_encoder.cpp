// The literal GIT encoder: after-counts from a 511-node sum tree, marks
// adjusted on swaps, codes written one bit at a time.
#include <cstddef>

#include "git/reference/literal_codec.hpp"

namespace qomdc::git::reference {
namespace {

// Turns each input byte into an occurrence at its current rank and codes how many higher-ranked
// occurrences came since the last one at that rank's mark. Model keeps the position counts, marks
// and rank order, while one BitStream per byte value collects the codes in scratch. A swap follows
// the coding of the occurrence that caused it, so the decoder can repeat it. The streams are
// padded, measured and copied to dst behind their lengths only at the end.
struct BitStream {
    uint8_t* buf;
    int64_t capacity;
    int64_t bits;  // bits written
    bool overflow;
    uint32_t sum, count, since, k;

    // A full buffer drops the bit and sets overflow, which encode checks after finish. Clearing
    // each byte on its first bit lets scratch start with any contents.
    void put(uint32_t bit) {
        const int64_t byte = bits >> 3;
        if (byte >= capacity) {
            overflow = true;
            return;
        }
        if ((bits & 7) == 0) buf[byte] = 0;
        if (bit) buf[byte] = static_cast<uint8_t>(buf[byte] | (0x80 >> (bits & 7)));
        ++bits;
    }
    void putLow(uint64_t v, uint64_t n) {
        for (uint64_t i = n; i-- > 0;) put(static_cast<uint32_t>((v >> i) & 1));
    }
    // Quotients below 8 are coded directly and update k for the next value. Larger ones escape:
    // 10000 with k = 10 has quotient 9, so eight ones are written, 8192 is subtracted, kk becomes
    // 20, and 0, 0 and 1808 in 20 bits follow.
    void code(uint64_t v) {
        uint64_t kk = k;
        uint64_t q = v >> kk;
        if (q < 8) {
            if (since > 7) {
                sum /= 2;
                count /= 2;
                since = 0;
            }
            for (uint64_t i = 0; i < q; ++i) put(1);
            put(0);
            putLow(v, kk);
            ++since;
            sum += static_cast<uint32_t>(v);
            ++count;
            uint32_t t = 1;
            while (uint64_t{count} * (uint64_t{1} << t) < sum) ++t;
            k = t;
            return;
        }
        for (int i = 0; i < 8; ++i) put(1);
        for (;;) {
            v -= uint64_t{8} << kk;
            kk *= 2;
            q = v >> kk;
            if (q < 8) {
                put(0);
                for (uint64_t i = 0; i < q; ++i) put(1);
                put(0);
                putLow(v, kk);
                return;
            }
            put(1);
        }
    }
    // Pads with ones, because zeros could be read as further codes; an aligned stream gets a whole
    // byte of them. Overflow stops bits at a byte boundary, so the padding loop still ends.
    int64_t finish() {
        if ((bits & 7) == 0) {
            for (int i = 0; i < 8; ++i) put(1);
        } else {
            while ((bits & 7) != 0) put(1);
        }
        return bits >> 3;
    }
};

struct Model {
    uint32_t tree[511];  // leaf 255 + r holds c[r]
    int32_t mark[256];
    uint8_t byteAt[256];
    uint32_t freqAt[256];
    uint8_t rankOf[256];

    // Sums the right siblings on the path to the root, which together cover the ranks above r. For
    // r = 254, leaf 509 adds node 510 and the remaining path adds nothing.
    uint32_t after(int r) const {
        uint32_t a = 0;
        int node = 255 + r;
        while (node > 0) {
            if (node % 2 == 1) a += tree[node + 1];  // a left child: add the right sibling
            node = (node - 1) / 2;
        }
        return a;
    }
    void credit(int r) {
        int node = 255 + r;
        for (;;) {
            ++tree[node];
            if (node == 0) break;
            node = (node - 1) / 2;
        }
    }
    uint32_t count(int r) const { return tree[255 + r]; }
    // Leaves tree and mark alone: counts belong to positions, and the caller must set both marks
    // first.
    void swapBytes(int a, int b) {
        const uint8_t x = byteAt[a];
        byteAt[a] = byteAt[b];
        byteAt[b] = x;
        const uint32_t f = freqAt[a];
        freqAt[a] = freqAt[b];
        freqAt[b] = f;
        rankOf[byteAt[a]] = static_cast<uint8_t>(a);
        rankOf[byteAt[b]] = static_cast<uint8_t>(b);
    }
};

}  // namespace

QomStatus encode(const uint8_t* src, int32_t srcLen, uint8_t* dst, int32_t* dstLen, GITStrategy strategy,
                 int32_t maxSrcLen, int32_t maxDstLen, uint8_t* scratch) noexcept {
    if (srcLen > maxSrcLen) return qomStatusBadSize;
    Model m{};
    BitStream st[256];
    for (int i = 0; i < 256; ++i) {
        st[i] =
            BitStream{scratch + static_cast<std::size_t>(i) * maxSrcLen, maxSrcLen, 0, false, 0, 0, 0, 10};
        m.byteAt[i] = static_cast<uint8_t>(255 - i);
        m.rankOf[255 - i] = static_cast<uint8_t>(i);
    }
    if (strategy == 0) strategy = 1;
    auto occurrence = [&](int r) {
        ++m.freqAt[r];
        m.credit(r);
        if (r < 255) {
            const uint32_t a = m.after(r);
            // A mark can drop below zero after a swap; the unsigned subtraction still gives the
            // right difference.
            const uint32_t interval = a - static_cast<uint32_t>(m.mark[r]);
            m.mark[r] = static_cast<int32_t>(a);
            st[255 - m.byteAt[r]].code(interval);
        }
    };
    // Priming from the top rank down makes the first interval of rank r equal to 255 - r, for
    // example 255 for rank 0.
    if (strategy != 3)
        for (int r = 255; r >= 0; --r) occurrence(r);
    for (int32_t i = 0; i < srcLen; ++i) {
        const int r = m.rankOf[src[i]];
        occurrence(r);
        if (strategy == 1 && r >= 1 && r <= 254 && m.freqAt[r] > m.freqAt[r - 1]) {
            // Saved first, as the next line overwrites the mark that the displaced byte's new one
            // derives from.
            const int32_t old = m.mark[r - 1];
            m.mark[r - 1] = static_cast<int32_t>(m.after(r - 1));
            m.mark[r] = old - static_cast<int32_t>(m.count(r));
            m.swapBytes(r - 1, r);
        } else if (strategy == 2 && r <= 253 && m.freqAt[r] > m.freqAt[r + 1]) {
            // Rank r also counts occurrences at r + 1, so adding that count keeps the displaced
            // byte's elapsed interval. mark[r + 1] must be read before it is replaced.
            m.mark[r] = m.mark[r + 1] + static_cast<int32_t>(m.count(r + 1));
            m.mark[r + 1] = static_cast<int32_t>(m.after(r + 1));
            m.swapBytes(r, r + 1);
        }
    }
    // Nothing ranks above 255, so its intervals would all be 0; the total, priming included, is
    // sent instead.
    st[255].code(m.count(255));
    // Starts with the 256 four-byte lengths, so the limit check covers the whole output before dst
    // is touched.
    int64_t total = 1024;
    int64_t len[256];
    for (int i = 0; i < 256; ++i) {
        len[i] = st[i].finish();
        if (st[i].overflow) return qomStatusBadSize;
        total += len[i];
    }
    if (total > maxDstLen) return qomStatusBadSize;
    int64_t at = 0;
    for (int i = 0; i < 256; ++i) {
        for (int b = 0; b < 4; ++b) dst[at++] = static_cast<uint8_t>(len[i] >> (24 - 8 * b));
        for (int64_t j = 0; j < len[i]; ++j) dst[at++] = st[i].buf[j];
    }
    *dstLen = static_cast<int32_t>(at);
    return qomStatusOk;
}

}  // namespace qomdc::git::reference
