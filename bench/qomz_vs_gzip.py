#!/usr/bin/env python3
"""Whole-program comparison of qomz with gzip and pigz on files on disk.

Runs every program on the same warm file, interleaved, several rounds, and
prints median times, speeds and sizes as a Markdown table.

  python3 bench/qomz_vs_gzip.py --qomz build/release/tools/qomz [--rounds 5] [FILES...]
"""
import argparse, os, shutil, statistics, subprocess, sys, tempfile, time

def run(cmd, stdin_path, stdout_path):
    with open(stdin_path, 'rb') as i, open(stdout_path, 'wb') as o:
        t = time.perf_counter()
        subprocess.run(cmd, stdin=i, stdout=o, check=True)
        return time.perf_counter() - t

def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--qomz', required=True)
    ap.add_argument('--rounds', type=int, default=5)
    ap.add_argument('--big', action='store_true', help='also the 64 MiB thread-scaling test')
    ap.add_argument('files', nargs='*')
    a = ap.parse_args()
    files = a.files or sorted(os.path.join(d, f) for d in [os.path.join(os.path.dirname(__file__), '../../shared/corpus')]
                              for f in os.listdir(d) if not f.endswith('.tsv') and not f.endswith('.sh'))
    tmp = tempfile.mkdtemp()
    q = a.qomz
    out = os.path.join(tmp, 'out')
    rows = []
    for lvl in ('1', '6', '9'):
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
    if a.big:
        big = os.path.join(tmp, 'big.bin')
        with open(big, 'wb') as o:
            while o.tell() < 64 << 20:
                for f in files:
                    o.write(open(f, 'rb').read())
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

if __name__ == '__main__':
    main()
