#!/bin/sh
# Outside judges of the libbz2-compatible library (compat/bzip2), run with the
# library preloaded into programs built for the system's libbz2:
# - CPython's test_bz2 must give the same verdict for every test as on the
#   system library (tests that fail there too are listed);
# - Python's tarfile writes (w:bz2) and reads back (r:bz2) an archive of
#   corpus files, and the bzip2 program reads what it wrote.
# Usage: sh scripts/bzip2_judges.sh [BUILD_DIR]   (default build/release)
set -e
cd "$(dirname "$0")/.."
build=${1:-build/release}
lib=$(pwd)/$build/compat/bzip2/lib/libbz2.so.1.0
py=/usr/bin/python3.11
[ -f "$lib" ] || { echo "bzip2 judges: $lib not built"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

verdicts() {  # one "test ... verdict" line per test, sorted
  grep -E '^test[A-Za-z0-9_]* \(.*\) \.\.\. ' "$1" | sed 's/ \.\.\. \(skipped\).*/ ... \1/' | sort
}
env -u LD_PRELOAD $py -m test -v test_bz2 > "$work/system.txt" 2>&1 || true
LD_PRELOAD=$lib $py -m test -v test_bz2 > "$work/ours.txt" 2>&1 || true
verdicts "$work/system.txt" > "$work/system.v"
verdicts "$work/ours.txt" > "$work/ours.v"
n=$(wc -l < "$work/system.v")
[ "$n" -gt 50 ] || { echo "bzip2 judges: test_bz2 ran only $n tests"; cat "$work/system.txt"; exit 1; }
echo "test_bz2 on the system libbz2: $n tests; not ok there:"
grep -v ' \.\.\. ok$' "$work/system.v" | sed 's/^/  /' || echo "  (none)"
if ! diff -u "$work/system.v" "$work/ours.v"; then
  echo "bzip2 judges: test_bz2 verdicts differ under the preload"
  tail -n 40 "$work/ours.txt"
  exit 1
fi
echo "test_bz2 under the preload: the same verdict for each of the $n tests"

# tarfile: corpus files when the shared corpus is there, else generated ones.
corpus=../shared/corpus
[ -d "$corpus" ] || corpus=../../shared/corpus
mkdir "$work/in" "$work/out"
if [ -d "$corpus" ]; then
  for f in kjv.txt ec2.json libstdcxx.so trips.csv; do cp "$corpus/$f" "$work/in/"; done
else
  $py -c "import random; r = random.Random(1); open('$work/in/gen.bin', 'wb').write(bytes(r.choice(b'abc \n') for _ in range(3 << 20)))"
fi
LD_PRELOAD=$lib $py - "$work" <<'PY'
import bz2, os, sys, tarfile
work = sys.argv[1]
names = sorted(os.listdir(os.path.join(work, 'in')))
with tarfile.open(os.path.join(work, 'a.tar.bz2'), 'w:bz2') as t:
    for n in names:
        t.add(os.path.join(work, 'in', n), arcname=n)
with tarfile.open(os.path.join(work, 'a.tar.bz2'), 'r:bz2') as t:
    for n in names:
        assert t.extractfile(n).read() == open(os.path.join(work, 'in', n), 'rb').read(), n
maps = open('/proc/self/maps').read()
assert 'compat/bzip2/lib/libbz2.so' in maps or 'qomdc-bzip2/libbz2.so' in maps, 'library not preloaded'
print('tarfile w:bz2 / r:bz2 under the preload:', ', '.join(names))
PY
env -u LD_PRELOAD bzip2 -dc "$work/a.tar.bz2" | tar -x -C "$work/out"
for f in "$work"/in/*; do cmp "$f" "$work/out/$(basename "$f")"; done
echo "the bzip2 program reads the archive back: the same files"
