// Checksums: every kernel this CPU runs against zlib's crc32/adler32 and a
// plain bitwise bzip2 CRC, on every length 0..1024 at every source alignment
// 0..63 and on random lengths; split equivalence and the argument rules of
// the three exports.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "arch/kernels.hpp"
#include "checksum/checksum.hpp"
#include "qomdc.h"
#include "test_support.hpp"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define QOMDC_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#include <sanitizer/asan_interface.h>
#define QOMDC_TEST_ASAN 1
#endif
#endif

namespace {

using qomdc_test::randomBytes;
namespace cs = qomdc::checksum;

// The oracles.
uint32_t zlibCrc(uint32_t crc, const uint8_t* p, std::size_t n) {
    return static_cast<uint32_t>(crc32_z(crc, p, n));
}
uint32_t zlibAdler(uint32_t adler, const uint8_t* p, std::size_t n) {
    return static_cast<uint32_t>(adler32_z(adler, p, n));
}
// CRC-32/BZIP2 bit by bit, most significant bit first.
uint32_t bitwiseBzip2(uint32_t crc, const uint8_t* p, std::size_t n) {
    uint32_t r = ~crc;
    for (std::size_t i = 0; i < n; ++i) {
        r ^= static_cast<uint32_t>(p[i]) << 24;
        for (int b = 0; b < 8; ++b) r = (r & 0x80000000u) ? (r << 1) ^ 0x04C11DB7u : r << 1;
    }
    return ~r;
}

// Every variant of the kernel table that this process may run, portable first.
using Variant = qomdc::arch::KernelVariant<cs::Kernel>;
template <const auto& List>
std::span<const Variant> runnable() {
    static const auto r = qomdc::arch::runnable(List);
    return r.span();
}

struct Family {
    const char* name;
    std::span<const Variant> (*variants)();
    uint32_t (*oracle)(uint32_t, const uint8_t*, std::size_t);
    uint32_t start;
};
const Family kFamilies[] = {
    {"crc32", runnable<qomdc::arch::kCrc32>, zlibCrc, 0},
    {"adler32", runnable<qomdc::arch::kAdler32>, zlibAdler, 1},
    {"bzip2", runnable<qomdc::arch::kCrc32Bzip2>, bitwiseBzip2, 0},
};

// Source bytes at a chosen alignment in a heap block that ends exactly where
// they end; under AddressSanitizer the bytes before them are poisoned too, so
// a kernel reading outside [p, p + n) is reported.
class Placed {
public:
    Placed(const uint8_t* data, std::size_t n, std::size_t align) : align_(align) {
        if (posix_memalign(&block_, 64, align + n + (align + n == 0 ? 1 : 0)) != 0) std::abort();
        p_ = static_cast<uint8_t*>(block_) + align;
        if (n > 0) std::memcpy(p_, data, n);
#if QOMDC_TEST_ASAN
        ASAN_POISON_MEMORY_REGION(block_, align);
#endif
    }
    ~Placed() {
#if QOMDC_TEST_ASAN
        ASAN_UNPOISON_MEMORY_REGION(block_, align_);
#else
        static_cast<void>(align_);
#endif
        std::free(block_);
    }
    Placed(const Placed&) = delete;
    Placed& operator=(const Placed&) = delete;
    const uint8_t* p() const { return p_; }

private:
    void* block_ = nullptr;
    uint8_t* p_ = nullptr;
    std::size_t align_;
};

TEST(Checksum, EveryVariantListsThePortableKernelFirst) {
    for (const Family& f : kFamilies) {
        const auto v = f.variants();
        ASSERT_GE(v.size(), 1u) << f.name;
        EXPECT_STREQ(v[0].name, "portable") << f.name;
        for (const auto& k : v) std::printf("%s: %s\n", f.name, k.name);
    }
}

TEST(Checksum, CatalogueCheckValues) {
    const auto* msg = reinterpret_cast<const uint8_t*>("123456789");
    for (const auto& k : runnable<qomdc::arch::kCrc32>()) EXPECT_EQ(k.fn(0, msg, 9), 0xCBF43926u) << k.name;
    for (const auto& k : runnable<qomdc::arch::kCrc32Bzip2>())
        EXPECT_EQ(k.fn(0, msg, 9), 0xFC891918u) << k.name;
    for (const auto& k : runnable<qomdc::arch::kAdler32>()) EXPECT_EQ(k.fn(1, msg, 9), 0x091E01DEu) << k.name;
    const auto* wiki = reinterpret_cast<const uint8_t*>("Wikipedia");
    for (const auto& k : runnable<qomdc::arch::kAdler32>())
        EXPECT_EQ(k.fn(1, wiki, 9), 0x11E60398u) << k.name;
}

// Every length 0..1024 at every alignment 0..63, from the standard start and
// from an arbitrary running value, against the oracle.
TEST(Checksum, AllVariantsAllLengthsAllAlignments) {
    const auto data = randomBytes(1024, 1);
    for (const Family& f : kFamilies) {
        // A running value the oracle accepts (Adler-32 sums below 65521).
        const uint32_t running = f.oracle(f.start, data.data() + 100, 77);
        std::vector<uint32_t> fromStart(1025), fromRunning(1025);
        for (std::size_t n = 0; n <= 1024; ++n) {
            fromStart[n] = f.oracle(f.start, data.data(), n);
            fromRunning[n] = f.oracle(running, data.data(), n);
        }
        for (const auto& k : f.variants()) {
            for (std::size_t a = 0; a < 64; ++a) {
                for (std::size_t n = 0; n <= 1024; ++n) {
                    Placed src(data.data(), n, a);
                    ASSERT_EQ(k.fn(f.start, src.p(), n), fromStart[n])
                        << f.name << "/" << k.name << " len " << n << " align " << a;
                    if ((n + a) % 7 == 0) {  // a seventh of the grid also from a running value
                        ASSERT_EQ(k.fn(running, src.p(), n), fromRunning[n])
                            << f.name << "/" << k.name << " running, len " << n << " align " << a;
                    }
                }
            }
        }
    }
}

// The wide kernels take over at 512 and 1024 bytes and fold 256 or 512
// bytes per step: lengths up to 4 KiB around those steps, and a stride
// through the rest, at every alignment.
TEST(Checksum, AllVariantsWideLengthsAllAlignments) {
    const auto data = randomBytes(4224, 4);
    std::vector<std::size_t> lengths;
    for (std::size_t n = 1025; n <= 4224; ++n) {
        const std::size_t r = n % 256;
        if (n % 61 == 0 || r <= 1 || r == 15 || r == 16 || r == 17 || r == 63 || r == 64 || r == 255)
            lengths.push_back(n);
    }
    for (const Family& f : kFamilies) {
        for (const auto& k : f.variants()) {
            for (std::size_t n : lengths) {
                const uint32_t want = f.oracle(f.start, data.data(), n);
                for (std::size_t a = 0; a < 64; ++a) {
                    Placed src(data.data(), n, a);
                    ASSERT_EQ(k.fn(f.start, src.p(), n), want)
                        << f.name << "/" << k.name << " len " << n << " align " << a;
                }
            }
        }
    }
}

TEST(Checksum, AllVariantsRandomLengthsAndValues) {
    std::mt19937 rng(7);
    const auto data = randomBytes(300000, 2);
    for (const Family& f : kFamilies) {
        for (int iter = 0; iter < 60; ++iter) {
            const std::size_t n = iter < 20 ? rng() % 5000 : rng() % 300000;
            const std::size_t a = rng() % 64;
            const std::size_t from = rng() % (data.size() - n + 1);
            Placed src(data.data() + from, n, a);
            // Random running values; for Adler-32 keep both sums below 65521.
            uint32_t v = static_cast<uint32_t>(rng());
            if (f.start == 1) v = ((v >> 16) % 65521) << 16 | (v & 0xFFFF) % 65521;
            const uint32_t want = f.oracle(v, src.p(), n);
            for (const auto& k : f.variants())
                ASSERT_EQ(k.fn(v, src.p(), n), want)
                    << f.name << "/" << k.name << " len " << n << " align " << a;
        }
    }
}

// Any running value, also ones the oracles do not take (Adler-32 sums of
// 65521 and more), gives the portable kernel's result on every variant.
TEST(Checksum, VariantsMatchPortableOnAnyRunningValue) {
    const auto data = randomBytes(20000, 3);
    for (const Family& f : kFamilies) {
        const auto v = f.variants();
        for (uint32_t start : {0u, 1u, 0xFFFFFFFFu, 0xFFF0FFF1u, 0x12345678u}) {
            for (std::size_t n : {1u, 15u, 16u, 63u, 64u, 255u, 256u, 5552u, 5553u, 20000u}) {
                const uint32_t want = v[0].fn(start, data.data(), n);
                for (const auto& k : v)
                    ASSERT_EQ(k.fn(start, data.data(), n), want) << f.name << "/" << k.name;
            }
        }
    }
}

// Adler-32 at the largest sums: bytes of 255 over one chunk, one byte more and
// many chunks; CRCs over the same runs for good measure.
TEST(Checksum, LongRunsOfOnesBytes) {
    const std::vector<uint8_t> ff(1 << 20, 0xFF);
    for (const Family& f : kFamilies) {
        for (std::size_t n : {5551u, 5552u, 5553u, 5552u * 2, 5552u * 3 + 17, 65536u, 1u << 20}) {
            const uint32_t want = f.oracle(f.start, ff.data(), n);
            for (const auto& k : f.variants())
                ASSERT_EQ(k.fn(f.start, ff.data(), n), want) << f.name << "/" << k.name << " len " << n;
        }
    }
}

// --- the exports -----------------------------------------------------------

using Export = QomStatus (*)(const uint8_t*, int32_t, uint32_t*);

TEST(ChecksumExports, AnySplitGivesTheValueOfOneCall) {
    const auto data = randomBytes(3000, 4);
    const struct {
        Export fn;
        uint32_t start;
    } exports[] = {{qomsCRC32_8u, 0}, {qomsAdler32_8u, 1}, {qomsCRC32_BZ2_8u, 0}};
    for (const auto& e : exports) {
        uint32_t whole = e.start;
        ASSERT_EQ(e.fn(data.data(), 3000, &whole), qomStatusOk);
        for (int32_t split = 0; split <= 3000; ++split) {
            uint32_t v = e.start;
            // An empty piece leaves the value alone (CRC: qomStatusBadSize).
            e.fn(data.data(), split, &v);
            e.fn(data.data() + split, 3000 - split, &v);
            ASSERT_EQ(v, whole) << "split " << split;
        }
        // Many pieces of random sizes, down to single bytes.
        std::mt19937 rng(5);
        uint32_t v = e.start;
        for (std::size_t at = 0; at < data.size();) {
            const std::size_t n = std::min<std::size_t>(data.size() - at, 1 + rng() % 200);
            ASSERT_EQ(e.fn(data.data() + at, static_cast<int32_t>(n), &v), qomStatusOk);
            at += n;
        }
        EXPECT_EQ(v, whole);
    }
}

TEST(ChecksumExports, MatchTheOraclesOnLargeBuffers) {
    const auto data = randomBytes(1 << 21, 6);
    for (int32_t n : {1, 14, 15, 16, 1000, 65536, 1 << 21}) {
        uint32_t crc = 0, adler = 1, bz = 0;
        ASSERT_EQ(qomsCRC32_8u(data.data(), n, &crc), qomStatusOk);
        ASSERT_EQ(qomsAdler32_8u(data.data(), n, &adler), qomStatusOk);
        ASSERT_EQ(qomsCRC32_BZ2_8u(data.data(), n, &bz), qomStatusOk);
        const auto un = static_cast<std::size_t>(n);
        EXPECT_EQ(crc, zlibCrc(0, data.data(), un)) << n;
        EXPECT_EQ(adler, zlibAdler(1, data.data(), un)) << n;
        EXPECT_EQ(bz, bitwiseBzip2(0, data.data(), un)) << n;
    }
}

TEST(ChecksumExports, ArgumentRules) {
    const uint8_t src[4] = {1, 2, 3, 4};
    constexpr uint32_t kSentinel = 0xDEADBEEF;
    struct Case {
        const char* what;
        bool srcNull;
        int32_t len;
        QomStatus crc;      // both CRC exports
        uint32_t crcValue;  // value afterwards when not Ok (kSentinel: untouched)
        QomStatus adler;
        uint32_t adlerValue;
    };
    const uint32_t crcOf4 = zlibCrc(kSentinel, src, 4);
    const uint32_t bz2Of4 = bitwiseBzip2(kSentinel, src, 4);
    const uint32_t adlerOf4 = zlibAdler(0x00020003, src, 4);
    const Case cases[] = {
        {"ok", false, 4, qomStatusOk, 0, qomStatusOk, adlerOf4},
        {"zero length", false, 0, qomStatusBadSize, kSentinel, qomStatusOk, 0x00020003},
        {"negative length", false, -1, qomStatusBadSize, kSentinel, qomStatusOk, 0x00020003},
        {"null source", true, 4, qomStatusNullPointer, kSentinel, qomStatusBadSize, 0},
        {"null source, bad length", true, 0, qomStatusNullPointer, kSentinel, qomStatusBadSize, 0},
    };
    for (const Case& c : cases) {
        const uint8_t* s = c.srcNull ? nullptr : src;
        uint32_t crc = kSentinel, bz = kSentinel, adler = 0x00020003;
        EXPECT_EQ(qomsCRC32_8u(s, c.len, &crc), c.crc) << c.what;
        EXPECT_EQ(qomsCRC32_BZ2_8u(s, c.len, &bz), c.crc) << c.what;
        EXPECT_EQ(qomsAdler32_8u(s, c.len, &adler), c.adler) << c.what;
        EXPECT_EQ(crc, c.crc == qomStatusOk ? crcOf4 : c.crcValue) << c.what;
        EXPECT_EQ(bz, c.crc == qomStatusOk ? bz2Of4 : c.crcValue) << c.what;
        EXPECT_EQ(adler, c.adlerValue) << c.what;
        // A null value pointer comes first, whatever else is wrong.
        EXPECT_EQ(qomsCRC32_8u(s, c.len, nullptr), qomStatusNullPointer) << c.what;
        EXPECT_EQ(qomsCRC32_BZ2_8u(s, c.len, nullptr), qomStatusNullPointer) << c.what;
        EXPECT_EQ(qomsAdler32_8u(s, c.len, nullptr), qomStatusNullPointer) << c.what;
    }
}

}  // namespace
