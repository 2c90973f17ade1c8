// Checksum speed against the peers in one process: CRC-32 and Adler-32
// against libdeflate, zlib and ISA-L, the bzip2 CRC against a byte-at-a-time table
// loop; 4 KiB, 64 KiB and 1 MiB buffers. Also each of our kernels alone.
#include <zlib.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "arch/kernels.hpp"
#include "checksum/checksum.hpp"
#include "qomdc.h"
#include "ratio_reporter.hpp"
#include "support/data.hpp"

#if QOMDC_HAVE_LIBDEFLATE
#include <libdeflate.h>
#endif
#if QOMDC_HAVE_ISAL
#include <isa-l/crc.h>
#endif

namespace {

// 1 MiB of random bytes starting on a 64-byte boundary: the alignment where
// the peers need no head bytes, so the ratios are not flattered by it.
const uint8_t* data() {
    static const std::vector<uint8_t> d = [] { return qomdc_test::randomBytes((1 << 20) + 64, 1); }();
    const auto at = reinterpret_cast<std::uintptr_t>(d.data());
    return d.data() + ((64 - at % 64) % 64);
}

template <typename F>
void run(benchmark::State& state, F&& f) {
    const auto n = static_cast<std::size_t>(state.range(0));
    const uint8_t* p = data();
    uint32_t v = 0;
    for (auto _ : state) {
        v = f(v, p, n);
        benchmark::DoNotOptimize(v);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(n));
}

uint32_t ourCrc(uint32_t v, const uint8_t* p, std::size_t n) {
    qomsCRC32_8u(p, static_cast<int32_t>(n), &v);
    return v;
}
uint32_t ourAdler(uint32_t v, const uint8_t* p, std::size_t n) {
    qomsAdler32_8u(p, static_cast<int32_t>(n), &v);
    return v;
}
uint32_t ourBzip2(uint32_t v, const uint8_t* p, std::size_t n) {
    qomsCRC32_BZ2_8u(p, static_cast<int32_t>(n), &v);
    return v;
}

void Crc32Qomdc(benchmark::State& s) { run(s, ourCrc); }
void Crc32Zlib(benchmark::State& s) {
    run(s,
        [](uint32_t v, const uint8_t* p, std::size_t n) { return static_cast<uint32_t>(crc32_z(v, p, n)); });
}
void Adler32Qomdc(benchmark::State& s) { run(s, ourAdler); }
void Adler32Zlib(benchmark::State& s) {
    run(s, [](uint32_t v, const uint8_t* p, std::size_t n) {
        return static_cast<uint32_t>(adler32_z(v, p, n));
    });
}
#if QOMDC_HAVE_LIBDEFLATE
void Crc32Libdeflate(benchmark::State& s) { run(s, libdeflate_crc32); }
void Adler32Libdeflate(benchmark::State& s) { run(s, libdeflate_adler32); }
#endif
#if QOMDC_HAVE_ISAL
// ISA-L's gzip CRC takes and returns the finished value, as ours does.
void Crc32Isal(benchmark::State& s) {
    run(s, [](uint32_t v, const uint8_t* p, std::size_t n) {
        return crc32_gzip_refl(v, p, static_cast<uint64_t>(n));
    });
}
#endif
void Bzip2Qomdc(benchmark::State& s) { run(s, ourBzip2); }
void Bzip2Bytes(benchmark::State& s) { run(s, qomdc::checksum::crc32Bzip2Portable); }

#define SIZES ->Arg(4096)->Arg(65536)->Arg(1 << 20)
BENCHMARK(Crc32Qomdc)->Name("crc32/qomdc") SIZES;
BENCHMARK(Crc32Zlib)->Name("crc32/zlib") SIZES;
BENCHMARK(Adler32Qomdc)->Name("adler32/qomdc") SIZES;
BENCHMARK(Adler32Zlib)->Name("adler32/zlib") SIZES;
#if QOMDC_HAVE_LIBDEFLATE
BENCHMARK(Crc32Libdeflate)->Name("crc32/libdeflate") SIZES;
BENCHMARK(Adler32Libdeflate)->Name("adler32/libdeflate") SIZES;
#endif
#if QOMDC_HAVE_ISAL
BENCHMARK(Crc32Isal)->Name("crc32/isal") SIZES;
#endif
BENCHMARK(Bzip2Qomdc)->Name("bzip2crc/qomdc") SIZES;
BENCHMARK(Bzip2Bytes)->Name("bzip2crc/bytes") SIZES;

// Every kernel this CPU runs, for comparing the variants with each other.
void registerKernels() {
    namespace cs = qomdc::checksum;
    using qomdc::arch::runnable;
    const auto crc = runnable(qomdc::arch::kCrc32);
    const auto adler = runnable(qomdc::arch::kAdler32);
    const auto bzip2 = runnable(qomdc::arch::kCrc32Bzip2);
    const struct {
        const char* task;
        std::span<const qomdc::arch::KernelVariant<cs::Kernel>> list;
    } families[] = {
        {"kernel-crc32", crc.span()}, {"kernel-adler32", adler.span()}, {"kernel-bzip2crc", bzip2.span()}};
    for (const auto& f : families) {
        for (const auto& k : f.list) {
            const std::string name = std::string(f.task) + "/" + k.name;
            const cs::Kernel fn = k.fn;
            benchmark::RegisterBenchmark(name.c_str(), [fn](benchmark::State& s) { run(s, fn); }) SIZES;
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
#if !QOMDC_HAVE_LIBDEFLATE
    std::printf("libdeflate not found: its columns are skipped (apt-get install libdeflate-dev)\n");
#endif
    registerKernels();
    return qomdc::bench::runWithRatios(argc, argv);
}
