// Block-sorting chain stages: run-length stage, rotation transforms,
// move-to-front, dictionary reduction and zero-run coding. Oracles: a naive
// sort of all rotations, one call against any split of calls, the whole chain
// and back, and real .bz2 files assembled from these stages and read by libbz2.
#include <bzlib.h>
#include <gtest/gtest.h>

#if defined(__SANITIZE_ADDRESS__)
// GCC announces AddressSanitizer with this macro, so its builds take this branch.
#define QOMDC_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// Clang answers through __has_feature. The question sits in an #if of its own because a
// preprocessor without __has_feature could not parse the call if it were joined to the condition
// above.
#define QOMDC_TEST_ASAN 1
#endif
#endif
#if QOMDC_TEST_ASAN
#include <sanitizer/asan_interface.h>
#endif
#if QOMDC_HAVE_DIVSUFSORT
#include <divsufsort.h>
#endif

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "arch/kernels.hpp"
#include "blocksort/blocksort_chain.hpp"
#include "blocksort/induced_sort.hpp"
#include "blocksort/mtf_variants.hpp"
#include "qomdc.h"
#include "test_support.hpp"

namespace {

using qomdc_test::corpusDir;
using qomdc_test::corpusFiles;
using qomdc_test::readFile;
using Bytes = std::vector<uint8_t>;

Bytes bytesOf(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Values run from 0 to alphabet - 1, so an alphabet of 1 gives zeros and 256 the full byte range.
// The generator is the caller's: adding or moving a call changes the data of the calls after it.
Bytes randomBytes(std::mt19937& rng, std::size_t n, int alphabet) {
    Bytes b(n);
    std::uniform_int_distribution<int> d(0, alphabet - 1);
    for (auto& x : b) x = static_cast<uint8_t>(d(rng));
    return b;
}

// The unit must not be empty, as its size is the divisor. The length need not be a multiple: "abc"
// to 5 bytes gives "abcab".
Bytes repeatTo(const Bytes& unit, std::size_t n) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = unit[i % unit.size()];
    return b;
}

// ---------------------------------------------------------------------------
// Reference rotation sort and transform wrappers.

struct Bwt {
    // For each row of the sorted rotations, the byte that comes just before the rotation's start,
    // which is also the rotation's last byte.
    Bytes column;
    // The row that holds the block itself; -1 marks it as not found yet, which naiveBwt relies on.
    int32_t primary = -1;
};

// All rotations sorted naively; for a periodic block the primary index is the
// first row holding a rotation equal to the block.
Bwt naiveBwt(const Bytes& t) {
    const std::size_t n = t.size();
    // With the block written twice, rotation i is the n bytes from dbl[i] on, so a plain memcmp
    // compares rotations without wrapping around.
    Bytes dbl(t);
    dbl.insert(dbl.end(), t.begin(), t.end());
    std::vector<uint32_t> rows(n);
    for (uint32_t i = 0; i < n; ++i) rows[i] = i;
    // std::sort may leave equal rotations in any order. That does not disturb the column:
    // rotations equal over n bytes also end in the same byte, and that byte is what the column
    // stores.
    std::sort(rows.begin(), rows.end(),
              [&](uint32_t a, uint32_t b) { return std::memcmp(&dbl[a], &dbl[b], n) < 0; });
    Bwt r;
    r.column.resize(n);
    for (std::size_t k = 0; k < n; ++k) {
        // Adding n before subtracting 1 keeps row 0 from wrapping below zero; it takes the last
        // byte of the block.
        r.column[k] = t[(rows[k] + n - 1) % n];
        // The test for a negative index keeps the first match. "abab" sorts as two rows equal to
        // the block and then two "baba" rows, so the column is "bbaa" and the index 0.
        if (r.primary < 0 && std::memcmp(&dbl[rows[k]], &dbl[0], n) == 0) r.primary = static_cast<int32_t>(k);
    }
    return r;
}

// A forward transform with a buffer of the size its query reports.
using BwtSizeFn = QomStatus (*)(int32_t, int32_t*);
using BwtForwardFn = QomStatus (*)(const uint8_t*, uint8_t*, int32_t, int32_t*, uint8_t*);
// Both forward exports have these two signatures, so one wrapper serves them. The expectations are
// not fatal, so a refused call still returns a result, which the caller's comparison can then
// reject.
Bwt forwardWith(BwtSizeFn sizeQuery, BwtForwardFn transform, const Bytes& t) {
    int32_t size = 0;
    EXPECT_EQ(sizeQuery(static_cast<int32_t>(t.size()), &size), qomStatusOk);
    Bytes buf(static_cast<std::size_t>(size));
    Bwt r;
    r.column.resize(t.size());
    EXPECT_EQ(transform(t.data(), r.column.data(), static_cast<int32_t>(t.size()), &r.primary, buf.data()),
              qomStatusOk);
    return r;
}

Bwt forward(const Bytes& t) { return forwardWith(qomsBWTFwdGetSize_8u, qomsBWTFwd_8u, t); }
// Takes blocks of 1 to 32768 bytes; the size query refuses others.
Bwt forwardSmall(const Bytes& t) {
    return forwardWith(qomsBWTGetSize_SmallBlock_8u, qomsBWTFwd_SmallBlock_8u, t);
}

// One of the two methods behind the forward transforms, with a work buffer of
// exactly the documented size at an odd address and guard bytes around it
// (poisoned under ASan, checked afterwards everywhere).
using MethodFn = int32_t (*)(const uint8_t*, uint8_t*, uint32_t, uint8_t*) noexcept;

// The room is laid out as misalign bytes, 64 guard bytes, the buffer and 64 guard bytes. The
// method gets just the buffer, so a write on either side lands in a guard and changes its pattern.
Bwt guarded(MethodFn method, std::size_t bufferBytes, const Bytes& t, std::size_t misalign = 1) {
    constexpr std::size_t kGuard = 64;
    constexpr uint8_t kPattern = 0xA5;
    Bytes room(misalign + kGuard + bufferBytes + kGuard, kPattern);
    uint8_t* before = room.data() + misalign;
    uint8_t* buffer = before + kGuard;
    uint8_t* after = buffer + bufferBytes;
#if QOMDC_TEST_ASAN
    // ASan tracks memory in 8-byte granules and cannot poison the first part of a granule whose
    // rest is in use. Where the buffer starts inside a granule, the last guard bytes before it
    // stay accessible, and the pattern check covers those.
    ASAN_POISON_MEMORY_REGION(before, kGuard);
    ASAN_POISON_MEMORY_REGION(after, kGuard);
#endif
    Bwt r;
    r.column.resize(t.size());
    r.primary = method(t.data(), r.column.data(), static_cast<uint32_t>(t.size()), buffer);
#if QOMDC_TEST_ASAN
    // The poison must go before the checks below read the guards, and before the vector gives its
    // memory back.
    ASAN_UNPOISON_MEMORY_REGION(before, kGuard);
    ASAN_UNPOISON_MEMORY_REGION(after, kGuard);
#endif
    EXPECT_TRUE(std::all_of(before, buffer, [](uint8_t b) { return b == kPattern; }))
        << "written before the buffer";
    EXPECT_TRUE(std::all_of(after, after + kGuard, [](uint8_t b) { return b == kPattern; }))
        << "written beyond the buffer";
    return r;
}

struct Method {
    const char* name;
    MethodFn fn;
    // The work buffer's size as a line in n: for the 32-bit methods and 10 bytes it is 6 * 10 +
    // 4128 = 4188, the figure ArgumentChecks expects from the size query.
    std::size_t perByte, extra;  // buffer = perByte * n + extra
    // Longest block the method is given; SIZE_MAX stands for no limit. Callers of run have to
    // compare with it themselves, since run does not.
    std::size_t maxLength;
};

// The order is part of the contract with the tests below, which pick entries by index: 0 for the
// 32-bit induced sort, 1 for the 32-bit quicksort and 2 for the 16-bit induced sort.
const Method kMethods[] = {
    {"induced, 32-bit", qomdc::blocksort::bwtForwardInduced<uint32_t>, 6, 4128, SIZE_MAX},
    {"quicksort, 32-bit", qomdc::blocksort::bwtForwardQuicksort<uint32_t>, 6, 4128, SIZE_MAX},
    {"induced, 16-bit", qomdc::blocksort::bwtForwardInduced<uint16_t>, 4, 2080, 32768},
    {"quicksort, 16-bit", qomdc::blocksort::bwtForwardQuicksort<uint16_t>, 4, 2080, 32768},
};

Bwt run(const Method& m, const Bytes& t, std::size_t misalign = 1) {
    return guarded(m.fn, m.perByte * t.size() + m.extra, t, misalign);
}

// Every method, and both exports, give the expected column and index.
void expectAllMethods(const Bytes& t, const Bwt& want) {
    // The methods are called directly, because an export shows one result without telling which
    // method gave it.
    for (const Method& m : kMethods) {
        if (t.size() > m.maxLength) continue;
        SCOPED_TRACE(m.name);
        const Bwt got = run(m, t);
        // Fatal assertions: after the first mismatch the remaining methods are not run on this
        // block, which keeps the output short in the tests that loop over thousands of blocks.
        ASSERT_EQ(got.column, want.column);
        ASSERT_EQ(got.primary, want.primary);
    }
    const Bwt general = forward(t);
    ASSERT_EQ(general.column, want.column);
    ASSERT_EQ(general.primary, want.primary);
    if (t.size() <= 32768) {
        const Bwt small = forwardSmall(t);
        ASSERT_EQ(small.column, want.column);
        ASSERT_EQ(small.primary, want.primary);
    }
}

// A periodic block's transform from its root's: each root rotation stands
// for `reps` equal rotations of the block, the first of them rotation 0.
Bwt repeatedTransform(const Bwt& root, std::size_t reps) {
    // Root "ba" has the column "ba" and index 1. Repeated 3 times the sorted rows are three of
    // "ababab" and three of "bababa", so the column is "bbbaaa" and the index 1 * 3 = 3.
    Bwt r;
    for (uint8_t c : root.column) r.column.insert(r.column.end(), reps, c);
    r.primary = static_cast<int32_t>(static_cast<std::size_t>(root.primary) * reps);
    return r;
}

#if QOMDC_HAVE_DIVSUFSORT
// divsufsort as the judge of large blocks: the suffixes of the block written
// twice that start in its first copy sort as the rotations do (equal
// rotations aside); for equal ones the first row is found by comparison.
Bwt divsufsortBwt(const Bytes& t) {
    const std::size_t n = t.size();
    Bytes dbl(t);
    dbl.insert(dbl.end(), t.begin(), t.end());
    std::vector<saidx_t> sa(2 * n);
    // Twice the block's length has to fit saidx_t, as the doubled text is what gets sorted.
    EXPECT_EQ(divsufsort(dbl.data(), sa.data(), static_cast<saidx_t>(2 * n)), 0);
    Bwt r;
    r.column.reserve(n);
    std::size_t zero = 0;
    for (const saidx_t s : sa) {
        // Suffixes that start in the second copy are shorter than or as long as one rotation and
        // have no row of their own. Those starting in the first copy are longer than n bytes, so
        // their first n bytes are a whole rotation.
        if (static_cast<std::size_t>(s) >= n) continue;
        // For a periodic block this need not be the first matching row. In "abab" written twice,
        // suffix 2 is a prefix of suffix 0 and sorts before it, so zero is 1 here and the walk
        // back below brings it to 0.
        if (s == 0) zero = r.column.size();
        r.column.push_back(t[(static_cast<std::size_t>(s) + n - 1) % n]);
    }
    // Rows equal to rotation 0 are together; step back to the first.
    std::vector<std::size_t> rowRotation;
    // Lists the rotation start of each row in the order in which the column was filled, so that
    // rows above zero can be compared with the block.
    rowRotation.reserve(n);
    for (const saidx_t s : sa)
        if (static_cast<std::size_t>(s) < n) rowRotation.push_back(static_cast<std::size_t>(s));
    while (zero > 0 && std::memcmp(&dbl[rowRotation[zero - 1]], dbl.data(), n) == 0) --zero;
    r.primary = static_cast<int32_t>(zero);
    return r;
}
#endif

// Accepts any column and index, not just those of a real transform; the tests with random columns
// depend on that. The work buffer has exactly the size the query reports.
Bytes inverse(const Bwt& b) {
    int32_t size = 0;
    EXPECT_EQ(qomsBWTInvGetSize_8u(static_cast<int32_t>(b.column.size()), &size), qomStatusOk);
    Bytes buf(static_cast<std::size_t>(size));
    Bytes out(b.column.size());
    EXPECT_EQ(
        qomsBWTInv_8u(b.column.data(), out.data(), static_cast<int32_t>(out.size()), b.primary, buf.data()),
        qomStatusOk);
    return out;
}

Bytes inverseSmall(const Bwt& b) {
    // Only the part the inverse documents as used, so overreach is caught.
    Bytes buf(2 * b.column.size() + 512 + 63);
    // The output is as long as the column, since the transform only reorders bytes.
    Bytes out(b.column.size());
    EXPECT_EQ(qomsBWTInv_SmallBlock_8u(b.column.data(), out.data(), static_cast<int32_t>(out.size()),
                                       b.primary, buf.data()),
              qomStatusOk);
    return out;
}

// Blocks that stress the sort: periodic, long runs, near-periodic, ordered.
std::vector<std::pair<std::string, Bytes>> structuredBlocks(std::mt19937& rng) {
    std::vector<std::pair<std::string, Bytes>> v;
    v.push_back({"banana", bytesOf("banana")});
    v.push_back({"one byte", bytesOf("x")});
    v.push_back({"two bytes", bytesOf("ba")});
    v.push_back({"equal", Bytes(3000, 'a')});
    v.push_back({"ab repeated", repeatTo(bytesOf("ab"), 2000)});
    // 2999 is 3 * 999 + 2, so the last repetition is cut to "ab" and no two rotations are equal,
    // unlike in the whole repetitions above.
    v.push_back({"abc repeated, not whole", repeatTo(bytesOf("abc"), 2999)});
    // A single 'b' makes the rotations distinct, yet they share long stretches of 'a', so
    // comparisons between them run deep.
    Bytes ab(2999, 'a');
    ab.push_back('b');
    v.push_back({"a* b", ab});
    Bytes ba(1, 'b');
    ba.insert(ba.end(), 2999, 'a');
    v.push_back({"b a*", ba});
    // The length is a whole number of roots, so rows come in groups of equal rotations and the
    // first-row rule for the index matters.
    v.push_back({"random root repeated", repeatTo(randomBytes(rng, 37, 256), 37 * 80)});
    // 17 bytes beyond 50 whole roots break the period, while neighbouring rows still agree over
    // long stretches.
    v.push_back({"random root, tail cut", repeatTo(randomBytes(rng, 64, 4), 64 * 50 + 17)});
    Bytes fib1 = bytesOf("a"), fib2 = bytesOf("ab");
    // Each word is the previous one followed by the one before it: "a", "ab", "aba", "abaab".
    // Lengths follow the Fibonacci numbers, so the loop ends with 4181 bytes.
    while (fib2.size() < 3000) {
        Bytes next = fib2;
        next.insert(next.end(), fib1.begin(), fib1.end());
        fib1 = fib2;
        fib2 = next;
    }
    v.push_back({"fibonacci", fib2});
    Bytes tm(4096);
    // Byte i is the parity of the one bits in i: 0, 1, 1, 0, 1, 0, 0, 1 and so on. The sequence
    // repeats stretches a lot but never the same stretch three times in a row.
    for (std::size_t i = 0; i < tm.size(); ++i) tm[i] = static_cast<uint8_t>(__builtin_popcountll(i) & 1);
    v.push_back({"thue-morse", tm});
    Bytes up(2048), down(2048);
    // 2048 / 8 is 256, so both blocks hold each byte value in one run of eight, going up in the
    // first and down in the second.
    for (std::size_t i = 0; i < up.size(); ++i) {
        up[i] = static_cast<uint8_t>(i / 8);
        down[i] = static_cast<uint8_t>(255 - i / 8);
    }
    v.push_back({"ascending", up});
    v.push_back({"descending", down});
    Bytes runs;
    while (runs.size() < 3000) runs.insert(runs.end(), 1 + rng() % 40, static_cast<uint8_t>(rng() % 3));
    v.push_back({"runs of three values", runs});
    v.push_back({"all values", repeatTo(randomBytes(rng, 256, 256), 1000)});
    return v;
}

// ---------------------------------------------------------------------------
// Burrows-Wheeler transform.

TEST(BlocksortBwt, EqualsNaiveRotationSort) {
    std::mt19937 rng(5);
    auto blocks = structuredBlocks(rng);
    // Ten lengths times five alphabets. An alphabet of 1 gives blocks of equal bytes, where the
    // first-row rule alone fixes the index.
    for (std::size_t n : {1u, 2u, 3u, 7u, 64u, 300u, 1000u, 4000u, 6200u, 9000u})
        for (int alphabet : {1, 2, 4, 26, 256})
            blocks.push_back({"random n=" + std::to_string(n) + " k=" + std::to_string(alphabet),
                              randomBytes(rng, n, alphabet)});
    for (const auto& [name, t] : blocks) {
        SCOPED_TRACE(name);
        const Bwt want = naiveBwt(t);
        expectAllMethods(t, want);
        // The inverses are fed the naive result, not the output of our own forward transform, so a
        // mistake shared by both directions cannot cancel itself out.
        EXPECT_EQ(inverse(want), t);
        EXPECT_EQ(inverseSmall(want), t);
    }
}

// Blocks of every length up to a few thousand bytes, of the kinds that take
// different paths: random over small and full alphabets, periodic (a short
// root repeated, the last repetition whole or cut), near-periodic (one byte
// changed), and runs.
TEST(BlocksortBwt, EveryLengthEqualsNaiveRotationSort) {
    std::mt19937 rng(17);
    std::vector<std::size_t> lengths;
    // Steps of one cover the short lengths completely. Beyond them steps of 97 sample the range,
    // and the listed lengths sit just below, at and just above 4096 and 6144.
    for (std::size_t n = 1; n <= 1100; ++n) lengths.push_back(n);
    for (std::size_t n = 1100; n <= 5000; n += 97) lengths.push_back(n);
    for (std::size_t n : {4095u, 4096u, 4097u, 6143u, 6144u, 6145u}) lengths.push_back(n);
    for (const std::size_t n : lengths) {
        // A root of 1 to 7 bytes over 1 to 4 symbols, so short periods come up often, including
        // roots that are themselves one byte repeated.
        const Bytes root = randomBytes(rng, 1 + rng() % 7, 1 + static_cast<int>(rng() % 4));
        Bytes nearly = repeatTo(root, n);
        // Flipping the lowest bit is certain to change the byte and keeps it within 0 to 3, so the
        // block differs from the periodic one in a single place and brings in no large value.
        nearly[rng() % n] ^= 1;
        Bytes runs;
        while (runs.size() < n) runs.insert(runs.end(), 1 + rng() % 9, static_cast<uint8_t>(rng() % 3));
        // The last run may have gone past n, so the excess is cut off.
        runs.resize(n);
        const std::pair<const char*, Bytes> cases[] = {
            {"random k=2", randomBytes(rng, n, 2)},
            {"random k=256", randomBytes(rng, n, 256)},
            {"periodic", repeatTo(root, n)},
            {"near-periodic", nearly},
            {"runs", runs},
        };
        for (const auto& [kind, t] : cases) {
            SCOPED_TRACE(std::string(kind) + " n=" + std::to_string(n));
            expectAllMethods(t, naiveBwt(t));
        }
    }
}

// Declared ahead of its definition because the exhaustive test below already uses it.
std::vector<int32_t> naiveSuffixArray(const Bytes& t);

// Every block over two symbols up to 15 bytes and over three up to 9: all
// the small shapes of types, periods and LMS counts, against the naive sort.
TEST(BlocksortBwt, EverySmallBlockEqualsNaiveRotationSort) {
    // Two symbols at 15 bytes make 32768 blocks and three at 9 bytes 19683. Raising either limit
    // by one multiplies the work of its longest length by the number of symbols.
    for (const auto& [symbols, maxLength] : {std::pair<uint32_t, std::size_t>{2, 15}, {3, 9}}) {
        for (std::size_t n = 1; n <= maxLength; ++n) {
            uint32_t count = 1;
            for (std::size_t i = 0; i < n; ++i) count *= symbols;
            for (uint32_t code = 0; code < count; ++code) {
                // The code is read as a number in base symbols, lowest digit first. With two
                // symbols and n = 3, code 6 has the digits 0, 1, 1 and gives "abb".
                Bytes t(n);
                for (std::size_t i = 0, c = code; i < n; ++i, c /= symbols)
                    t[i] = static_cast<uint8_t>('a' + c % symbols);
                SCOPED_TRACE(std::string(t.begin(), t.end()));
                const Bwt want = naiveBwt(t);
                // The methods alone are compared here; the exports are left to the tests that use
                // expectAllMethods.
                for (const Method& m : kMethods) {
                    SCOPED_TRACE(m.name);
                    const Bwt got = run(m, t);
                    ASSERT_EQ(got.column, want.column);
                    ASSERT_EQ(got.primary, want.primary);
                }
                // One vector holds the n results followed by the scratch of n / 2 + 1 entries: for
                // n = 5 that is 5 + 3 = 8. The sort gets the second part as its scratch pointer.
                std::vector<int32_t> sa(n + n / 2 + 1);
                qomdc::blocksort::inducedSuffixSort<int32_t>(t.data(), sa.data(), static_cast<uint32_t>(n),
                                                             sa.data() + n, n / 2 + 1);
                // The scratch is cut off so that the comparison sees the n suffix positions alone.
                sa.resize(n);
                ASSERT_EQ(sa, naiveSuffixArray(t));
            }
        }
    }
}

// Suffix sorting on its own against a naive sort of the suffixes, with the
// least scratch it documents (which leaves the recursion short of room for
// its tables and bitmaps) and with plenty.
std::vector<int32_t> naiveSuffixArray(const Bytes& t) {
    std::vector<int32_t> sa(t.size());
    for (std::size_t i = 0; i < t.size(); ++i) sa[i] = static_cast<int32_t>(i);
    std::sort(sa.begin(), sa.end(), [&](int32_t a, int32_t b) {
        // Suffixes end with the text, so one that is a prefix of another comes first: in "aba" the
        // suffix "a" sorts before "aba". The rotation sort above has no such case, since its rows
        // have equal length.
        return std::lexicographical_compare(t.begin() + a, t.end(), t.begin() + b, t.end());
    });
    return sa;
}

using qomdc::blocksort::Scans;

// Sa is the type of a position. With int16_t the largest position is 32767, so callers keep such
// blocks to 32768 bytes. The result is widened to int32_t so that both types compare with the same
// oracle.
template <class Sa>
std::vector<int32_t> inducedSuffixArray(const Bytes& t, std::size_t scratchLen, Scans scans = Scans::chosen) {
    std::vector<Sa> sa(t.size() + scratchLen);
    // Results and scratch share one allocation, with the scratch starting right after the last
    // result.
    qomdc::blocksort::inducedSuffixSort<Sa>(t.data(), sa.data(), static_cast<uint32_t>(t.size()),
                                            sa.data() + t.size(), scratchLen, scans);
    return std::vector<int32_t>(sa.begin(), sa.begin() + static_cast<std::ptrdiff_t>(t.size()));
}

// The column the transform reads off the suffix array (the byte before each
// suffix, cyclically) and the row of suffix `target`.
template <class Sa>
std::pair<Bytes, uint32_t> inducedColumn(const Bytes& t, uint32_t target, Scans scans) {
    // Above the least scratch of n / 2 + 1 by 999 entries; the tight and the generous amounts are
    // tried through inducedSuffixArray instead.
    const std::size_t scratchLen = t.size() / 2 + 1000;
    std::vector<Sa> sa(t.size() + scratchLen);
    Bytes column(t.size());
    // Here the column is an output of the sort itself, and the return value is the row at which
    // suffix target ended up.
    const uint32_t row = qomdc::blocksort::inducedSortColumn<Sa>(
        t.data(), sa.data(), static_cast<uint32_t>(t.size()), sa.data() + t.size(), scratchLen, column.data(),
        target, scans);
    return {column, row};
}

TEST(BlocksortBwt, InducedSuffixSortEqualsNaiveSuffixSort) {
    std::mt19937 rng(23);
    std::vector<std::pair<std::string, Bytes>> texts = structuredBlocks(rng);
    for (std::size_t n : {1u, 2u, 5u, 100u, 2000u, 5000u})
        for (int alphabet : {1, 2, 3, 256}) texts.push_back({"random", randomBytes(rng, n, alphabet)});
    // An LMS position every other byte (high, low, high, ...), nearly every
    // LMS substring distinct, and one stretch of a repeated pair: many names,
    // a long run of equal ones, so the reduced string is sorted recursively
    // with little room.
    Bytes hl;
    for (int i = 0; i < 3000; ++i) {
        const bool rep = i >= 1000 && i < 1100;
        // The first byte of a pair is 128 or more and the second 127 or less, so the text falls
        // and rises at every step. Pairs 1000 to 1099 are all 200, 7.
        hl.push_back(static_cast<uint8_t>(rep ? 200 : 128 + rng() % 128));
        hl.push_back(static_cast<uint8_t>(rep ? 7 : rng() % 128));
    }
    texts.push_back({"high-low with a repeat", hl});
    // The same pair scattered: one name frequent among distinct ones.
    Bytes scattered;
    for (int i = 0; i < 3000; ++i) {
        // Two neighbouring pairs out of 37 are alike, which makes 164 of the 3000 pairs.
        const bool rep = i % 37 < 2;
        scattered.push_back(static_cast<uint8_t>(rep ? 200 : 128 + rng() % 128));
        scattered.push_back(static_cast<uint8_t>(rep ? 7 : rng() % 128));
    }
    texts.push_back({"high-low with a frequent pair", scattered});
    Bytes nested;  // repeats within repeats: several recursion levels
    for (int i = 0; i < 40; ++i) {
        // Units of 5 to 35 bytes, each closed by 'c', 'd' or 'e'. Unit length and closing letter
        // come round together after 21 steps, so the second half of the text largely repeats the
        // first at a higher level.
        const Bytes unit = repeatTo(bytesOf("abaab"), 5 * (1 + i % 7));
        nested.insert(nested.end(), unit.begin(), unit.end());
        nested.push_back(static_cast<uint8_t>('c' + i % 3));
    }
    texts.push_back({"nested repeats", nested});
    // LMS substrings longer than their sort key, agreeing far into
    // themselves: runs of one byte of a few lengths (some over 450 bytes,
    // past the depth where they are compared in full), the bytes 0 and 255
    // that the key pads with, and a text ending in zeros.
    for (const int base : {6, 13, 600}) {
        Bytes runs;
        for (int i = 0; i < 24; ++i) {
            // The runs are base to base + 2 bytes long, so several agree up to the point where one
            // ends. One run in five is of zeros and the rest are of 255.
            runs.insert(runs.end(), static_cast<std::size_t>(base + static_cast<int>(rng() % 3)),
                        static_cast<uint8_t>(i % 5 == 0 ? 0 : 255));
            runs.push_back(static_cast<uint8_t>(rng() % 2 == 0 ? 0 : 255));
            runs.push_back(static_cast<uint8_t>(rng() % 3));
        }
        texts.push_back({"runs of " + std::to_string(base), runs});
    }
    {
        Bytes pads = randomBytes(rng, 3000, 3);
        // The middle of the byte range is left out: 2 becomes 255, which leaves 0, 1 and 255.
        for (auto& c : pads) c = c == 2 ? 255 : c;
        // At the end of the text each shorter run of zeros is a prefix of the longer ones, so
        // their order rests on the rule that the shorter suffix comes first.
        pads.insert(pads.end(), 9, 0);
        texts.push_back({"0, 1 and 255, ending in zeros", pads});
        // One long substring repeated throughout, one byte off at the end:
        // most of the LMS substrings share one key.
        Bytes same = repeatTo(bytesOf("aaaaaaaab"), 4001);
        // 4001 is 9 * 444 + 5, so the text stops inside a unit, after five letters, and the last
        // of these becomes 'c'. The closing stretch is "aaaac" and matches no earlier one in full.
        same.back() = 'c';
        texts.push_back({"one long substring repeated", same});
    }
    // Pixel rows: runs of equal pixels make runs of one name, so the level
    // of names has few LMS positions, sorted by comparing them; rows all
    // alike (but the last pixel) make those comparisons too long, and the
    // induction takes over.
    for (const bool alike : {false, true}) {
        Bytes rows;
        for (int y = 0; y < 40; ++y)
            for (int x = 0; x < 64; ++x) {
                const int v = alike ? 0 : y;
                // A pixel is three bytes, and its first and second components change once in eight
                // pixels or so. When the rows differ, v moves the steps of the first component two
                // pixels further per row.
                rows.push_back(static_cast<uint8_t>(100 + (x + 2 * v) / 8));
                rows.push_back(static_cast<uint8_t>(50 + x / 8));
                rows.push_back(static_cast<uint8_t>(200 - v / 4));
            }
        // Changing the last byte keeps the equal rows from being an exact repetition of one row.
        rows.back() ^= 1;
        texts.push_back({alike ? "equal pixel rows" : "pixel rows", rows});
    }
    for (const auto& [name, t] : texts) {
        SCOPED_TRACE(name + " n=" + std::to_string(t.size()));
        const auto want = naiveSuffixArray(t);
        const std::size_t n = t.size();
        Bytes column(n);
        // The expected column is built from the suffix order, in the same cyclic way as in
        // inducedColumn: for suffix 0 it takes the last byte of the text.
        for (std::size_t k = 0; k < n; ++k) column[k] = t[(static_cast<std::size_t>(want[k]) + n - 1) % n];
        const auto target = static_cast<uint32_t>(n / 3);
        // The array holds each position once, so target is found and its index is the row asked
        // for.
        const auto row = static_cast<uint32_t>(std::find(want.begin(), want.end(), target) - want.begin());
        // Both ways of scanning, whichever the block would choose.
        for (const Scans scans : {Scans::chosen, Scans::branches, Scans::masks}) {
            SCOPED_TRACE("scans " + std::to_string(static_cast<int>(scans)));
            // The first amount is the least the sort accepts and the second leaves ample room;
            // both must give the same order.
            for (const std::size_t scratch : {n / 2 + 1, 2 * n + 64}) {
                EXPECT_EQ(inducedSuffixArray<int32_t>(t, scratch, scans), want) << "scratch " << scratch;
                if (n <= 32768) {
                    EXPECT_EQ(inducedSuffixArray<int16_t>(t, scratch, scans), want) << "scratch " << scratch;
                }
            }
            EXPECT_EQ(inducedColumn<int32_t>(t, target, scans), std::make_pair(column, row));
            if (n <= 32768) {
                EXPECT_EQ(inducedColumn<int16_t>(t, target, scans), std::make_pair(column, row));
            }
        }
    }
}

TEST(BlocksortBwt, KnownValuesAndAnyIndexOfAnEqualBlock) {
    // The sorted rotations are abanan, anaban, ananab, banana, nabana and nanaba. Their last
    // letters read "nnbaaa", and the block itself is in row 3.
    const Bwt b = forward(bytesOf("banana"));
    EXPECT_EQ(b.column, bytesOf("nnbaaa"));
    EXPECT_EQ(b.primary, 3);
    EXPECT_EQ(inverse({bytesOf("nnbaaa"), 3}), bytesOf("banana"));
    const Bytes same(50, 'q');
    EXPECT_EQ(forward(same).column, same);
    EXPECT_EQ(forward(same).primary, 0);
    // With one byte value the rows are all the same rotation, so first, middle and last index must
    // rebuild the same block.
    for (int32_t k : {0, 17, 49}) {
        EXPECT_EQ(inverse({same, k}), same);
        EXPECT_EQ(inverseSmall({same, k}), same);
    }
    // Any row of a rotation equal to the block rebuilds it.
    const Bytes ab = repeatTo(bytesOf("ab"), 10);
    const Bwt w = forward(ab);
    EXPECT_EQ(w.primary, 0);
    // Ten bytes of "ab" give five rows equal to the block, 0 to 4. Row 5 is the first "ba"
    // rotation and would rebuild a different block, so the loop stops before it.
    for (int32_t k = 0; k < 5; ++k) EXPECT_EQ(inverse({w.column, k}), ab);
}

TEST(BlocksortBwt, SmallVariantEqualsGeneralUpToItsLimit) {
    std::mt19937 rng(7);
    // Most blocks have exactly 32768 bytes, the longest the small variant takes; two of them are
    // equal or nearly equal bytes, where sorting is hardest.
    const std::vector<Bytes> blocks = {Bytes(32768, 'z'),
                                       randomBytes(rng, 32768, 256),
                                       randomBytes(rng, 32768, 3),
                                       repeatTo(randomBytes(rng, 1000, 256), 32768),
                                       repeatTo(bytesOf("abcabcab"), 32767),
                                       [] {
                                           Bytes b(32767, 'a');
                                           b.push_back('b');
                                           return b;
                                       }()};
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        SCOPED_TRACE(i);
        const Bwt g = forward(blocks[i]);
        const Bwt s = forwardSmall(blocks[i]);
        EXPECT_EQ(s.column, g.column);
        EXPECT_EQ(s.primary, g.primary);
        EXPECT_EQ(inverseSmall(s), blocks[i]);
        // The 16-bit induced sort is also run on its own, so it is tested at the limit whichever
        // method the small export picks.
        EXPECT_EQ(run(kMethods[2], blocks[i]).column, g.column);
    }
    EXPECT_EQ(forwardSmall(Bytes(32768, 'z')).column, Bytes(32768, 'z'));
}

