#!/bin/sh
# One gzip member decoded on threads against one thread and the peers:
# 256 MiB made from the corpus, gzip -6. Each program's output is checked
# once against the original; then every program runs in turn, ROUNDS rounds
# interleaved, writing to /dev/null (so that the pipe and the reader of the
# output are not what is timed); the median seconds and the largest peak
# memory (RSS) and the median page faults (minor: fresh pages) of the rounds. BASE names another qomz (an earlier build) to
# run in the same rounds, for a before/after under the same load.
# Usage: [BASE=QOMZ0] sh bench/parallel_gunzip.sh QOMZ [ROUNDS] [CORPUS]
set -eu
QOMZ=${1:?path to qomz}
ROUNDS=${2:-7}
CORPUS=${3:-$(dirname "$0")/../../shared/corpus}
WORK=${TMPDIR:-/tmp}/parallel_gunzip_bench.$$
mkdir -p "$WORK"
trap 'rm -rf "$WORK"' EXIT
python3 - "$CORPUS" "$WORK/data" <<'EOF'
import os, sys
d = b"".join(open(os.path.join(sys.argv[1], f), "rb").read()
             for f in sorted(os.listdir(sys.argv[1])) if not f.endswith((".tsv", ".sh")))
n = 256 << 20
out = (d * (n // len(d) + 1))[:n]
open(sys.argv[2], "wb").write(out)
EOF
gzip -6 -c "$WORK/data" > "$WORK/data.gz"
echo "input: $(stat -c %s "$WORK/data") bytes, gzip -6: $(stat -c %s "$WORK/data.gz") bytes, $(nproc) cores, load: $(cut -d' ' -f1-3 /proc/loadavg)"
set -- "qomz -d -T1:$QOMZ -d -c -T 1" "qomz -d -T2:$QOMZ -d -c -T 2" "qomz -d -T4:$QOMZ -d -c -T 4" \
    "qomz -d -T8:$QOMZ -d -c -T 8" "qomz -d -T15:$QOMZ -d -c -T 15" "gzip -d:gzip -d -c" "pigz -d:pigz -d -c" \
    "igzip -d:igzip -d -c" "libdeflate-gzip -d:libdeflate-gzip -d -c"
if [ -n "${BASE:-}" ]; then
    for t in 1 2 4 8 15; do set -- "$@" "base -d -T$t:$BASE -d -c -T $t"; done
fi
for p in "$@"; do
    cmd=${p#*:}
    command -v "${cmd%% *}" >/dev/null 2>&1 || continue
    $cmd "$WORK/data.gz" | cmp - "$WORK/data"
done
for r in $(seq "$ROUNDS"); do
    for p in "$@"; do
        name=${p%%:*}
        cmd=${p#*:}
        command -v "${cmd%% *}" >/dev/null 2>&1 || continue
        /usr/bin/time -f "%e %M %R" -o "$WORK/t" $cmd "$WORK/data.gz" > /dev/null
        echo "$name $(cat "$WORK/t")" >> "$WORK/times"
    done
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-22s %10s %12s %12s\n' program "median s" "peak MiB" "faults"
for p in "$@"; do
    name=${p%%:*}
    grep -q "^$name [0-9]" "$WORK/times" || continue
    med=$(grep "^$name [0-9]" "$WORK/times" | awk '{print $(NF-2)}' | sort -n | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}')
    peak=$(grep "^$name [0-9]" "$WORK/times" | awk '$(NF-1)>m {m=$(NF-1)} END {printf "%.1f", m/1024}')
    flt=$(grep "^$name [0-9]" "$WORK/times" | awk '{print $NF}' | sort -n | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}')
    printf '%-22s %10s %12s %12s\n' "$name" "$med" "$peak" "$flt"
done
