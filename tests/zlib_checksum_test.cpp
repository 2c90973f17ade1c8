// The drop-in zlib's checksums and identity against the system zlib.
#include <cstdint>
#include <vector>

#include "test_support.hpp"
#include "zlib_ours.hpp"

namespace {

// A fixed linear generator modulo 2^32, so the same seed gives the same bytes in every run. Each
// byte is bits 23 to 30 of the state, because the low bits of such a generator repeat after very
// short periods.
std::vector<uint8_t> noise(size_t n, uint32_t seed) {
    std::vector<uint8_t> v(n);
    for (auto& b : v) {
        seed = seed * 1103515245u + 12345u;
        b = uint8_t(seed >> 23);
    }
    return v;
}

TEST(ZlibChecksum, LoadsAndReportsZlibsIdentity) {
    const OursZlib& z = ours();
    // A null handle ends the test here, before any function of the library is called.
    ASSERT_NE(z.handle, nullptr) << dlerror();
    EXPECT_STREQ(z.zlibVersion(), "1.2.13");
    EXPECT_EQ(z.zlibCompileFlags(), ::zlibCompileFlags());
    // zlib's codes run from Z_VERSION_ERROR (-6) to Z_NEED_DICT (2), so -7 also tries one code
    // below them.
    for (int err = -7; err <= 2; ++err) EXPECT_STREQ(z.zError(err), ::zError(err)) << err;
}

TEST(ZlibChecksum, ValuesMatchTheSystemZlibForAnyPieces) {
    const OursZlib& z = ours();
    const auto data = noise(100000, 7);
    // Each piece size carries the running value across different call boundaries. The last piece
    // may be short: 100000 bytes in threes leave a single byte at the end.
    for (size_t piece : {size_t(1), size_t(3), size_t(64), size_t(5551), size_t(65536), data.size()}) {
        // A null buffer asks for the starting value, which is 1 for Adler-32 and 0 for CRC-32.
        uLong a = z.adler32(0, nullptr, 0), c = z.crc32(0, nullptr, 0);
        uLong sa = ::adler32(0, nullptr, 0), sc = ::crc32(0, nullptr, 0);
        for (size_t at = 0; at < data.size(); at += piece) {
            const size_t n = std::min(piece, data.size() - at);
            a = z.adler32_z(a, data.data() + at, n);
            c = z.crc32_z(c, data.data() + at, n);
            sa = ::adler32(sa, data.data() + at, uInt(n));
            sc = ::crc32(sc, data.data() + at, uInt(n));
        }
        EXPECT_EQ(a, sa) << piece;
        EXPECT_EQ(c, sc) << piece;
    }
    // With no bytes to add, the running value must come back unchanged.
    EXPECT_EQ(z.adler32(1, data.data(), 0), 1u);
    EXPECT_EQ(z.crc32(0x1234, data.data(), 0), 0x1234u);
}

TEST(ZlibChecksum, CombineAndTableMatchTheSystemZlib) {
    const OursZlib& z = ours();
    const auto data = noise(70000, 3);
    // The two end cuts leave one side empty: cut 0 makes lenB 70000, and a cut at data.size()
    // makes it 0.
    for (size_t cut : {size_t(0), size_t(1), size_t(100), size_t(65521), size_t(69999), data.size()}) {
        const uInt lenB = uInt(data.size() - cut);
        const uLong c1 = ::crc32(0, data.data(), uInt(cut)), c2 = ::crc32(0, data.data() + cut, lenB);
        const uLong a1 = ::adler32(1, data.data(), uInt(cut)), a2 = ::adler32(1, data.data() + cut, lenB);
        EXPECT_EQ(z.crc32_combine(c1, c2, lenB), ::crc32(0, data.data(), uInt(data.size())));
        EXPECT_EQ(z.crc32_combine64(c1, c2, lenB), ::crc32_combine64(c1, c2, lenB));
        // crc32_combine_gen turns the length into an operator and crc32_combine_op applies it. The
        // two steps must equal the system's single call.
        EXPECT_EQ(z.crc32_combine_op(c1, c2, z.crc32_combine_gen(lenB)), ::crc32_combine(c1, c2, lenB));
        EXPECT_EQ(z.crc32_combine_gen64(lenB), ::crc32_combine_gen64(lenB));
        EXPECT_EQ(z.adler32_combine(a1, a2, lenB), ::adler32(1, data.data(), uInt(data.size())));
        EXPECT_EQ(z.adler32_combine64(a1, a2, lenB), ::adler32_combine64(a1, a2, lenB));
    }
    // Large and odd lengths, where the reductions modulo 65521 and the
    // powers of x differ most.
    for (z_off64_t len : {z_off64_t(65520), z_off64_t(65521), z_off64_t(1) << 33, z_off64_t(123456789012)}) {
        // 1 << 33 and 123456789012 do not fit in 32 bits, so a length narrowed on the way in would
        // show here.
        EXPECT_EQ(z.adler32_combine64(0x12345678, 0x9abcdef0, len),
                  ::adler32_combine64(0x12345678, 0x9abcdef0, len));
        EXPECT_EQ(z.crc32_combine64(0x12345678, 0x9abcdef0, len),
                  ::crc32_combine64(0x12345678, 0x9abcdef0, len));
    }
    EXPECT_EQ(z.adler32_combine64(1, 1, -1), ::adler32_combine64(1, 1, -1));
    const z_crc_t* ours_table = z.get_crc_table();
    const z_crc_t* sys_table = ::get_crc_table();
    // The first differing entry ends the test, so a wrong table gives one message instead of up to
    // 256.
    for (int i = 0; i < 256; ++i) ASSERT_EQ(ours_table[i], sys_table[i]) << i;
}

}  // namespace
