#!/usr/bin/env python3
"""Whole-program comparison of qomz with gzip and pigz on files on disk.

Runs every program on the same warm file, interleaved, several rounds, and
prints median times, speeds and sizes as a Markdown table.

  python3 bench/qomz_vs_gzip.py --qomz build/release/tools/qomz [--rounds 5] [FILES...]
  --decompress-only: only the decompression row, the start-up times of both
  programs (--version, median of 100 runs) and, with --big, the decompression
  of one large file.
"""
import argparse, os, shutil, statistics, subprocess, sys, tempfile, time

def run(cmd, stdin_path, stdout_path):
    with open(stdin_path, 'rb') as i, open(stdout_path, 'wb') as o:
        t = time.perf_counter()
        subprocess.run(cmd, stdin=i, stdout=o, check=True)
        return time.perf_counter() - t

def big_input(files, tmp, mib=64):
    """The corpus files over and over until at least mib MiB; returns the path."""
    big = os.path.join(tmp, 'big.bin')
    with open(big, 'wb') as o:
        while o.tell() < mib << 20:
            for f in files:
                o.write(open(f, 'rb').read())
    return big

def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--qomz', required=True)
    ap.add_argument('--rounds', type=int, default=5)
    ap.add_argument('--big', action='store_true', help='also the 64 MiB thread-scaling test')
    ap.add_argument('--bzip2', action='store_true', help='compare the bzip2 format with bzip2 and lbzip2 instead')
    ap.add_argument('--decompress-only', action='store_true', help='gzip -d against qomz -d, with start-up times')
    ap.add_argument('files', nargs='*')
    a = ap.parse_args()
    files = a.files or sorted(os.path.join(d, f) for d in [os.path.join(os.path.dirname(__file__), '../../shared/corpus')]
                              for f in os.listdir(d) if not f.endswith('.tsv') and not f.endswith('.sh'))
    tmp = tempfile.mkdtemp()
    q = a.qomz
    out = os.path.join(tmp, 'out')
    if a.bzip2:
        return bzip2_table(a, files, tmp, out)
    rows = []
    for lvl in () if a.decompress_only else ('1', '6', '9'):
        tot = {'gzip': [0.0, 0], 'qomz': [0.0, 0]}
        times = {'gzip': [], 'qomz': []}
        insize = 0
        for f in files:
            insize += os.path.getsize(f)
            tg, tq = [], []
            for r in range(a.rounds):
                tg.append(run(['gzip', '-' + lvl, '-c'], f, out)); sg = os.path.getsize(out)
                tq.append(run([q, '-' + lvl, '-T1', '-c'], f, out)); sq = os.path.getsize(out)
            tot['gzip'][0] += statistics.median(tg); tot['gzip'][1] += sg
            tot['qomz'][0] += statistics.median(tq); tot['qomz'][1] += sq
        mb = insize / 1e6
        rows.append(('-' + lvl + ' compress', mb / tot['gzip'][0], tot['gzip'][1], mb / tot['qomz'][0], tot['qomz'][1]))
    # Decompression of gzip -6 output.
    tg_all = tq_all = 0.0
    outsize = 0
    for f in files:
        gz = os.path.join(tmp, 'in.gz')
        with open(f, 'rb') as i, open(gz, 'wb') as o:
            subprocess.run(['gzip', '-6', '-c'], stdin=i, stdout=o, check=True)
        outsize += os.path.getsize(f)
        tg, tq = [], []
        for r in range(a.rounds):
            tg.append(run(['gzip', '-d', '-c'], gz, out))
            tq.append(run([q, '-d', '-c'], gz, out))
        tg_all += statistics.median(tg); tq_all += statistics.median(tq)
    mb = outsize / 1e6
    rows.append(('decompress (gzip -6 files)', mb / tg_all, 0, mb / tq_all, 0))
    print('| test | gzip MB/s | gzip bytes | qomz MB/s | qomz bytes | speed ratio | size ratio |')
    print('|---|---|---|---|---|---|---|')
    for name, gs, gb, qs, qb in rows:
        size = f'{qb / gb:.4f}' if gb else ''
        print(f'| {name} | {gs:.1f} | {gb or ""} | {qs:.1f} | {qb or ""} | {qs / gs:.2f}x | {size} |')
    if a.decompress_only:
        startup = {'gzip': [], 'qomz': []}
        for r in range(100):
            for name, prog in (('gzip', 'gzip'), ('qomz', q)):
                startup[name].append(run([prog, '--version'], os.devnull, out))
        print()
        print(f'start-up (--version, median of 100): gzip {statistics.median(startup["gzip"]) * 1e3:.2f} ms, '
              f'qomz {statistics.median(startup["qomz"]) * 1e3:.2f} ms')
    if a.big and a.decompress_only:
        big = big_input(files, tmp, 128)
        gz = os.path.join(tmp, 'big.gz')
        with open(big, 'rb') as i, open(gz, 'wb') as o:
            subprocess.run(['gzip', '-6', '-c'], stdin=i, stdout=o, check=True)
        tg, tq = [], []
        for r in range(a.rounds):
            tg.append(run(['gzip', '-d', '-c'], gz, out))
            tq.append(run([q, '-d', '-c'], gz, out))
        print(f'{os.path.getsize(big)} bytes (corpus repeated), gzip -6 file decompressed: gzip -d {statistics.median(tg):.3f}s, '
              f'qomz -d {statistics.median(tq):.3f}s ({statistics.median(tg) / statistics.median(tq):.2f}x)')
    elif a.big:
        big = big_input(files, tmp)
        t1, t4, p4 = [], [], []
        for r in range(a.rounds):
            t1.append(run([q, '-6', '-T1', '-c'], big, out))
            t4.append(run([q, '-6', '-T4', '-c'], big, out)); s4 = os.path.getsize(out)
            p4.append(run(['pigz', '-6', '-p', '4', '-c'], big, out)); sp = os.path.getsize(out)
        print()
        print(f'64+ MiB input ({os.path.getsize(big)} bytes), -6: -T1 {statistics.median(t1):.3f}s, '
              f'-T4 {statistics.median(t4):.3f}s ({statistics.median(t1) / statistics.median(t4):.2f}x, {s4} bytes), '
              f'pigz -p4 {statistics.median(p4):.3f}s ({sp} bytes): qomz/pigz speed {statistics.median(p4) / statistics.median(t4):.2f}x')
    shutil.rmtree(tmp)

