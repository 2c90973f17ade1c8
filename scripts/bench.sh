#!/bin/sh
# Builds qomz (which opens every peer it finds at run time), runs `qomz bench` over the shared
# corpus and writes docs/benchmarks.md with the table and the chart.
# Usage: sh scripts/bench.sh [ROUNDS]
set -e
cd "$(dirname "$0")/.."
rounds=${1:-5}
sh scripts/deps.sh
export DEBIAN_FRONTEND=noninteractive
for p in libisal-dev libdivsufsort-dev gnuplot-nox; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" ||
    apt-get install -y -q "$p" >/dev/null 2>&1 || echo "bench: $p not installed; its part is skipped"
done
cmake -S . -B build/tool -G Ninja -DCMAKE_BUILD_TYPE=Release -DQOMDC_BUILD_TESTS=OFF >/dev/null
cmake --build build/tool -j "$(nproc)" --target qomz
corpus=${QOMDC_CORPUS_DIR:-../shared/corpus}
mkdir -p docs
out=build/bench-run.txt
build/tool/tools/qomz bench -n "$rounds" --corpus "$corpus" --csv docs/benchmarks.csv \
  --plot docs/benchmarks | tee "$out"
cpu=$(grep -m1 "model name" /proc/cpuinfo | cut -d: -f2 | sed 's/^ //')
{
  echo "# Benchmarks"
  echo
  echo "Produced by \`sh scripts/bench.sh $rounds\` on $(date -u +%Y-%m-%d): \`qomz bench -n $rounds --corpus ../shared/corpus\`,"
  echo "all of the corpus as one input, every codec in one process, interleaved round by round;"
  echo "medians of $rounds rounds with the lowest and highest in brackets (MB/s of uncompressed data)."
  echo
  echo "Machine: $cpu, $(nproc) logical CPUs, $(uname -sr); shared with other work, so expect"
  echo "a few percent of noise between runs."
  echo
  echo '![ratio against compression speed](benchmarks.svg)'
  echo
  echo '```'
  sed -n '/^codec/,$p' "$out" | grep -v '^chart:' | grep -v '^note:'
  echo '```'
  echo
  grep '^note:' "$out" | sed 's/^/- /' || true
  echo
  echo "Raw figures: [benchmarks.csv](benchmarks.csv)."
} > docs/benchmarks.md.new
# Keep the hand-written reading (after the marker line) across runs.
if [ -f docs/benchmarks.md ] && grep -q '^## Reading' docs/benchmarks.md; then
  echo >> docs/benchmarks.md.new
  sed -n '/^## Reading/,$p' docs/benchmarks.md >> docs/benchmarks.md.new
fi
mv docs/benchmarks.md.new docs/benchmarks.md
rm -f docs/benchmarks.dat docs/benchmarks.gp
echo "wrote docs/benchmarks.md"
