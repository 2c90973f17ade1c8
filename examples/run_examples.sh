#!/bin/sh
# Runs each example on a small text and checks its output with gzip.
set -eu
bin=$1 work=$2
rm -rf "$work" && mkdir -p "$work"
i=0
while [ $i -lt 3000 ]; do echo "line $i of the example input, with some repeats: abcabcabc $((i % 7))"; i=$((i + 1)); done > "$work/in.txt"
head -c 100000 /dev/urandom >> "$work/in.txt"
"$bin/qomz_file" -c "$work/in.txt" "$work/a.gz"
gzip -dc "$work/a.gz" | cmp - "$work/in.txt"
"$bin/qomz_file" -d "$work/a.gz" "$work/a.out"
cmp "$work/a.out" "$work/in.txt"
"$bin/gzip_by_hand" "$work/in.txt" "$work/b.gz"
gzip -t "$work/b.gz"
gzip -dc "$work/b.gz" | cmp - "$work/in.txt"
"$bin/bzip2_block" "$work/in.txt"
: > "$work/empty"
"$bin/gzip_by_hand" "$work/empty" "$work/e.gz"
gzip -dc "$work/e.gz" | cmp - "$work/empty"
echo "examples ok"
