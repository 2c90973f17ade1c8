#!/bin/sh
# Runs the default test suite under valgrind's memcheck: every test program
# (the fuzz replays included) in a plain optimised build with debug
# information, any memory error or definite leak failing its test. Slow
# (tens of minutes): part of the long tests, not of scripts/test.sh.
# Usage: scripts/memcheck.sh [build-dir]   (QOMDC_MEMCHECK_JOBS, default 4)
set -e
cd "$(dirname "$0")/.."
dir=${1:-build/memcheck}
jobs=${QOMDC_MEMCHECK_JOBS:-4}
if ! command -v valgrind >/dev/null 2>&1; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get install -y -q valgrind >/dev/null
fi
# CMake runs each test program through the "emulator", here valgrind.
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQOMDC_BUILD_TOOLS=ON \
  "-DCMAKE_CROSSCOMPILING_EMULATOR=valgrind;--error-exitcode=99;--leak-check=full;--errors-for-leak-kinds=definite,indirect;--track-origins=yes;--quiet" \
  >/dev/null
# A program that fails to build shows up as a test that did not run.
cmake --build "$dir" -j "$jobs" -- -k 0 || echo "memcheck: not every program built" >&2
cd "$dir"
ctest -LE long -j "$jobs" --timeout 14400 --output-on-failure
