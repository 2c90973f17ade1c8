// Aligned allocation and the bulk copy, fill and move routines. Large copies
// and fills use cache-bypassing stores so they do not evict the caller's
// working set; every path produces the same bytes.
#include "core/memory.hpp"

#include "core/check.hpp"

#include <cstdlib>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#include <xmmintrin.h>
#define QOMDC_HAVE_STREAM 1
#endif

namespace qomdc {

void* qomMalloc(int32_t size) noexcept {
    if (size <= 0) return nullptr;
    constexpr std::size_t kSlot = sizeof(void*);
    const std::size_t request = static_cast<std::size_t>(size) + 32 + kSlot;
    void* raw = std::malloc(request);
    if (raw == nullptr) return nullptr;
    // First multiple of 32 at least one pointer past raw.
    const auto base = reinterpret_cast<std::uintptr_t>(raw);
    const std::uintptr_t aligned = (base + kSlot + 31) & ~std::uintptr_t{31};
    auto* p = reinterpret_cast<void*>(aligned);
    std::memcpy(reinterpret_cast<unsigned char*>(p) - kSlot, &raw, kSlot);
    return p;
}

void qomFree(void* p) noexcept {
    if (p == nullptr) return;
    void* raw = nullptr;
    std::memcpy(&raw, reinterpret_cast<unsigned char*>(p) - sizeof(void*), sizeof(void*));
    std::free(raw);
}

namespace mem {
namespace {

#if QOMDC_HAVE_STREAM
// Forward copy with non-temporal stores once the destination is 16-aligned.
void streamCopy(const unsigned char* s, unsigned char* d, std::size_t n) noexcept {
    const std::size_t head = (16 - (reinterpret_cast<std::uintptr_t>(d) & 15)) & 15;
    if (head >= n) {
        std::memcpy(d, s, n);
        return;
    }
    std::memcpy(d, s, head);
    s += head;
    d += head;
    n -= head;
    while (n >= 64) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 16));
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 32));
        const __m128i e = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 48));
        _mm_stream_si128(reinterpret_cast<__m128i*>(d), a);
        _mm_stream_si128(reinterpret_cast<__m128i*>(d + 16), b);
        _mm_stream_si128(reinterpret_cast<__m128i*>(d + 32), c);
        _mm_stream_si128(reinterpret_cast<__m128i*>(d + 48), e);
        s += 64;
        d += 64;
        n -= 64;
    }
    while (n >= 16) {
        _mm_stream_si128(reinterpret_cast<__m128i*>(d), _mm_loadu_si128(reinterpret_cast<const __m128i*>(s)));
        s += 16;
        d += 16;
        n -= 16;
    }
    std::memcpy(d, s, n);
}

// Fill with non-temporal stores; pattern16 holds the bytes that belong at a
// 16-aligned address.
void streamFill(unsigned char* d, std::size_t n, __m128i pattern16) noexcept {
    while (n >= 64) {
        _mm_stream_si128(reinterpret_cast<__m128i*>(d), pattern16);
        _mm_stream_si128(reinterpret_cast<__m128i*>(d + 16), pattern16);
        _mm_stream_si128(reinterpret_cast<__m128i*>(d + 32), pattern16);
        _mm_stream_si128(reinterpret_cast<__m128i*>(d + 48), pattern16);
        d += 64;
        n -= 64;
    }
    while (n >= 16) {
        _mm_stream_si128(reinterpret_cast<__m128i*>(d), pattern16);
        d += 16;
        n -= 16;
    }
}
#endif

// Ordinary fill of n bytes with the 2-byte element `bytes` laid from d on,
// whatever d's parity: head bytes to an 8-byte boundary, then whole words
// whose byte order follows the boundary's parity, then the tail.
void fillPairs(unsigned char* d, std::size_t n, const unsigned char bytes[2]) noexcept {
    std::size_t i = 0;
    while (i < n && (reinterpret_cast<std::uintptr_t>(d + i) & 7)) {
        d[i] = bytes[i & 1];
        ++i;
    }
    unsigned char word[8];
    for (std::size_t j = 0; j < 8; ++j) word[j] = bytes[(i + j) & 1];
    for (; i + 8 <= n; i += 8) std::memcpy(d + i, word, 8);
    for (; i < n; ++i) d[i] = bytes[i & 1];
}