// The four blocks that defeat the quicksort's work budget (one byte
// repeated, "ab" repeated, a run of "a" ended by "b", a random 4 KiB block
// repeated, whole and cut), Fibonacci and Thue-Morse strings, at the full
// block size. Expected values come from the root's naive sort, by hand, or
// from divsufsort.
Bytes fibonacci(std::size_t n) {
    Bytes a = bytesOf("a"), b = bytesOf("ab");
    while (b.size() < n) {
        Bytes next = b;
        // next is a full copy made before a and b are moved, so shifting the pair along loses
        // nothing.
        next.insert(next.end(), a.begin(), a.end());
        a = std::move(b);
        b = std::move(next);
    }
    // The loop overshoots, for 900000 to a word of 1346269 bytes, so the prefix of n bytes is
    // kept.
    b.resize(n);
    return b;
}

Bytes thueMorse(std::size_t n) {
    Bytes t(n);
    for (std::size_t i = 0; i < n; ++i) t[i] = static_cast<uint8_t>('a' + (__builtin_popcountll(i) & 1));
    return t;
}

void checkLargeBlocks(std::size_t n) {
    std::mt19937 rng(9);
    const Bytes root = randomBytes(rng, 4096, 256);
    // The whole multiples of the root: for 900000 bytes that is 219 * 4096 = 897024.
    const std::size_t whole = n / 4096 * 4096;
    struct Case {
        std::string name;
        Bytes block;
        Bwt want;  // empty column: judged by divsufsort
    };
    std::vector<Case> cases;
    cases.push_back({"equal", Bytes(n, 'e'), {Bytes(n, 'e'), 0}});
    // The expected transform is put together for n / 2 pairs, so n has to be even.
    cases.push_back(
        {"ab repeated", repeatTo(bytesOf("ab"), n), repeatedTransform({bytesOf("ba"), 0}, n / 2)});
    Bytes ab(n - 1, 'a');
    ab.push_back('b');
    Bytes abWant(n, 'a');
    // <skip>
    abWant[0] = 'b';  // a^(n-1) b first, then the rotations with fewer leading a's
    cases.push_back({"a* b", ab, {abWant, 0}});
    cases.push_back(
        {"random 4 KiB repeated", repeatTo(root, whole), repeatedTransform(naiveBwt(root), whole / 4096)});
    cases.push_back({"random 4 KiB repeated, cut", repeatTo(root, n), {}});
    cases.push_back({"fibonacci", fibonacci(n), {}});
    cases.push_back({"thue-morse", thueMorse(n), {}});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bwt want = c.want;
        // An empty column marks the cases without a ready answer; a real one has as many bytes as
        // its block.
        if (want.column.empty()) {
#if QOMDC_HAVE_DIVSUFSORT
            want = divsufsortBwt(c.block);
#else
            want = run(kMethods[1], c.block);  // the quicksort, as its budget allows
#endif
        }
        for (const Method& m : kMethods) {
            // At the 900000 bytes used by the caller this skips both 16-bit methods.
            if (c.block.size() > m.maxLength) continue;
            SCOPED_TRACE(m.name);
            // An offset of 63 places the work buffer at another odd address than the default of 1.
            const Bwt got = run(m, c.block, 63);
            EXPECT_EQ(got.column, want.column);
            EXPECT_EQ(got.primary, want.primary);
        }
        EXPECT_EQ(inverse(want), c.block);
    }
}

