#!/bin/sh
# Builds and runs the whole test suite twice: optimised with warnings as
# errors (then the long tests too: above-4-GiB streams, the whole corpus),
# then under AddressSanitizer and UndefinedBehaviorSanitizer; then the
# threaded tests under ThreadSanitizer and every fuzz target briefly. The
# suite under valgrind (scripts/memcheck.sh) is the second CI entry.
set -e
cd "$(dirname "$0")/.."
sh scripts/deps.sh
jobs=$(nproc)
run() {
  dir=$1; shift
  cmake -S . -B "$dir" -G Ninja -DQOMDC_WERROR=ON -DQOMDC_BUILD_TESTS=ON -DQOMDC_BUILD_TOOLS=ON "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  # --no-tests=error: a build that lost its tests must not pass.
  (cd "$dir" && ctest -LE long -j "$jobs" --output-on-failure --timeout 900 --no-tests=error)
}
run build/release -DCMAKE_BUILD_TYPE=Release
# The drop-in zlib under CPython's suites and git.
sh scripts/zlib_judges.sh build/release
# libbz2's outside judges (CPython's test_bz2, tarfile, the bzip2 program)
# on the drop-in library.
sh scripts/bzip2_judges.sh build/release
# The long tests but memcheck, which is a CI entry of its own (about a minute).
(cd build/release && ctest -L long -E memcheck -j "$jobs" --output-on-failure --timeout 3600 --no-tests=error)
# The same build on the portable paths only, then capped at AVX2 (so an
# AVX-512 machine runs the AVX2 kernels too), and a build without the
# CPU-specific files at all.
for cpu in portable avx2; do
  (cd build/release && QOMDC_CPU=$cpu ctest -LE long -j "$jobs" --output-on-failure --timeout 900 --no-tests=error)
done
run build/nosimd -DCMAKE_BUILD_TYPE=Release -DQOMDC_SIMD=OFF
# Any sanitizer report is fatal, so none can pass silently.
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  run build/sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQOMDC_SANITIZE=address,undefined
# Threads under ThreadSanitizer where they live: every family at once,
# qomz driven by its command line, compressing and decompressing gzip and
# bzip2 on several threads (its default), and one gzip member decoded on
# several threads. A report ends the process with
# status 66, which fails the test that ran it. GCC cannot instrument
# std::atomic_thread_fence and warns (-Wtsan); what such a fence orders is
# then reported as a race, never hidden.
cmake -S . -B build/tsan -G Ninja -DQOMDC_WERROR=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQOMDC_SANITIZE=thread -DQOMDC_BUILD_TOOLS=ON -DCMAKE_CXX_FLAGS=-Wno-tsan >/dev/null
cmake --build build/tsan -j "$jobs" --target threads_test qomz qomz_test parallel_gunzip_test
TSAN_OPTIONS=halt_on_error=1:exitcode=66 build/tsan/tests/threads_test
TSAN_OPTIONS=halt_on_error=1:exitcode=66 build/tsan/tests/qomz_test --gtest_filter=-*LongTest*
TSAN_OPTIONS=halt_on_error=1:exitcode=66 build/tsan/tests/parallel_gunzip_test --gtest_filter=-*LongTest*
# Every fuzz target for a short bounded time (QOMDC_FUZZ_SECONDS, default 20).
sh scripts/fuzz.sh
echo "all tests passed"
