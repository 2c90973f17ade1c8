// The decoder's view of the source during one call: the caller's bytes, the
// read-ahead bits carried in the state, and the careful one-byte-at-a-time
// steps used near the end of the source.
#pragma once

#include <cstdint>
#include <cstring>

#if defined(__BMI2__) && defined(__x86_64__)
#include <immintrin.h>
#endif

#include "core/bytes.hpp"
#include "lz77/decode/decoder_state.hpp"

namespace qomdc::lz77::decode {

constexpr uint64_t lowMask(unsigned n) noexcept { return (uint64_t{1} << n) - 1; }

// The low n bits of v, for n below 32 given in the low byte of a table
// entry whose bits 5..7 are clear: one bzhi where the code is compiled for
// BMI2 (which reads only that byte), a shift and a mask elsewhere. The tag
// keeps the two forms in different instantiations.
template <class Isa>
inline uint64_t lowBitsOf(uint64_t v, uint32_t n) noexcept {
#if defined(__BMI2__) && defined(__x86_64__)
    return _bzhi_u64(v, n);
#else
    return v & ((uint64_t{1} << (n & 63u)) - 1);
#endif
}

struct BitReader {
    const uint8_t* in;     // next source byte
    const uint8_t* start;  // the start of this call's source area
    const uint8_t* end;
    uint64_t bits;  // next bit lowest; zero above count (outside the fast loop)
    unsigned count;

    BitReader(const uint8_t* src, int32_t len, const LZ77DecoderState& s) noexcept
        : in(src), start(src), end(src + len), bits(s.bitBuffer), count(static_cast<unsigned>(s.bitCount)) {}

    void save(LZ77DecoderState& s) const noexcept {
        s.bitBuffer = bits;
        s.bitCount = static_cast<int32_t>(count);
    }
    int32_t left() const noexcept { return static_cast<int32_t>(end - in); }

    bool takeByte() noexcept {
        if (in == end) return false;
        bits |= uint64_t{*in++} << count;
        count += 8;
        return true;
    }
    // Takes bytes until n bits are held; false when the source runs dry first.
    bool need(unsigned n) noexcept {
        while (count < n)
            if (!takeByte()) return false;
        return true;
    }
    uint32_t peek(unsigned n) const noexcept { return static_cast<uint32_t>(bits & lowMask(n)); }
    void drop(unsigned n) noexcept {
        bits >>= n;
        count -= n;
    }
    void dropToByte() noexcept { drop(count & 7u); }

    // Hands whole read-ahead bytes back to the source, but only bytes taken in
    // this call: the pointer never moves before the start of the caller's area.
    void giveBackWholeBytes() noexcept {
        unsigned k = count >> 3;
        const auto taken = static_cast<unsigned>(in - start);
        if (k > taken) k = taken;
        in -= k;
        count -= 8 * k;
        bits &= lowMask(count);
    }

    // The block header read ahead of RFC 1951 section 3.2.3: a 16-bit word
    // from an even address when two bytes are there and no bits are held,
    // else one byte. Every block needs at least 10 bits from its header on,
    // so the word never reaches past the stream; with bits held it could (an
    // empty fixed block), and a byte taken by an earlier call cannot be
    // handed back at the end of the stream.
    bool fillForHeader() noexcept {
        if (count >= 3) return true;
        if (in == end) return false;
        if (count == 0 && end - in >= 2 && (reinterpret_cast<uintptr_t>(in) & 1u) == 0) {
            bits |= (uint64_t{in[0]} | uint64_t{in[1]} << 8) << count;
            in += 2;
            count += 16;
        } else {
            bits |= uint64_t{*in++} << count;
            count += 8;
        }
        return true;
    }
};

}  // namespace qomdc::lz77::decode