// 900000 bytes is the largest block bzip2 knows, the one of its level 9.
TEST(BlocksortBwt, QuicksortWorstCasesFibonacciAndThueMorse) { checkLargeBlocks(900000); }

// Large blocks: the induced sort against the quicksort (an independent
// method where its budget holds) and, where present, divsufsort.
TEST(BlocksortBwt, LargeBlocksAgreeWithTheQuicksort) {
    std::mt19937 rng(31);
    std::vector<std::pair<std::string, Bytes>> blocks;
    Bytes runs;
    while (runs.size() < 300000) {
        const auto c = static_cast<uint8_t>(rng() % 6);
        // One run in eight is up to 3000 bytes long and the others have 1 to 5 bytes, so long
        // repeats are set among short, busy stretches.
        runs.insert(runs.end(), rng() % 8 == 0 ? 1 + rng() % 3000 : 1 + rng() % 5, c);
    }
    runs.resize(300000);
    blocks.push_back({"runs", runs});
    blocks.push_back({"random", randomBytes(rng, 280000, 256)});
    Bytes pixels;
    while (pixels.size() < 290000) {
        // A random three-byte pixel is repeated 1 to 200 times, which gives runs with period 3
        // that a test for equal neighbouring bytes would not see.
        const Bytes px = randomBytes(rng, 3, 4);
        for (std::size_t k = 1 + rng() % 200; k > 0; --k) pixels.insert(pixels.end(), px.begin(), px.end());
    }
    blocks.push_back({"repeated pixels", pixels});
    for (const auto& f : corpusFiles()) {
        Bytes d = readFile(f);
        // Files are cut to 270000 bytes and shorter ones left out by the next line. Without a
        // corpus the loop adds nothing, and the generated blocks are still tested.
        if (d.size() > 270000) d.resize(270000);
        if (d.size() == 270000) blocks.push_back({f.filename().string(), d});
    }
    for (const auto& [name, t] : blocks) {
        SCOPED_TRACE(name);
        const Bwt g = forward(t);
        // The quicksort is called directly, so the export is compared with a known other method.
        const Bwt q = run(kMethods[1], t);
        EXPECT_EQ(g.column, q.column);
        EXPECT_EQ(g.primary, q.primary);
        EXPECT_EQ(inverse(g), t);
    }
}

// Every corpus file cut into 900 KB blocks (the first block of each by
// default, all of them in the long run), judged by divsufsort.
void corpusBlocks(bool all) {
    const auto files = corpusFiles();
    // The skip returns from this helper, and as the calling tests do nothing else, it ends them
    // too.
    if (files.empty()) GTEST_SKIP() << "corpus not found at " << corpusDir();
#if !QOMDC_HAVE_DIVSUFSORT
    GTEST_SKIP() << "divsufsort not found (apt-get install libdivsufsort-dev)";
#else
    constexpr std::size_t kBlock = 900000;
    for (const auto& f : files) {
        const Bytes d = readFile(f);
        // Blocks start at multiples of 900000 and the last may be shorter. An empty file passes
        // through without a block.
        for (std::size_t at = 0; at < d.size(); at += kBlock) {
            const Bytes t(d.begin() + static_cast<std::ptrdiff_t>(at),
                          d.begin() + static_cast<std::ptrdiff_t>(std::min(d.size(), at + kBlock)));
            SCOPED_TRACE(f.filename().string() + " at " + std::to_string(at));
            const Bwt want = divsufsortBwt(t);
            // The 32-bit induced sort is run by itself, with its buffer moved by 3 bytes.
            const Bwt got = run(kMethods[0], t, 3);
            ASSERT_EQ(got.column, want.column);
            ASSERT_EQ(got.primary, want.primary);
            ASSERT_EQ(inverse(got), t);
            // Leaves after the first block of a file unless the caller asked for the whole file.
            if (!all) break;
        }
    }
#endif
}

TEST(BlocksortBwt, CorpusBlocksEqualDivsufsort) { corpusBlocks(false); }
TEST(BlocksortBwt, AllCorpusBlocksEqualDivsufsortLongTest) { corpusBlocks(true); }

// The inverse as a plain links walk; it is defined for any column and index.
Bytes referenceInverse(const Bwt& b) {
    const std::size_t n = b.column.size();
    std::vector<uint32_t> count(256), link(n);
    for (uint8_t c : b.column) ++count[c];
    uint32_t sum = 0;
    // Turns counts into starting rows: exchange hands back the old count and stores the sum of the
    // smaller symbols in its place. For "nnbaaa" the counts a 3, b 1, n 2 become the starts 0, 3,
    // 4.
    for (auto& c : count) sum += std::exchange(c, sum);
    // The k-th occurrence of a byte in the column belongs to the k-th row that begins with that
    // byte. For "nnbaaa" the links are 3, 4, 5, 2, 0, 1.
    for (uint32_t i = 0; i < n; ++i) link[count[b.column[i]]++] = i;
    Bytes out(n);
    uint32_t pos = static_cast<uint32_t>(b.primary);
    for (std::size_t i = 0; i < n; ++i) {
        // The step comes before the byte is read. With "nnbaaa" and index 3 the rows visited are
        // 2, 5, 1, 4, 0, 3 and the bytes read spell "banana".
        pos = link[pos];
        out[i] = b.column[pos];
    }
    return out;
}

TEST(BlocksortBwt, InverseOfAnyColumnIsTheLinksWalk) {
    std::mt19937 rng(11);
    // Of 200 trials 5 are large, 35 are of middle size and 160 are small.
    for (int trial = 0; trial < 200; ++trial) {
        // Mostly small blocks, some beyond the size where the walk splits in
        // two (random columns have many cycles, so the split walk must give
        // way to the single one), a few large ones.
        const std::size_t n = trial % 40 == 0  ? 262144 + rng() % 300000
                              : trial % 5 == 0 ? 4000 + rng() % 30000
                                               : 2 + rng() % 3000;
        // Column and index are drawn separately, so they seldom belong to a real block. Both
        // inverses must still follow the links exactly as the reference does.
        Bwt b{randomBytes(rng, n, 1 + static_cast<int>(rng() % 256)), static_cast<int32_t>(rng() % n)};
        const Bytes want = referenceInverse(b);
        ASSERT_EQ(inverse(b), want);
        // The middle sizes reach 33999 bytes, beyond what the small variant accepts.
        if (n <= 32768) {
            ASSERT_EQ(inverseSmall(b), want);
        }
    }
}

// Beyond 2^24 bytes links no longer share their entry with a byte.
TEST(BlocksortBwt, BlocksBeyondPackedLinksLongTest) {
    std::mt19937 rng(47);
    // A 24-bit row and an 8-bit byte fill 32 bits, so 2^24 rows is the most such an entry can
    // number; this block has three more.
    const std::size_t n = (std::size_t{1} << 24) + 3;
    const Bytes t = randomBytes(rng, n, 64);
    const Bwt b = forward(t);
    EXPECT_EQ(inverse(b), t);
    // A random column has cycles of many lengths, so the result is judged by the reference walk
    // and not by a known block.
    const Bwt any{randomBytes(rng, n, 256), static_cast<int32_t>(rng() % n)};
    EXPECT_EQ(inverse(any), referenceInverse(any));
}

TEST(BlocksortBwt, SplitWalkRebuildsBlocksAroundItsThreshold) {
    std::mt19937 rng(43);
    // The lengths lie around 4096, with two larger odd ones where a walk cannot be halved evenly.
    for (std::size_t n : {4095u, 4096u, 4097u, 5000u, 65537u}) {
        for (int alphabet : {2, 256}) {
            const Bytes t = randomBytes(rng, n, alphabet);
            const Bwt b = forward(t);
            EXPECT_EQ(inverse(b), t);
            // One odd byte: the walk from the middle row is short or long.
            Bytes u(n - 1, 'x');
            // The 'y' goes into n - 1 bytes of 'x', which makes n in total. Its random place
            // decides how the two parts of the walk divide the block.
            u.insert(u.begin() + static_cast<std::ptrdiff_t>(rng() % n), 'y');
            EXPECT_EQ(inverse(forward(u)), u);
        }
    }
}

