#!/bin/sh
# The main job: builds qomz and shows it at work on a sample: compress on all
# cores, test, decompress, compare with the original, and read the result
# back with the gzip program.
set -e
cd "$(dirname "$0")/.."
sh scripts/deps.sh
cmake -S . -B build/tool -G Ninja -DCMAKE_BUILD_TYPE=Release -DQOMDC_BUILD_TESTS=OFF >/dev/null
cmake --build build/tool -j "$(nproc)" --target qomz
qomz=$PWD/build/tool/tools/qomz
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The sample: the shared corpus when it is present, else this source tree.
corpus=${QOMDC_CORPUS_DIR:-../shared/corpus}
if [ -d "$corpus" ]; then
  tar -cf "$work/sample.tar" -C "$corpus" .
else
  tar -cf "$work/sample.tar" --exclude=./build .
fi
cp "$work/sample.tar" "$work/original.tar"
size=$(wc -c < "$work/sample.tar")
echo "sample: $size bytes"

t0=$(date +%s.%N)
"$qomz" -v "$work/sample.tar"
t1=$(date +%s.%N)
"$qomz" -t -v "$work/sample.tar.gz"
"$qomz" -l "$work/sample.tar.gz"
t2=$(date +%s.%N)
"$qomz" -d -v "$work/sample.tar.gz"
t3=$(date +%s.%N)
cmp "$work/sample.tar" "$work/original.tar"
"$qomz" -k -9 -c "$work/sample.tar" | gzip -t
"$qomz" --bzip2 -c "$work/sample.tar" > "$work/sample.tar.bz2"
bzip2 -t "$work/sample.tar.bz2" && "$qomz" -dc "$work/sample.tar.bz2" | cmp - "$work/original.tar"
echo "round trips identical; gzip and bzip2 read the outputs ($(wc -c < "$work/sample.tar.bz2") bytes as .bz2)"
awk -v s="$size" -v a="$t0" -v b="$t1" -v c="$t2" -v d="$t3" 'BEGIN {
  printf "compress %.1f MB/s, decompress %.1f MB/s\n", s / (b - a) / 1e6, s / (d - c) / 1e6 }'
