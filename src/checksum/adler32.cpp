// Portable Adler-32 (RFC 1950): sums deferred over chunks of 5552 bytes, the
// largest count for which s2 cannot overflow 32 bits.
#include "checksum/checksum.hpp"
#include "core/check.hpp"

namespace qomdc::checksum {

namespace {
constexpr uint32_t kBase = 65521;
constexpr std::size_t kChunk = 5552;

// Conditional subtraction of 65521 * 2^k, k = 16 .. 0: a division-free mod.
constexpr uint32_t reduce(uint32_t v) noexcept {
    // 65521 * 2^16 is more than half of 2^32, so one subtraction at k = 16 brings v below it. Each
    // later step halves that bound, down to v < 65521 after k = 0.
    for (int k = 16; k >= 0; --k) {
        const uint64_t m = static_cast<uint64_t>(kBase) << k;
        if (v >= m) v = static_cast<uint32_t>(v - m);
    }
    return v;
}
static_assert(reduce(0xFFFFFFFFu) == 0xFFFFFFFFu % kBase);
}  // namespace

uint32_t adler32Portable(uint32_t adler, const uint8_t* p, std::size_t n) noexcept {
    uint32_t s1 = adler & 0xFFFF;
    uint32_t s2 = adler >> 16;
    // Both sums must be reduced before the next chunk, since the 5552 limit counts on starting
    // sums of at most 16 bits.
    while (n > 0) {
        std::size_t k = n < kChunk ? n : kChunk;
        n -= k;
        while (k >= 16) {
            for (int i = 0; i < 16; ++i) {
                s1 += p[i];
                // Adding s1 after every byte makes s2 depend on byte order: from adler 1, bytes 1,
                // 2 give s1 = 2, 4 and s2 = 2, 6, so 0x00060004.
                s2 += s1;
            }
            p += 16;
            k -= 16;
        }
        while (k--) {
            s1 += *p++;
            s2 += s1;
        }
        s1 = reduce(s1);
        s2 = reduce(s2);
    }
    return (s2 << 16) | s1;
}

}  // namespace qomdc::checksum

extern "C" QOMDC_API QomStatus qomsAdler32_8u(const uint8_t* pSrc, int32_t len, uint32_t* pAdler) {
    QOM_CHECK(qomdc::check::pointers(pAdler));
    if (pSrc == nullptr) {
        *pAdler = 0;
        return qomStatusBadSize;
    }
    // A null source has already failed above, even with len 0; here the running value stays as it
    // was.
    if (len <= 0) return qomStatusOk;
    *pAdler = qomdc::checksum::adler32(*pAdler, pSrc, static_cast<std::size_t>(len));
    return qomStatusOk;
}