// Large blocks are walked from many rows at once (128 of them, at k * n / 128)
// and put together by the lengths found. Every column and index must still
// give the single walk's bytes: blocks, columns whose cycles miss some start
// rows or close before n bytes, and indexes on or beside the start rows.
TEST(BlocksortBwt, WalksFromManyRowsMatchOneWalk) {
    std::mt19937 rng(53);
    for (std::size_t n : {4096u, 4097u, 30011u, 262147u}) {
        const Bytes t = randomBytes(rng, n, 4);
        const Bwt b = forward(t);
        ASSERT_EQ(inverse(b), t);
        Bwt swapped = b;  // two bytes exchanged: the rows fall into several cycles
        // The exchange leaves the count of every byte value as it was, so the starting rows stay
        // and only links change.
        std::swap(swapped.column[rng() % n], swapped.column[rng() % n]);
        std::vector<Bwt> cases{swapped, {randomBytes(rng, n, 2), 0}, {repeatTo(bytesOf("abcab"), n), 0}};
        // Taken by value because the loop sets a new index in its own copy.
        for (Bwt c : cases) {
            for (std::size_t k : {0u, 1u, 2u, 127u}) {
                for (int d : {-1, 0, 1}) {
                    // For n = 4096 the start rows tried are 0, 32, 64 and 4064, each with its two
                    // neighbours. The sum is signed so that the row before 0 shows up as -1 and is
                    // skipped.
                    const auto at = static_cast<int64_t>(n * k / 128) + d;
                    if (at < 0 || at >= static_cast<int64_t>(n)) continue;
                    c.primary = static_cast<int32_t>(at);
                    ASSERT_EQ(inverse(c), referenceInverse(c)) << n << " " << at;
                }
            }
            // The last row lies beyond the final start row, at the end of the last stretch.
            c.primary = static_cast<int32_t>(n - 1);
            ASSERT_EQ(inverse(c), referenceInverse(c)) << n;
        }
    }
}

// Entries pack the row above a mark bit and the byte up to 2^23 rows.
TEST(BlocksortBwt, WalksFromManyRowsAtTheirSizeLimitLongTest) {
    std::mt19937 rng(59);
    // A row number below 2^23 takes 23 bits, which with the mark bit and the byte fills 32. The
    // two lengths are the limit itself and one below it.
    for (std::size_t n : {(std::size_t{1} << 23) - 1, std::size_t{1} << 23}) {
        const Bytes t = randomBytes(rng, n, 256);  // many symbols: a quick sort
        Bwt b = forward(t);
        ASSERT_EQ(inverse(b), t);
        // First a true block, which is one walk through the rows, then the same column with two
        // bytes exchanged, which may fall into separate cycles.
        std::swap(b.column[rng() % n], b.column[rng() % n]);
        ASSERT_EQ(inverse(b), referenceInverse(b));
    }
}

TEST(BlocksortBwt, ArgumentChecks) {
    uint8_t src[4] = {1, 2, 3, 4}, dst[4] = {};
    uint8_t buf[64] = {};
    // 7 and -1 are markers: values that a refused call must leave alone can be told from values
    // that were written.
    int32_t v = 7, size = -1;
    EXPECT_EQ(qomsBWTFwdGetSize_8u(10, nullptr), qomStatusNullPointer);
    EXPECT_EQ(qomsBWTFwdGetSize_8u(0, &size), qomStatusBadSize);
    EXPECT_EQ(qomsBWTFwdGetSize_8u(10, &size), qomStatusOk);
    // This is 6 * 10 + 4128, the buffer formula of the 32-bit methods in kMethods.
    EXPECT_EQ(size, 4188);
    // Sizes that do not fit a signed 32-bit value are refused, not wrapped.
    EXPECT_EQ(qomsBWTFwdGetSize_8u(400000000, &size), qomStatusBadSize);
    EXPECT_EQ(qomsBWTInvGetSize_8u(10, nullptr), qomStatusNullPointer);
    EXPECT_EQ(qomsBWTInvGetSize_8u(10, &size), qomStatusOk);
    // The inverse asks for 4 * 10 + 1024 bytes. Length 0 is valid for this query and leaves the
    // fixed 1024, whereas the forward query refuses it.
    EXPECT_EQ(size, 1064);
    EXPECT_EQ(qomsBWTInvGetSize_8u(0, &size), qomStatusOk);
    EXPECT_EQ(size, 1024);
    // Four times 600000000 is 2400000000, more than the 2147483647 a signed 32-bit size can hold.
    EXPECT_EQ(qomsBWTInvGetSize_8u(600000000, &size), qomStatusBadSize);
    EXPECT_EQ(qomsBWTGetSize_SmallBlock_8u(10, nullptr), qomStatusNullPointer);
    EXPECT_EQ(qomsBWTGetSize_SmallBlock_8u(0, &size), qomStatusBadSize);
    EXPECT_EQ(qomsBWTGetSize_SmallBlock_8u(32769, &size), qomStatusBadSize);
    EXPECT_EQ(qomsBWTGetSize_SmallBlock_8u(32768, &size), qomStatusOk);
    EXPECT_EQ(size, 4 * 32768 + 2080);

    EXPECT_EQ(qomsBWTFwd_8u(nullptr, dst, 4, &v, buf), qomStatusNullPointer);
    EXPECT_EQ(qomsBWTFwd_8u(src, nullptr, 4, &v, buf), qomStatusNullPointer);
    EXPECT_EQ(qomsBWTFwd_8u(src, dst, 4, nullptr, buf), qomStatusNullPointer);
    // Two arguments are wrong here, the length and the buffer. The null pointer is the one
    // reported, which fixes the order of the checks.
    EXPECT_EQ(qomsBWTFwd_8u(src, dst, 0, &v, nullptr), qomStatusNullPointer);
    EXPECT_EQ(qomsBWTFwd_8u(src, dst, 0, &v, buf), qomStatusBadSize);
    EXPECT_EQ(qomsBWTFwd_SmallBlock_8u(src, dst, 4, &v, nullptr), qomStatusNullPointer);
    EXPECT_EQ(qomsBWTFwd_SmallBlock_8u(src, dst, 32769, &v, buf), qomStatusBadSize);
    // None of the refused calls above has touched the index.
    EXPECT_EQ(v, 7);

    for (auto inv : {qomsBWTInv_8u, qomsBWTInv_SmallBlock_8u}) {
        // Length 1 is a byte copy: index and buffer are not looked at.
        dst[0] = 0;
        EXPECT_EQ(inv(src, dst, 1, 99, nullptr), qomStatusOk);
        EXPECT_EQ(dst[0], 1);
        EXPECT_EQ(inv(src, dst, 0, 0, buf), qomStatusBadSize);
        EXPECT_EQ(inv(nullptr, dst, 0, 0, buf), qomStatusNullPointer);
        // A null buffer is an error again from the first length that needs one, in contrast to the
        // one-byte case above.
        EXPECT_EQ(inv(src, dst, 4, 0, nullptr), qomStatusNullPointer);
        // Valid indexes for four bytes are 0 to 3, so the length itself is the first one refused.
        // Negative values must not slip through as large unsigned ones.
        EXPECT_EQ(inv(src, dst, 4, 4, buf), qomStatusBadSize);
        EXPECT_EQ(inv(src, dst, 4, -1, buf), qomStatusBadSize);
        EXPECT_EQ(inv(src, dst, 4, INT32_MIN, buf), qomStatusBadSize);
    }
    EXPECT_EQ(qomsBWTInv_SmallBlock_8u(src, dst, 32769, 0, buf), qomStatusBadSize);
}

// ---------------------------------------------------------------------------
// Run-length stage.

struct RleOut {
    Bytes bytes;
    // 256 entries, one per byte value, non-zero where that value occurs in the coded bytes.
    Bytes inUse;
};

// Encodes `in` split at the given source and destination chunk sizes (0 for
// all at once), then flushes.
RleOut rleEncode(const Bytes& in, std::mt19937* rng = nullptr, std::size_t maxSrc = 0,
                 std::size_t maxDst = 0) {
    // The generator and the chunk limits work together: without a generator the limits are ignored
    // and one call takes the whole input.
    RLEState_BZ2* s = nullptr;
    EXPECT_EQ(qomsEncodeRLEInitAlloc_BZ2_8u(&s), qomStatusOk);
    RleOut r;
    std::size_t pos = 0;
    while (pos < in.size()) {
        std::size_t take = in.size() - pos;
        if (rng && maxSrc) take = std::min(take, 1 + (*rng)() % maxSrc);
        const uint8_t* p = in.data() + pos;
        auto len = static_cast<int32_t>(take);
        // The encoder moves p and lowers len itself, so the loop goes on with what a full
        // destination left over.
        while (len > 0) {
            // Ample for one call: the worst case is four equal bytes turning into five.
            std::size_t room = in.size() * 2 + 16;
            if (rng && maxDst) room = 1 + (*rng)() % maxDst;
            Bytes out(room);
            auto olen = static_cast<int32_t>(room);
            const QomStatus st = qomsEncodeRLE_BZ2_8u(&p, &len, out.data(), &olen, s);
            // len is read after the call here. A full destination must be reported exactly when
            // source bytes remain.
            EXPECT_EQ(st, len > 0 ? qomStatusDstFull : qomStatusOk);
            r.bytes.insert(r.bytes.end(), out.begin(), out.begin() + olen);
        }
        pos += take;
    }
    uint8_t last = 0;
    int32_t olen = 1;
    // A run of four or more may still be open at the end of the source, with its count byte not
    // yet written. The flush delivers that one byte or sets the length to 0.
    EXPECT_EQ(qomsEncodeRLEFlush_BZ2_8u(&last, &olen, s), qomStatusOk);
    if (olen == 1) r.bytes.push_back(last);
    r.inUse.resize(256);
    // Read after the flush, because the count byte it writes is a value of the block as well.
    EXPECT_EQ(qomsRLEGetInUseTable_8u(r.inUse.data(), s), qomStatusOk);
    qomsRLEFree_BZ2_8u(s);
    return r;
}

// Straight reading of the coded format, for the decoder's oracle.
Bytes rleReference(const Bytes& in) {
    Bytes out;
    std::size_t i = 0;
    while (i < in.size()) {
        const uint8_t b = in[i];
        // A run is cut at 259 bytes, four literal ones and a count of at most 255. <skip>
        std::size_t r = 1;
        while (i + r < in.size() && in[i + r] == b && r < 259) ++r;
        out.insert(out.end(), std::min<std::size_t>(r, 4), b);
        // The count says how many bytes follow the first four and is written even when it is 0:
        // four equal bytes become five coded ones.
        if (r >= 4) out.push_back(static_cast<uint8_t>(r - 4));
        i += r;
    }
    return out;
}

// room is the destination's full size, and the result is trimmed to what was written. A caller
// that passes no status pointer judges by the bytes alone.
Bytes rleDecode(const Bytes& in, std::size_t room, QomStatus* status = nullptr) {
    Bytes out(room);
    const uint8_t* p = in.data();
    auto len = static_cast<int32_t>(in.size());
    auto olen = static_cast<int32_t>(room);
    const QomStatus st = qomsDecodeRLE_BZ2_8u(&p, &len, out.data(), &olen);
    if (status) *status = st;
    out.resize(static_cast<std::size_t>(olen));
    return out;
}

TEST(BlocksortRle, CodedFormat) {
    const Bytes a4(4, 'a');
    struct Case {
        Bytes in, coded;
    };
    auto cat = [](std::initializer_list<Bytes> parts) {
        Bytes r;
        for (const auto& p : parts) r.insert(r.end(), p.begin(), p.end());
        return r;
    };
    // A run longer than 259 starts afresh: 263 bytes are 259 + 4 and give two groups with the
    // counts 255 and 0, and 518 bytes are two full groups.
    const std::vector<Case> cases = {
        {a4, cat({a4, {0}})},
        {Bytes(259, 'a'), cat({a4, {255}})},
        {Bytes(260, 'a'), cat({a4, {255}, {'a'}})},
        {Bytes(3, 'a'), Bytes(3, 'a')},
        {bytesOf("aaaaab"), cat({a4, {1}, {'b'}})},
        {Bytes(7, 'b'), cat({Bytes(4, 'b'), {3}})},
        {Bytes(263, 'c'), cat({Bytes(4, 'c'), {255}, Bytes(4, 'c'), {0}})},
        {Bytes(518, 'c'), cat({Bytes(4, 'c'), {255}, Bytes(4, 'c'), {255}})},
        {bytesOf("aaaabbbbb"), cat({a4, {0}, Bytes(4, 'b'), {1}})},
    };
    for (const auto& c : cases) {
        const RleOut r = rleEncode(c.in);
        EXPECT_EQ(r.bytes, c.coded);
        EXPECT_EQ(r.bytes, rleReference(c.in));
        EXPECT_EQ(rleDecode(c.coded, c.in.size()), c.in);
        // The in-use table holds exactly the values written, counts included.
        for (int v = 0; v < 256; ++v)
            EXPECT_EQ(r.inUse[v] != 0, std::find(c.coded.begin(), c.coded.end(), v) != c.coded.end());
    }
    // Four 'a' and the count 2 make six, and the 'b' brings the total to the seven bytes of room.
    EXPECT_EQ(rleDecode(cat({a4, {2}, {'b'}}), 7), cat({Bytes(6, 'a'), {'b'}}));
    // A source ending right after four equal bytes has no count byte.
    EXPECT_EQ(rleDecode(a4, 4), a4);
}

TEST(BlocksortRle, OpenRunAcrossCallsAndFlush) {
    RLEState_BZ2 s;
    ASSERT_EQ(qomsEncodeRLEInit_BZ2_8u(&s), qomStatusOk);
    const Bytes seven(7, 'a');
    const uint8_t* p = seven.data();
    int32_t len = 7;
    uint8_t out[8];
    // With room for four, the call writes the four literal bytes and leaves three in the source.
    // The second call takes those three into the count without writing anything, and the flush
    // then writes the 3.
    int32_t olen = 4;
    EXPECT_EQ(qomsEncodeRLE_BZ2_8u(&p, &len, out, &olen, &s), qomStatusDstFull);
    EXPECT_EQ(olen, 4);
    EXPECT_EQ(len, 3);
    olen = 8;
    EXPECT_EQ(qomsEncodeRLE_BZ2_8u(&p, &len, out, &olen, &s), qomStatusOk);
    EXPECT_EQ(olen, 0);
    EXPECT_EQ(len, 0);
    olen = 1;
    EXPECT_EQ(qomsEncodeRLEFlush_BZ2_8u(out, &olen, &s), qomStatusOk);
    EXPECT_EQ(olen, 1);
    EXPECT_EQ(out[0], 3);
    // Nothing left open: a second flush writes nothing.
    EXPECT_EQ(qomsEncodeRLEFlush_BZ2_8u(out, &olen, &s), qomStatusOk);
    // The flush closed the run, so it must report a length of 0 although olen still offered one
    // byte of room.
    EXPECT_EQ(olen, 0);
}

TEST(BlocksortRle, AnySplitGivesTheBytesOfOneCall) {
    std::mt19937 rng(13);
    std::vector<Bytes> inputs;
    Bytes runs;
    while (runs.size() < 20000) runs.insert(runs.end(), 1 + rng() % 600, static_cast<uint8_t>(rng() % 4));
    inputs.push_back(runs);
    inputs.push_back(randomBytes(rng, 5000, 2));
    inputs.push_back(Bytes(3000, 'x'));
    for (const auto& in : inputs) {
        const RleOut whole = rleEncode(in);
        EXPECT_EQ(whole.bytes, rleReference(in));
        // A limit of 0 means no splitting on that side, so {0, 1} offers the whole source to
        // one-byte destinations. Limits of 1 put a call boundary at every byte, inside runs and
        // before counts too.
        for (auto [maxSrc, maxDst] :
             {std::pair<std::size_t, std::size_t>{1, 1}, {1, 0}, {0, 1}, {7, 3}, {300, 5}, {5, 300}}) {
            const RleOut split = rleEncode(in, &rng, maxSrc, maxDst);
            EXPECT_EQ(split.bytes, whole.bytes);
            // The table is built up in the state over the calls, so splitting must not lose or add
            // a value.
            EXPECT_EQ(split.inUse, whole.inUse);
        }
    }
}

