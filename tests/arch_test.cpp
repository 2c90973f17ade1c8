// The dispatch layer: the QOMDC_CPU values, the instruction sets' feature
// lists, and the kernel table's shape (portable first, only built sets,
// the exports' choice the last runnable entry). That each variant gives the
// portable result is tested with its family.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include "arch/cpu.hpp"
#include "arch/kernels.hpp"

namespace {

using qomdc::cpu::bit;
using qomdc::cpu::Feature;
using qomdc::cpu::FeatureWord;
using qomdc::cpu::Isa;

// Used as a mask: a non-zero result of needs & kAvx512 means that at least one of these five
// features is required.
constexpr FeatureWord kAvx512 = bit(Feature::AVX512F) | bit(Feature::AVX512BW) | bit(Feature::AVX512VL) |
                                bit(Feature::AVX512VBMI) | bit(Feature::AVX512VNNI);

// Values are matched exactly. Unset, empty and "native" allow everything, while a value that is
// not known, such as "AVX2" in capitals or "avx2 " with a trailing space, allows nothing and so
// leaves the portable code.
TEST(ArchCpu, EnvironmentValues) {
    const FeatureWord all = ~FeatureWord{0};
    const struct {
        const char* value;
        FeatureWord allowed;
    } cases[] = {{nullptr, all},  {"", all},   {"native", all}, {"avx2", all & ~kAvx512},
                 {"portable", 0}, {"AVX2", 0}, {"avx512", 0},   {"avx2 ", 0}};
    for (const auto& c : cases)
        EXPECT_EQ(qomdc::cpu::allowedBy(c.value), c.allowed) << (c.value ? c.value : "(unset)");
}

TEST(ArchCpu, FeaturesFollowTheEnvironment) {
    const FeatureWord f = qomdc::cpu::features();
    // No environment value may add a feature that the processor lacks, or a kernel could hit an
    // illegal instruction. The next line pins the exact rule, detected features masked by allowed
    // ones.
    EXPECT_EQ(f & ~qomdc::cpu::detected(), 0u);
    EXPECT_EQ(f, qomdc::cpu::detected() & qomdc::cpu::allowedBy(std::getenv("QOMDC_CPU")));
    // The portable set needs no feature, so it runs whatever the environment masks away.
    EXPECT_TRUE(qomdc::cpu::runs(Isa::portable));
}

#if defined(__x86_64__)
// The detection agrees with the compiler's own (which also asks the OS about
// the ymm and zmm state).
TEST(ArchCpu, DetectionMatchesTheCompilersBuiltin) {
    // Sets up the processor data that the __builtin_cpu_supports calls below read.
    __builtin_cpu_init();
    // SSE2 is written as true because x86-64 guarantees it. The builtins return an int that may be
    // any non-zero value, hence the comparisons with 0.
    const struct {
        Feature f;
        bool has;
    } cases[] = {
        {Feature::SSE2, true},
        {Feature::SSSE3, __builtin_cpu_supports("ssse3") != 0},
        {Feature::SSE41, __builtin_cpu_supports("sse4.1") != 0},
        {Feature::SSE42, __builtin_cpu_supports("sse4.2") != 0},
        {Feature::POPCNT, __builtin_cpu_supports("popcnt") != 0},
        {Feature::PCLMUL, __builtin_cpu_supports("pclmul") != 0},
        {Feature::AVX, __builtin_cpu_supports("avx") != 0},
        {Feature::AVX2, __builtin_cpu_supports("avx2") != 0},
        {Feature::BMI1, __builtin_cpu_supports("bmi") != 0},
        {Feature::BMI2, __builtin_cpu_supports("bmi2") != 0},
        {Feature::VPCLMUL, __builtin_cpu_supports("vpclmulqdq") != 0},
        {Feature::AVX512F, __builtin_cpu_supports("avx512f") != 0},
        {Feature::AVX512BW, __builtin_cpu_supports("avx512bw") != 0},
        {Feature::AVX512VL, __builtin_cpu_supports("avx512vl") != 0},
        {Feature::AVX512VBMI, __builtin_cpu_supports("avx512vbmi") != 0},
        {Feature::AVX512VNNI, __builtin_cpu_supports("avx512vnni") != 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ((qomdc::cpu::detected() & bit(c.f)) != 0, c.has) << static_cast<int>(c.f);
}
#endif

// Every CPU-specific set builds on the x86-64 baseline, and AVX-512 sets on
// the AVX2 features their files are compiled with.
TEST(ArchCpu, InstructionSetsIncludeTheirBase) {
    for (Isa isa : {Isa::sse2, Isa::ssse3, Isa::pclmul, Isa::bmi2, Isa::avx2, Isa::vpclmul, Isa::avx512,
                    Isa::avx512vnni, Isa::avx512vbmi, Isa::vpclmul512}) {
        const FeatureWord need = qomdc::cpu::needs(isa);
        EXPECT_TRUE(need & bit(Feature::SSE2)) << static_cast<int>(isa);
        // One AVX-512 bit is enough to demand AVX2 in the same list.
        if (need & kAvx512) {
            EXPECT_TRUE(need & bit(Feature::AVX2)) << static_cast<int>(isa);
        }
        // A set left out of the build must be reported as not runnable even on a processor that
        // has its features, since no kernel exists for it.
        if (!qomdc::cpu::isBuilt(isa)) {
            EXPECT_FALSE(qomdc::cpu::runs(isa));
        }
    }
    EXPECT_EQ(qomdc::cpu::needs(Isa::portable), 0u);
}

// Taking the list as an array reference lets the compiler supply its length N.
template <class Fn, std::size_t N>
void checkList(const char* kernel, const qomdc::arch::KernelVariant<Fn> (&list)[N]) {
    SCOPED_TRACE(kernel);
    ASSERT_GE(N, 1u);
    EXPECT_STREQ(list[0].name, "portable");
    EXPECT_EQ(list[0].isa, Isa::portable);
    std::set<std::string> names;
    for (const auto& v : list) {
        // The insertion reports false for a name already present, so two variants of one kernel
        // cannot share a name.
        EXPECT_TRUE(names.insert(v.name).second) << v.name;
        EXPECT_TRUE(qomdc::cpu::isBuilt(v.isa)) << v.name;
        EXPECT_NE(v.fn, nullptr) << v.name;
    }
    const auto runnable = qomdc::arch::runnable(list);
    // Asserted, not just expected, because the next line indexes with count - 1.
    ASSERT_GE(runnable.count, 1u);
    EXPECT_EQ(qomdc::arch::chosen(list), runnable.items[runnable.count - 1].fn);
    // The loop below checks something only when the variable is exactly "portable" or "avx2", so
    // running this test under both values covers more than one plain run.
    const char* env = std::getenv("QOMDC_CPU");
    for (const auto& v : runnable) {
        // Under QOMDC_CPU=portable only portable code runs; under avx2 nothing
        // that needs AVX-512.
        if (env != nullptr && std::strcmp(env, "portable") == 0) {
            EXPECT_EQ(v.isa, Isa::portable) << v.name;
        }
        if (env != nullptr && std::strcmp(env, "avx2") == 0) {
            EXPECT_EQ(qomdc::cpu::needs(v.isa) & kAvx512, 0u) << v.name;
        }
    }
}

TEST(ArchKernels, EveryListStartsPortableAndHoldsOnlyBuiltSets) {
    // Lists are named by hand here: a new kernel list is checked only after a line for it is
    // added.
    checkList("adler32", qomdc::arch::kAdler32);
    checkList("crc32", qomdc::arch::kCrc32);
    checkList("crc32Bzip2", qomdc::arch::kCrc32Bzip2);
    checkList("lz77FastBytes", qomdc::arch::kLz77FastBytes);
    checkList("lz77ExpandPairs", qomdc::arch::kLz77ExpandPairs);
    checkList("gitDecodeBlock", qomdc::arch::kGitDecodeBlock);
    checkList("mtfInverse", qomdc::arch::kMtfInverse);
}

}  // namespace
