// The direct route's fast loop for processors with AVX-512 VBMI: a match
// with a distance below 16 starts with one load, one byte permutation and
// one store of 32 bytes, with no branch on the distance (the portable copy's
// branches on short distances follow the data). Results are those of the
// portable loop.
#include <immintrin.h>

#include <array>
#include <cstdint>

#include "arch/kernels.hpp"
#include "lz77/decode/bytes_fast_loop.hpp"

namespace qomdc::lz77::decode {
namespace {

// Row d repeats the first d bytes: i % d.
constexpr auto kRepeat = [] {
    std::array<std::array<uint8_t, 32>, 16> t{};
    for (unsigned d = 1; d < 16; ++d)
        for (unsigned i = 0; i < 32; ++i) t[d][i] = static_cast<uint8_t>(i % d);
    return t;
}();

struct Avx512VbmiIsa {
    // Distances 1..15: the first 32 bytes are out[i] = out[i % distance -
    // distance], the RFC 1951 overlap, from one load of the bytes before
    // out and one permutation, whatever the distance; longer matches go on
    // from there with the output's own copy.
    [[gnu::always_inline]] static void copyShort(uint8_t* out, uint32_t length, uint32_t distance) noexcept {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(out - distance));
        const __m256i idx = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(kRepeat[distance].data()));
        // (The zero-masking form: GCC 12 warns on the plain one's undefined source.)
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out),
                            _mm256_maskz_permutexvar_epi8(~__mmask32{0}, idx, v));
        if (length > 32) [[unlikely]]
            copyMatchWide<Avx512VbmiIsa>(out + 32, length - 32, distance);
    }
};

}  // namespace
}  // namespace qomdc::lz77::decode

namespace qomdc::x86::avx512vbmi {

QomStatus lz77FastBytes(lz77::decode::BitReader& br, lz77::decode::BytesSink& sink,
                        const uint32_t* tables) noexcept {
    return lz77::decode::fast::tokensToBytes<lz77::decode::Avx512VbmiIsa>(br, sink, tables);
}

}  // namespace qomdc::x86::avx512vbmi