TEST(BlocksortRle, DecoderContinuesAfterAFullDestination) {
    std::mt19937 rng(17);
    Bytes in;
    while (in.size() < 20000) in.insert(in.end(), 1 + rng() % 300, static_cast<uint8_t>(rng() % 3));
    const Bytes coded = rleReference(in);
    for (std::size_t maxRoom : {259u, 300u, 1000u}) {
        Bytes out;
        const uint8_t* p = coded.data();
        auto len = static_cast<int32_t>(coded.size());
        while (len > 0) {
            // The smallest room is 259 bytes, the longest a single run can decode to, so each call
            // can finish at least one run. For a maxRoom of 300 the sizes are 259 to 300.
            std::size_t room = 259 + rng() % (maxRoom - 258);
            Bytes chunk(room);
            auto olen = static_cast<int32_t>(room);
            const QomStatus st = qomsDecodeRLE_BZ2_8u(&p, &len, chunk.data(), &olen);
            ASSERT_EQ(st, len > 0 ? qomStatusDstFull : qomStatusOk);
            // Without progress this loop would not end, so a call that writes nothing stops the
            // test.
            ASSERT_GT(olen, 0);
            out.insert(out.end(), chunk.begin(), chunk.begin() + olen);
        }
        EXPECT_EQ(out, in);
    }
    // Any room: output reported is always a prefix of the block, and a repeated
    // call with the rest continues it.
    for (std::size_t room = 1; room < 12; ++room) {
        QomStatus st;
        const Bytes part = rleDecode(coded, room, &st);
        EXPECT_EQ(st, qomStatusDstFull);
        EXPECT_TRUE(std::equal(part.begin(), part.end(), in.begin()));
    }
    // A run that does not fit is not split: four bytes and count 200 need 204.
    const Bytes run = {'q', 'q', 'q', 'q', 200, 'r'};
    QomStatus st;
    EXPECT_EQ(rleDecode(run, 203, &st).size(), 0u);
    EXPECT_EQ(st, qomStatusDstFull);
    // At 204 bytes the run fits exactly, but the status is still a full destination because 'r'
    // has no room.
    EXPECT_EQ(rleDecode(run, 204, &st), Bytes(204, 'q'));
    EXPECT_EQ(st, qomStatusDstFull);
}

// Where the decoder stops in a full destination, one byte at a time: after
// a count byte, or before the run of equal bytes that reaches the end.
struct RleStop {
    QomStatus status;
    // Positions from the start of the source and of the destination.
    std::size_t consumed, written;
};
RleStop rleStopReference(const Bytes& src, std::size_t cap) {
    std::size_t i = 0, o = 0, n = 0;
    // No byte equals -1, so the first byte begins a new run. i and o count bytes read and written,
    // n the length of the current run and p its byte.
    int p = -1;
    for (;;) {
        while (i < src.size() && o < cap) {
            const uint8_t g = src[i++];
            ++o;
            n = g == p ? n + 1 : 1;
            p = g;
            // Four equal bytes are followed by a count, which must not be taken as a literal.
            if (n == 4) break;
        }
        // Tested first, so a source that ends within a run or right after four equal bytes counts
        // as complete.
        if (i == src.size()) return {qomStatusOk, i, o};
        if (n < 4) {
            // With source left and fewer than four equal bytes, the destination is full. For
            // "abbb" and room 3 the next byte continues the run of 'b', so the stop goes back
            // before that run, to 1 byte read and 1 written. For "abbc" it stays at 3 and 3.
            if (src[i] == p) return {qomStatusDstFull, i - n, o - n};
            return {qomStatusDstFull, i, o};
        }
        // A count larger than the free room takes back the four literal bytes too, so the next
        // call meets the run from its start.
        if (src[i] > cap - o) return {qomStatusDstFull, i - 4, o - 4};
        o += src[i++];
        // After a count the run is closed: the same byte coming next starts a new run of 1.
        n = 0;
    }
}

// Long literal stretches go sixteen bytes at a time; whatever the room, the
// decoder stays within it, stops where the byte-at-a-time rule stops, the
// bytes it reports start the block, and a second call finishes it.
TEST(BlocksortRle, DecoderStaysInItsRoomAndResumes) {
    // The input mixes runs of 4 to 43 bytes with stretches of up to 60 bytes over few or several
    // symbols, so literals, short repeats and counted runs meet at many offsets.
    std::mt19937 rng(19);
    Bytes in;
    while (in.size() < 1500) {
        if (rng() % 3 == 0) {
            in.insert(in.end(), 4 + rng() % 40, static_cast<uint8_t>(rng() % 256));
        } else {
            const Bytes lit = randomBytes(rng, 1 + rng() % 60, 1 + static_cast<int>(rng() % 8));
            in.insert(in.end(), lit.begin(), lit.end());
        }
    }
    const Bytes coded = rleReference(in);
    for (std::size_t room = 1; room <= in.size() + 1; ++room) {
        // 32 bytes of 0xEE lie behind the room that is announced to the decoder; the check further
        // down finds them changed if a wide copy runs over.
        Bytes out(room + 32, 0xEE);
        const uint8_t* p = coded.data();
        auto len = static_cast<int32_t>(coded.size());
        auto olen = static_cast<int32_t>(room);
        const QomStatus st = qomsDecodeRLE_BZ2_8u(&p, &len, out.data(), &olen);
        // The expected status depends on the room alone: it is good as soon as the whole input
        // fits.
        ASSERT_EQ(st, room >= in.size() ? qomStatusOk : qomStatusDstFull) << room;
        const auto got = static_cast<std::size_t>(olen);
        const RleStop want = rleStopReference(coded, room);
        ASSERT_EQ(st, want.status) << room;
        ASSERT_EQ(coded.size() - static_cast<std::size_t>(len), want.consumed) << room;
        ASSERT_EQ(got, want.written) << room;
        ASSERT_TRUE(std::equal(out.begin(), out.begin() + olen, in.begin())) << room;
        ASSERT_TRUE(std::all_of(out.begin() + static_cast<std::ptrdiff_t>(room), out.end(), [](uint8_t b) {
            return b == 0xEE;
        })) << room;
        // The decoder gets no state argument, so the second call knows nothing but p and len. It
        // can continue correctly only because the first call stopped at a point where a fresh
        // start is right.
        if (len > 0) {
            Bytes rest(in.size());
            auto rlen = static_cast<int32_t>(rest.size());
            ASSERT_EQ(qomsDecodeRLE_BZ2_8u(&p, &len, rest.data(), &rlen), qomStatusOk);
            ASSERT_EQ(got + static_cast<std::size_t>(rlen), in.size()) << room;
            ASSERT_TRUE(std::equal(rest.begin(), rest.begin() + rlen, in.begin() + olen)) << room;
        }
    }
}

TEST(BlocksortRle, ArgumentChecks) {
    RLEState_BZ2 s;
    ASSERT_EQ(qomsEncodeRLEInit_BZ2_8u(&s), qomStatusOk);
    int32_t size = 0;
    EXPECT_EQ(qomsRLEGetSize_BZ2_8u(nullptr), qomStatusNullPointer);
    EXPECT_EQ(qomsRLEGetSize_BZ2_8u(&size), qomStatusOk);
    EXPECT_EQ(size, 264);
    EXPECT_EQ(qomsEncodeRLEInit_BZ2_8u(nullptr), qomStatusNullPointer);
    EXPECT_EQ(qomsEncodeRLEInitAlloc_BZ2_8u(nullptr), qomStatusNullPointer);
    const uint8_t data[4] = {1, 2, 3, 4};
    const uint8_t* p = data;
    // A valid pointer to a null pointer: the encoder and the decoder have to check both levels.
    const uint8_t* none = nullptr;
    uint8_t out[8];
    int32_t len = 4, olen = 8, zero = 0;
    EXPECT_EQ(qomsEncodeRLE_BZ2_8u(nullptr, &len, out, &olen, &s), qomStatusNullPointer);
    EXPECT_EQ(qomsEncodeRLE_BZ2_8u(&p, &len, nullptr, &olen, &s), qomStatusNullPointer);
    EXPECT_EQ(qomsEncodeRLE_BZ2_8u(&p, nullptr, out, &olen, &s), qomStatusNullPointer);
    EXPECT_EQ(qomsEncodeRLE_BZ2_8u(&p, &len, out, nullptr, &s), qomStatusNullPointer);
    EXPECT_EQ(qomsEncodeRLE_BZ2_8u(&none, &len, out, &olen, &s), qomStatusNullPointer);
    EXPECT_EQ(qomsEncodeRLE_BZ2_8u(&p, &len, out, &olen, nullptr), qomStatusNullPointer);
    EXPECT_EQ(qomsEncodeRLE_BZ2_8u(&p, &zero, out, &olen, &s), qomStatusBadSize);
    EXPECT_EQ(qomsEncodeRLE_BZ2_8u(&p, &len, out, &zero, &s), qomStatusBadSize);
    // The refused calls have not moved the source pointer.
    EXPECT_EQ(p, data);
    EXPECT_EQ(qomsEncodeRLEFlush_BZ2_8u(nullptr, &olen, &s), qomStatusNullPointer);
    EXPECT_EQ(qomsEncodeRLEFlush_BZ2_8u(out, nullptr, &s), qomStatusNullPointer);
    EXPECT_EQ(qomsEncodeRLEFlush_BZ2_8u(out, &olen, nullptr), qomStatusNullPointer);
    EXPECT_EQ(qomsEncodeRLEFlush_BZ2_8u(out, &zero, &s), qomStatusBadSize);
    EXPECT_EQ(qomsDecodeRLE_BZ2_8u(nullptr, &len, out, &olen), qomStatusNullPointer);
    EXPECT_EQ(qomsDecodeRLE_BZ2_8u(&p, &len, nullptr, &olen), qomStatusNullPointer);
    EXPECT_EQ(qomsDecodeRLE_BZ2_8u(&none, &len, out, &olen), qomStatusNullPointer);
    EXPECT_EQ(qomsDecodeRLE_BZ2_8u(&p, &len, out, &zero), qomStatusBadSize);
    int32_t negative = -1;
    EXPECT_EQ(qomsDecodeRLE_BZ2_8u(&p, &negative, out, &olen), qomStatusBadSize);
    // The decoder treats an empty source as done and reports 0 bytes written, while the encoder
    // above refuses a length of 0.
    EXPECT_EQ(qomsDecodeRLE_BZ2_8u(&p, &zero, out, &olen), qomStatusOk);
    EXPECT_EQ(olen, 0);
    uint8_t table[256];
    EXPECT_EQ(qomsRLEGetInUseTable_8u(nullptr, &s), qomStatusNullPointer);
    EXPECT_EQ(qomsRLEGetInUseTable_8u(table, nullptr), qomStatusNullPointer);
}

// ---------------------------------------------------------------------------
// Move-to-front.

Bytes mtf(const Bytes& in, bool forwardDirection, std::mt19937* rng = nullptr) {
    // One state serves the calls on one input, because the list must carry over from chunk to
    // chunk. A new mtf call starts again from the initial list.
    MTFState* s = nullptr;
    EXPECT_EQ(qomsMTFInitAlloc_8u(&s), qomStatusOk);
    Bytes out(in.size());
    std::size_t pos = 0;
    while (pos < in.size()) {
        std::size_t take = in.size() - pos;
        // With a generator the input goes through in pieces of 1 to 50 bytes.
        if (rng) take = std::min(take, 1 + (*rng)() % 50);
        auto f = forwardDirection ? qomsMTFFwd_8u : qomsMTFInv_8u;
        EXPECT_EQ(f(in.data() + pos, out.data() + pos, static_cast<int32_t>(take), s), qomStatusOk);
        pos += take;
    }
    qomsMTFFree_8u(s);
    return out;
}

Bytes mtfReference(const Bytes& in) {
    std::vector<uint8_t> list(256);
    for (int v = 0; v < 256; ++v) list[v] = static_cast<uint8_t>(v);
    Bytes out;
    for (uint8_t c : in) {
        const auto it = std::find(list.begin(), list.end(), c);
        // The position has to be taken before the erase, which makes the iterator invalid.
        out.push_back(static_cast<uint8_t>(it - list.begin()));
        list.erase(it);
        list.insert(list.begin(), c);
    }
    return out;
}

TEST(BlocksortMtf, MatchesReferenceInAnySplit) {
    // The list starts as 0, 1, 2 and so on. 1 is at position 1 and moves to the front, so the
    // second 1 gives 0; 0 is now at position 1, and 2 has stayed at 2.
    EXPECT_EQ(mtf({1, 1, 0, 2}, true), Bytes({1, 0, 1, 2}));
    EXPECT_EQ(mtf({1, 0, 1, 2}, false), Bytes({1, 1, 0, 2}));
    EXPECT_EQ(mtf({255, 255, 0}, true), Bytes({255, 0, 1}));
    std::mt19937 rng(19);
    for (int alphabet : {2, 9, 40, 256}) {
        Bytes in = randomBytes(rng, 20000, alphabet);
        // Mirroring some of the bytes puts values at both ends of the list, so even a small
        // alphabet needs long moves at first.
        for (std::size_t i = 0; i < in.size(); i += 1 + rng() % 5) in[i] = 255 - in[i];
        const Bytes want = mtfReference(in);
        EXPECT_EQ(mtf(in, true), want);
        EXPECT_EQ(mtf(in, true, &rng), want);
        EXPECT_EQ(mtf(want, false), in);
        EXPECT_EQ(mtf(want, false, &rng), in);
    }
    // In place.
    MTFState s;
    ASSERT_EQ(qomsMTFInit_8u(&s), qomStatusOk);
    Bytes x = {3, 3, 200, 3};
    ASSERT_EQ(qomsMTFFwd_8u(x.data(), x.data(), 4, &s), qomStatusOk);
    EXPECT_EQ(x, mtfReference({3, 3, 200, 3}));
}

