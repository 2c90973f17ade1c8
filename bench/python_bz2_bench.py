#!/usr/bin/env python3
"""Python's bz2 module on the system libbz2 and on this project's libbz2.so.1.0.

Alternates whole worker processes (the system library, then ours through
LD_PRELOAD), several rounds, so that both see the same machine load; each
worker times bz2.compress (level 9) and bz2.decompress of every file, the
median of a few repetitions. Prints a Markdown table of median speeds
(MB/s of uncompressed data), the ratio ours/system and the sizes.

  /usr/bin/python3.11 bench/python_bz2_bench.py --lib build/rel/compat/bzip2/lib/libbz2.so.1.0 \
      [--rounds 5] [--reps 3] [FILES...]   (default: every file of ../shared/corpus)
"""
import argparse, json, os, statistics, subprocess, sys, time

WORKER = r'''
import bz2, json, sys, time, statistics
reps = int(sys.argv[1])
res = {}
for f in sys.argv[2:]:
    d = open(f, 'rb').read()
    tc, td = [], []
    for _ in range(reps):
        t = time.perf_counter(); c = bz2.compress(d, 9); tc.append(time.perf_counter() - t)
        t = time.perf_counter(); x = bz2.decompress(c); td.append(time.perf_counter() - t)
        if x != d:
            sys.exit('round trip failed on ' + f)
    res[f] = [len(d), len(c), statistics.median(tc), statistics.median(td)]
print(json.dumps(res))
'''

def worker(python, lib, reps, files):
    env = dict(os.environ)
    if lib:
        env['LD_PRELOAD'] = lib
    else:
        env.pop('LD_PRELOAD', None)
    out = subprocess.run([python, '-c', WORKER, str(reps)] + files, env=env, check=True,
                         capture_output=True, text=True).stdout
    return json.loads(out)

def main():
    here = os.path.dirname(os.path.abspath(__file__))
    ap = argparse.ArgumentParser()
    ap.add_argument('--lib', required=True, help="this project's libbz2.so.1.0")
    ap.add_argument('--python', default='/usr/bin/python3.11')
    ap.add_argument('--rounds', type=int, default=5)
    ap.add_argument('--reps', type=int, default=3)
    ap.add_argument('files', nargs='*')
    a = ap.parse_args()
    files = a.files
    if not files:
        # ../shared/corpus beside the checkout (a worktree sits one level deeper).
        corpus = next((c for c in (os.path.join(here, '..', '..', 'shared', 'corpus'),
                                   os.path.join(here, '..', '..', '..', 'shared', 'corpus'))
                       if os.path.isdir(c)), None)
        if corpus is None:
            sys.exit('no ../shared/corpus: name the files')
        files = sorted(os.path.join(corpus, f) for f in os.listdir(corpus)
                       if not f.endswith(('.tsv', '.sh')))
    lib = os.path.abspath(a.lib)
    runs = {'system': [], 'ours': []}
    for _ in range(a.rounds):
        runs['system'].append(worker(a.python, None, a.reps, files))
        runs['ours'].append(worker(a.python, lib, a.reps, files))

    def med(who, f, k):
        return statistics.median(r[f][k] for r in runs[who])

    print(f'{a.rounds} rounds alternating system/ours, each the median of {a.reps} calls; MB/s of uncompressed data')
    print()
    print('| file | MB | compress system | compress ours | x | decompress system | decompress ours | x '
          '| size system | size ours | size diff |')
    print('|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|')
    tot = {'n': 0, 'cs': 0, 'co': 0, 'ds': 0, 'do': 0, 'zs': 0, 'zo': 0}
    for f in files:
        n = runs['system'][0][f][0]
        zs, zo = runs['system'][0][f][1], runs['ours'][0][f][1]
        cs, co = med('system', f, 2), med('ours', f, 2)
        ds, do = med('system', f, 3), med('ours', f, 3)
        for k, v in (('n', n), ('cs', cs), ('co', co), ('ds', ds), ('do', do), ('zs', zs), ('zo', zo)):
            tot[k] += v
        mb = n / 1e6
        print(f'| {os.path.basename(f)} | {mb:.1f} | {mb / cs:.1f} | {mb / co:.1f} | {cs / co:.2f} '
              f'| {mb / ds:.1f} | {mb / do:.1f} | {ds / do:.2f} | {zs} | {zo} | {100 * (zo - zs) / zs:+.2f}% |')
    mb = tot['n'] / 1e6
    print(f"| **all** | {mb:.1f} | {mb / tot['cs']:.1f} | {mb / tot['co']:.1f} | {tot['cs'] / tot['co']:.2f} "
          f"| {mb / tot['ds']:.1f} | {mb / tot['do']:.1f} | {tot['ds'] / tot['do']:.2f} "
          f"| {tot['zs']} | {tot['zo']} | {100 * (tot['zo'] - tot['zs']) / tot['zs']:+.2f}% |")

if __name__ == '__main__':
    main()
