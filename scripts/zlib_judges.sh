#!/bin/sh
# Real programs nobody here wrote, run on the drop-in zlib of a build
# directory (default build/release): CPython's own zlib, gzip, zipfile and
# tarfile suites must give every test the outcome they give it on the
# system zlib, git must write, repack, check and archive a repository with
# it, and zlib's own examples zran.c and gzappend.c must work on it. Usage: sh scripts/zlib_judges.sh [build-dir]
set -e
cd "$(dirname "$0")/.."
lib=$(pwd)/${1:-build/release}/qomdc-zlib/libz.so.1
corpus=${QOMDC_CORPUS_DIR:-/work/shared/corpus}
[ -d "$corpus" ] || { echo "no corpus at $corpus (set QOMDC_CORPUS_DIR)"; exit 1; }
py=/usr/bin/python3.11
[ -f "$lib" ] || { echo "no $lib"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The library must really be the one loaded.
LD_PRELOAD=$lib $py -c "import zlib; assert any('qomdc-zlib' in l for l in open('/proc/self/maps'))" \
  || { echo "the preload did not take"; exit 1; }

# CPython: the outcome of every test, with the system zlib and with ours.
for t in test_zlib test_gzip test_zipfile test_tarfile; do
  for who in system ours; do
    pre=""
    [ "$who" = ours ] && pre=$lib
    LD_PRELOAD=$pre $py -m test "$t" -v >"$work/$t.$who.log" 2>&1 || true
    grep -E ' \.\.\. ' "$work/$t.$who.log" | sed 's/ in [0-9.]*s$//' | sort >"$work/$t.$who"
  done
  if ! cmp -s "$work/$t.system" "$work/$t.ours"; then
    echo "$t: outcomes differ from the system zlib's"
    diff "$work/$t.system" "$work/$t.ours" || true
    exit 1
  fi
  echo "$t: $(grep -c ' ok$' "$work/$t.ours") ok, $(grep -c 'skipped' "$work/$t.ours") skipped, as with the system zlib"
done

# git: a repository of corpus files written, repacked hard and checked, all
# through ours; the system git then checks it again, and gzip reads the
# archive ours compressed.
repo=$work/repo
mkdir "$repo"
for f in kjv.txt syslog.log bashref.html trips.csv; do cp "$corpus/$f" "$repo/"; done
export GIT_AUTHOR_NAME=judge GIT_AUTHOR_EMAIL=judge@example.org GIT_COMMITTER_NAME=judge \
  GIT_COMMITTER_EMAIL=judge@example.org GIT_CONFIG_NOSYSTEM=1 HOME=$work
g() { LD_PRELOAD=$lib git -C "$repo" "$@"; }
g init -q
g add .
g commit -q -m first
head -c 200000 "$corpus/gio.xml" >"$repo/gio.xml"
sed -i 's/the/THE/g' "$repo/kjv.txt"
g add .
g commit -q -m second
g gc -q --aggressive
g fsck --full --strict
git -C "$repo" fsck --full --strict
g archive --format=tar.gz HEAD >"$work/head.tar.gz"
gzip -dc "$work/head.tar.gz" | tar -t | sort >"$work/listed"
printf '%s\n' bashref.html gio.xml kjv.txt syslog.log trips.csv >"$work/expected"
cmp "$work/listed" "$work/expected"
gzip -dc "$work/head.tar.gz" | tar -xO kjv.txt | cmp - "$repo/kjv.txt"
echo "git: commit, gc --aggressive, fsck --full and archive --format=tar.gz through the drop-in zlib"

# zlib's examples that live on bit positions (Debian ships their sources
# with zlib1g-dev): zran.c builds an index from Z_BLOCK stops and data_type
# and resumes inside the stream with inflatePrime and inflateSetDictionary;
# gzappend.c finds the last block with Z_BLOCK, clears its BFINAL and goes
# on with deflatePrime, a raw deflate and its own CRC in adler.
ex=/usr/share/doc/zlib1g-dev/examples
[ -f "$ex/zran.c" ] && [ -f "$ex/gzappend.c" ] || { echo "no zlib examples in $ex"; exit 1; }
cc -O2 -w -DTEST -o "$work/zran" "$ex/zran.c" -lz
cc -O2 -w -o "$work/gzappend" "$ex/gzappend.c" -lz
gzip -6 -c "$corpus/kjv.txt" >"$work/kjv.gz"
size=$(wc -c <"$corpus/kjv.txt")
for off in 0 1000000 $((size / 3)) $((size - 5000)); do
  LD_PRELOAD=$lib "$work/zran" "$work/kjv.gz" $off >"$work/zran.ours" 2>/dev/null
  "$work/zran" "$work/kjv.gz" $off >"$work/zran.system" 2>/dev/null
  cmp "$work/zran.ours" "$work/zran.system"
  tail -c +$((off + 1)) "$corpus/kjv.txt" | head -c "$(wc -c <"$work/zran.ours")" | cmp - "$work/zran.ours"
done
gzip -6 -c "$corpus/trips.csv" >"$work/app.gz"
LD_PRELOAD=$lib "$work/gzappend" "$work/app.gz" "$corpus/syslog.log" "$corpus/bashref.html"
LD_PRELOAD=$lib "$work/gzappend" -1 "$work/app.gz" "$corpus/dna.seq"
"$work/gzappend" -9 "$work/app.gz" "$corpus/ec2.json"
LD_PRELOAD=$lib "$work/gzappend" "$work/app.gz" "$corpus/gio.xml"
cat "$corpus/trips.csv" "$corpus/syslog.log" "$corpus/bashref.html" "$corpus/dna.seq" "$corpus/ec2.json" \
  "$corpus/gio.xml" >"$work/appended"
gzip -dc "$work/app.gz" | cmp - "$work/appended"
echo "zlib's examples: zran (index and random access) and gzappend (four appends, one by the system zlib) through the drop-in zlib"