// Every inverse kernel the processor runs gives the portable kernel's bytes
// and list, in any split, from any list, in place too: indices around the
// vector width (15, 16), long zero runs, the whole alphabet.
TEST(BlocksortMtf, InverseKernelsAgree) {
    std::vector<qomdc::blocksort::MtfInverseKernel> kernels;
    // The portable kernel is the reference below, so comparing it with itself is left out.
    for (const auto& v : qomdc::arch::runnable(qomdc::arch::kMtfInverse))
        if (v.isa != qomdc::cpu::Isa::portable) kernels.push_back(v.fn);
    if (kernels.empty()) GTEST_SKIP() << "only the portable kernel runs here";
    std::mt19937 rng(37);
    std::vector<Bytes> inputs{randomBytes(rng, 5000, 256), randomBytes(rng, 5000, 17), Bytes(3000, 0)};
    Bytes mixed;
    while (mixed.size() < 20000) {
        if (rng() % 3 == 0) {
            mixed.insert(mixed.end(), rng() % 40, 0);
        } else {
            const uint32_t pick = rng() % 8;
            // Five picks in eight give indices 0 to 3, one gives 15 or 16, and two give any index.
            // The branch above adds runs of up to 39 zeros.
            mixed.push_back(static_cast<uint8_t>(pick < 5    ? rng() % 4
                                                 : pick == 5 ? 15 + rng() % 2
                                                             : rng() % 256));
        }
    }
    inputs.push_back(mixed);
    for (const Bytes& in : inputs) {
        MTFState start;
        qomsMTFInit_8u(&start);
        // The starting list is shuffled, so a kernel cannot pass by assuming the ordered list of a
        // fresh state.
        std::shuffle(start.list, start.list + 256, rng);
        for (auto kernel : kernels) {
            for (bool inPlace : {false, true}) {
                MTFState a = start, b = start;
                // got starts as a copy of the input because in the in-place case it is source and
                // destination at once. In the other case the source is src, and got is
                // overwritten.
                Bytes want(in.size()), got = in;
                qomdc::blocksort::mtfInversePortable(in.data(), want.data(), in.size(), &a);
                Bytes src = in;
                for (std::size_t pos = 0; pos < in.size();) {
                    // Pieces of 1 to 700 bytes, so the state handed from call to call is tested at
                    // many lengths.
                    const std::size_t take = std::min<std::size_t>(in.size() - pos, 1 + rng() % 700);
                    kernel((inPlace ? got.data() : src.data()) + pos, got.data() + pos, take, &b);
                    pos += take;
                }
                ASSERT_EQ(got, want);
                // The lists must agree as well, since a later call would decode from them.
                ASSERT_TRUE(std::equal(a.list, a.list + 256, b.list));
            }
        }
    }
}

TEST(BlocksortMtf, ArgumentChecks) {
    MTFState s;
    int32_t size = 0;
    uint8_t a[2] = {0, 1}, b[2];
    EXPECT_EQ(qomsMTFGetSize_8u(nullptr), qomStatusNullPointer);
    EXPECT_EQ(qomsMTFGetSize_8u(&size), qomStatusOk);
    EXPECT_EQ(size, 256);
    EXPECT_EQ(qomsMTFInit_8u(nullptr), qomStatusNullPointer);
    EXPECT_EQ(qomsMTFInitAlloc_8u(nullptr), qomStatusNullPointer);
    ASSERT_EQ(qomsMTFInit_8u(&s), qomStatusOk);
    for (auto f : {qomsMTFFwd_8u, qomsMTFInv_8u}) {
        EXPECT_EQ(f(nullptr, b, 2, &s), qomStatusNullPointer);
        EXPECT_EQ(f(a, nullptr, 2, &s), qomStatusNullPointer);
        EXPECT_EQ(f(a, b, 2, nullptr), qomStatusNullPointer);
        EXPECT_EQ(f(a, b, 0, &s), qomStatusBadSize);
        // Null pointer and length 0 together: the pointer is reported.
        EXPECT_EQ(f(nullptr, b, 0, &s), qomStatusNullPointer);
    }
}

// ---------------------------------------------------------------------------
// In-use table and dictionary.

TEST(BlocksortDictionary, ReduceAndExpand) {
    struct Case {
        std::vector<int> used;
        Bytes block, reduced;
        int32_t size;
    };
    std::vector<int> all(256);
    for (int v = 0; v < 256; ++v) all[v] = v;
    // Each value becomes its rank among the marked ones, so with 10 and 200 in use 10 turns into 0
    // and 200 into 1. With the whole alphabet marked, nothing changes.
    const std::vector<Case> cases = {
        {{10, 200}, {200, 10, 200}, {1, 0, 1}, 2},
        {{10, 200}, {200, 10}, {1, 0}, 2},
        {all, {0, 77, 255, 3, 9}, {0, 77, 255, 3, 9}, 256},
        {{0, 5, 6, 255}, {255, 6, 5, 0, 255}, {3, 2, 1, 0, 3}, 4},
        {{42}, {42}, {0}, 1},
    };
    for (const auto& c : cases) {
        uint8_t table[256] = {};
        for (int v : c.used) table[v] = 1;
        Bytes x = c.block;
        int32_t size = 0;
        ASSERT_EQ(qomsReduceDictionary_8u_I(table, x.data(), static_cast<int32_t>(x.size()), &size),
                  qomStatusOk);
        EXPECT_EQ(x, c.reduced);
        EXPECT_EQ(size, c.size);
        // The same table and the size found by the reduction undo it in place.
        ASSERT_EQ(qomsExpandDictionary_8u_I(table, x.data(), static_cast<int32_t>(x.size()), size),
                  qomStatusOk);
        EXPECT_EQ(x, c.block);
    }
}

TEST(BlocksortDictionary, OutOfContractInputsChangeNothing) {
    uint8_t table[256] = {};
    table[10] = 1;
    table[200] = 1;
    Bytes x = {1, 0, 1};
    const Bytes before = x;
    // Dictionary sizes above 256 or above the values in use.
    EXPECT_EQ(qomsExpandDictionary_8u_I(table, x.data(), 3, 3), qomStatusBadSize);
    EXPECT_EQ(qomsExpandDictionary_8u_I(table, x.data(), 3, 257), qomStatusBadSize);
    EXPECT_EQ(qomsExpandDictionary_8u_I(table, x.data(), 3, 0), qomStatusBadSize);
    // An index without an image.
    x[1] = 2;
    EXPECT_EQ(qomsExpandDictionary_8u_I(table, x.data(), 3, 2), qomStatusError);
    // The bad index lies between two valid ones, so a conversion that started before checking the
    // block would have left a changed first byte.
    EXPECT_EQ(x, Bytes({1, 2, 1}));
    // A byte not marked in use would collide with the next value's index.
    Bytes y = {10, 11, 200};
    int32_t size = -5;
    EXPECT_EQ(qomsReduceDictionary_8u_I(table, y.data(), 3, &size), qomStatusError);
    EXPECT_EQ(y, Bytes({10, 11, 200}));
    // The size keeps its marker value: a refused call writes neither the block nor the size.
    EXPECT_EQ(size, -5);
    // Entries other than 0 and 1 count as in use, in both directions.
    table[10] = 7;
    Bytes z = {200, 10};
    ASSERT_EQ(qomsReduceDictionary_8u_I(table, z.data(), 2, &size), qomStatusOk);
    // 10 is marked with a 7 by now and still has rank 0, counted once.
    EXPECT_EQ(z, Bytes({1, 0}));
    EXPECT_EQ(size, 2);
    ASSERT_EQ(qomsExpandDictionary_8u_I(table, z.data(), 2, size), qomStatusOk);
    EXPECT_EQ(z, Bytes({200, 10}));
    (void)before;

    EXPECT_EQ(qomsReduceDictionary_8u_I(nullptr, y.data(), 3, &size), qomStatusNullPointer);
    EXPECT_EQ(qomsReduceDictionary_8u_I(table, nullptr, 3, &size), qomStatusNullPointer);
    EXPECT_EQ(qomsReduceDictionary_8u_I(table, y.data(), 3, nullptr), qomStatusNullPointer);
    EXPECT_EQ(qomsReduceDictionary_8u_I(table, y.data(), 0, &size), qomStatusBadSize);
    EXPECT_EQ(qomsExpandDictionary_8u_I(nullptr, y.data(), 3, 2), qomStatusNullPointer);
    EXPECT_EQ(qomsExpandDictionary_8u_I(table, nullptr, 3, 2), qomStatusNullPointer);
    EXPECT_EQ(qomsExpandDictionary_8u_I(table, y.data(), 0, 2), qomStatusBadSize);
}

// ---------------------------------------------------------------------------
// Zero-run coding.

using Symbols = std::vector<uint16_t>;
// The two symbols a run of zeros is written with, lowest digit first. A counts 1 and B counts 2,
// each times 2^j at position j, so A A is 1 + 2 = 3 zeros and B A is 2 + 2 = 4. Bytes above zero
// are coded as their value plus 1.
constexpr uint16_t A = 0, B = 1;

struct Z1Z2Result {
    QomStatus status;
    Symbols symbols;
    // Source bytes used up by the call, taken from how far the pointer moved.
    std::size_t consumed;
};

Z1Z2Result z1z2Encode(const uint8_t* in, std::size_t n, std::size_t room, int32_t* freq) {
    Symbols out(room);
    const uint8_t* p = in;
    auto len = static_cast<int32_t>(n);
    auto olen = static_cast<int32_t>(room);
    Z1Z2Result r;
    r.status = qomsEncodeZ1Z2_BZ2_8u16u(&p, &len, out.data(), &olen, freq);
    out.resize(static_cast<std::size_t>(olen));
    r.symbols = out;
    r.consumed = static_cast<std::size_t>(p - in);
    // The pointer and the remaining length are updated separately, and this checks that they
    // agree.
    EXPECT_EQ(r.consumed + static_cast<std::size_t>(len), n);
    return r;
}
Z1Z2Result z1z2Encode(const Bytes& in, std::size_t room, int32_t* freq) {
    return z1z2Encode(in.data(), in.size(), room, freq);
}

struct Z1Z2Decoded {
    QomStatus status;
    Bytes bytes;
    // Source symbols used up, as opposed to the bytes written.
    std::size_t consumed;
};

// The pointer form lets a test continue in the middle of a symbol list; the overload below takes a
// whole one.
Z1Z2Decoded z1z2Decode(const uint16_t* in, std::size_t n, std::size_t room) {
    Bytes out(room);
    const uint16_t* p = in;
    auto len = static_cast<int32_t>(n);
    auto olen = static_cast<int32_t>(room);
    Z1Z2Decoded r;
    r.status = qomsDecodeZ1Z2_BZ2_16u8u(&p, &len, out.data(), &olen);
    out.resize(static_cast<std::size_t>(olen));
    r.bytes = out;
    r.consumed = static_cast<std::size_t>(p - in);
    EXPECT_EQ(r.consumed + static_cast<std::size_t>(len), n);
    return r;
}
Z1Z2Decoded z1z2Decode(const Symbols& in, std::size_t room) { return z1z2Decode(in.data(), in.size(), room); }

TEST(BlocksortZeroRun, KnownCodes) {
    struct Case {
        Bytes in;
        Symbols out;
    };
    const std::vector<Case> cases = {
        {{0, 0, 0, 5}, {A, A, 6}},
        {{0, 0, 7}, {B, 8}},
        {{0}, {A}},
        {{0, 0, 0, 0}, {B, A}},
        {{9, 0, 0, 0, 0, 0, 0}, {10, B, B}},
        {{255, 1}, {256, 2}},
        {Bytes(14, 0), {B, B, B}},
        {Bytes(15, 0), {A, A, A, A}},
    };
    for (const auto& c : cases) {
        int32_t freq[257] = {};
        const Z1Z2Result r = z1z2Encode(c.in, 64, freq);
        EXPECT_EQ(r.status, qomStatusOk);
        EXPECT_EQ(r.symbols, c.out);
        // The frequencies are recounted from the expected symbols, so the table must match what
        // was written in each of its 257 entries.
        int32_t want[257] = {};
        for (uint16_t s : c.out) ++want[s];
        EXPECT_TRUE(std::equal(freq, freq + 257, want));
        const Z1Z2Decoded d = z1z2Decode(c.out, c.in.size());
        EXPECT_EQ(d.status, qomStatusOk);
        EXPECT_EQ(d.bytes, c.in);
    }
    // The table accumulates over calls.
    int32_t freq[257] = {};
    // The sequence 0, 3 is coded as A, 4, so after two calls into the same table both symbols
    // stand at 2.
    z1z2Encode({0, 3}, 8, freq);
    z1z2Encode({0, 3}, 8, freq);
    EXPECT_EQ(freq[A], 2);
    EXPECT_EQ(freq[4], 2);
    EXPECT_EQ(z1z2Decode({B, A, 3}, 8).bytes, Bytes({0, 0, 0, 0, 2}));
    EXPECT_EQ(z1z2Decode({A, A}, 8).bytes, Bytes(3, 0));
}

TEST(BlocksortZeroRun, FullDestination) {
    int32_t freq[257] = {};
    Bytes six(6, 0);
    six.push_back(9);
    // Six zeros are exactly B B, since 2 + 4 = 6. They fill the room, and the 9 stays in the
    // source.
    Z1Z2Result r = z1z2Encode(six, 2, freq);
    EXPECT_EQ(r.status, qomStatusDstFull);
    EXPECT_EQ(r.symbols, Symbols({B, B}));
    EXPECT_EQ(r.consumed, 6u);
    // Seven zeros would need three digits. The encoder takes the most that two digits can express,
    // 6, and leaves the seventh zero for the next call.
    r = z1z2Encode(Bytes(7, 0), 2, freq);
    EXPECT_EQ(r.status, qomStatusDstFull);
    EXPECT_EQ(r.symbols, Symbols({B, B}));
    EXPECT_EQ(r.consumed, 6u);
    r = z1z2Encode({5, 0, 0, 0}, 1, freq);
    EXPECT_EQ(r.symbols, Symbols({6}));
    EXPECT_EQ(r.consumed, 1u);

    // B B stands for six zeros. With room for three the decoder writes none of them and uses no
    // symbol, so a digit string is handled whole or not at all.
    Z1Z2Decoded d = z1z2Decode({B, B, 9}, 3);
    EXPECT_EQ(d.status, qomStatusDstFull);
    EXPECT_EQ(d.bytes.size(), 0u);
    EXPECT_EQ(d.consumed, 0u);
    d = z1z2Decode({B, B, 9}, 6);
    EXPECT_EQ(d.status, qomStatusDstFull);
    EXPECT_EQ(d.bytes, Bytes(6, 0));
    EXPECT_EQ(d.consumed, 2u);
    // More digits than any destination holds.
    d = z1z2Decode(Symbols(70, B), 1000);
    // 70 digits of B stand for 2^71 - 2 zeros, which does not fit 64 bits, so the length of such a
    // run cannot simply be added up.
    EXPECT_EQ(d.status, qomStatusDstFull);
    EXPECT_EQ(d.consumed, 0u);
    // Symbols above 256 are not of this alphabet: decoding stops there.
    d = z1z2Decode({5, A, 257, 5}, 10);
    EXPECT_EQ(d.status, qomStatusError);
    // What came before the bad symbol is still delivered: 5 gives the byte 4 and A one zero, which
    // makes two symbols used.
    EXPECT_EQ(d.bytes, Bytes({4, 0}));
    EXPECT_EQ(d.consumed, 2u);
}

