#!/usr/bin/python3
"""docdump's text of a long PDF against mutool's text output, as whole
processes: a 14-page paper (the shared corpus's tracemonkey paper, or the
first argument after the build folder) repeated to 1,008 pages with qpdf,
printed with `docdump --text` and `docdump --runs` and by
`mutool draw -F txt`. Each is run RUNS times and the best processor time
(user + system) is kept; the ratio to mutool's is printed beside each.

The goal: both docdump forms within GOAL_RATIO times mutool's time (a
release build measures the cost; the dev build is at -O1).

Usage: bench/docdump_pdf_text_bench.py BUILD_DIR [PAPER.pdf]
Exit status 1 when the goal is missed; 2 when a tool is missing.
Not part of the test suite: a measurement."""
import os
import resource
import shutil
import subprocess
import sys
import tempfile

RUNS = 3
GOAL_RATIO = 1.5
PAGES = 1008
PAPER = '/work/shared/corpus/pdf/tracemonkey_with_annotations.pdf'


def cpu_of(command):
    best = None
    for _ in range(RUNS):
        before = resource.getrusage(resource.RUSAGE_CHILDREN)
        run = subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        after = resource.getrusage(resource.RUSAGE_CHILDREN)
        if run.returncode != 0:
            return None
        cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
        best = cpu if best is None or cpu < best else best
    return best


def page_count(path):
    out = subprocess.run(['qpdf', '--show-npages', path], capture_output=True, text=True)
    return int(out.stdout.strip()) if out.returncode == 0 else 0


def main():
    if len(sys.argv) < 2:
        print(__doc__)
        return 2
    docdump = os.path.join(sys.argv[1], 'docdump')
    paper = sys.argv[2] if len(sys.argv) > 2 else PAPER
    if not shutil.which('qpdf') or not shutil.which('mutool') or not os.path.exists(paper):
        print('needs qpdf, mutool and %s' % paper)
        return 2
    n = page_count(paper)
    if n < 1:
        print('cannot count the pages of %s' % paper)
        return 2
    with tempfile.TemporaryDirectory() as tmp:
        long_pdf = os.path.join(tmp, 'long.pdf')
        subprocess.run(['qpdf', '--empty', '--pages'] + [paper] * ((PAGES + n - 1) // n) +
                       ['--', long_pdf], check=True)
        theirs = cpu_of(['mutool', 'draw', '-q', '-F', 'txt', '-o', os.devnull, long_pdf])
        print('%d pages; mutool text %.2f s' % (page_count(long_pdf), theirs))
        failed = False
        for form in ('--text', '--runs'):
            ours = cpu_of([docdump, form, long_pdf])
            if ours is None or not theirs:
                print('docdump %s failed' % form)
                failed = True
                continue
            ratio = ours / theirs
            print('docdump %s %.2f s, %.2fx mutool (goal %.1fx)' % (form, ours, ratio, GOAL_RATIO))
            failed = failed or ratio > GOAL_RATIO
    return 1 if failed else 0


if __name__ == '__main__':
    sys.exit(main())
