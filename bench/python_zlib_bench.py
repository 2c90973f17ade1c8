#!/usr/bin/python3.11
"""Python's zlib module on the system zlib against the drop-in libz.so.1.

Runs whole measuring processes alternately, one with the system zlib and
one with ours preloaded, and reports per operation the median over the
runs of the summed best-of-3 times over the corpus, ours against the
system's, and the output sizes of compress. The data decompressed is the
corpus compressed by the system zlib at level 6 (made by this process,
which is never preloaded).

    python3.11 bench/python_zlib_bench.py build/rel/qomdc-zlib/libz.so.1 [runs] [corpus]
"""
import json
import os
import statistics
import subprocess
import sys
import tempfile
import zlib

CHILD = r'''
import json, sys, time, zlib
files = json.loads(sys.argv[1])
def best(f, *a):
    t = float("inf")
    for _ in range(3):
        s = time.perf_counter(); r = f(*a); t = min(t, time.perf_counter() - s)
    return t, r
out = {"decompress": 0.0, "compress1": 0.0, "compress6": 0.0, "crc32": 0.0, "adler32": 0.0,
       "size1": 0, "size6": 0, "bytes": 0}
for raw, packed in files:
    data = open(raw, "rb").read(); comp = open(packed, "rb").read()
    t, r = best(zlib.decompress, comp); assert r == data; out["decompress"] += t
    for lvl in (1, 6):
        t, c = best(zlib.compress, data, lvl); out["compress%d" % lvl] += t; out["size%d" % lvl] += len(c)
        assert zlib.decompress(c) == data
    out["crc32"] += best(zlib.crc32, data)[0]
    out["adler32"] += best(zlib.adler32, data)[0]
    out["bytes"] += len(data)
print(json.dumps(out))
'''


def main():
    lib = os.path.abspath(sys.argv[1])
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    corpus = sys.argv[3] if len(sys.argv) > 3 else os.environ.get("QOMDC_CORPUS_DIR", "/work/shared/corpus")
    names = sorted(n for n in os.listdir(corpus) if not n.endswith((".tsv", ".sh")))
    tmp = tempfile.mkdtemp()
    files = []
    for n in names:
        packed = os.path.join(tmp, n + ".z")
        with open(os.path.join(corpus, n), "rb") as f, open(packed, "wb") as g:
            g.write(zlib.compress(f.read(), 6))
        files.append([os.path.join(corpus, n), packed])
    results = {"system": [], "ours": []}
    for _ in range(runs):
        for who in ("system", "ours"):
            env = dict(os.environ)
            env.pop("LD_PRELOAD", None)
            if who == "ours":
                env["LD_PRELOAD"] = lib
            p = subprocess.run([sys.executable, "-c", CHILD, json.dumps(files)], env=env,
                               capture_output=True, text=True, check=True)
            results[who].append(json.loads(p.stdout))
    for _, packed in files:
        os.remove(packed)
    os.rmdir(tmp)
    total = results["system"][0]["bytes"]
    print("%d files, %.1f MB, %d alternating runs per library" % (len(files), total / 1e6, runs))
    print("%-12s %12s %12s %9s" % ("operation", "system MB/s", "ours MB/s", "speed-up"))
    for op in ("decompress", "compress1", "compress6", "crc32", "adler32"):
        s = statistics.median(r[op] for r in results["system"])
        o = statistics.median(r[op] for r in results["ours"])
        print("%-12s %12.0f %12.0f %8.2fx" % (op, total / s / 1e6, total / o / 1e6, s / o))
    for lvl in (1, 6):
        s = results["system"][0]["size%d" % lvl]
        o = results["ours"][0]["size%d" % lvl]
        print("compress level %d size: system %d, ours %d (%+.1f%%)" % (lvl, s, o, 100.0 * (o - s) / s))


if __name__ == "__main__":
    main()
