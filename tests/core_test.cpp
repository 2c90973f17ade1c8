// Library frame: aligned allocation, the copy/fill/move primitives on every
// path (below and above their streaming thresholds, all alignments that
// matter), the integer sort, the shared release names and the version record.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/bytes.hpp"
#include "core/memory.hpp"
#include "core/state_alloc.hpp"
#include "qomdc.h"
#include "test_support.hpp"

namespace {

using qomdc::qomCopyBytes;
using qomdc::qomMoveBytes;
using qomdc::qomSetBytes;
using qomdc::qomSetInt16;
using qomdc::qomSortInt32;
using qomdc::qomZeroBytes;
using qomdc_test::randomBytes;

// A destination with guard bytes on both sides, placed at a chosen offset
// from a 4096-byte boundary (64-byte for small offsets) so every alignment
// can be reached.
struct Guarded {
    // Every Guarded range has 64 guard bytes on each side, so a write that strays further than 64
    // bytes past either end is not seen by guardsIntact.
    static constexpr std::size_t kGuard = 64;
    // The fill tests write 0x00, 0x3C, 0xFF, 0x81 and int16 values that contain no 0xA5 byte, so
    // both a skipped byte and a stray write differ from this pattern. Keep new fill values clear
    // of it.
    static constexpr uint8_t kFill = 0xA5;
    std::vector<uint8_t> storage;
    // Points into storage's heap block, so a copied Guarded would still refer to the original's
    // bytes.
    uint8_t* p;
    std::size_t n;
    // The slack must cover the rounding plus the offset. Below offset 64 that is at most 63 + 63 =
    // 126 of the 128 extra bytes; at offset 4095 it is at most 4095 + 4095 = 8190 of the 8448. An
    // offset much larger than a page would push the rear guard out of storage.
    Guarded(std::size_t len, std::size_t offset)
        : storage(len + 2 * kGuard + (offset < 64 ? 128 : 8448), kFill), n(len) {
        const std::uintptr_t align = offset < 64 ? 64 : 4096;
        // Skipping kGuard before rounding up ensures that the front guard lies inside storage even
        // when no rounding is needed.
        auto base = reinterpret_cast<std::uintptr_t>(storage.data()) + kGuard;
        // The mask rounds up and works only for a power of two: with align 64, 0x1048 becomes
        // 0x1087 and then 0x1080.
        base = (base + align - 1) & ~(align - 1);
        p = reinterpret_cast<uint8_t*>(base + offset);
    }
    // Walks outwards from both ends at once: i = 1 tests p[-1] and p[n], i = 64 tests p[-64] and
    // p[n + 63]. The cast makes the index signed before it is negated.
    bool guardsIntact() const {
        for (std::size_t i = 1; i <= kGuard; ++i)
            if (p[-static_cast<std::ptrdiff_t>(i)] != kFill || p[n + i - 1] != kFill) return false;
        return true;
    }
};

// --- allocation ------------------------------------------------------------

TEST(CoreMalloc, RejectsZeroAndNegativeSizes) {
    // INT32_MIN is included because negating it overflows, so a size check must not depend on its
    // absolute value.
    for (int32_t size : {0, -1, -32, INT32_MIN}) EXPECT_EQ(qomdc::qomMalloc(size), nullptr) << size;
    qomdc::qomFree(nullptr);  // ignored
}

// Pins the block layout: the pointer the heap returned sits in the bytes directly before the
// aligned block, where a release can find it again.
TEST(CoreMalloc, BlocksAre32ByteAlignedWithTheHeapPointerBeforeThem) {
    for (int32_t size : {1, 2, 7, 31, 32, 33, 100, 4096, 65536, 1 << 20}) {
        auto* p = static_cast<uint8_t*>(qomdc::qomMalloc(size));
        ASSERT_NE(p, nullptr) << size;
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % 32, 0u) << size;
        void* raw = nullptr;
        // The hidden pointer is read with memcpy, which avoids viewing byte storage through a
        // void* lvalue.
        std::memcpy(&raw, p - sizeof(void*), sizeof(void*));
        // The block starts within 32 + one pointer of what the heap returned.
        const auto gap = reinterpret_cast<std::uintptr_t>(p) - reinterpret_cast<std::uintptr_t>(raw);
        // A smaller gap would put the saved pointer partly before the heap block. With 8-byte
        // pointers, a raw address 24 past a 32-byte boundary can give the minimum gap of 8.
        EXPECT_GE(gap, sizeof(void*)) << size;
        // The upper bound means no aligned slot is wasted: with 8-byte pointers the largest gap
        // accepted is 39, reached when the raw address is 25 past a boundary.
        EXPECT_LT(gap, 32 + sizeof(void*)) << size;
        std::memset(p, 0x5A, static_cast<std::size_t>(size));  // the whole block is usable
        qomdc::qomFree(p);
    }
}