def bzip2_table(a, files, tmp, out):
    q = a.qomz
    tb = tq = tbd = tqd = 0.0
    sb = sq = insize = 0
    for f in files:
        insize += os.path.getsize(f)
        c1, c2, d1, d2 = [], [], [], []
        bz = os.path.join(tmp, 'in.bz2')
        for r in range(a.rounds):
            c1.append(run(['bzip2', '-9', '-c'], f, bz)); s1 = os.path.getsize(bz)
            d1.append(run(['bzip2', '-d', '-c'], bz, out))
            d2.append(run([q, '-d', '-T1', '-c'], bz, out))
            c2.append(run([q, '--bzip2', '-9', '-T1', '-c'], f, out)); s2 = os.path.getsize(out)
        tb += statistics.median(c1); tq += statistics.median(c2)
        tbd += statistics.median(d1); tqd += statistics.median(d2)
        sb += s1; sq += s2
    mb = insize / 1e6
    print('| test | bzip2 MB/s | bzip2 bytes | qomz -T1 MB/s | qomz bytes | speed ratio | size ratio |')
    print('|---|---|---|---|---|---|---|')
    print(f'| -9 compress | {mb / tb:.1f} | {sb} | {mb / tq:.1f} | {sq} | {tb / tq:.2f}x | {sq / sb:.4f} |')
    print(f'| decompress (bzip2 -9 files) | {mb / tbd:.1f} | | {mb / tqd:.1f} | | {tbd / tqd:.2f}x | |')
    if a.big:
        big = big_input(files, tmp)
        bz = os.path.join(tmp, 'big.bz2')
        with open(big, 'rb') as i, open(bz, 'wb') as o:
            subprocess.run(['bzip2', '-9', '-c'], stdin=i, stdout=o, check=True)
        t = {k: [] for k in ('c1', 'c4', 'l4', 'd1', 'd4', 'ld4')}
        for r in range(a.rounds):
            t['c1'].append(run([q, '--bzip2', '-T1', '-c'], big, out))
            t['c4'].append(run([q, '--bzip2', '-T4', '-c'], big, out))
            t['l4'].append(run(['lbzip2', '-9', '-n', '4', '-c'], big, out))
            t['d1'].append(run([q, '-d', '-T1', '-c'], bz, out))
            t['d4'].append(run([q, '-d', '-T4', '-c'], bz, out))
            t['ld4'].append(run(['lbzip2', '-d', '-n', '4', '-c'], bz, out))
        m = {k: statistics.median(v) for k, v in t.items()}
        print()
        print(f'{os.path.getsize(big)} bytes: compress -T1 {m["c1"]:.3f}s, -T4 {m["c4"]:.3f}s ({m["c1"] / m["c4"]:.2f}x), '
              f'lbzip2 -n4 {m["l4"]:.3f}s (qomz/lbzip2 speed {m["l4"] / m["c4"]:.2f}x); '
              f'decompress -T1 {m["d1"]:.3f}s, -T4 {m["d4"]:.3f}s ({m["d1"] / m["d4"]:.2f}x), '
              f'lbzip2 -d -n4 {m["ld4"]:.3f}s (qomz/lbzip2 speed {m["ld4"] / m["d4"]:.2f}x)')
    shutil.rmtree(tmp)

if __name__ == '__main__':
    main()
