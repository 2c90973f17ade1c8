// The copy and fill primitives against the C library's memcpy and memset in
// one process: 4 KiB (cache-resident, ordinary path) and 16 MiB (streaming
// path), plus 64 KiB between the two. At 16 MiB each is measured twice: on
// one buffer over and over ("hot": it stays in a last-level cache of 32 MiB
// or more, which favours ordinary stores) and rotating over buffers of 80 MiB
// in all ("cold": what a large copy or fill usually meets).
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/memory.hpp"
#include "ratio_reporter.hpp"

namespace {

constexpr std::size_t kLarge = 16 << 20;
constexpr int kRing = 5;

// kRing distinct buffers of the largest size, shared by every benchmark. The
// destination starts 1 KiB into its buffer: with source and destination at
// the same offset from a page boundary, loads and stores alias every 4 KiB
// and the timings of short copies turn bimodal.
constexpr std::size_t kDstOffset = 1024;
struct Buffers {
    std::vector<std::vector<uint8_t>> ring;
    Buffers() : ring(kRing, std::vector<uint8_t>(kLarge + kDstOffset, 0x5A)) {}
};
Buffers& buffers() {
    static Buffers b;
    return b;
}

// Keeps the compiler from seeing the C library calls as removable.
void* (*volatile cMemcpy)(void*, const void*, std::size_t) = std::memcpy;
void* (*volatile cMemset)(void*, int, std::size_t) = std::memset;

// Hot: the same source and destination every time. Cold: each iteration
// copies ring[i] to ring[i + 1] (or fills ring[i]), so no buffer is still
// cached when it comes round again.
template <bool Cold, typename F>
void run(benchmark::State& state, F&& f) {
    const auto n = static_cast<std::size_t>(state.range(0));
    Buffers& b = buffers();
    int i = 0;
    for (auto _ : state) {
        uint8_t* src = b.ring[Cold ? i % kRing : 0].data();
        uint8_t* dst = b.ring[Cold ? (i + 1) % kRing : 1].data() + kDstOffset;
        f(src, dst, n);
        benchmark::DoNotOptimize(dst);
        benchmark::ClobberMemory();
        ++i;
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(n));
}

void ourCopy(const uint8_t* src, uint8_t* dst, std::size_t n) {
    qomdc::qomCopyBytes(src, dst, static_cast<int32_t>(n));
}
void cCopy(const uint8_t* src, uint8_t* dst, std::size_t n) { cMemcpy(dst, src, n); }
void ourSet(const uint8_t*, uint8_t* dst, std::size_t n) {
    qomdc::qomSetBytes(0x3C, dst, static_cast<int32_t>(n));
}
void cSet(const uint8_t*, uint8_t* dst, std::size_t n) { cMemset(dst, 0x3C, n); }

void CopyQomdc(benchmark::State& s) { run<false>(s, ourCopy); }
void CopyMemcpy(benchmark::State& s) { run<false>(s, cCopy); }
void SetQomdc(benchmark::State& s) { run<false>(s, ourSet); }
void SetMemset(benchmark::State& s) { run<false>(s, cSet); }
void ColdCopyQomdc(benchmark::State& s) { run<true>(s, ourCopy); }
void ColdCopyMemcpy(benchmark::State& s) { run<true>(s, cCopy); }
void ColdSetQomdc(benchmark::State& s) { run<true>(s, ourSet); }
void ColdSetMemset(benchmark::State& s) { run<true>(s, cSet); }

#define SIZES ->Arg(4096)->Arg(65536)->Arg(kLarge)
BENCHMARK(CopyQomdc)->Name("copy/qomdc") SIZES;
BENCHMARK(CopyMemcpy)->Name("copy/memcpy") SIZES;
BENCHMARK(SetQomdc)->Name("set/qomdc") SIZES;
BENCHMARK(SetMemset)->Name("set/memset") SIZES;
BENCHMARK(ColdCopyQomdc)->Name("copy-cold/qomdc")->Arg(kLarge);
BENCHMARK(ColdCopyMemcpy)->Name("copy-cold/memcpy")->Arg(kLarge);
BENCHMARK(ColdSetQomdc)->Name("set-cold/qomdc")->Arg(kLarge);
BENCHMARK(ColdSetMemset)->Name("set-cold/memset")->Arg(kLarge);

}  // namespace

int main(int argc, char** argv) { return qomdc::bench::runWithRatios(argc, argv); }