TEST(CoreFree, EverySharedNameIgnoresNullAndReleasesAnyBlock) {
    using FreeFn = void (*)(void*);
    // The names share one signature, so a single loop can pass each of them a plain qomMalloc
    // block instead of one from its own family's allocator.
    const FreeFn names[] = {qomsRLEFree_BZ2_8u, qomsGITFree_8u,  qomsHuffFree_8u,
                            qomsLZ77Free_8u,    qomsLZSSFree_8u, qomsMTFFree_8u};
    for (FreeFn f : names) {
        f(nullptr);
        void* block = qomdc::qomMalloc(1000);
        ASSERT_NE(block, nullptr);
        f(block);  // the sanitizer build reports any mismatch with the heap
    }
}

// An InitAlloc's heap failure follows the contract its family names; a size
// of zero makes qomMalloc fail without exhausting the heap.
TEST(CoreStateAlloc, HeapFailureReportsTheFamilysStatusAndNeverRunsInit) {
    struct Case {
        qomdc::heap::HeapFailure onFailure;
        QomStatus status;
        // True when the out pointer must be null after the failure, false when it must keep the
        // value it had before the call.
        bool cleared;
    };
    const Case cases[] = {{qomdc::heap::kNoMemoryKeepOut, qomStatusNoMemory, false},
                          {qomdc::heap::kNoMemoryClearOut, qomStatusNoMemory, true},
                          {qomdc::heap::kNullPointerClearOut, qomStatusNullPointer, true}};
    for (const Case& c : cases) {
        // Starting from a valid, non-null address lets the final check tell a pointer that was
        // left alone from one that was cleared.
        uint8_t sentinel = 0;
        uint8_t* out = &sentinel;
        bool ran = false;
        // This init returns nothing, while the one in the next test returns a QomStatus; allocInit
        // has to accept both forms.
        EXPECT_EQ(qomdc::heap::allocInit(0, c.onFailure, &out, [&](uint8_t*) { ran = true; }), c.status);
        EXPECT_FALSE(ran);
        EXPECT_EQ(out, c.cleared ? nullptr : &sentinel);
    }
}

// Covers the other half of allocInit: once the heap has delivered, the chosen HeapFailure value no
// longer matters and the result comes from init. An init without a return value counts as
// qomStatusOk.
TEST(CoreStateAlloc, InitRunsOnTheStoredBlockAndAFailedInitKeepsIt) {
    uint8_t* out = nullptr;
    uint8_t* seen = nullptr;
    EXPECT_EQ(qomdc::heap::allocInit(64, qomdc::heap::kNoMemoryKeepOut, &out,
                                     [&](uint8_t* block) {
                                         seen = block;
                                         // Touches the last of the 64 requested bytes, so a block
                                         // that is too short shows up in a sanitizer build.
                                         block[63] = 7;
                                     }),
              qomStatusOk);
    ASSERT_NE(out, nullptr);
    // Init must get the same aligned address that the caller later releases, not the raw heap
    // pointer.
    EXPECT_EQ(out, seen);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(out) % 32, 0u);
    qomsLZ77Free_8u(out);
    // Init's own status comes back as it stands, warnings and failures alike,
    // and the block stays with the caller to release.
    for (QomStatus st : {qomStatusDstFull, qomStatusBadFrequencies}) {
        // Reset on each round, so a non-null value afterwards can only come from this call. The
        // policy used here clears the pointer on heap failure, yet a failing init must leave it
        // set.
        out = nullptr;
        EXPECT_EQ(
            qomdc::heap::allocInit(16, qomdc::heap::kNullPointerClearOut, &out, [&](uint8_t*) { return st; }),
            st);
        EXPECT_NE(out, nullptr);
        qomsHuffFree_8u(out);
    }
}

