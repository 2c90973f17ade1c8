#!/usr/bin/env python3
"""Ratio against speed of every qomz level and every peer setting, whole programs.

Each round runs every setting once over every corpus file (stdin to a file,
one thread unless the setting says otherwise), settings interleaved; the
table gives the median total time per setting and the compressed total.

  python3 bench/levels_frontier.py --qomz build/rel/tools/qomz [--rounds 3] [--only REGEX] [FILES...]

--scaling N: instead, levels 1..9 with one and with N threads on the corpus
joined into one file (threads pay off on large inputs), the two interleaved.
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
    ap.add_argument('--svg', default='', help='write the ratio-against-speed chart here')
    ap.add_argument('--scaling', type=int, default=0, help='threads to set against one, on the joined corpus')
    ap.add_argument('files', nargs='*')
    a = ap.parse_args()
    d = os.path.join(os.path.dirname(os.path.abspath(__file__)), '../../shared/corpus')
    if not os.path.isdir(d):
        d = '/work/shared/corpus'
    files = a.files or sorted(os.path.join(d, f) for f in os.listdir(d) if not f.endswith(('.tsv', '.sh')))
    if a.scaling:
        return scaling(a.qomz, files, a.scaling, a.rounds)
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
    points = []
    for name, _ in sets:
        t = statistics.median(times[name])
        points.append((name, total_in / t / 1e6, total_in / sizes[name]))
        print(f'| {name} | {total_in / t / 1e6:.1f} | {total_in / sizes[name]:.3f} | {sizes[name]} |')
    if a.svg:
        chart(points, a.svg)

def scaling(qomz, files, threads, rounds):
    tmp = tempfile.mkdtemp()
    joined, out = os.path.join(tmp, 'joined'), os.path.join(tmp, 'out')
    with open(joined, 'wb') as j:
        for f in files:
            j.write(open(f, 'rb').read())
    n = os.path.getsize(joined)
    runs = {(l, t): [] for l in range(1, 10) for t in (1, threads)}
    sizes = {}
    for _ in range(rounds):
        for l in range(1, 10):
            for t in (1, threads):
                with open(joined, 'rb') as i, open(out, 'wb') as o:
                    t0 = time.perf_counter()
                    subprocess.run([qomz, f'-{l}', '-T', str(t), '-c'], stdin=i, stdout=o, check=True)
                    runs[(l, t)].append(time.perf_counter() - t0)
                sizes[(l, t)] = os.path.getsize(out)
    os.remove(joined)
    print(f'the corpus joined, {n} bytes, {rounds} rounds, median')
    print(f'| level | -T 1 MB/s | -T {threads} MB/s | gain | -T {threads} size against -T 1 |')
    print('|---|---:|---:|---:|---:|')
    for l in range(1, 10):
        t1, tn = statistics.median(runs[(l, 1)]), statistics.median(runs[(l, threads)])
        print(f'| -{l} | {n / t1 / 1e6:.1f} | {n / tn / 1e6:.1f} | {t1 / tn:.2f}x | '
              f'{sizes[(l, threads)] / sizes[(l, 1)] - 1:+.2%} |')

def chart(points, path):
    """points: (name, MB/s, ratio); speed on a log axis, ratio linear."""
    import math
    W, H, L, B = 900, 560, 70, 50
    xs = [math.log10(p[1]) for p in points]
    ys = [p[2] for p in points]
    x0, x1 = math.floor(min(xs) * 4) / 4, math.ceil(max(xs) * 4) / 4
    y0, y1 = math.floor(min(ys) * 20) / 20, math.ceil(max(ys) * 20) / 20
    X = lambda v: L + (math.log10(v) - x0) / (x1 - x0) * (W - L - 20)
    Y = lambda r: H - B - (r - y0) / (y1 - y0) * (H - B - 20)
    o = [f'<svg xmlns="http://www.w3.org/2000/svg" width="{W}" height="{H}" font-family="sans-serif" font-size="11">',
         f'<rect width="{W}" height="{H}" fill="white"/>']
    for e in range(int(x0 * 4), int(x1 * 4) + 1):
        v = 10 ** (e / 4)
        o.append(f'<line x1="{X(v):.1f}" y1="20" x2="{X(v):.1f}" y2="{H - B}" stroke="#ddd"/>')
        o.append(f'<text x="{X(v):.1f}" y="{H - B + 15}" text-anchor="middle">{v:.0f}</text>')
    r = y0
    while r <= y1 + 1e-9:
        o.append(f'<line x1="{L}" y1="{Y(r):.1f}" x2="{W - 20}" y2="{Y(r):.1f}" stroke="#ddd"/>')
        o.append(f'<text x="{L - 5}" y="{Y(r) + 4:.1f}" text-anchor="end">{r:.2f}</text>')
        r += 0.05
    o.append(f'<text x="{W / 2}" y="{H - 12}" text-anchor="middle">compression speed, MB/s (log scale), whole programs</text>')
    o.append(f'<text x="16" y="{H / 2}" transform="rotate(-90 16 {H / 2})" text-anchor="middle">ratio</text>')
    for name, v, ratio in points:
        ours = name.startswith('qomz')
        col = '#1f5fbf' if ours and 'library' not in name and 'before' not in name else ('#7fa7df' if ours else '#c0392b')
        o.append(f'<circle cx="{X(v):.1f}" cy="{Y(ratio):.1f}" r="4" fill="{col}"/>')
        o.append(f'<text x="{X(v) + 6:.1f}" y="{Y(ratio) - 5:.1f}" fill="{col}">{name}</text>')
    o.append('</svg>')
    open(path, 'w').write('\n'.join(o) + '\n')

if __name__ == '__main__':
    main()
