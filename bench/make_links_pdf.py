#!/usr/bin/env python3
"""Writes a PDF of many link annotations: `pages` pages sharing `links`
links, each a box with a destination on another page and a long name, the
kind of file whose links decide what a page costs to open and draw.

--border gives every link a 1-point blue border ("/Border [0 0 1]"); the
default gives none through the border style dictionary ("/BS << /W 0 >>"),
as files made by word processors do, so that nothing of the links shows.

Usage: make_links_pdf.py OUT.pdf [LINKS [PAGES]] [--border]
       (default 32768 links on 1 page: about 13 MB)"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'tests', 'fixtures', 'pdf'))
from pdfwrite import stream, write_objects  # noqa: E402

BORDER = b'/Border [0 0 1] /C [0 0 1]'
NO_BORDER = b'/BS << /W 0 >>'


def make_links(path, links=32768, pages=64, border=BORDER):
    """`pages` pages sharing `links` link annotations, each a box (drawn
    with `border`) with a destination on another page and a long name."""
    per = links // pages
    first_page = 3
    first_annot = first_page + 2 * pages
    objs = [b'<< /Type /Catalog /Pages 2 0 R >>']
    kids = ' '.join('%d 0 R' % (first_page + 2 * i) for i in range(pages))
    objs.append(b'<< /Type /Pages /Kids [%s] /Count %d >>' % (kids.encode(), pages))
    font = b'<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>'
    annots = []
    for p in range(pages):
        refs = ' '.join('%d 0 R' % (first_annot + p * per + k) for k in range(per))
        objs.append(b'<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents %d 0 R '
                    b'/Resources << /Font << /F1 %s >> >> /Annots [%s] >>' %
                    (first_page + 2 * p + 1, font, refs.encode()))
        objs.append(stream(b'BT /F1 12 Tf 72 720 Td (Page %d) Tj ET' % (p + 1)))
        for k in range(per):
            x, y = 20 + (k % 40) * 14, 20 + (k // 40) * 56 % 740
            target = first_page + 2 * ((p + k + 1) % pages)
            annots.append(b'<< /Type /Annot /Subtype /Link /Rect [%d %d %d %d] %s '
                          b'/A << /S /GoTo /D [%d 0 R /XYZ 0 792 0] >> /F 4 '
                          b'/NM (link %d of page %d, named at some length as files do, '
                          b'%s) >>' % (x, y, x + 12, y + 10, border, target, k, p, b'x' * 200))
    write_objects(path, objs + annots)


def main():
    args = [a for a in sys.argv[1:] if not a.startswith('--')]
    if not args:
        print(__doc__)
        return 2
    links = int(args[1]) if len(args) > 1 else 32768
    pages = int(args[2]) if len(args) > 2 else 1
    make_links(args[0], links, pages, BORDER if '--border' in sys.argv else NO_BORDER)
    return 0


if __name__ == '__main__':
    sys.exit(main())
