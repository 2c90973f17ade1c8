#!/bin/sh
# An inline function (or template) compiled into a CPU-specific file is a weak
# definition built with that file's instruction set. When the same function is
# also emitted by a portable file, the linker keeps one copy of its choosing,
# and a processor without the set may then run AVX2 or BMI code (or, for lzcnt
# and tzcnt, silently get bsr and bsf results). So no weak function may be
# defined both by a CPU-specific object and by an object of another set.
# Arguments: the library's object files (a ;-separated list is split too).
set -eu
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
for arg in "$@"; do
  printf '%s\n' "$arg" | tr ';' '\n'
done | while read -r obj; do
  [ -n "$obj" ] || continue
  set_name=portable
  case "$obj" in
    */arch/x86/*)
      base=$(basename "$obj")
      base=${base%%.*}
      set_name=${base##*_}
      # The baseline set is built without extra flags: it is portable code.
      [ "$set_name" = sse2 ] && set_name=portable ;;
  esac
  nm --defined-only "$obj" | awk -v s="$set_name" -v o="$obj" '$2 == "W" { print $3, s, o }'
done | sort -u >"$tmp/weak"
# Symbols defined under two or more sets.
awk '!(($1, $2) in seen) { seen[$1, $2] = 1; sets[$1] = sets[$1] " " $2; n[$1]++ }
     END { for (k in n) if (n[k] > 1) print k, sets[k] }' "$tmp/weak" >"$tmp/shared"
if [ -s "$tmp/shared" ]; then
  echo "weak functions defined under more than one instruction set:"
  while read -r sym sets; do
    printf '  %s (%s)\n' "$(echo "$sym" | c++filt)" "$sets"
  done <"$tmp/shared"
  exit 1
fi
echo "$(wc -l <"$tmp/weak") weak definitions, none shared across instruction sets"
