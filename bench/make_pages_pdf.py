#!/usr/bin/env python3
"""Writes a PDF of many text pages: `pages` letter pages, each `lines` lines
of Helvetica shown one text object a line (so each line is its own run),
under a balanced page tree of 32 kids a node. Used to see that printing a
long document page by page keeps its memory and its time per page flat.

Usage: make_pages_pdf.py OUT.pdf [PAGES [LINES]]
       (default 30000 pages of 40 lines: about 60 MB)"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'tests', 'fixtures', 'pdf'))
from pdfwrite import stream, write_objects  # noqa: E402

FANOUT = 32


def make_pages(path, pages=30000, lines=40):
    objs = [b'<< /Type /Catalog /Pages 2 0 R >>', None,
            b'<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>']
    font_ref = 3
    page_refs = []
    for p in range(pages):
        text = b''.join(b'BT /F1 11 Tf 72 %d Td (Page %d line %d: the quick brown fox jumps) Tj ET\n' %
                        (740 - 16 * k, p + 1, k + 1) for k in range(lines))
        objs.append(stream(text))
        contents = len(objs)
        objs.append(None)  # the page, once its parent is known
        page_refs.append(len(objs))
        objs[-1] = (contents,)
    # Build the tree bottom up; the root is object 2.
    level = page_refs
    counts = {r: 1 for r in page_refs}
    parents = {}
    while len(level) > FANOUT:
        upper = []
        for i in range(0, len(level), FANOUT):
            kids = level[i:i + FANOUT]
            objs.append(None)
            node = len(objs)
            for k in kids:
                parents[k] = node
            counts[node] = sum(counts[k] for k in kids)
            objs[node - 1] = kids
            upper.append(node)
        level = upper
    for k in level:
        parents[k] = 2
    objs[1] = level
    counts[2] = pages
    for ref in range(1, len(objs) + 1):
        body = objs[ref - 1]
        if isinstance(body, tuple):
            objs[ref - 1] = (b'<< /Type /Page /Parent %d 0 R /MediaBox [0 0 612 792] /Contents %d 0 R '
                             b'/Resources << /Font << /F1 %d 0 R >> >> >>' % (parents[ref], body[0], font_ref))
        elif isinstance(body, list):
            kids = b' '.join(b'%d 0 R' % k for k in body)
            parent = b' /Parent %d 0 R' % parents[ref] if ref != 2 else b''
            objs[ref - 1] = b'<< /Type /Pages%s /Kids [%s] /Count %d >>' % (parent, kids, counts[ref])
    write_objects(path, objs)


if __name__ == '__main__':
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    make_pages(sys.argv[1], int(sys.argv[2]) if len(sys.argv) > 2 else 30000,
               int(sys.argv[3]) if len(sys.argv) > 3 else 40)
