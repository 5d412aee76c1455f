#!/usr/bin/python3
"""Page 1 of every PDF of a folder drawn by two docrender builds (before
and after a change) beside pdftoppm and mutool draw, all at 72 pixels per
inch in grey, and compared by the root mean square of the grey
differences (0-255) against each reference. Both references draw the
crop box, as docrender does (pdftoppm is given -cropbox: by default it
draws the media box, so a page cropped smaller than its media box could
never agree with it); docrender draws at the size of the pdftoppm page.

Prints how many pages agree with a reference (RMSE below AGREE, default
8, against at least one of them) before and after, and for every page
whose drawing changed its RMSE against each reference, marked "better"
(lower against one, higher against none), "WORSE" (the reverse), "mixed"
or "same" (within 0.05).

Usage: bench/pdf_page_agreement.py BEFORE/docrender AFTER/docrender FOLDER [WORKDIR]
The references are kept in WORKDIR/refs (default WORKDIR
/tmp/pdf-page-agreement) and drawn only once: a WORKDIR whose pdftoppm
references were drawn without -cropbox (before this bench asked for the
crop box) must not be reused. JOBS sets the processes run at once
(default 2). Needs poppler-utils, mupdf-tools and netpbm.
"""
import math
import os
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor

AGREE = float(os.environ.get('AGREE', '8'))
JOBS = int(os.environ.get('JOBS', '2'))


def run(command, timeout=60):
    try:
        return subprocess.run(command, timeout=timeout, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL).returncode
    except subprocess.TimeoutExpired:
        return -1


def read_pgm(path):
    data = open(path, 'rb').read()
    fields, i = [], 0
    while len(fields) < 4:
        while data[i:i + 1].isspace():
            i += 1
        if data[i:i + 1] == b'#':
            while data[i:i + 1] != b'\n':
                i += 1
            continue
        j = i
        while not data[j:j + 1].isspace():
            j += 1
        fields.append(data[i:j])
        i = j
    return int(fields[1]), int(fields[2]), data[i + 1:]


def rmse(a, b):
    (wa, ha, pa), (wb, hb, pb) = a, b
    if abs(wa - wb) > 2 or abs(ha - hb) > 2:
        return None
    w, h = min(wa, wb), min(ha, hb)
    if not w or not h:
        return None
    total = 0
    for y in range(h):
        ra, rb = pa[y * wa:y * wa + w], pb[y * wb:y * wb + w]
        if ra != rb:
            total += sum((p - q) * (p - q) for p, q in zip(ra, rb))
    return math.sqrt(total / (w * h))


def references(folder, refs, name):
    base = os.path.join(refs, name[:-4])
    pdf = os.path.join(folder, name)
    if not os.path.exists(base + '.pp.pgm'):
        run(['pdftoppm', '-r', '72', '-f', '1', '-l', '1', '-cropbox', '-gray', '-singlefile', pdf,
                 base + '.pp'])
    if not os.path.exists(base + '.mu.pgm'):
        run(['mutool', 'draw', '-q', '-r', '72', '-c', 'gray', '-o', base + '.mu.pgm', pdf, '1'])


def draw(docrender, folder, refs, out, name):
    base = name[:-4]
    ref = os.path.join(refs, base + '.pp.pgm')
    pgm = os.path.join(out, base + '.pgm')
    if not os.path.exists(ref) or os.path.exists(pgm):
        return
    w, h, _ = read_pgm(ref)
    png = os.path.join(out, base + '.png')
    if run([docrender, os.path.join(folder, name), '--page', '1', '--size', '%dx%d' % (w, h), '--scale',
            '1', '--resolution', '72', '--out', png]) == 0 and os.path.exists(png):
        subprocess.run('pngtopnm "%s" | ppmtopgm > "%s"' % (png, pgm), shell=True, stderr=subprocess.DEVNULL)
        os.remove(png)


def main():
    if len(sys.argv) < 4:
        print(__doc__)
        return 2
    before, after, folder = sys.argv[1:4]
    work = sys.argv[4] if len(sys.argv) > 4 else '/tmp/pdf-page-agreement'
    refs, outs = os.path.join(work, 'refs'), [os.path.join(work, 'before'), os.path.join(work, 'after')]
    for d in [refs] + outs:
        os.makedirs(d, exist_ok=True)
    names = sorted(n for n in os.listdir(folder) if n.lower().endswith('.pdf'))
    with ThreadPoolExecutor(JOBS) as ex:
        list(ex.map(lambda n: references(folder, refs, n), names))
        for tool, out in zip((before, after), outs):
            list(ex.map(lambda n: draw(tool, folder, refs, out, n), names))
    counts, changed, tags = [0, 0], 0, {}
    lines = []
    for name in names:
        base = name[:-4]
        paths = [os.path.join(o, base + '.pgm') for o in outs]
        if not all(os.path.exists(p) for p in paths):
            continue
        pages = [read_pgm(p) for p in paths]
        found = {}
        for tool in ('pp', 'mu'):
            p = os.path.join(refs, '%s.%s.pgm' % (base, tool))
            if os.path.exists(p) and os.path.getsize(p):
                ref = read_pgm(p)
                found[tool] = [rmse(page, ref) for page in pages]
        for k in (0, 1):
            values = [v[k] for v in found.values() if v[k] is not None]
            counts[k] += bool(values) and min(values) < AGREE
        if pages[0] == pages[1]:
            continue
        changed += 1
        up = any(v[1] > v[0] + 0.05 for v in found.values() if None not in v)
        down = any(v[1] < v[0] - 0.05 for v in found.values() if None not in v)
        tag = 'mixed' if up and down else 'WORSE' if up else 'better' if down else 'same'
        tags[tag] = tags.get(tag, 0) + 1
        lines.append('  %-48s %s %s' % (base[:48], ' '.join(
            '%s %6.2f -> %6.2f' % (t, v[0], v[1]) for t, v in found.items() if None not in v), tag))
    print('pages drawn by both builds: changed %d' % changed)
    print('agree with a reference (RMSE < %g): before %d, after %d' % (AGREE, counts[0], counts[1]))
    print('\n'.join(lines))
    print(', '.join('%s %d' % kv for kv in sorted(tags.items())))
    return 0


if __name__ == '__main__':
    sys.exit(main())
