// The direct route's fast loop for processors with AVX2 (and BMI2): a match
// with a distance below 16 starts with one load, one byte shuffle and one
// store of 32 bytes, with no branch on the distance (the portable copy's
// branches on short distances follow the data). Results are those of the
// portable loop.
#include <immintrin.h>

#include <array>
#include <cstdint>

#include "arch/kernels.hpp"
#include "lz77/decode/bytes_fast_loop.hpp"

namespace qomdc::lz77::decode {
namespace {

// Row d repeats the first d bytes: i % d, below 16 in both 16-byte halves.
constexpr auto kRepeat = [] {
    std::array<std::array<uint8_t, 32>, 16> t{};
    for (unsigned d = 1; d < 16; ++d)
        for (unsigned i = 0; i < 32; ++i) t[d][i] = static_cast<uint8_t>(i % d);
    return t;
}();

struct Avx2Isa {
    // Distances 1..15: out[i] = out[i % distance - distance] for the first
    // 32 bytes, the RFC 1951 overlap, from the 16 bytes at out - distance in
    // both halves of a register and one shuffle; longer matches go on from
    // there with the output's own copy.
    [[gnu::always_inline]] static void copyShort(uint8_t* out, uint32_t length, uint32_t distance) noexcept {
        const __m256i v =
            _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(out - distance)));
        const __m256i idx = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(kRepeat[distance].data()));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_shuffle_epi8(v, idx));
        if (length > 32) [[unlikely]]
            copyMatchWide<Avx2Isa>(out + 32, length - 32, distance);
    }
};

}  // namespace
}  // namespace qomdc::lz77::decode

namespace qomdc::x86::avx2 {

QomStatus lz77FastBytes(lz77::decode::BitReader& br, lz77::decode::BytesSink& sink,
                        const uint32_t* tables) noexcept {
    return lz77::decode::fast::tokensToBytes<lz77::decode::Avx2Isa>(br, sink, tables);
}

}  // namespace qomdc::x86::avx2