// --- argument checks -------------------------------------------------------

TEST(CoreMemory, NullPointerIsReportedBeforeBadSizeAndNothingIsWritten) {
    uint8_t src[4] = {1, 2, 3, 4};
    uint8_t dst[4] = {9, 9, 9, 9};
    struct Case {
        bool srcNull, dstNull;
        int32_t len;
        QomStatus want;
    };
    // The rows with a null pointer and a length of 0 or -1 carry two errors at once and fix the
    // precedence: the null pointer wins. Every row is an error for copy and move, which is why dst
    // can be compared with its starting value after each one.
    const Case cases[] = {
        {true, false, 4, qomStatusNullPointer},      {false, true, 4, qomStatusNullPointer},
        {true, true, 0, qomStatusNullPointer},       {true, false, -1, qomStatusNullPointer},
        {false, false, 0, qomStatusBadSize},         {false, false, -5, qomStatusBadSize},
        {false, false, INT32_MIN, qomStatusBadSize},
    };
    for (const Case& c : cases) {
        const uint8_t* s = c.srcNull ? nullptr : src;
        uint8_t* d = c.dstNull ? nullptr : dst;
        EXPECT_EQ(qomCopyBytes(s, d, c.len), c.want);
        EXPECT_EQ(qomMoveBytes(s, d, c.len), c.want);
        if (!c.srcNull) {  // the fills have no source: only the destination and length count
            EXPECT_EQ(qomSetBytes(7, d, c.len), c.want);
            EXPECT_EQ(qomZeroBytes(d, c.len), c.want);
            // Here the length counts int16 elements, so 4 would mean 8 bytes. Rows that get this
            // far have a null destination or a length of zero or less, so the 4-byte dst is never
            // filled.
            EXPECT_EQ(qomSetInt16(7, d, c.len), c.want);
        }
        EXPECT_EQ(std::vector<uint8_t>(dst, dst + 4), std::vector<uint8_t>(4, 9));
    }
    // Deliberately out of order: if a rejected call sorted anyway, values[0] would become 1.
    int32_t values[2] = {2, 1};
    EXPECT_EQ(qomSortInt32(nullptr, 0), qomStatusNullPointer);
    EXPECT_EQ(qomSortInt32(nullptr, 2), qomStatusNullPointer);
    EXPECT_EQ(qomSortInt32(values, 0), qomStatusBadSize);
    EXPECT_EQ(qomSortInt32(values, -3), qomStatusBadSize);
    EXPECT_EQ(values[0], 2);
}

// --- copy ------------------------------------------------------------------

// Lengths around every switch of the copy: the streaming threshold, the page
// path, and 20480 bytes left after the destination is brought to 8 bytes.
std::vector<std::size_t> copyLengths(std::size_t dstOffset) {
    // Bytes needed to reach the next multiple of 8: offset 3 gives 5, offset 8 gives 0, offset
    // 4095 gives 1. Guarded places offsets from a boundary that is itself a multiple of 8, so the
    // offset alone decides this. For offset 3 the list then holds 20484 and 20485, which leave
    // 20479 and 20480 bytes after the head.
    const std::size_t align8 = (8 - dstOffset % 8) % 8;
    return {1,
            2,
            15,
            16,
            17,
            63,
            64,
            65,
            127,
            1000,
            4095,
            4096,
            8191,
            8192,
            8193,
            12345,
            16383,
            16384,
            16385,
            16391,
            20479,
            20480,
            20481,
            20479 + align8,
            20480 + align8,
            24576,
            28672,
            40000,
            4096 * 9 + 123,
            200000};
}

