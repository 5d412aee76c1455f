#!/usr/bin/python3
"""Cost of docdump on long plain texts: a text of SMALL MB and one ten times
as large are printed as a tree and with --text, each as a whole process, and
the wall-clock time of each run is shown with its time per MB. A text too
large for the default heap is printed page by page; the goal is that the
dump costs what it prints: the large text's time per MB within GOAL_RATIO
times the small one's.

The texts are made into a temporary folder (random lines of a few words,
the same every run) and never kept.

Usage: bench/docdump_text_bench.py BUILD_DIR [SMALL_MB]   (the folder
holding docdump; a release build measures the cost; SMALL_MB defaults to 5)
Exit status 1 when the goal is missed.
"""
import os
import random
import subprocess
import sys
import tempfile
import time

GOAL_RATIO = 2.0


def make_text(path, size):
    rnd = random.Random(1)
    words = ['alpha', 'beta', 'gamma', 'delta', 'lorem', 'ipsum', 'dolor', 'amet']
    lines, written = [], 0
    while written < size:
        line = ' '.join(rnd.choice(words) for _ in range(rnd.randint(3, 14))) + '\n'
        lines.append(line)
        written += len(line)
    with open(path, 'w') as f:
        f.write(''.join(lines))


def timed(args):
    start = time.monotonic()
    p = subprocess.run(args, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    return time.monotonic() - start, p.returncode, p.stderr.strip().split('\n')[0]


def main():
    if len(sys.argv) < 2:
        print(__doc__)
        return 2
    docdump = os.path.join(sys.argv[1], 'docdump')
    small = float(sys.argv[2]) if len(sys.argv) > 2 else 5.0
    missed = False
    with tempfile.TemporaryDirectory() as tmp:
        sizes = [small, small * 10]
        paths = []
        for mb in sizes:
            path = os.path.join(tmp, f'text{mb:g}.txt')
            make_text(path, int(mb * 1_000_000))
            paths.append(path)
        for mode in [[], ['--text']]:
            per_mb = []
            for mb, path in zip(sizes, paths):
                seconds, status, said = timed([docdump] + mode + [path])
                per_mb.append(seconds / mb)
                print(f'docdump {" ".join(mode) or "(tree)":8} {mb:6g} MB  {seconds:7.2f} s  '
                      f'{seconds / mb:6.3f} s/MB  status {status} {said}')
                missed = missed or status != 0
            ratio = per_mb[1] / per_mb[0] if per_mb[0] > 0 else float('inf')
            ok = ratio <= GOAL_RATIO
            missed = missed or not ok
            print(f'  time per MB, large / small: {ratio:.1f} (goal <= {GOAL_RATIO:g}): '
                  f'{"met" if ok else "MISSED"}')
    return 1 if missed else 0


if __name__ == '__main__':
    sys.exit(main())
