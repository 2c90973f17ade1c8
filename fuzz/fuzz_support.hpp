// Helpers the fuzz targets share: a failed check that names the target and
// the line before aborting (so a crash report says which property broke),
// and a small generator for per-call choices seeded from the input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

// The libFuzzer entry point every target defines.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace fuzz {

[[noreturn]] inline void fail(const char* target, int line) {
    std::fprintf(stderr, "%s: check failed at line %d\n", target, line);
    std::abort();
}

// xorshift32; a zero seed stays zero.
struct Rng {
    uint32_t s;
    uint32_t next() {
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        return s;
    }
};

}  // namespace fuzz
