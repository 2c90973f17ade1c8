// Feature detection by CPUID and XGETBV, and the QOMDC_CPU limit. Both are
// computed on first use into function-local constants.
#include "arch/cpu.hpp"

#include <cstdlib>
#include <cstring>

#if defined(__x86_64__)
#include <cpuid.h>
#endif

namespace qomdc::cpu {
namespace {

#if defined(__x86_64__)
struct Regs {
    unsigned a = 0, b = 0, c = 0, d = 0;
};

Regs cpuid(unsigned leaf, unsigned sub) noexcept {
    Regs r;
    // The call returns 0 when the CPU does not offer the leaf. All-zero registers then make every
    // feature bit tested from that leaf read as absent.
    if (!__get_cpuid_count(leaf, sub, &r.a, &r.b, &r.c, &r.d)) return Regs{};
    return r;
}

FeatureWord probe() noexcept {
    using enum Feature;
    const Regs l1 = cpuid(1, 0);
    const Regs l7 = cpuid(7, 0);
    FeatureWord f = 0;
    const auto set = [&f](Feature x, bool on) {
        if (on) f |= bit(x);
    };
    set(SSE2, true);
    set(SSSE3, (l1.c >> 9) & 1);
    set(SSE41, (l1.c >> 19) & 1);
    set(SSE42, (l1.c >> 20) & 1);
    set(POPCNT, (l1.c >> 23) & 1);
    set(PCLMUL, (l1.c >> 1) & 1);
    set(BMI1, (l7.b >> 3) & 1);
    set(BMI2, (l7.b >> 8) & 1);
    // Wider registers are usable only where the OS saves them on a context
    // switch: XCR0 bits 1-2 (xmm, ymm), 5-7 (opmask, zmm upper halves).
    uint64_t xcr0 = 0;
    // XGETBV is an invalid instruction unless the OS has set OSXSAVE, so this test must come
    // first. Without it xcr0 stays 0 and everything from AVX up stays off.
    if ((l1.c >> 27) & 1) {  // OSXSAVE
        unsigned lo = 0, hi = 0;
        __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
        xcr0 = (static_cast<uint64_t>(hi) << 32) | lo;
    }
    // All bits of a mask must be set, not just some: an xcr0 of 0x7 gives ymm but not zmm, 0xE7
    // gives both.
    const bool ymm = (xcr0 & 0x6) == 0x6;
    const bool zmm = ymm && (xcr0 & 0xE0) == 0xE0;
    if (ymm) {
        set(AVX, (l1.c >> 28) & 1);
        set(AVX2, (l7.b >> 5) & 1);
        set(VPCLMUL, (l7.c >> 10) & 1);
    }
    if (zmm) {
        set(AVX512F, (l7.b >> 16) & 1);
        set(AVX512BW, (l7.b >> 30) & 1);
        set(AVX512VL, (l7.b >> 31) & 1);
        set(AVX512VBMI, (l7.c >> 1) & 1);
        set(AVX512VNNI, (l7.c >> 11) & 1);
    }
    return f;
}
#else
// With no bits set, runs() accepts only an Isa whose needs() is 0.
FeatureWord probe() noexcept { return 0; }
#endif

}  // namespace

// Gives a mask to AND with the detected bits. Matching is exact and case-sensitive, so any other
// text, "AVX2" included, yields 0 and turns every feature off.
FeatureWord allowedBy(const char* v) noexcept {
    if (v == nullptr || *v == '\0' || std::strcmp(v, "native") == 0) return ~FeatureWord{0};
    if (std::strcmp(v, "avx2") == 0) {
        using enum Feature;
        return ~detail::all(AVX512F, AVX512BW, AVX512VL, AVX512VBMI, AVX512VNNI);
    }
    return 0;
}

FeatureWord detected() noexcept {
    static const FeatureWord kDetected = probe();
    return kDetected;
}

FeatureWord features() noexcept {
    // The AND means the variable can only remove features, never claim one the CPU lacks. It is
    // read once, so later changes to the environment have no effect.
    static const FeatureWord kAllowed = detected() & allowedBy(std::getenv("QOMDC_CPU"));
    return kAllowed;
}

bool runs(Isa isa) noexcept {
    if (!isBuilt(isa)) return false;
    const FeatureWord need = needs(isa);
    // Every needed bit must be present: need 0b110 against features 0b010 leaves 0b010, so the
    // answer is false.
    return (features() & need) == need;
}

}  // namespace qomdc::cpu
