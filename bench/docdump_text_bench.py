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

With --file PATH (repeatable) the given texts are timed with --text
instead, and nothing is made: the time to the first byte of output, the
whole run, the rate in MB/s of the file read, and the bytes printed. A
text of many MB shows whether the dump streams: its first output should
come as soon as for a small one, and its rate should not fall with its
size. Usage: bench/docdump_text_bench.py BUILD_DIR --file PATH...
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


def streamed(args):
    """Runs args reading its output as it comes: (seconds to the first
    byte, seconds in all, bytes printed, exit status, first line of
    stderr)."""
    start = time.monotonic()
    first = None
    printed = 0
    with tempfile.TemporaryFile() as err:
        p = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=err)
        while True:
            chunk = p.stdout.read1(1 << 20)
            if not chunk:
                break
            if first is None:
                first = time.monotonic() - start
            printed += len(chunk)
        status = p.wait()
        total = time.monotonic() - start
        err.seek(0)
        said = err.read().decode('utf-8', 'replace').strip().split('\n')[0]
    return first if first is not None else total, total, printed, status, said


def time_files(docdump, paths):
    failed = False
    for path in paths:
        mb = os.path.getsize(path) / 1_000_000
        first, total, printed, status, said = streamed([docdump, '--text', path])
        rate = mb / total if total > 0 else float('inf')
        print(f'docdump --text {os.path.basename(path)} {mb:9.1f} MB  first output {first:6.3f} s  '
              f'total {total:8.2f} s  {rate:7.1f} MB/s  printed {printed} bytes  status {status} {said}')
        failed = failed or status != 0
    return 1 if failed else 0


def main():
    if len(sys.argv) < 2:
        print(__doc__)
        return 2
    docdump = os.path.join(sys.argv[1], 'docdump')
    if '--file' in sys.argv[2:]:
        args = sys.argv[2:]
        paths = [args[i + 1] for i, a in enumerate(args) if a == '--file' and i + 1 < len(args)]
        if not paths or len(paths) * 2 != len(args):
            print(__doc__)
            return 2
        return time_files(docdump, paths)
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