// Crosses every source offset with every destination offset and length. Each copy goes to a new
// Guarded buffer, so bytes left by an earlier, longer copy cannot hide a short one.
TEST(CoreCopy, EveryPathCopiesExactlyTheRangeAtEveryAlignment) {
    const auto data = randomBytes(200000 + 8192, 11);
    // Source offsets from a page boundary: on it, just past it, mid-page,
    // not a multiple of 8, and just before the next one.
    const std::size_t srcOffsets[] = {0, 1, 8, 5, 2048, 4088, 4095};
    // Guarded measures the offsets below 64 from a 64-byte boundary and 4095 from a page boundary,
    // so the last one puts the second destination byte at the start of a page.
    const std::size_t dstOffsets[] = {0, 1, 3, 7, 8, 15, 16, 31, 33, 4095};
    // The 8192 spare bytes on top of data cover the rounding to a page (at most 4095) and the
    // largest source offset (4095).
    std::vector<uint8_t> srcStore(data.size() + 8192);
    const auto srcBase = (reinterpret_cast<std::uintptr_t>(srcStore.data()) + 4095) & ~std::uintptr_t{4095};
    for (std::size_t so : srcOffsets) {
        auto* src = reinterpret_cast<uint8_t*>(srcBase + so);
        // The same bytes are laid down again for each source offset, so only the alignment changes
        // between rounds.
        std::memcpy(src, data.data(), 200000);
        for (std::size_t dof : dstOffsets) {
            for (std::size_t len : copyLengths(dof)) {
                Guarded dst(len, dof);
                ASSERT_EQ(qomCopyBytes(src, dst.p, static_cast<int32_t>(len)), qomStatusOk);
                ASSERT_EQ(std::memcmp(dst.p, src, len), 0)
                    << "src+" << so << " dst+" << dof << " len " << len;
                ASSERT_TRUE(dst.guardsIntact()) << "src+" << so << " dst+" << dof << " len " << len;
            }
        }
    }
}

TEST(CoreCopy, SmallLengthsAtAllAlignmentsIncludingTheUncheckedPath) {
    const auto data = randomBytes(600, 12);
    for (std::size_t a = 0; a < 64; ++a) {
        for (std::size_t len = 1; len <= 300; ++len) {
            // Since 7 is odd, (a * 7) % 64 also visits all 64 offsets, but in another order: a =
            // 10 gives 6. The two copies thus pair the same source offset with different
            // destination offsets.
            Guarded d1(len, a), d2(len, (a * 7) % 64);
            // The source offset is at most 16, so the longest read ends at byte 316 of the 600.
            ASSERT_EQ(qomCopyBytes(data.data() + (a % 17), d1.p, static_cast<int32_t>(len)), qomStatusOk);
            qomdc::mem::copy(data.data() + (a % 17), d2.p, len);
            ASSERT_EQ(std::memcmp(d1.p, data.data() + (a % 17), len), 0) << a << " " << len;
            ASSERT_EQ(std::memcmp(d2.p, data.data() + (a % 17), len), 0) << a << " " << len;
            ASSERT_TRUE(d1.guardsIntact() && d2.guardsIntact()) << a << " " << len;
        }
    }
}

// --- fills -----------------------------------------------------------------

