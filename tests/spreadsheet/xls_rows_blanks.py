#!/usr/bin/python3
"""Prints what a workbook's first sheet says of hidden rows and of cells
that hold only a format, as xlrd reads it.

Usage: xls_rows_blanks.py WORKBOOK [office]

One line "default-hidden N" (the sheet's rows hidden by default), one line
"hidden R" per hidden row, one line "blank R C FILL" per blank cell (FILL:
the colour of its format's solid fill as six hex digits, "-" without). With
"office", LibreOffice first opens the workbook and saves it again as a
workbook, and that copy is read: what LibreOffice read from the file.
Exit status 0, 1 when the workbook cannot be read, 77 when LibreOffice is
wanted and missing."""
import os
import shutil
import subprocess
import sys
import tempfile

import xlrd


def lines_of(path):
    book = xlrd.open_workbook(path, formatting_info=True)
    sheet = book.sheet_by_index(0)
    out = ['default-hidden %d' % sheet.default_row_hidden]
    for r in sorted(sheet.rowinfo_map):
        if sheet.rowinfo_map[r].hidden:
            out.append('hidden %d' % r)
    for r in range(sheet.nrows):
        for c in range(sheet.row_len(r)):
            if sheet.cell_type(r, c) != xlrd.XL_CELL_BLANK:
                continue
            xf = book.xf_list[sheet.cell_xf_index(r, c)]
            if xf.background.fill_pattern != 1:
                out.append('blank %d %d -' % (r, c))
                continue
            rgb = book.colour_map.get(xf.background.pattern_colour_index) or (0, 0, 0)
            out.append('blank %d %d %02x%02x%02x' % ((r, c) + tuple(rgb)))
    return out


def main():
    path = sys.argv[1]
    if len(sys.argv) > 2 and sys.argv[2] == 'office':
        soffice = shutil.which('soffice')
        if not soffice:
            print('LibreOffice is not installed')
            return 77
        with tempfile.TemporaryDirectory() as out:
            source = os.path.join(out, 'in.xls')
            shutil.copyfile(path, source)
            again = os.path.join(out, 'again')
            os.mkdir(again)
            profile = 'file://' + os.path.join(out, 'profile')
            subprocess.run([soffice, '-env:UserInstallation=' + profile, '--headless', '--norestore',
                            '--convert-to', 'xls:MS Excel 97', '--outdir', again, source],
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=300)
            copy = os.path.join(again, 'in.xls')
            if not os.path.exists(copy):
                print('LibreOffice did not save the workbook')
                return 1
            print('\n'.join(lines_of(copy)))
        return 0
    print('\n'.join(lines_of(path)))
    return 0


if __name__ == '__main__':
    sys.exit(main())
