// Inverse move-to-front with the first sixteen list entries in a vector
// register: an index below 16 moves its entry to the front with one byte
// shuffle, so consecutive indices wait on one shuffle each instead of a
// chain of shifts and masks. Larger indices go through the list in memory.
#include <tmmintrin.h>

#include <array>
#include <cstring>

#include "arch/kernels.hpp"

namespace qomdc::x86::ssse3 {
namespace {

// Shuffle k takes entry k to the front and moves entries 0..k-1 up by one.
constexpr std::array<std::array<uint8_t, 16>, 16> frontShuffles() {
    std::array<std::array<uint8_t, 16>, 16> m{};
    for (int k = 0; k < 16; ++k) {
        m[k][0] = static_cast<uint8_t>(k);
        for (int p = 1; p < 16; ++p) m[k][p] = static_cast<uint8_t>(p <= k ? p - 1 : p);
    }
    return m;
}
alignas(16) constexpr std::array<std::array<uint8_t, 16>, 16> kFront = frontShuffles();

}  // namespace

void mtfInverse(const uint8_t* src, uint8_t* dst, std::size_t n, MTFState* s) noexcept {
    uint8_t* list = s->list;
    __m128i head = _mm_loadu_si128(reinterpret_cast<const __m128i*>(list));
    for (std::size_t i = 0; i < n; ++i) {
        const uint32_t k = src[i];
        uint64_t w = 1;
        if (i + 8 <= n) std::memcpy(&w, src + i, 8);
        if (w == 0) {
            // A long run of zeros repeats the front value.
            std::size_t end = i + 8;
            while (end < n && src[end] == 0) ++end;
            std::memset(dst + i, static_cast<uint8_t>(_mm_cvtsi128_si32(head)), end - i);
            i = end - 1;
            continue;
        }
        if (k < 16) {
            head = _mm_shuffle_epi8(head, _mm_load_si128(reinterpret_cast<const __m128i*>(kFront[k].data())));
            dst[i] = static_cast<uint8_t>(_mm_cvtsi128_si32(head));
            continue;
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(list), head);
        const uint8_t c = list[k];
        std::memmove(list + 1, list, k);
        list[0] = c;
        dst[i] = c;
        head = _mm_loadu_si128(reinterpret_cast<const __m128i*>(list));
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(list), head);
}

}  // namespace qomdc::x86::ssse3