TEST(CoreFill, BytesAndZerosOnBothSidesOfTheThreshold) {
    // 20479 to 20481 straddle the threshold, and 20495 and 65549 leave an odd tail after the large
    // part.
    const std::size_t lengths[] = {1, 7, 8, 9, 63, 64, 65, 100, 4096, 20479, 20480, 20481, 20495, 65536 + 13};
    for (std::size_t len : lengths) {
        for (std::size_t a : {0u, 1u, 5u, 8u, 15u, 16u, 31u, 63u}) {
            for (uint8_t value : {uint8_t{0x00}, uint8_t{0x3C}, uint8_t{0xFF}}) {
                // The range itself also starts as 0xA5, so a byte the fill skips fails the all_of
                // check.
                Guarded d(len, a);
                ASSERT_EQ(qomSetBytes(value, d.p, static_cast<int32_t>(len)), qomStatusOk);
                ASSERT_TRUE(std::all_of(d.p, d.p + len, [&](uint8_t b) { return b == value; }))
                    << len << " " << a;
                ASSERT_TRUE(d.guardsIntact()) << len << " " << a;
            }
            // The checked zero and the unchecked one get separate buffers; sharing one would let
            // the second pass on zeros written by the first.
            Guarded z(len, a), u(len, a);
            ASSERT_EQ(qomZeroBytes(z.p, static_cast<int32_t>(len)), qomStatusOk);
            qomdc::mem::zero(u.p, len);
            ASSERT_TRUE(std::all_of(z.p, z.p + len, [](uint8_t b) { return b == 0; })) << len << " " << a;
            ASSERT_TRUE(std::all_of(u.p, u.p + len, [](uint8_t b) { return b == 0; })) << len << " " << a;
            ASSERT_TRUE(z.guardsIntact() && u.guardsIntact()) << len << " " << a;
            Guarded f(len, a);
            qomdc::mem::fill(0x81, f.p, len);
            ASSERT_TRUE(std::all_of(f.p, f.p + len, [](uint8_t b) { return b == 0x81; })) << len << " " << a;
            ASSERT_TRUE(f.guardsIntact()) << len << " " << a;
        }
    }
}

TEST(CoreFill, Int16ElementsHoldTheValueAtOddAndEvenAddresses) {
    // Counts are elements: 10240 of them make 20480 bytes, so 10239 to 10241 surround the same
    // byte length as in the byte fill test.
    const std::size_t counts[] = {1, 2, 3, 7, 8, 9, 31, 32, 33, 100, 10239, 10240, 10241, 10247, 40000};
    for (std::size_t count : counts) {
        for (std::size_t a = 0; a < 32; ++a) {  // odd offsets are the interesting half
            // 0x1234 and 0x00FF have unequal bytes, so a pattern that slips by one byte at an odd
            // address is caught: 0x1234 would read back as 0x3412.
            for (int16_t value : {int16_t{0x1234}, int16_t{-2}, int16_t{0x00FF}, int16_t{0}}) {
                Guarded d(count * 2, a);
                ASSERT_EQ(qomSetInt16(value, d.p, static_cast<int32_t>(count)), qomStatusOk);
                for (std::size_t i = 0; i < count; ++i) {
                    int16_t got;
                    // At odd offsets the element is misaligned for int16_t, so it is copied out
                    // rather than dereferenced.
                    std::memcpy(&got, d.p + 2 * i, 2);
                    ASSERT_EQ(got, value) << "count " << count << " offset " << a << " element " << i;
                }
                ASSERT_TRUE(d.guardsIntact()) << count << " " << a;
            }
        }
    }
}

// --- move ------------------------------------------------------------------

