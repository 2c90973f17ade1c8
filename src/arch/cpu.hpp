// The processor's features, detected once, and the instruction sets the
// CPU-specific kernels are built for. Results never depend on them: every
// kernel gives the portable kernel's output.
#pragma once

#include <cstdint>

#include "arch/built_isas.hpp"

namespace qomdc::cpu {

// One bit per line of features.def.
enum class Feature : unsigned {
#define QOMDC_FEATURE(name, flag) name,
#include "arch/features.def"
#undef QOMDC_FEATURE
};
using FeatureWord = uint32_t;

constexpr FeatureWord bit(Feature f) noexcept { return FeatureWord{1} << static_cast<unsigned>(f); }

// One value per line of isa.def; `portable` needs nothing and is always built.
enum class Isa : unsigned {
    portable,
#define QOMDC_ISA(name, ...) name,
#include "arch/isa.def"
#undef QOMDC_ISA
};

namespace detail {
template <class... F>
constexpr FeatureWord all(F... f) noexcept {
    return (FeatureWord{0} | ... | bit(f));
}
}  // namespace detail

// The features an instruction set's files are compiled for.
constexpr FeatureWord needs(Isa isa) noexcept {
    using enum Feature;
    switch (isa) {
        case Isa::portable: return 0;
#define QOMDC_ISA(name, ...) \
    case Isa::name:          \
        return detail::all(__VA_ARGS__);
#include "arch/isa.def"
#undef QOMDC_ISA
    }
    return ~FeatureWord{0};
}

// Whether this build compiled the files of isa (CMake writes built_isas.hpp).
constexpr bool isBuilt(Isa isa) noexcept {
    switch (isa) {
        case Isa::portable: return true;
#define QOMDC_ISA(name, ...) \
    case Isa::name:          \
        return QOMDC_BUILT_ISA_##name != 0;
#include "arch/isa.def"
#undef QOMDC_ISA
    }
    return false;
}

// What the processor and the operating system support (the OS must save the
// ymm state for AVX and the zmm state for AVX-512), read once.
FeatureWord detected() noexcept;

// The features a value of QOMDC_CPU allows (null when it is unset).
FeatureWord allowedBy(const char* value) noexcept;

// detected() as limited by the environment variable QOMDC_CPU, read once:
// unset, empty or "native" leaves it whole; "avx2" drops AVX-512; "portable"
// and any other value drop everything, so no CPU-specific kernel runs.
FeatureWord features() noexcept;

// Whether this build holds the kernels of isa and this process may run them.
bool runs(Isa isa) noexcept;

}  // namespace qomdc::cpu
