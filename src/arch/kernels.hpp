// The kernel table: every CPU-specific variant of every kernel, with the
// instruction set it needs. The exports run the last variant of a kernel's
// list that this build holds and this process may run (cpu::runs), chosen
// once; tests run every such variant against the first, portable one.
//
// How to add a kernel variant:
//  1. Write it in src/arch/x86/<what>_<isa>.cpp, where <isa> is a line of
//     isa.def (add a line there, and any new feature to features.def, if none
//     fits: CMake derives the file's compiler flags from the same line that
//     cpu::runs checks at run time, so the two cannot disagree). Helpers get
//     internal linkage; the kernel itself is defined in namespace
//     qomdc::x86::<isa>, declared below with the others of that set.
//  2. Add it to its kernel's list below, inside `#if QOMDC_BUILT_ISA_<isa>`,
//     after every slower variant: the last runnable entry wins.
//  3. It must give the portable variant's result for every input. The
//     family's test already runs every entry the CPU supports against the
//     portable one (lengths, alignments, splits); run the tests natively,
//     with QOMDC_CPU=avx2 and with QOMDC_CPU=portable, and keep the variant
//     only if bench/ shows it faster.
// A new kernel gets its own list here and a function-local static at its one
// call site: `static const Fn k = arch::chosen(arch::kMyKernel);`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "arch/cpu.hpp"
#include "blocksort/mtf_variants.hpp"
#include "checksum/checksum.hpp"
#include "git/decode/state.hpp"
#include "lz77/decode/byte_sink.hpp"
#include "lz77/decode/expand_loop.hpp"
#include "lz77/decode/pairs_sink.hpp"
#include "lz77/encode/pair_coder.hpp"

namespace qomdc::arch {

template <class Fn>
struct KernelVariant {
    const char* name;
    cpu::Isa isa;
    Fn fn;
};

using GitDecodeBlock = QomStatus (*)(const uint8_t* src, int32_t srcLen, uint8_t* dst, int32_t* dstLen,
                                     GITStrategy strategy, git::DecoderTables* t) noexcept;

}  // namespace qomdc::arch

// The CPU-specific kernels, by instruction set.
namespace qomdc::x86 {
namespace sse2 {
uint32_t adler32(uint32_t adler, const uint8_t* p, std::size_t n) noexcept;
QomStatus gitDecodeBlock(const uint8_t* src, int32_t srcLen, uint8_t* dst, int32_t* dstLen,
                         GITStrategy strategy, git::DecoderTables* t) noexcept;
}  // namespace sse2
namespace ssse3 {
void mtfInverse(const uint8_t* src, uint8_t* dst, std::size_t n, MTFState* s) noexcept;
}
namespace pclmul {
uint32_t crc32(uint32_t crc, const uint8_t* p, std::size_t n) noexcept;
uint32_t crc32Bzip2(uint32_t crc, const uint8_t* p, std::size_t n) noexcept;
}  // namespace pclmul
namespace bmi2 {
QomStatus lz77FastBytes(lz77::decode::BitReader& br, lz77::decode::BytesSink& sink,
                        const uint32_t* tables) noexcept;
QomStatus lz77FastPairs(lz77::decode::BitReader& br, lz77::decode::PairsSink& sink, const uint32_t* lit,
                        const uint32_t* dist) noexcept;
int32_t lz77CodePairs(lz77::encode::EncoderState& s, lz77::encode::Output& out, const LZ77Pair* pairs,
                      int32_t n, const lz77::encode::BlockCodes& codes, bool check) noexcept;
}  // namespace bmi2
namespace avx2 {
uint32_t adler32(uint32_t adler, const uint8_t* p, std::size_t n) noexcept;
QomStatus lz77ExpandPairs(lz77::decode::ExpandCursor& c) noexcept;
QomStatus lz77FastBytes(lz77::decode::BitReader& br, lz77::decode::BytesSink& sink,
                        const uint32_t* tables) noexcept;
QomStatus gitDecodeBlock(const uint8_t* src, int32_t srcLen, uint8_t* dst, int32_t* dstLen,
                         GITStrategy strategy, git::DecoderTables* t) noexcept;
}  // namespace avx2
namespace vpclmul {
uint32_t crc32(uint32_t crc, const uint8_t* p, std::size_t n) noexcept;
uint32_t crc32Bzip2(uint32_t crc, const uint8_t* p, std::size_t n) noexcept;
}  // namespace vpclmul
namespace avx512 {
uint32_t adler32(uint32_t adler, const uint8_t* p, std::size_t n) noexcept;
}
namespace avx512vnni {
uint32_t adler32(uint32_t adler, const uint8_t* p, std::size_t n) noexcept;
}
namespace vpclmul512 {
uint32_t crc32(uint32_t crc, const uint8_t* p, std::size_t n) noexcept;
uint32_t crc32Bzip2(uint32_t crc, const uint8_t* p, std::size_t n) noexcept;
}  // namespace vpclmul512
}  // namespace qomdc::x86