TEST(BlocksortZeroRun, AnyRoomRoundTrips) {
    std::mt19937 rng(23);
    Bytes in;
    while (in.size() < 30000) {
        if (rng() % 2)
            in.insert(in.end(), rng() % 100 == 0 ? 5000 + rng() % 5000 : 1 + rng() % 30, 0);
        else
            in.push_back(static_cast<uint8_t>(1 + rng() % 255));
    }
    int32_t freq[257] = {};
    // Room for as many symbols as there are bytes is enough, because a run never needs more digits
    // than it has zeros.
    const Z1Z2Result whole = z1z2Encode(in, in.size(), freq);
    ASSERT_EQ(whole.status, qomStatusOk);
    for (std::size_t maxRoom : {1u, 2u, 5u, 21u, 40u}) {
        // Encoding in pieces: each call's output decodes on its own.
        Bytes back;
        std::size_t pos = 0;
        while (pos < in.size()) {
            const Z1Z2Result r = z1z2Encode(in.data() + pos, in.size() - pos, 1 + rng() % maxRoom, freq);
            // The bytes the encoder consumed are exactly the room the decoder needs. An encoder
            // cut such as 7 zeros into B B and A decodes to 6 and 1, so the pieces join up again.
            const Z1Z2Decoded d = z1z2Decode(r.symbols, r.consumed);
            // The decoder refuses an empty source, so its status means nothing for a call that
            // gave no symbols.
            if (!r.symbols.empty()) {
                ASSERT_EQ(d.status, qomStatusOk);
            }
            back.insert(back.end(), d.bytes.begin(), d.bytes.end());
            pos += r.consumed;
        }
        EXPECT_EQ(back, in);
        // Decoding into pieces gives the bytes of one call; a run is never
        // split, so a call without progress is retried with room for it.
        Bytes out;
        std::size_t at = 0;
        bool stalled = false;
        while (at < whole.symbols.size()) {
            // The room goes up to maxRoom * 400 bytes, while runs can have almost 10000 zeros.
            // After a stall, the size of the whole input is certain to be enough.
            const std::size_t room = stalled ? in.size() : 1 + rng() % (maxRoom * 400);
            const Z1Z2Decoded d = z1z2Decode(whole.symbols.data() + at, whole.symbols.size() - at, room);
            out.insert(out.end(), d.bytes.begin(), d.bytes.end());
            at += d.consumed;
            stalled = d.consumed == 0;
            if (stalled) {
                // The only accepted reason for a call without progress is a full destination.
                ASSERT_EQ(d.status, qomStatusDstFull);
            }
        }
        EXPECT_EQ(out, in);
    }
}

// Runs and literals go several symbols at a time; for every room the call
// must stop, consume and write as the symbol-at-a-time rule does, including
// at a symbol above 256, and stay within its room.
TEST(BlocksortZeroRun, DecoderStopsWhereTheSymbolRuleStops) {
    std::mt19937 rng(29);
    for (int trial = 0; trial < 6; ++trial) {
        std::vector<uint16_t> sym;
        while (sym.size() < 700) {
            // One group in four has no digits, so literals also stand next to each other. The
            // other groups have up to 4 digits in even trials and up to 12 in odd ones, where a
            // run can reach 8190 zeros.
            const std::size_t digits = rng() % 4 == 0 ? 0 : 1 + rng() % (trial % 2 ? 12 : 4);
            for (std::size_t d = 0; d < digits; ++d) sym.push_back(static_cast<uint16_t>(rng() % 2));
            // Values 2 to 256 are the literals; they stand for the bytes 1 to 255.
            sym.push_back(static_cast<uint16_t>(2 + rng() % 255));
        }
        if (trial >= 4) sym[300 + rng() % 300] = 257;  // outside the alphabet
        // The bytes and stopping points, one symbol or one whole run at a time.
        Bytes want;
        std::vector<std::pair<std::size_t, std::size_t>> units;  // symbols, bytes after each
        for (std::size_t i = 0; i < sym.size();) {
            if (sym[i] > 256) break;
            if (sym[i] > 1) {
                want.push_back(static_cast<uint8_t>(sym[i++] - 1));
            } else {
                std::size_t zeros = 0;
                // Digit j adds (symbol + 1) shifted left by j: for the symbols 1, 0 this is 2 + 2
                // = 4 zeros.
                for (uint32_t j = 0; i < sym.size() && sym[i] <= 1; ++i, ++j)
                    zeros += std::size_t{sym[i] + 1u} << j;
                want.insert(want.end(), zeros, 0);
            }
            // A stopping point is recorded after each literal and each whole run, never inside a
            // run.
            units.emplace_back(i, want.size());
        }
        const bool bad = trial >= 4;
        const std::size_t stride = want.size() / 2000 + 1;
        // The first 300 rooms are tried one by one. After that the step is random and grows with
        // the output, so long outputs do not need a call for each byte of room.
        for (std::size_t room = 1; room <= want.size() + 1; room += room < 300 ? 1 : 1 + rng() % stride) {
            // The last whole unit that fits.
            std::size_t consumed = 0, written = 0;
            for (auto [i, o] : units) {
                if (o > room) break;
                consumed = i;
                written = o;
            }
            // The end of the symbols gives a good status. If the units before the bad symbol have
            // all been written, the decoder must report that symbol; in the remaining cases the
            // room ran out first.
            const QomStatus status = consumed == sym.size()                  ? qomStatusOk
                                     : bad && consumed == units.back().first ? qomStatusError
                                                                             : qomStatusDstFull;
            // 16 bytes behind the room are marked, to show a wide store that goes past it.
            Bytes out(room + 16, 0xEE);
            const uint16_t* p = sym.data();
            auto len = static_cast<int32_t>(sym.size());
            auto olen = static_cast<int32_t>(room);
            ASSERT_EQ(qomsDecodeZ1Z2_BZ2_16u8u(&p, &len, out.data(), &olen), status) << room;
            ASSERT_EQ(sym.size() - static_cast<std::size_t>(len), consumed) << room;
            ASSERT_EQ(static_cast<std::size_t>(olen), written) << room;
            ASSERT_TRUE(std::equal(out.begin(), out.begin() + olen, want.begin())) << room;
            ASSERT_TRUE(std::all_of(out.begin() + static_cast<std::ptrdiff_t>(room), out.end(),
                                    [](uint8_t b) { return b == 0xEE; }))
                << room;
        }
    }
}

TEST(BlocksortZeroRun, ArgumentChecks) {
    const uint8_t bytes[2] = {0, 1};
    const uint8_t* p = bytes;
    const uint8_t* none = nullptr;
    uint16_t syms[4] = {0, 2, 0, 0};
    const uint16_t* q = syms;
    const uint16_t* qnone = nullptr;
    int32_t freq[257] = {};
    int32_t len = 2, olen = 4, zero = 0;
    uint8_t out[4];
    EXPECT_EQ(qomsEncodeZ1Z2_BZ2_8u16u(nullptr, &len, syms, &olen, freq), qomStatusNullPointer);
    EXPECT_EQ(qomsEncodeZ1Z2_BZ2_8u16u(&p, &len, nullptr, &olen, freq), qomStatusNullPointer);
    EXPECT_EQ(qomsEncodeZ1Z2_BZ2_8u16u(&p, nullptr, syms, &olen, freq), qomStatusNullPointer);
    EXPECT_EQ(qomsEncodeZ1Z2_BZ2_8u16u(&p, &len, syms, nullptr, freq), qomStatusNullPointer);
    EXPECT_EQ(qomsEncodeZ1Z2_BZ2_8u16u(&none, &len, syms, &olen, freq), qomStatusNullPointer);
    EXPECT_EQ(qomsEncodeZ1Z2_BZ2_8u16u(&p, &len, syms, &olen, nullptr), qomStatusNullPointer);
    EXPECT_EQ(qomsEncodeZ1Z2_BZ2_8u16u(&p, &zero, syms, &olen, freq), qomStatusBadSize);
    EXPECT_EQ(qomsEncodeZ1Z2_BZ2_8u16u(&p, &len, syms, &zero, freq), qomStatusBadSize);
    EXPECT_EQ(qomsDecodeZ1Z2_BZ2_16u8u(nullptr, &len, out, &olen), qomStatusNullPointer);
    EXPECT_EQ(qomsDecodeZ1Z2_BZ2_16u8u(&q, &len, nullptr, &olen), qomStatusNullPointer);
    EXPECT_EQ(qomsDecodeZ1Z2_BZ2_16u8u(&q, nullptr, out, &olen), qomStatusNullPointer);
    EXPECT_EQ(qomsDecodeZ1Z2_BZ2_16u8u(&q, &len, out, nullptr), qomStatusNullPointer);
    EXPECT_EQ(qomsDecodeZ1Z2_BZ2_16u8u(&qnone, &len, out, &olen), qomStatusNullPointer);
    // An empty source is refused here, while the run-length decoder accepts one.
    EXPECT_EQ(qomsDecodeZ1Z2_BZ2_16u8u(&q, &zero, out, &olen), qomStatusBadSize);
    EXPECT_EQ(qomsDecodeZ1Z2_BZ2_16u8u(&q, &len, out, &zero), qomStatusBadSize);
    EXPECT_EQ(p, bytes);
    EXPECT_EQ(q, syms);
    // None of the refused encoder calls has counted a symbol.
    EXPECT_TRUE(std::all_of(freq, freq + 257, [](int32_t f) { return f == 0; }));
}

// ---------------------------------------------------------------------------
// The whole chain, and .bz2 files assembled from it.

// MSB-first bit writer for the bzip2 container.
class BitWriter {
public:
    // Writes the low bits of value, highest first: put(5, 3) appends 1, 0, 1. Bits collect in acc_
    // and move to out_ as soon as eight are there, so fields need not start on byte boundaries.
    void put(uint32_t value, int bits) {
        for (int i = bits - 1; i >= 0; --i) {
            acc_ = static_cast<uint8_t>((acc_ << 1) | ((value >> i) & 1));
            if (++count_ == 8) {
                out_.push_back(acc_);
                acc_ = 0;
                count_ = 0;
            }
        }
    }
    // Fills the last byte with zero bits, so it belongs after the final field; a field put later
    // would start on a byte boundary.
    Bytes finish() {
        while (count_ != 0) put(0, 1);
        return out_;
    }

private:
    Bytes out_;
    uint8_t acc_ = 0;
    // Bits waiting in acc_, 0 to 7 between calls.
    int count_ = 0;
};

struct ChainBlock {
    uint32_t crc = 0;
    // Source bytes this block has taken; the next block starts right after them.
    std::size_t inputBytes = 0;
    Bytes inUse;
    int32_t primary = 0;
    // Number of byte values in use. The largest literal symbol equals it, and the end-of-block
    // symbol is one more.
    int32_t dictSize = 0;
    Symbols symbols;  // without the end-of-block symbol
};

// One block through the chain, the source fed to the run-length stage until
// `blockSize` coded bytes are reached (as a bzip2 writer fills its block).
ChainBlock encodeBlock(const uint8_t* src, std::size_t avail, std::size_t blockSize, std::mt19937& rng) {
    ChainBlock b;
    RLEState_BZ2 rle;
    EXPECT_EQ(qomsEncodeRLEInit_BZ2_8u(&rle), qomStatusOk);
    Bytes block(blockSize);
    std::size_t used = 0;
    const uint8_t* p = src;
    // The loop stops one byte short of the block size, because the flush after it may still write
    // the count byte of an open run.
    while (static_cast<std::size_t>(p - src) < avail && used + 1 < blockSize) {
        const std::size_t left = avail - static_cast<std::size_t>(p - src);
        auto len = static_cast<int32_t>(std::min<std::size_t>(left, 1 + rng() % 200000));
        // The loop condition guarantees at least one free byte, so the room passed on is never 0,
        // which the encoder would refuse.
        auto olen = static_cast<int32_t>(std::min<std::size_t>(blockSize - 1 - used, 1 + rng() % 300000));
        // The status is not checked, since a full destination is ordinary here. The pointer and
        // the written length tell how far the call came.
        qomsEncodeRLE_BZ2_8u(&p, &len, block.data() + used, &olen, &rle);
        used += static_cast<std::size_t>(olen);
    }
    int32_t olen = 1;
    EXPECT_EQ(qomsEncodeRLEFlush_BZ2_8u(block.data() + used, &olen, &rle), qomStatusOk);
    used += static_cast<std::size_t>(olen);
    block.resize(used);
    b.inputBytes = static_cast<std::size_t>(p - src);
    // The checksum covers the source bytes, before run-length coding, as the bzip2 format asks.
    EXPECT_EQ(qomsCRC32_BZ2_8u(src, static_cast<int32_t>(b.inputBytes), &b.crc), qomStatusOk);
    b.inUse.resize(256);
    EXPECT_EQ(qomsRLEGetInUseTable_8u(b.inUse.data(), &rle), qomStatusOk);

    const auto n = static_cast<int32_t>(used);
    int32_t size = 0;
    EXPECT_EQ(qomsBWTFwdGetSize_8u(n, &size), qomStatusOk);
    Bytes work(static_cast<std::size_t>(size));
    Bytes column(used);
    EXPECT_EQ(qomsBWTFwd_8u(block.data(), column.data(), n, &b.primary, work.data()), qomStatusOk);
    // The table was gathered from the run-length output. It fits the column too, because the
    // transform reorders bytes without adding new values.
    EXPECT_EQ(qomsReduceDictionary_8u_I(b.inUse.data(), column.data(), n, &b.dictSize), qomStatusOk);
    MTFState mtfState;
    EXPECT_EQ(qomsMTFInit_8u(&mtfState), qomStatusOk);
    // Works in place on the reduced values and starts from a fresh list for each block.
    EXPECT_EQ(qomsMTFFwd_8u(column.data(), column.data(), n, &mtfState), qomStatusOk);
    b.symbols.resize(used);
    const uint8_t* q = column.data();
    // A room of n symbols is enough, since no input byte leads to more than one.
    int32_t len = n, slen = n;
    int32_t freq[257] = {};
    EXPECT_EQ(qomsEncodeZ1Z2_BZ2_8u16u(&q, &len, b.symbols.data(), &slen, freq), qomStatusOk);
    b.symbols.resize(static_cast<std::size_t>(slen));
    return b;
}

// Runs the inverse stages in the opposite order: zero runs, move-to-front, dictionary, rotation
// transform, run lengths. It reads the symbols, the index, the dictionary size and the in-use
// table, but not crc or inputBytes.
Bytes decodeBlock(const ChainBlock& b, std::mt19937& rng) {
    Bytes mtfOut;
    const uint16_t* q = b.symbols.data();
    auto len = static_cast<int32_t>(b.symbols.size());
    bool stalled = false;
    while (len > 0) {
        // A run is never split, so after a call without progress give room
        // for the whole block.
        Bytes part(stalled ? 1000000 : 1 + rng() % 400000);
        auto olen = static_cast<int32_t>(part.size());
        const int32_t before = len;
        qomsDecodeZ1Z2_BZ2_16u8u(&q, &len, part.data(), &olen);
        // An unchanged length means that the next run did not fit. The 1000000 bytes given next
        // are more than the 900000 a block can have.
        stalled = (len == before);
        mtfOut.insert(mtfOut.end(), part.begin(), part.begin() + olen);
    }
    const auto n = static_cast<int32_t>(mtfOut.size());
    MTFState s;
    EXPECT_EQ(qomsMTFInit_8u(&s), qomStatusOk);
    EXPECT_EQ(qomsMTFInv_8u(mtfOut.data(), mtfOut.data(), n, &s), qomStatusOk);
    // The dictionary is undone after move-to-front, as the encoder reduced the values before it.
    EXPECT_EQ(qomsExpandDictionary_8u_I(b.inUse.data(), mtfOut.data(), n, b.dictSize), qomStatusOk);
    int32_t size = 0;
    EXPECT_EQ(qomsBWTInvGetSize_8u(n, &size), qomStatusOk);
    Bytes work(static_cast<std::size_t>(size));
    Bytes block(mtfOut.size());
    EXPECT_EQ(qomsBWTInv_8u(mtfOut.data(), block.data(), n, b.primary, work.data()), qomStatusOk);
    Bytes out;
    const uint8_t* p = block.data();
    len = n;
    while (len > 0) {
        // At least 300 bytes of room are more than the 259 a run can decode to, so this loop moves
        // on with each call and needs no special case for stalls.
        Bytes part(300 + rng() % 600000);
        auto olen = static_cast<int32_t>(part.size());
        qomsDecodeRLE_BZ2_8u(&p, &len, part.data(), &olen);
        out.insert(out.end(), part.begin(), part.begin() + olen);
    }
    return out;
}