TEST(CoreMove, OverlappingRangesInBothDirections) {
    const auto data = randomBytes(70000, 13);
    struct Case {
        std::size_t src, dst, len;
    };
    // Rows with dst above src need a backward copy where they overlap, and rows with dst below src
    // a forward one. The table also has identical ranges, a single byte, and a disjoint pair that
    // ends exactly at byte 70000, the size of the buffer.
    const Case cases[] = {
        {0, 1, 100},      {1, 0, 100},       {0, 7, 20000},     {7, 0, 20000}, {100, 100, 50},
        {0, 4096, 30000}, {4096, 0, 30000},  {3, 2, 65536},     {2, 3, 65536}, {0, 40000, 30000},
        {10, 11, 1},      {500, 100, 16384}, {100, 500, 16384},
    };
    for (const Case& c : cases) {
        auto buf = data;
        auto want = data;
        // The standard memmove serves as the reference, applied to an own copy of the data.
        std::memmove(want.data() + c.dst, want.data() + c.src, c.len);
        ASSERT_EQ(qomMoveBytes(buf.data() + c.src, buf.data() + c.dst, static_cast<int32_t>(c.len)),
                  qomStatusOk);
        // Comparing the whole buffers also catches writes outside the moved range.
        EXPECT_EQ(buf, want) << c.src << "->" << c.dst << " len " << c.len;
    }
}

// --- sort ------------------------------------------------------------------

std::vector<int32_t> sortInput(const std::string& kind, std::size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<int32_t> v(n);
    for (std::size_t i = 0; i < n; ++i) {
        // The signed copy of the index lets the reverse shape go negative; the size_t index would
        // wrap when negated.
        const auto si = static_cast<int32_t>(i);
        if (kind == "random")
            v[i] = static_cast<int32_t>(rng());
        else if (kind == "sorted")
            v[i] = si * 3 - 1000;
        else if (kind == "reverse")
            v[i] = -si * 5;
        else if (kind == "equal")
            v[i] = 42;
        else if (kind == "few")
            v[i] = static_cast<int32_t>(rng() % 3) - 1;
        else if (kind == "organ")
            v[i] = si < static_cast<int32_t>(n / 2) ? si : static_cast<int32_t>(n) - si;
        else if (kind == "extremes")
            v[i] = (rng() & 1) ? INT32_MIN : INT32_MAX;
        else if (kind == "sawtooth")
            v[i] = si % 17;
    }
    // Forces both extremes into the array, in the wrong order, however the random bits fall.
    // Ordering such a pair by subtraction would overflow int32_t.
    if (kind == "extremes" && n >= 2) {
        v[0] = INT32_MAX;
        v[n - 1] = INT32_MIN;
    }
    return v;
}

TEST(CoreSort, AscendingOrderOnEveryShapeAndSize) {
    const char* kinds[] = {"random", "sorted", "reverse", "equal", "few", "organ", "extremes", "sawtooth"};
    const std::size_t sizes[] = {1, 2, 3, 8, 9, 10, 11, 16, 17, 31, 100, 1000, 4097, 100000};
    for (const char* kind : kinds) {
        for (std::size_t n : sizes) {
            // Using the size as seed makes the random shapes repeatable while they still differ
            // between sizes.
            auto v = sortInput(kind, n, static_cast<uint32_t>(n));
            auto want = v;
            std::sort(want.begin(), want.end());
            ASSERT_EQ(qomSortInt32(v.data(), static_cast<int32_t>(n)), qomStatusOk);
            ASSERT_EQ(v, want) << kind << " n=" << n;
        }
    }
}

TEST(CoreSort, ManyRandomSmallArrays) {
    std::mt19937 rng(99);
    for (int iter = 0; iter < 3000; ++iter) {
        // Gives 1 to 40 elements; zero is left out because the sort answers it with
        // qomStatusBadSize.
        const std::size_t n = 1 + rng() % 40;
        std::vector<int32_t> v(n);
        // The cast comes before the subtraction so that values run from -4 to 3 instead of
        // wrapping as unsigned.
        for (auto& x : v) x = static_cast<int32_t>(rng() % 8) - 4;  // many ties
        auto want = v;
        std::sort(want.begin(), want.end());
        ASSERT_EQ(qomSortInt32(v.data(), static_cast<int32_t>(n)), qomStatusOk);
        ASSERT_EQ(v, want) << "iteration " << iter;
    }
}

// --- byte order ------------------------------------------------------------

