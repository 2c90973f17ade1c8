#!/bin/sh
# Planted faults: applies each scripts/mutants/*.mutant (or the ones named on
# the command line) to a scratch copy of the tree, one at a time, rebuilds
# (Release), runs the fast tests (ctest -LE long) and reports whether they
# caught it. Exit status 1 when a fault survives, a mutant no longer applies
# (its line is gone or not unique) or a mutated tree fails to build.
#
# A .mutant file holds '#' comment lines saying what the fault is, then
#   in:   the directories searched (recursively; the first that exist)
#   from: a distinctive piece of one line (leading spaces ignored), which
#         must occur exactly once in those directories
#   to:   its replacement
#   count: how often the piece occurs in that one file, all replaced
#         (optional, default 1)
# Several from/to(/count) groups are alternatives for code that is being
# rewritten: the first that applies is planted.
#
# Environment: QOMDC_JOBS (default 6), QOMDC_MUTANTS_DIR (scratch, default
# build/mutants), QOMDC_CORPUS_DIR (default: where the tests look).
set -eu

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
jobs=${QOMDC_JOBS:-6}
work=${QOMDC_MUTANTS_DIR:-$root/build/mutants}
tree=$work/tree
build=$work/build
log=$work/logs

# The corpus as the tests find it: beside the tree, or beside the main
# checkout of a git worktree (the scratch copy may lie elsewhere).
if [ -z "${QOMDC_CORPUS_DIR:-}" ]; then
  corpus=$root/../shared/corpus
  if [ ! -d "$corpus" ]; then
    common=$(git -C "$root" rev-parse --path-format=absolute --git-common-dir 2>/dev/null || true)
    [ -n "$common" ] && corpus=$(dirname "$common")/../shared/corpus
  fi
  if [ -d "$corpus" ]; then
    QOMDC_CORPUS_DIR=$(cd "$corpus" && pwd)
    export QOMDC_CORPUS_DIR
  fi
fi

if [ $# -gt 0 ]; then
  mutants=
  for m in "$@"; do
    f=$here/${m%.mutant}.mutant
    [ -f "$f" ] || { echo "no mutant $m" >&2; exit 2; }
    mutants="$mutants $f"
  done
else
  mutants=$(ls "$here"/*.mutant)
fi

# The scratch copy: tracked and untracked files that git does not ignore
# (everything but build/ outside a git checkout).
rm -rf "$tree" "$log"
mkdir -p "$tree" "$log"
if git -C "$root" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  (cd "$root" && git ls-files -z -co --exclude-standard | tar --null -T - --ignore-failed-read -cf -) |
    tar -xf - -C "$tree"
else
  tar -C "$root" --exclude=./build -cf - . | tar -xf - -C "$tree"
fi

cmake -S "$tree" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQOMDC_WERROR=OFF \
  -DQOMDC_BUILD_TESTS=ON -DQOMDC_BUILD_TOOLS=ON -DQOMDC_BUILD_BENCH=OFF -DQOMDC_BUILD_FUZZ=OFF >/dev/null

run_tests() {  # $1: log file; status 0 when every fast test passes
  (cd "$build" && ctest -LE long -j "$jobs" --timeout 300 --output-on-failure --no-tests=error) >"$1" 2>&1
}

echo "baseline: building and testing the unmodified copy"
if ! cmake --build "$build" -j "$jobs" >"$log/baseline.build" 2>&1; then
  echo "baseline build failed (see $log/baseline.build)"; exit 1
fi
if ! run_tests "$log/baseline.test"; then
  echo "baseline tests fail (see $log/baseline.test): fix them before planting faults"; exit 1
fi

field() { sed -n "s/^$1:[[:space:]]*//p" "$2" | head -n 1; }
tab=$(printf '\t')

survived=0
broken=0
for m in $mutants; do
  name=$(basename "$m" .mutant)
  dirs=
  for d in $(field in "$m"); do
    [ -d "$tree/$d" ] && dirs="$dirs $tree/$d"
  done
  # One line per alternative: from, to, count.
  alts=$log/$name.alternatives
  awk '/^from:/ { if (f != "") print f "\t" t "\t" c; f = $0; sub(/^from:[ \t]*/, "", f); t = ""; c = 1; next }
       /^to:/ { t = $0; sub(/^to:[ \t]*/, "", t); next }
       /^count:/ { c = $0; sub(/^count:[ \t]*/, "", c); next }
       END { if (f != "") print f "\t" t "\t" c }' "$m" >"$alts"
  if [ ! -s "$alts" ] || [ -z "$dirs" ]; then
    echo "$name: mutant did not apply (no 'from:' or none of its directories exist)"
    broken=$((broken + 1)); continue
  fi
  file=
  tried=
  while IFS=$tab read -r f t c; do
    # shellcheck disable=SC2086
    hits=$(grep -rlF --include='*.cpp' --include='*.hpp' --include='*.h' --include='*.c' -e "$f" $dirs || true)
    n=$(printf '%s\n' "$hits" | grep -c . || true)
    lines=0
    [ "$n" -eq 1 ] && lines=$(grep -cF -e "$f" "$hits")
    if [ "$n" -eq 1 ] && [ "$lines" -eq "$c" ]; then
      file=$hits from=$f to=$t
      break
    fi
    tried="$tried; '$f': $n files, $lines lines, needs one file, $c lines"
  done <"$alts"
  if [ -z "$file" ]; then
    echo "$name: mutant did not apply (${tried#; })"
    broken=$((broken + 1)); continue
  fi
  rel=${file#"$tree"/}
  cp "$file" "$log/$name.orig"
  FROM=$from TO=$to perl -pi -e 's/\Q$ENV{FROM}\E/$ENV{TO}/g' "$file"
  if cmp -s "$file" "$log/$name.orig"; then
    echo "$name: mutant did not apply (no change to $rel)"
    broken=$((broken + 1)); continue
  fi
  if ! cmake --build "$build" -j "$jobs" >"$log/$name.build" 2>&1; then
    echo "$name: mutated tree does not build (see $log/$name.build)"
    broken=$((broken + 1))
  elif run_tests "$log/$name.test"; then
    echo "$name: SURVIVED ($rel)"
    survived=$((survived + 1))
  else
    failed=$(sed -n 's/^[[:space:]]*[0-9]* - \([^ ]*\) .*/\1/p' "$log/$name.test" | tr '\n' ' ' | sed 's/ $//')
    echo "$name: caught by ${failed:-the tests} ($rel)"
  fi
  cp "$log/$name.orig" "$file"
done

# Leave the build matching the unmodified copy.
cmake --build "$build" -j "$jobs" >/dev/null 2>&1 || true

echo "survived: $survived, did not apply or build: $broken (logs in $log)"
[ "$survived" -eq 0 ] && [ "$broken" -eq 0 ]