// Writes a block in the bzip2 container with one flat code of equal lengths
// (symbol i is coded as i), enough for libbz2 to check every stage.
void writeBzip2Block(BitWriter& w, const ChainBlock& b) {
    // The 48-bit block mark of the format, written in two halves because put takes 32 bits at
    // most.
    w.put(0x314159, 24);
    w.put(0x265359, 24);
    w.put(b.crc, 32);
    // The format's flag for randomised blocks, off here.
    w.put(0, 1);
    w.put(static_cast<uint32_t>(b.primary), 24);
    // The values in use are stored as a map of 16 groups and then 16 bits for each group that is
    // not empty. 'a' is 0x61: bit 6 from the top in the group map, 0x0200, and bit 1 from the top
    // in its group, 0x4000.
    uint32_t ranges = 0;
    for (int r = 0; r < 16; ++r)
        for (int v = 0; v < 16; ++v)
            if (b.inUse[r * 16 + v]) ranges |= 0x8000u >> r;
    w.put(ranges, 16);
    for (int r = 0; r < 16; ++r) {
        if (!(ranges & (0x8000u >> r))) continue;
        uint32_t bits = 0;
        for (int v = 0; v < 16; ++v)
            if (b.inUse[r * 16 + v]) bits |= 0x8000u >> v;
        w.put(bits, 16);
    }
    // Two run digits, dictSize - 1 literals and the end-of-block symbol make dictSize + 2 symbols.
    // For 3 values in use that is 5 symbols, which need codes of 3 bits.
    const int alphabet = b.dictSize + 2;
    int codeLen = 1;
    while ((1 << codeLen) < alphabet) ++codeLen;
    // The end-of-block symbol counts too. A selector covers 50 symbols, rounded up: 51 symbols
    // take 2.
    const std::size_t count = b.symbols.size() + 1;
    const std::size_t selectors = (count + 49) / 50;
    // The format asks for at least two code tables, so the same one is written twice.
    w.put(2, 3);
    w.put(static_cast<uint32_t>(selectors), 15);
    // A single 0 bit picks the table at the front of the selector list, so table 0 is used
    // throughout.
    for (std::size_t i = 0; i < selectors; ++i) w.put(0, 1);
    for (int t = 0; t < 2; ++t) {
        // The starting length takes 5 bits. The 0 bit that follows for each symbol says that the
        // length stays as it is.
        w.put(static_cast<uint32_t>(codeLen), 5);
        for (int s = 0; s < alphabet; ++s) w.put(0, 1);
    }
    // With equal lengths, canonical codes are handed out in symbol order from 0, so a symbol is
    // its own code.
    for (uint16_t s : b.symbols) w.put(s, codeLen);
    w.put(static_cast<uint32_t>(b.dictSize + 1), codeLen);
}

std::size_t pickBlockSize(std::mt19937& rng) { return 100000 + rng() % 800001; }

void chainOverData(const Bytes& data, uint32_t seed = 1) {
    // The length of the data is mixed into the seed, so inputs of different size get different
    // block sizes and splits, and a rerun repeats them.
    std::mt19937 rng(seed ^ static_cast<uint32_t>(data.size()));
    BitWriter w;
    w.put('B', 8);
    w.put('Z', 8);
    w.put('h', 8);
    // The digit 9 announces blocks of up to 900000 bytes, the most pickBlockSize can return.
    w.put('9', 8);
    uint32_t combined = 0;
    std::size_t pos = 0;
    while (pos < data.size()) {
        const ChainBlock b = encodeBlock(data.data() + pos, data.size() - pos, pickBlockSize(rng), rng);
        // A block that takes no input would keep this loop from ending.
        ASSERT_GT(b.inputBytes, 0u);
        const Bytes back = decodeBlock(b, rng);
        ASSERT_EQ(back.size(), b.inputBytes);
        ASSERT_TRUE(std::equal(back.begin(), back.end(), data.begin() + static_cast<std::ptrdiff_t>(pos)));
        writeBzip2Block(w, b);
        // The stream checksum turns left by one bit before each block's checksum is mixed in, so
        // it depends on the order of the blocks.
        combined = ((combined << 1) | (combined >> 31)) ^ b.crc;
        pos += b.inputBytes;
    }
    // The 48-bit mark for the end of the stream, followed by the combined checksum.
    w.put(0x177245, 24);
    w.put(0x385090, 24);
    w.put(combined, 32);
    Bytes file = w.finish();
    // The spare byte lets an output that is one byte too long arrive, so it fails the comparison
    // below.
    Bytes out(data.size() + 1);
    auto outLen = static_cast<unsigned>(out.size());
    ASSERT_EQ(BZ2_bzBuffToBuffDecompress(reinterpret_cast<char*>(out.data()), &outLen,
                                         reinterpret_cast<char*>(file.data()),
                                         static_cast<unsigned>(file.size()), 0, 0),
              BZ_OK);
    out.resize(outLen);
    EXPECT_TRUE(out == data);
}

void chainOverFile(const std::filesystem::path& path, uint32_t seed) {
    SCOPED_TRACE(path.filename().string());
    chainOverData(readFile(path), seed);
}

TEST(BlocksortChain, StagesBuildBzip2FilesOfSmallInputs) {
    std::mt19937 rng(29);
    Bytes runs;
    while (runs.size() < 70000) runs.insert(runs.end(), 1 + rng() % 700, static_cast<uint8_t>(rng() % 5));
    // The inputs include a single byte, text with a short period and 300000 equal bytes that
    // shrink to few coded ones.
    const std::vector<Bytes> inputs = {bytesOf("a"),       bytesOf("hello, hello, hello"), Bytes(1000, 0),
                                       Bytes(300000, 'z'), randomBytes(rng, 50000, 256),   runs};
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        SCOPED_TRACE(i);
        chainOverData(inputs[i]);
    }
}

// MSB-first bit reader for the other direction: .bz2 streams written by
// libbz2 are taken apart here and their blocks rebuilt by our inverses.
class BitReader {
public:
    // Keeps a reference, so the bytes must outlive the reader and stay unchanged.
    explicit BitReader(const Bytes& b) : b_(b) {}
    uint32_t get(int bits) {
        uint32_t v = 0;
        for (int i = 0; i < bits; ++i) {
            // The upper part of the position picks the byte and the low three bits count from its
            // top: position 10 is bit 5 of byte 1. Beyond the end, bits read as 0 and the position
            // still moves on.
            const std::size_t byte = pos_ >> 3;
            const uint32_t bit = byte < b_.size() ? (b_[byte] >> (7 - (pos_ & 7))) & 1 : 0;
            v = (v << 1) | bit;
            ++pos_;
        }
        return v;
    }
    bool exhausted() const { return (pos_ >> 3) >= b_.size(); }

private:
    const Bytes& b_;
    std::size_t pos_ = 0;
};

// Decodes one block's Huffman data into symbols (without the end-of-block
// symbol) and rebuilds the block with the inverse stages.
Bytes decodeBzip2Block(BitReader& r, uint32_t* crc) {
    *crc = r.get(32);
    EXPECT_EQ(r.get(1), 0u);  // not randomised
    const auto primary = static_cast<int32_t>(r.get(24));
    uint8_t inUse[256] = {};
    const uint32_t ranges = r.get(16);
    int nInUse = 0;
    for (int i = 0; i < 16; ++i) {
        // Reads the map that writeBzip2Block describes from the other side: a group without its
        // bit has no 16 bits of its own in the stream.
        if (!(ranges & (0x8000u >> i))) continue;
        const uint32_t bits = r.get(16);
        for (int j = 0; j < 16; ++j)
            if (bits & (0x8000u >> j)) inUse[i * 16 + j] = 1, ++nInUse;
    }
    const int alphabet = nInUse + 2;
    const int groups = static_cast<int>(r.get(3));
    const auto nSelectors = static_cast<int>(r.get(15));
    std::vector<int> selectors(static_cast<std::size_t>(nSelectors));
    std::vector<int> order(static_cast<std::size_t>(groups));
    for (int g = 0; g < groups; ++g) order[static_cast<std::size_t>(g)] = g;
    // A selector is stored as its place in a move-to-front list, written as that many 1 bits and a
    // 0. From the order 0, 1, 2 the bits 110 pick table 2, and the order becomes 2, 0, 1.
    for (auto& sel : selectors) {
        int j = 0;
        while (r.get(1)) ++j;
        const int v = order[static_cast<std::size_t>(j)];
        order.erase(order.begin() + j);
        order.insert(order.begin(), v);
        sel = v;
    }
    // Canonical codes per table: by length, then by symbol.
    struct Table {
        // Indexed by code length: first code, number of codes, and where their symbols start.
        // Lengths go to 20, and the loop below also writes first[21], so 22 entries are needed.
        int first[22] = {}, count[22] = {}, offset[22] = {};
        std::vector<int> symbols;
    };
    std::vector<Table> tables(static_cast<std::size_t>(groups));
    for (auto& t : tables) {
        // Lengths are stored as changes: 10 adds one, 11 takes one away and 0 accepts the current
        // length for this symbol. curr carries over to the next symbol.
        int curr = static_cast<int>(r.get(5));
        std::vector<int> len(static_cast<std::size_t>(alphabet));
        for (auto& l : len) {
            while (r.get(1)) curr += r.get(1) ? -1 : 1;
            l = curr;
        }
        for (int l = 1; l <= 20; ++l) {
            t.offset[l] = static_cast<int>(t.symbols.size());
            for (int sym = 0; sym < alphabet; ++sym)
                if (len[static_cast<std::size_t>(sym)] == l) t.symbols.push_back(sym), ++t.count[l];
            // The codes of the next length continue after the last one of this length with a 0
            // appended. One code of length 1 is 0, so those of length 2 start at (0 + 1) << 1,
            // which is binary 10.
            t.first[l + 1] = (t.first[l] + t.count[l]) << 1;
        }
    }
    Symbols symbols;
    for (int k = 0;; ++k) {
        // The table changes after each 50 symbols, as the selectors say.
        const Table& t = tables[static_cast<std::size_t>(selectors[static_cast<std::size_t>(k / 50)])];
        int code = 0, sym = -1;
        for (int l = 1; l <= 20 && sym < 0; ++l) {
            code = (code << 1) | static_cast<int>(r.get(1));
            // A code that found no match at a shorter length is at least first[l] here, so
            // comparing its distance from there with the count is enough. The distance also gives
            // the symbol's place.
            if (code - t.first[l] < t.count[l])
                sym = t.symbols[static_cast<std::size_t>(t.offset[l] + code - t.first[l])];
        }
        EXPECT_GE(sym, 0);
        // The end-of-block symbol closes the block and is not stored. A code without a symbol ends
        // the loop too, so damaged input cannot run on for ever.
        if (sym < 0 || sym == nInUse + 1) break;
        symbols.push_back(static_cast<uint16_t>(sym));
    }
    ChainBlock b;
    b.symbols = symbols;
    b.primary = primary;
    b.dictSize = nInUse;
    b.inUse.assign(inUse, inUse + 256);
    // The splits used inside decodeBlock come from a fixed seed and are the same on each run.
    std::mt19937 rng(37);
    return decodeBlock(b, rng);
}

// libbz2's own streams (its sort, its block boundaries) rebuilt by our
// inverse stages, block CRCs checked with our bzip2 CRC.
void libbz2IntoInverses(const Bytes& data, int level = 9) {
    // More than the 1 percent plus 600 bytes that libbz2 asks for as spare room on data that does
    // not compress.
    Bytes packed(data.size() + data.size() / 50 + 1000);
    auto packedLen = static_cast<unsigned>(packed.size());
    ASSERT_EQ(BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(packed.data()), &packedLen,
                                       reinterpret_cast<char*>(const_cast<uint8_t*>(data.data())),
                                       static_cast<unsigned>(data.size()), level, 0, 30),
              BZ_OK);
    packed.resize(packedLen);
    BitReader r(packed);
    ASSERT_EQ(r.get(24), 0x425A68u);  // "BZh"
    // Skips the level digit; the reader has no use for the block size it announces.
    r.get(8);
    Bytes out;
    for (;;) {
        // The mark is read in two halves, high one first, and tells another block from the end of
        // the stream.
        const uint32_t hi = r.get(24), lo = r.get(24);
        if (hi == 0x177245 && lo == 0x385090) break;
        ASSERT_EQ(hi, 0x314159u);
        ASSERT_EQ(lo, 0x265359u);
        uint32_t want = 0;
        const Bytes block = decodeBzip2Block(r, &want);
        uint32_t got = 0;
        if (!block.empty()) qomsCRC32_BZ2_8u(block.data(), static_cast<int32_t>(block.size()), &got);
        // The checksum covers the rebuilt source bytes, so it confirms all inverse stages of this
        // block before the next one is read.
        ASSERT_EQ(got, want);
        out.insert(out.end(), block.begin(), block.end());
        ASSERT_FALSE(r.exhausted());
    }
    EXPECT_TRUE(out == data);
}

TEST(BlocksortChain, InversesRebuildLibbz2Streams) {
    std::mt19937 rng(41);
    libbz2IntoInverses(bytesOf("banana"));
    libbz2IntoInverses(Bytes(5000, 'x'));
    libbz2IntoInverses(repeatTo(bytesOf("abcabd"), 40000));
    libbz2IntoInverses(randomBytes(rng, 100000, 256));
    const auto files = corpusFiles();
    // The four generated inputs have been tested by this point; a missing corpus skips only the
    // files.
    if (files.empty()) GTEST_SKIP() << "corpus not found at " << corpusDir();
    for (const auto& f : files) {
        SCOPED_TRACE(f.filename().string());
        libbz2IntoInverses(readFile(f));
    }
}

// Smaller bzip2 block sizes give other block boundaries and lengths.
TEST(BlocksortChain, InversesRebuildLibbz2StreamsOfOtherLevelsLongTest) {
    const auto files = corpusFiles();
    if (files.empty()) GTEST_SKIP() << "corpus not found at " << corpusDir();
    // Levels 1 and 5 stand for blocks of 100000 and 500000 bytes.
    for (int level : {1, 5}) {
        for (const auto& f : files) {
            SCOPED_TRACE(f.filename().string());
            libbz2IntoInverses(readFile(f), level);
        }
    }
}

// Every corpus file, in blocks of 100k..900k run-length bytes.
TEST(BlocksortChain, CorpusThroughTheChainAndLibbz2) {
    const auto files = corpusFiles();
    if (files.empty()) GTEST_SKIP() << "corpus not found at " << corpusDir();
    for (const auto& f : files) chainOverFile(f, 1);
}

// The same with other random block sizes and call splits.
TEST(BlocksortChain, WholeCorpusOtherSplitsLongTest) {
    const auto files = corpusFiles();
    if (files.empty()) GTEST_SKIP() << "corpus not found at " << corpusDir();
    // The seed feeds both the block sizes and the call splits, and seed 1 is already used by the
    // test above.
    for (uint32_t seed : {2u, 3u})
        for (const auto& f : files) chainOverFile(f, seed);
}

}  // namespace