// Loads name the order of the bytes in memory, whatever the host's, at any
// address; stores write back exactly the bytes a load reads.
TEST(CoreBytes, LoadsAndStoresInBothOrdersAtEveryOffset) {
    namespace b = qomdc::bytes;
    // All eight bytes differ, so any swapped or misplaced byte changes the loaded value.
    const uint8_t seq[8] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
    for (std::size_t offset = 0; offset < 8; ++offset) {
        SCOPED_TRACE(offset);
        uint8_t buf[24] = {};
        uint8_t* p = buf + offset;
        std::memcpy(p, seq, 8);
        EXPECT_EQ(b::loadLE16(p), 0x2301u);
        EXPECT_EQ(b::loadBE16(p), 0x0123u);
        EXPECT_EQ(b::loadLE32(p), 0x67452301u);
        EXPECT_EQ(b::loadBE32(p), 0x01234567u);
        EXPECT_EQ(b::loadLE64(p), 0xEFCDAB8967452301ull);
        EXPECT_EQ(b::loadBE64(p), 0x0123456789ABCDEFull);

        // Wraps the six stores in captureless lambdas, which convert to one function pointer type;
        // the narrower ones drop the high bits of the 64-bit argument.
        const struct {
            void (*store)(uint8_t*, uint64_t);
            std::size_t width;
            bool big;
        } stores[] = {
            {[](uint8_t* q, uint64_t v) { b::storeLE16(q, static_cast<uint16_t>(v)); }, 2, false},
            {[](uint8_t* q, uint64_t v) { b::storeBE16(q, static_cast<uint16_t>(v)); }, 2, true},
            {[](uint8_t* q, uint64_t v) { b::storeLE32(q, static_cast<uint32_t>(v)); }, 4, false},
            {[](uint8_t* q, uint64_t v) { b::storeBE32(q, static_cast<uint32_t>(v)); }, 4, true},
            {[](uint8_t* q, uint64_t v) { b::storeLE64(q, v); }, 8, false},
            {[](uint8_t* q, uint64_t v) { b::storeBE64(q, v); }, 8, true},
        };
        for (const auto& st : stores) {
            uint8_t out[24];
            std::memset(out, 0xA5, sizeof out);
            // Picks the value whose stored bytes are the first width bytes of seq. For 2 bytes
            // big-endian, the shift by 48 leaves 0x0123; for little-endian, the cast in the lambda
            // keeps the low bits, 0x2301.
            const uint64_t value =
                st.big ? 0x0123456789ABCDEFull >> (64 - 8 * st.width) : 0xEFCDAB8967452301ull;
            st.store(out + offset, value);
            EXPECT_EQ(std::memcmp(out + offset, seq, st.width), 0) << st.width << (st.big ? " BE" : " LE");
            for (std::size_t i = 0; i < sizeof out; ++i) {
                // Bytes outside the stored width must keep their 0xA5, which rules out a narrow
                // store that writes a wider word.
                if (i < offset || i >= offset + st.width) {
                    EXPECT_EQ(out[i], 0xA5) << "byte " << i;
                }
            }
        }
    }
}

// --- version ---------------------------------------------------------------

TEST(CoreVersion, TheConstantRecord) {
    const LibraryVersion* v = qomdcGetLibVersion();
    ASSERT_NE(v, nullptr);
    // A second call must return the same address, so callers may compare or keep the pointer.
    EXPECT_EQ(qomdcGetLibVersion(), v);
    EXPECT_EQ(v->versionMajor, 5);
    EXPECT_EQ(v->versionMinor, 1);
    EXPECT_EQ(v->buildMajor, 133);
    EXPECT_EQ(v->buildMinor, 174);
    // Compares all four bytes including the two zeros, which a string comparison would stop short
    // of.
    EXPECT_EQ(std::memcmp(v->targetCode, "a6\0\0", 4), 0);
    EXPECT_STREQ(v->libraryName, "qomdca6-5.1.dll");
    EXPECT_STREQ(v->versionText, "5.1.1");
    EXPECT_STREQ(v->buildDate, "May 30 2006");
}

}  // namespace
