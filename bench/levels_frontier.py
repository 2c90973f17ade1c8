#!/usr/bin/env python3
"""Ratio against speed of every qomz level and every peer setting, whole programs.

Each round runs every setting once over every corpus file (stdin to a file,
one thread unless the setting says otherwise), settings interleaved; the
table gives the median total time per setting and the compressed total.

  python3 bench/levels_frontier.py --qomz build/rel/tools/qomz [--rounds 3] [--only REGEX] [FILES...]
"""
import argparse, os, re, statistics, subprocess, tempfile, time

def settings(qomz, old):
    s = [(f'qomz(before) -{l}', [old, f'-{l}', '-T', '1', '-c']) for l in (1, 6, 9)] if old else []
    s += [(f'qomz -{l}', [qomz, f'-{l}', '-T', '1', '-c']) for l in range(1, 13)]
    s += [(f'qomz --engine=library -{l}', [qomz, '--engine=library', f'-{l}', '-T', '1', '-c']) for l in (1, 6, 9)]
    s += [(f'qomz -{l} -T 4', [qomz, f'-{l}', '-T', '4', '-c']) for l in (1, 6, 9)]
    s += [(f'igzip -{l}', ['igzip', f'-{l}', '-c', '-T', '1']) for l in (1, 3)]
    s += [(f'libdeflate-gzip -{l}', ['libdeflate-gzip', f'-{l}', '-c']) for l in (1, 6, 9, 12)]
    s += [(f'gzip -{l}', ['gzip', f'-{l}', '-c']) for l in (1, 6, 9)]
    s += [(f'pigz -p 4 -{l}', ['pigz', '-p', '4', f'-{l}', '-c']) for l in (1, 6, 9)]
    return s

def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--qomz', required=True)
    ap.add_argument('--rounds', type=int, default=3)
    ap.add_argument('--only', default='')
    ap.add_argument('--old', default='', help='an earlier qomz binary, for its levels 1, 6, 9')
    ap.add_argument('files', nargs='*')
    a = ap.parse_args()
    d = os.path.join(os.path.dirname(os.path.abspath(__file__)), '../../shared/corpus')
    if not os.path.isdir(d):
        d = '/work/shared/corpus'
    files = a.files or sorted(os.path.join(d, f) for f in os.listdir(d) if not f.endswith(('.tsv', '.sh')))
    total_in = sum(os.path.getsize(f) for f in files)
    sets = [s for s in settings(a.qomz, a.old) if re.search(a.only, s[0])]
    times = {n: [] for n, _ in sets}
    sizes = {}
    out = os.path.join(tempfile.mkdtemp(), 'out')
    for _ in range(a.rounds):
        for name, cmd in sets:
            t = 0.0
            z = 0
            for f in files:
                with open(f, 'rb') as i, open(out, 'wb') as o:
                    t0 = time.perf_counter()
                    subprocess.run(cmd, stdin=i, stdout=o, check=True)
                    t += time.perf_counter() - t0
                z += os.path.getsize(out)
            times[name].append(t)
            sizes[name] = z
    print(f'{len(files)} files, {total_in} bytes, {a.rounds} rounds, median')
    print('| setting | MB/s | ratio | bytes |')
    print('|---|---:|---:|---:|')
    for name, _ in sets:
        t = statistics.median(times[name])
        print(f'| {name} | {total_in / t / 1e6:.1f} | {total_in / sizes[name]:.3f} | {sizes[name]} |')

if __name__ == '__main__':
    main()
