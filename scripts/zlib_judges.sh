#!/bin/sh
# Real programs nobody here wrote, run on the drop-in zlib of a build
# directory (default build/release): CPython's own zlib, gzip, zipfile and
# tarfile suites must give every test the outcome they give it on the
# system zlib, and git must write, repack, check and archive a repository
# with it. Usage: sh scripts/zlib_judges.sh [build-dir]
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
