#!/bin/sh
# Builds the libFuzzer targets with clang (ASan + UBSan) and runs each for a
# bounded time (QOMDC_FUZZ_SECONDS, default 20) from its committed seeds.
# A crash leaves its input in build/fuzz/artifacts and fails the run.
set -e
cd "$(dirname "$0")/.."
seconds=${QOMDC_FUZZ_SECONDS:-20}
if ! command -v clang++ >/dev/null 2>&1; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get install -y -q clang libclang-rt-dev >/dev/null 2>&1 || apt-get install -y -q clang >/dev/null
fi
cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DQOMDC_BUILD_FUZZ=ON -DQOMDC_BUILD_TOOLS=OFF -DQOMDC_SANITIZE=address,undefined,fuzzer-no-link >/dev/null
targets=$(cd fuzz && ls *_fuzz.cpp 2>/dev/null | sed 's/\.cpp$//')
[ -n "$targets" ] || { echo "fuzz: no fuzz targets found" >&2; exit 1; }
cmake --build build/fuzz -j "${QOMDC_JOBS:-$(nproc)}" --target $targets
mkdir -p build/fuzz/artifacts
status=0
for t in $targets; do
  base=${t%_fuzz}
  # A target that was not built (no clang, no libFuzzer) is a failure, not a pass.
  if [ ! -x "build/fuzz/fuzz/$t" ]; then
    echo "fuzz: $t was not built" >&2
    status=1
    continue
  fi
  work=build/fuzz/corpus/$base
  mkdir -p "$work"
  [ -d "fuzz/$base/seeds" ] && cp -r "fuzz/$base/seeds/." "$work/" 2>/dev/null || true
  dict=""
  [ -f "fuzz/$base/dict" ] && dict="-dict=fuzz/$base/dict"
  echo "fuzz: $t for ${seconds}s"
  if ! build/fuzz/fuzz/$t "$work" $dict -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
       -artifact_prefix=build/fuzz/artifacts/$base- -print_final_stats=0 >build/fuzz/$t.log 2>&1; then
    echo "fuzz: $t FAILED; see build/fuzz/$t.log and build/fuzz/artifacts" >&2
    tail -40 build/fuzz/$t.log >&2
    status=1
  fi
done
exit $status
