#!/bin/sh
# Builds and runs the whole test suite twice: optimised with warnings as
# errors, then under AddressSanitizer and UndefinedBehaviorSanitizer; then
# the thread test under ThreadSanitizer and every fuzz target briefly.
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
# The same build on the portable paths only, and a build without the
# CPU-specific files at all.
(cd build/release && QOMDC_CPU=portable ctest -LE long -j "$jobs" --output-on-failure --timeout 900 --no-tests=error)
run build/nosimd -DCMAKE_BUILD_TYPE=Release -DQOMDC_SIMD=OFF
# Any sanitizer report is fatal, so none can pass silently.
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  run build/sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQOMDC_SANITIZE=address,undefined
# Threads: every family at once under ThreadSanitizer.
cmake -S . -B build/tsan -G Ninja -DQOMDC_WERROR=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQOMDC_SANITIZE=thread -DQOMDC_BUILD_TOOLS=OFF >/dev/null
cmake --build build/tsan -j "$jobs" --target threads_test
TSAN_OPTIONS=halt_on_error=1 build/tsan/tests/threads_test
# Every fuzz target for a short bounded time (QOMDC_FUZZ_SECONDS, default 20).
sh scripts/fuzz.sh
echo "all tests passed"
