// Processor features that select the CPU-specific variants. Read once by each
// family's dispatcher; results never depend on them.
#pragma once

namespace qomdc::cpu {

struct Features {
    bool sse2 = false;
    bool ssse3 = false;
    bool sse41 = false;
    bool pclmul = false;
    bool avx2 = false;
    bool bmi2 = false;
    bool vpclmul = false;
};

inline Features detect() noexcept {
    Features f;
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();
    f.sse2 = __builtin_cpu_supports("sse2");
    f.ssse3 = __builtin_cpu_supports("ssse3");
    f.sse41 = __builtin_cpu_supports("sse4.1");
    f.pclmul = __builtin_cpu_supports("pclmul");
    f.avx2 = __builtin_cpu_supports("avx2");
    f.bmi2 = __builtin_cpu_supports("bmi2");
    f.vpclmul = __builtin_cpu_supports("vpclmulqdq");
#endif
    return f;
}

}  // namespace qomdc::cpu