namespace qomdc::arch {

using cpu::Isa;

inline constexpr KernelVariant<checksum::Kernel> kAdler32[] = {
    {"portable", Isa::portable, checksum::adler32Portable},
#if QOMDC_BUILT_ISA_sse2
    {"sse2", Isa::sse2, x86::sse2::adler32},
#endif
#if QOMDC_BUILT_ISA_avx2
    {"avx2", Isa::avx2, x86::avx2::adler32},
#endif
#if QOMDC_BUILT_ISA_avx512
    {"avx512", Isa::avx512, x86::avx512::adler32},
#endif
#if QOMDC_BUILT_ISA_avx512vnni
    {"avx512vnni", Isa::avx512vnni, x86::avx512vnni::adler32},
#endif
};

inline constexpr KernelVariant<checksum::Kernel> kCrc32[] = {
    {"portable", Isa::portable, checksum::crc32Portable},
#if QOMDC_BUILT_ISA_pclmul
    {"pclmul", Isa::pclmul, x86::pclmul::crc32},
#endif
#if QOMDC_BUILT_ISA_vpclmul  // its sets include pclmul's, so those are built too
    {"vpclmul", Isa::vpclmul, x86::vpclmul::crc32},
#endif
#if QOMDC_BUILT_ISA_vpclmul512  // its sets include vpclmul's, so those are built too
    {"vpclmul512", Isa::vpclmul512, x86::vpclmul512::crc32},
#endif
};

inline constexpr KernelVariant<checksum::Kernel> kCrc32Bzip2[] = {
    {"portable", Isa::portable, checksum::crc32Bzip2Portable},
    {"slice8", Isa::portable, checksum::crc32Bzip2Slice8},
#if QOMDC_BUILT_ISA_pclmul
    {"pclmul", Isa::pclmul, x86::pclmul::crc32Bzip2},
#endif
#if QOMDC_BUILT_ISA_vpclmul  // its sets include pclmul's, so those are built too
    {"vpclmul", Isa::vpclmul, x86::vpclmul::crc32Bzip2},
#endif
#if QOMDC_BUILT_ISA_vpclmul512
    {"vpclmul512", Isa::vpclmul512, x86::vpclmul512::crc32Bzip2},
#endif
};

// The deflate decoder's fast loop (direct route to bytes).
inline constexpr KernelVariant<lz77::decode::FastBytesLoop> kLz77FastBytes[] = {
    {"portable", Isa::portable, lz77::decode::fastBytesPortable},
#if QOMDC_BUILT_ISA_bmi2
    {"bmi2", Isa::bmi2, x86::bmi2::lz77FastBytes},
#endif
#if QOMDC_BUILT_ISA_avx2
    {"avx2", Isa::avx2, x86::avx2::lz77FastBytes},
#endif
};

// The deflate decoder's fast loop (pairs route, to LZ77Pair tokens).
inline constexpr KernelVariant<lz77::decode::FastPairsLoop> kLz77FastPairs[] = {
    {"portable", Isa::portable, lz77::decode::fastPairsPortable},
#if QOMDC_BUILT_ISA_bmi2
    {"bmi2", Isa::bmi2, x86::bmi2::lz77FastPairs},
#endif
};

// The pairs expansion's fast loop (qomsDecodeLZ77_8u).
inline constexpr KernelVariant<lz77::decode::FastExpandLoop> kLz77ExpandPairs[] = {
    {"portable", Isa::portable, lz77::decode::fastExpandPortable},
#if QOMDC_BUILT_ISA_avx2
    {"avx2", Isa::avx2, x86::avx2::lz77ExpandPairs},
#endif
};

// The deflate encoder's pair coder (both Huffman block kinds).
inline constexpr KernelVariant<lz77::encode::PairCoder> kLz77CodePairs[] = {
    {"portable", Isa::portable, lz77::encode::codePairsPortable},
#if QOMDC_BUILT_ISA_bmi2
    {"bmi2", Isa::bmi2, x86::bmi2::lz77CodePairs},
#endif
};

// The GIT decoder, by the lane operations of its wait schedule.
inline constexpr KernelVariant<GitDecodeBlock> kGitDecodeBlock[] = {
    {"portable", Isa::portable, git::decodeBlockPortable},
#if QOMDC_BUILT_ISA_sse2
    {"sse2", Isa::sse2, x86::sse2::gitDecodeBlock},
#endif
#if QOMDC_BUILT_ISA_avx2
    {"avx2", Isa::avx2, x86::avx2::gitDecodeBlock},
#endif
};

inline constexpr KernelVariant<blocksort::MtfInverseKernel> kMtfInverse[] = {
    {"portable", Isa::portable, blocksort::mtfInversePortable},
#if QOMDC_BUILT_ISA_ssse3
    {"ssse3", Isa::ssse3, x86::ssse3::mtfInverse},
#endif
};

// The variant the exports use: the last one this process may run.
template <class Fn, std::size_t N>
Fn chosen(const KernelVariant<Fn> (&list)[N]) noexcept {
    Fn best = list[0].fn;
    for (const auto& v : list)
        if (cpu::runs(v.isa)) best = v.fn;
    return best;
}

// Every variant this process may run, portable first (tests, benchmarks).
template <class Fn, std::size_t N>
struct Runnable {
    KernelVariant<Fn> items[N];
    std::size_t count = 0;
    std::span<const KernelVariant<Fn>> span() const noexcept { return {items, count}; }
    const KernelVariant<Fn>* begin() const noexcept { return items; }
    const KernelVariant<Fn>* end() const noexcept { return items + count; }
};
template <class Fn, std::size_t N>
Runnable<Fn, N> runnable(const KernelVariant<Fn> (&list)[N]) noexcept {
    Runnable<Fn, N> r{};
    for (const auto& v : list)
        if (cpu::runs(v.isa)) r.items[r.count++] = v;
    return r;
}

}  // namespace qomdc::arch
