// The copy and fill primitives against the C library's memcpy and memset in
// one process: 4 KiB (cache-resident, ordinary path) and 16 MiB (streaming
// path), plus 64 KiB between the two.
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/memory.hpp"
#include "ratio_reporter.hpp"

namespace {

// Two distinct buffers of the largest size, shared by every benchmark.
struct Buffers {
    std::vector<uint8_t> src, dst;
    Buffers() : src(16 << 20, 0x5A), dst(16 << 20, 0) {}
};
Buffers& buffers() {
    static Buffers b;
    return b;
}

// Keeps the compiler from seeing the C library calls as removable.
void* (*volatile cMemcpy)(void*, const void*, std::size_t) = std::memcpy;
void* (*volatile cMemset)(void*, int, std::size_t) = std::memset;

template <typename F>
void run(benchmark::State& state, F&& f) {
    const auto n = static_cast<std::size_t>(state.range(0));
    Buffers& b = buffers();
    for (auto _ : state) {
        f(b.src.data(), b.dst.data(), n);
        benchmark::DoNotOptimize(b.dst.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(n));
}

void CopyQomdc(benchmark::State& s) {
    run(s, [](const uint8_t* src, uint8_t* dst, std::size_t n) {
        qomdc::qomCopyBytes(src, dst, static_cast<int32_t>(n));
    });
}
void CopyMemcpy(benchmark::State& s) {
    run(s, [](const uint8_t* src, uint8_t* dst, std::size_t n) { cMemcpy(dst, src, n); });
}
void SetQomdc(benchmark::State& s) {
    run(s, [](const uint8_t*, uint8_t* dst, std::size_t n) { qomdc::qomSetBytes(0x3C, dst, static_cast<int32_t>(n)); });
}
void SetMemset(benchmark::State& s) {
    run(s, [](const uint8_t*, uint8_t* dst, std::size_t n) { cMemset(dst, 0x3C, n); });
}

#define SIZES ->Arg(4096)->Arg(65536)->Arg(16 << 20)
BENCHMARK(CopyQomdc)->Name("copy/qomdc") SIZES;
BENCHMARK(CopyMemcpy)->Name("copy/memcpy") SIZES;
BENCHMARK(SetQomdc)->Name("set/qomdc") SIZES;
BENCHMARK(SetMemset)->Name("set/memset") SIZES;

}  // namespace

int main(int argc, char** argv) { return qomdc::bench::runWithRatios(argc, argv); }