// Out of line, so the short path of the checked routines stays a tail call.
[[gnu::noinline]] void copyLarge(const unsigned char* s, unsigned char* d, std::size_t n) noexcept {
#if QOMDC_HAVE_STREAM
    if (n < kCopyPageThreshold) {
        streamCopy(s, d, n);
        _mm_sfence();
        return;
    }
    // Bring the destination to a multiple of 8.
    const std::size_t align8 = (8 - (reinterpret_cast<std::uintptr_t>(d) & 7)) & 7;
    std::memcpy(d, s, align8);
    s += align8;
    d += align8;
    n -= align8;
    if (n < kCopyPagedRest) {
        streamCopy(s, d, n);
        _mm_sfence();
        return;
    }
    // Bytes that bring the source to its next page boundary, counted from the
    // source's 8-byte word (none when it is already on one), so the touched
    // blocks below each start within the first word of a page.
    const std::size_t srcMod = reinterpret_cast<std::uintptr_t>(s) & 4095;
    const std::size_t lead = (4096 - (srcMod & ~std::size_t{7})) & 4095;
    streamCopy(s, d, lead);
    s += lead;
    d += lead;
    n -= lead;
    while (n >= 4096) {
        // Touch the page and its lines ahead of the streaming stores.
        volatile unsigned char first = s[0];
        volatile unsigned char last = s[4095];
        (void)first;
        (void)last;
        for (std::size_t line = 0; line < 4096; line += 32)
            _mm_prefetch(reinterpret_cast<const char*>(s + line), _MM_HINT_NTA);
        streamCopy(s, d, 4096);
        s += 4096;
        d += 4096;
        n -= 4096;
    }
    streamCopy(s, d, n);
    _mm_sfence();
#else
    std::memcpy(d, s, n);
#endif
}

[[gnu::noinline]] void fillLarge(uint8_t value, unsigned char* d, std::size_t n) noexcept {
#if QOMDC_HAVE_STREAM
    const std::size_t head = (16 - (reinterpret_cast<std::uintptr_t>(d) & 15)) & 15;
    std::memset(d, value, head);
    d += head;
    n -= head;
    streamFill(d, n & ~std::size_t{15}, _mm_set1_epi8(static_cast<char>(value)));
    std::memset(d + (n & ~std::size_t{15}), value, n & 15);
    _mm_sfence();
#else
    std::memset(d, value, n);
#endif
}

}  // namespace

}  // namespace mem

QomStatus qomCopyBytes(const void* src, void* dst, int32_t len) noexcept {
    QOM_CHECK(check::pointers(src, dst));
    QOM_CHECK(check::positive(len));
    const auto n = static_cast<std::size_t>(len);
    if (n < mem::kCopyStreamThreshold)
        mem::copy(src, dst, n);
    else
        mem::copyLarge(static_cast<const unsigned char*>(src), static_cast<unsigned char*>(dst), n);
    return qomStatusOk;
}

QomStatus qomSetBytes(uint8_t value, void* dst, int32_t len) noexcept {
    QOM_CHECK(check::pointers(dst));
    QOM_CHECK(check::positive(len));
    const auto n = static_cast<std::size_t>(len);
    if (n < mem::kFillStreamThreshold)
        mem::fill(value, dst, n);
    else
        mem::fillLarge(value, static_cast<unsigned char*>(dst), n);
    return qomStatusOk;
}

QomStatus qomZeroBytes(void* dst, int32_t len) noexcept { return qomSetBytes(0, dst, len); }

