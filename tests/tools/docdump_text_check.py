#!/usr/bin/python3
"""docdump --text of long plain texts, printed page by page: the output is
the text itself, whatever page or write its lines fall in.

Usage: docdump_text_check.py DOCDUMP

- A UTF-8 text of a few thousand lines (many pages of 66 lines, several
  64 KiB writes of output) with accented letters, CJK, characters beyond
  the 16-bit range, tabs, runs of spaces, trailing spaces, empty lines and
  a line longer than a write prints each line with its tabs as spaces and
  its trailing spaces dropped, empty lines left out, in order: at the
  default heap, in 1 MiB, and read through a pipe as it comes.
- A text of one short line, and one whose last line has no line break,
  print that line with a line break.
- A text of exactly one page and one of a page and one line print all
  their lines.
Exit status 1 on any failure."""
import os
import random
import subprocess
import sys
import tempfile

failures = []


def check(name, ok, detail=''):
    if not ok:
        failures.append(f'{name}: {detail}')


def run(args, timeout=300):
    p = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=timeout)
    return p.returncode, p.stdout, p.stderr.decode('utf-8', 'replace')


def expected(lines):
    """What --text prints for these lines: tabs become spaces, trailing
    spaces go, and lines left empty are not printed."""
    out = []
    for line in lines:
        line = line.replace('\t', ' ').rstrip(' ')
        if line:
            out.append(line + '\n')
    return ''.join(out).encode('utf-8')


def write(path, text):
    # The byte order mark tells the text import the file's encoding.
    with open(path, 'w', encoding='utf-8-sig', newline='') as f:
        f.write(text)


def first_difference(want, got):
    at = next((i for i, (a, b) in enumerate(zip(want, got)) if a != b), min(len(want), len(got)))
    return f'{len(want)} bytes wanted, {len(got)} printed; first difference at byte {at}: ' \
           f'{want[at:at + 60]!r} / {got[at:at + 60]!r}'


def main():
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    docdump = sys.argv[1]
    rnd = random.Random(7)
    words = ['alpha', 'Grüße', 'naïve', '東京', 'smile\U0001F600wide', 'tab\there', 'two  spaces',
             'trailing   ', 'end.', '']
    lines = []
    for i in range(4000):
        lines.append(' '.join([f'{i}:'] + [rnd.choice(words) for _ in range(rnd.randint(0, 12))]))
        if i % 97 == 0:
            lines.append('')
    lines[1500] = 'long ' + 'x' * 100_000 + ' line'
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, 'mixed.txt')
        write(path, '\n'.join(lines) + '\n')
        want = expected(lines)
        for name, extra in [('default heap', []), ('1 MiB heap', ['--heap', '1'])]:
            rc, out, err = run([docdump] + extra + ['--text', path])
            check(f'mixed text, {name}, status', rc == 0 and not err, f'status {rc}: {err[-300:]}')
            check(f'mixed text, {name}, output', out == want, first_difference(want, out))

        # Read through a pipe a little at a time, as a pager does.
        p = subprocess.Popen([docdump, '--text', path], stdout=subprocess.PIPE,
                             stderr=subprocess.DEVNULL)
        got = bytearray()
        while True:
            chunk = p.stdout.read(4096)
            if not chunk:
                break
            got += chunk
        rc = p.wait(timeout=300)
        check('mixed text through a pipe', rc == 0 and bytes(got) == want,
              f'status {rc}; ' + first_difference(want, bytes(got)))

        cases = [
            ('one line', ['just one line'], '\n'),
            ('no final line break', ['first', 'last without break'], ''),
            ('one page', [f'line {i}' for i in range(66)], '\n'),
            ('a page and a line', [f'line {i}' for i in range(67)], '\n'),
        ]
        for name, case_lines, end in cases:
            case = os.path.join(tmp, 'case.txt')
            write(case, '\n'.join(case_lines) + end)
            rc, out, err = run([docdump, '--text', case])
            want = expected(case_lines)
            check(name, rc == 0 and out == want, f'status {rc}: {err[-200:]} ' +
                  first_difference(want, out))
    for f in failures:
        print('FAIL', f)
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
