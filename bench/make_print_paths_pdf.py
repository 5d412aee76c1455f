#!/usr/bin/env python3
"""Writes a one-page PDF (612x792 points) of many separate small paths, as a
browser's print writes a page: the page flipped by one matrix, then every
shape in a q/Q pair of its own with a matrix, a colour and a line style.

KIND chooses the shapes, so that each drawing path's cost shows on its own:
  fill    filled rounded rectangles (curves)
  stroke  stroked polylines with miter, round and bevel joins and caps
  dash    dashed strokes
  clip    a rectangle clip, then a fill inside it
  text    a fill, then a word of text between each pair of shapes
  mixed   all of the above in turn (the default)

Usage: make_print_paths_pdf.py OUT.pdf [PATHS] [KIND]   (default 16384 mixed)"""
import random
import sys
import zlib

KINDS = ('fill', 'stroke', 'dash', 'clip', 'text')


def shape(kind, rnd, i):
    x, y = rnd.uniform(10, 600), rnd.uniform(10, 780)
    w, h = rnd.uniform(2, 14), rnd.uniform(2, 14)
    colour = '%.3f %.3f %.3f' % (rnd.random(), rnd.random(), rnd.random())
    head = 'q 1 0 0 1 %.2f %.2f cm' % (x, y)
    if kind == 'fill':
        r = min(w, h) / 4
        return ('%s %s rg %.2f 0 m %.2f 0 l %.2f 0 %.2f %.2f %.2f %.2f c %.2f %.2f l '
                '%.2f %.2f %.2f %.2f %.2f %.2f c %.2f %.2f l h f Q' %
                (head, colour, r, w - r, w, w, r, w, r, w, h,
                 w, h, 0, h, 0, h - r, 0, r))
    if kind == 'stroke':
        pts = ' '.join('%.2f %.2f l' % (rnd.uniform(0, w), rnd.uniform(0, h)) for _ in range(4))
        return '%s %s RG %.2f w %d j %d J 0 0 m %s S Q' % (
            head, colour, rnd.uniform(0.5, 2.5), i % 3, (i // 3) % 3, pts)
    if kind == 'dash':
        return '%s %s RG 1 w [%.1f %.1f] 0 d 0 0 m %.2f %.2f l %.2f 0 l S Q' % (
            head, colour, rnd.uniform(1, 3), rnd.uniform(1, 2), w / 2, h, w)
    if kind == 'clip':
        return '%s 0 0 %.2f %.2f re W n %s rg -2 -2 %.2f %.2f re f Q' % (
            head, w / 2, h / 2, colour, w + 4, h + 4)
    return '%s %s rg 0 0 %.2f %.2f re f Q BT /F1 6 Tf 1 0 0 -1 %.2f %.2f Tm (w%d) Tj ET' % (
        head, colour, w, h, x, y + h, i)


def content(paths, kind, seed=11):
    rnd = random.Random(seed)
    ops = ['1 0 0 -1 0 792 cm']
    for i in range(paths):
        ops.append(shape(KINDS[i % len(KINDS)] if kind == 'mixed' else kind, rnd, i))
    return '\n'.join(ops).encode()


def write_pdf(path, data):
    data = zlib.compress(data)
    objects = [b'<< /Type /Catalog /Pages 2 0 R >>',
               b'<< /Type /Pages /Kids [3 0 R] /Count 1 >>',
               b'<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R '
               b'/Resources << /Font << /F1 5 0 R >> >> >>',
               b'<< /Length %d /Filter /FlateDecode >>\nstream\n' % len(data) + data + b'\nendstream',
               b'<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>']
    out = bytearray(b'%PDF-1.4\n')
    offsets = []
    for n, body in enumerate(objects, 1):
        offsets.append(len(out))
        out += b'%d 0 obj\n' % n + body + b'\nendobj\n'
    xref = len(out)
    out += b'xref\n0 %d\n0000000000 65535 f \n' % (len(objects) + 1)
    for off in offsets:
        out += b'%010d 00000 n \n' % off
    out += b'trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n' % (len(objects) + 1, xref)
    with open(path, 'wb') as f:
        f.write(out)


if __name__ == '__main__':
    args = sys.argv[1:]
    if not args:
        sys.exit(__doc__)
    count = int(args[1]) if len(args) > 1 else 16384
    kind = args[2] if len(args) > 2 else 'mixed'
    if kind not in KINDS + ('mixed',):
        sys.exit('unknown kind %s' % kind)
    write_pdf(args[0], content(count, kind))