QomStatus qomSetInt16(int16_t value, void* dst, int32_t count) noexcept {
    QOM_CHECK(check::pointers(dst));
    QOM_CHECK(check::positive(count));
    auto* d = static_cast<unsigned char*>(dst);
    const auto v = static_cast<uint16_t>(value);
    unsigned char bytes[2];
    std::memcpy(bytes, &v, 2);  // native element layout
    const std::size_t n = static_cast<std::size_t>(count) * 2;
#if QOMDC_HAVE_STREAM
    if (static_cast<std::size_t>(count) >= mem::kInt16StreamThreshold) {
        // Head up to a 16-byte boundary, then a pattern whose phase follows
        // the parity of that boundary relative to the destination (an odd
        // destination sees the value's bytes swapped in the aligned middle).
        const std::size_t head = (16 - (reinterpret_cast<std::uintptr_t>(d) & 15)) & 15;
        for (std::size_t i = 0; i < head; ++i) d[i] = bytes[i & 1];
        alignas(16) unsigned char pat[16];
        for (std::size_t i = 0; i < 16; ++i) pat[i] = bytes[(head + i) & 1];
        const std::size_t body = (n - head) & ~std::size_t{15};
        mem::streamFill(d + head, body, _mm_load_si128(reinterpret_cast<const __m128i*>(pat)));
        for (std::size_t i = head + body; i < n; ++i) d[i] = bytes[i & 1];
        _mm_sfence();
        return qomStatusOk;
    }
#endif
    mem::fillPairs(d, n, bytes);
    return qomStatusOk;
}

QomStatus qomMoveBytes(const void* src, void* dst, int32_t len) noexcept {
    QOM_CHECK(check::pointers(src, dst));
    QOM_CHECK(check::positive(len));
    std::memmove(dst, src, static_cast<std::size_t>(len));
    return qomStatusOk;
}

QomStatus qomSortInt32(int32_t* a, int32_t count) noexcept {
    QOM_CHECK(check::pointers(a));
    QOM_CHECK(check::positive(count));
    if (count == 1) return qomStatusOk;
    struct Range {
        int32_t first, last;
    };
    // Smaller part first keeps the pending ranges below log2(count) entries.
    Range stack[32];
    int depth = 0;
    Range cur{0, count - 1};
    for (;;) {
        int32_t first = cur.first;
        int32_t last = cur.last;
        const int32_t n = last - first + 1;
        if (n <= 9) {
            while (last > first) {
                int32_t maxAt = first;
                for (int32_t i = first + 1; i <= last; ++i)
                    if (a[i] > a[maxAt]) maxAt = i;
                const int32_t t = a[maxAt];
                a[maxAt] = a[last];
                a[last] = t;
                --last;
            }
            if (depth == 0) return qomStatusOk;
            cur = stack[--depth];
            continue;
        }
        // Median of three: larger of the first two, the middle, the last.
        const int32_t x = a[first];
        const int32_t y = a[first + 1];
        a[first + 1] = x < y ? x : y;
        int32_t c1 = x < y ? y : x;
        const int32_t mid = first + n / 2;
        int32_t c2 = a[mid];
        int32_t c3 = a[last];
        if (c1 > c2) {
            const int32_t t = c1;
            c1 = c2;
            c2 = t;
        }
        if (c2 > c3) {
            const int32_t t = c2;
            c2 = c3;
            c3 = t;
        }
        if (c1 > c2) {
            const int32_t t = c1;
            c1 = c2;
            c2 = t;
        }
        a[first] = c1;
        a[mid] = c2;
        a[last] = c3;
        const int32_t pivot = c2;
        int32_t l = first + 1;
        int32_t r = last;
        for (;;) {
            while (a[l] <= pivot && l < r) ++l;
            while (a[r] > pivot && r > l) --r;
            if (l == r) break;
            const int32_t t = a[l];
            a[l] = a[r];
            a[r] = t;
        }
        Range right{l, last};
        int32_t leftLast = l - 1;
        while (leftLast > first && a[leftLast] == pivot) --leftLast;
        Range left{first, leftLast};
        const int32_t leftN = left.last - left.first + 1;
        const int32_t rightN = right.last - right.first + 1;
        Range small = leftN < rightN ? left : right;
        Range large = leftN < rightN ? right : left;
        if (leftN == rightN) {
            small = right;
            large = left;
        }
        if (large.last > large.first) stack[depth++] = large;
        cur = small;
    }
}

}  // namespace qomdc
