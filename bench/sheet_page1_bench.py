#!/usr/bin/python3
"""Times page 1 of large workbooks (the first with rows widened by column
formats): docrender at 1240 x 1754 pixels, the best of five runs'
processor time (user + system of the child) and wall-clock time, as
sheet_render_bench.py times the corpus's workbooks.

The workbook is made here (BIFF8 records in a compound file made by the
writer of tests/fixtures/office/make_office_fixtures.py),
about 1.8 MB: 7000 rows of 14 numbers (whole amounts and fractions) under
three number formats with literal text, percent signs and a conditional
digit pattern; every column from 0 to 59 has a column record of its own
with a format, and one cell stands in column 59,
so that every row is widened to 60 slots, each slot taking its column's
format. Loading such a sheet widens every row, formats every number and
lays the grid out before page 1 is drawn.

A second workbook of the same size, columns.xls, holds 400 rows of 256
numbers written column by column (all of column A, then all of B, ...),
as some writers store their cells, without ROW records: each row is
widened once per column read, so its cells must grow in amortised steps
rather than one slot at a time.

A third, mixed.xls, also about 1.8 MB, holds 13,500 rows of a data
export: per row three shared strings (LABELSST, from an SST of 6000
strings split over CONTINUE records), two whole numbers in RK records and
two fractions in NUMBER records, with ROW records for each block of 32
rows. Its many small records (about 100,000, each read as a 4-byte header
and then its body) weigh on the compound-file stream reader.

Goal: page 1 of each within 0.3 s of processor time on a quiet machine (0.5 s on
a loaded one; the load average is printed beside the times).

Notes. Processor time on this shared machine is noisy (a load average near
20 on 8 processors moves the times by a third from run to run), so the
work is compared by instruction counts: valgrind --tool=callgrind on
docrender wide.xls --page 1 --size 1240x1754, inclusive counts.

  what                                  before         after
  whole run                          4,374 M Ir    4,102 M Ir
  opening the workbook (Excel_open)  1,106 M Ir      833 M Ir
  number formatting (formatValue)      502 M Ir      229 M Ir

Before: every number shown split its format code into sections and walked
it for its kind (text, digit pattern, number, date), its section's layout,
"General" word, fraction and colour, twice for the layout. After: the
workbook analyses each code once when the format is set and the values
under it reuse that analysis. What is left of the open is mostly digit
conversion of the values (Excel_FmtDigits_of), the record reads through
the compound file (Ole_streamRead, 184 M, re-reading a sector for each
small read) and the cells' storage; page 1's drawing and the grid's layout
take most of the rest of the run.

The stream reader (instruction counts as above, inclusive; the open is
Excel_open, the reads Ole_streamRead):

  workbook  what                     before          after
  mixed     whole run             3,079 M Ir    2,912 M Ir
            opening the workbook    486 M Ir      318 M Ir
            stream reads            203 M Ir       30 M Ir
  wide      whole run             4,058 M Ir    3,934 M Ir
            opening the workbook    826 M Ir      686 M Ir
            stream reads            184 M Ir       (below 0.1 %)
  columns   whole run             3,207 M Ir    3,014 M Ir
            opening the workbook    514 M Ir      356 M Ir
            stream reads            192 M Ir       29 M Ir

Before: each read of a record's header or body lent its sector from the
file again (a seek and a 512-byte read through the file layer for every
4 to 20 bytes: about 930 instructions a read). After: a seekable reader
keeps the last eight sectors given back in their slots, and a read inside
the sector given back last copies from it directly (about 140
instructions a read); each sector is read from the file once.

Kerning (kernLookup) searched the font's sorted pairs for every two
neighbouring glyphs of every cell's text, measured for the layout and
again for the drawing. The loaded pairs now keep one bit per glyph id for
each side, and a neighbour pair with a glyph in no pair is passed at once:

  workbook  kerning                 whole run after both
  mixed     214 M ->  54 M Ir      3,079 -> 2,751 M Ir
  wide      248 M ->  61 M Ir      4,058 -> 3,741 M Ir
  columns   112 M -> (below 0.1 %) 3,207 -> 2,926 M Ir

What is left of the run is mostly the grid's layout of every cell (text
measuring), the drawing of the whole sheet fitted to the picture (every
cell's text), the display text of the numbers and the PNG encoding.

The cells' layout and drawing, and the stray cells (instruction counts as
above, inclusive; the layout is GridLayout_run, the drawing
PageRender_walk):

  workbook  what                     before          after
  wide      whole run             3,737 M Ir    2,721 M Ir
            opening the workbook    686 M Ir      464 M Ir
            grid layout           1,078 M Ir      813 M Ir
            drawing page 1        1,623 M Ir    1,107 M Ir
  columns   whole run             2,951 M Ir    2,458 M Ir
            opening the workbook    356 M Ir      263 M Ir
            grid layout           1,038 M Ir      710 M Ir
            drawing page 1        1,182 M Ir    1,113 M Ir
  mixed     whole run             2,748 M Ir    2,005 M Ir
            opening the workbook    318 M Ir      279 M Ir
            grid layout           1,031 M Ir      794 M Ir
            drawing page 1        1,081 M Ir      624 M Ir

Before: the grid layout made and freed a scratch text node and a layer
list for every cell and another layer list for every line (five blocks
from the heap and five back per cell, 250 M in mixed); every glyph worked
out its device matrix twice and looked its row operation up again; fitted
to the page, a sheet's glyphs are mostly below a pixel's first coverage
step, and each such empty mask still went through the whole draw set-up
(about 560 instructions, 410 M in mixed); a sheet without ROW records kept
each cell read in a heap block of its own until the sheet ended; and the
border lines read both neighbours' formats for every slot of every row
even where no format of the workbook has a border or a fill. After: the
scratch records live as long as the layout; the glyph keeps its matrix
and its row operation; an empty mask is passed over (a probed bitmap,
stages, another scale or a bitmap without pixels still take the whole
path); the stray cells' entries come from blocks of growing size; and a
workbook without borders or fills gives each grid line as one run, less
what merged ranges hide.

Processor time, the best of five runs (user + system), three rounds
before and after alternating, on 6 processors shared with other work:

  workbook  load near 3.5 (quiet)          load near 5.7
            before          after          before          after
  wide      0.57 - 0.60 s   0.42 - 0.46 s  0.55 - 0.64 s   0.46 - 0.52 s
  columns   0.41 - 0.53 s   0.36 - 0.44 s  0.43 - 0.55 s   0.42 - 0.52 s
  mixed     0.38 - 0.41 s   0.36 - 0.38 s  0.43 - 0.51 s   0.34 - 0.39 s

The 0.3 s quiet goal is met by none of the three; the 0.5 s loaded goal
by mixed, and by wide and columns in most rounds. What is left is spread
over the text measuring of the layout (a character table built for each
cell, and again for each cell drawn), the number formatting, the PNG
encoding (237 M of every run) and fresh memory: perf puts about a quarter
of mixed's time in the heap's allocation and the page faults of memory
touched the first time (every cell's text item, the rows' slots).

First touches and the per-cell work left (instruction counts as above,
inclusive; page faults from /usr/bin/time; StringContinueRecords.xls is
the largest workbook of the real-world corpus, its page 1 at the same
size):

  workbook  what                     before          after
  wide      whole run             2,721 M Ir    2,476 M Ir
            opening the workbook    464 M Ir      405 M Ir
            grid layout             813 M Ir      721 M Ir
            drawing page 1        1,106 M Ir    1,048 M Ir
            PNG encoding            237 M Ir      201 M Ir
            page faults            10,746           520
  columns   whole run             2,459 M Ir    2,275 M Ir
            opening the workbook    263 M Ir      245 M Ir
            grid layout             709 M Ir      621 M Ir
            drawing page 1        1,112 M Ir    1,072 M Ir
            PNG encoding            292 M Ir      256 M Ir
            page faults             9,799           518
  mixed     whole run             2,005 M Ir    1,821 M Ir
            opening the workbook    279 M Ir      250 M Ir
            grid layout             794 M Ir      700 M Ir
            drawing page 1          624 M Ir      597 M Ir
            PNG encoding            237 M Ir      201 M Ir
            page faults             8,821           521
  StringContinueRecords.xls
            whole run               567 M Ir      525 M Ir
            PNG encoding            266 M Ir      230 M Ir
            page faults             3,412           508

Before: the engine heap (64 MiB, one block from the headless host) and
the page's pixels (4.3 MB at this size) were ordinary memory, so every
4 KiB the run touched for the first time cost a page fault: about 10,000
a run, and on this virtual machine each fault costs thousands of cycles
(perf put a fifth of wide's time in them, charged to the heap's first
write into each new block: the cells' slots, every cell's text item, the
display texts). The item index sorted the page's hundred thousand items
by their lower edges with std::sort, which on a display list laid out in
layers top down went over to its heap sort (55 M of the index's 67 M in
wide). The PNG writer widened each 5-6-5 pixel with shifts (54 M). Every
text run's character table went through all eight font slots three
times, every measure held each running sum within the 64-bit range, and
every glyph placed divided by the run's size unit. The grid layout read
each cell's alignments, rotation, wrapping and indent from the style set
again (eight lookups a cell in the format rule's list of properties) and
searched the loaded values for each cell's kind; a fraction's digits
were printed with %.14e and read back from the text (66 M in wide); and
every value stored searched the value table though it goes after the
last.

After: the headless host gives blocks of 2 MiB and more aligned to large
pages and advises the system to back them with them (a fault brings in
2 MiB; without large pages nothing changes), and docrender takes its
pixels from there too; the index merges the list's ascending runs (one
pass for a list in order; 39 M left in wide, most of it the walk over
the items); the PNG writer widens through a table of the 65,536 values
made once (18 M); the tables visit only the fonts the run uses, a run
whose steps cannot reach the range's end is summed without holding, and
the glyph's place tests the product's overflow instead of dividing; the
grid keeps each format's placement words while the style set points at
its rule and finds loaded values by a cursor, as it does the pending
edits; the digits come straight from the formatter's digit routine; and
a value after the last is appended.

Processor time, the best of five runs (user + system), four rounds
alternating before and after, on 6 processors shared with other work,
load between 1.1 and 1.4 (quiet):

  workbook                   before          after
  wide                       0.39 - 0.42 s   0.25 - 0.28 s
  columns                    0.33 - 0.34 s   0.21 - 0.22 s
  mixed                      0.30 - 0.31 s   0.18 - 0.19 s
  StringContinueRecords.xls  0.12 - 0.13 s   0.08 - 0.09 s

All three meet the 0.3 s quiet goal in every round (and so the 0.5 s
loaded one). In single runs of wide 0.22 - 0.29 s is user time and
0.02 - 0.08 s the system's zeroing of the 50 MB first touched: the best
of five stays below the goal, single runs not always. What is left is
spread over the per-cell work: the text measuring of the layout and the
drawing of every cell (each builds the cell's character table), the
glyph-cache lookups and the draw-item set-up of each glyph that covers a
pixel (277,000 in wide), the style lookups of the generic line layout,
the number formatting, the heap, and freeing the document at the end
(88 M).

Usage: bench/sheet_page1_bench.py path/to/docrender [OUT.xls]
OUT.xls keeps the workbook made. Exit status 1 when the goal is missed
(the loaded goal when the load average is above the processor count).
"""
import os
import struct
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, '..', 'tests', 'fixtures', 'office'))
from make_office_fixtures import Node, build  # noqa: E402
from pdf_render_bench import timed  # noqa: E402

ROWS = 7000
COLUMNS = 14
WIDE = 60
QUIET_GOAL = 0.3
LOADED_GOAL = 0.5

FORMATS = [(164, '"EUR "#,##0.00" net"'), (165, '0.00%'), (166, '[<100]"small";[Red]#,##0')]


def rec(rtype, body=b''):
    return struct.pack('<HH', rtype, len(body)) + body


def u8str(text):
    return struct.pack('<BB', len(text), 0) + text.encode('latin-1')


def u16str(text):
    return struct.pack('<HB', len(text), 0) + text.encode('latin-1')


def bof(version, kind):
    return rec(0x0809, struct.pack('<HHHHII', version, kind, 0x0DBB, 0x07CC, 0, 6))


def font():
    return rec(0x0031, struct.pack('<HHHHHBBBB', 200, 0, 0x7FFF, 400, 0, 0, 0, 0, 0) + u8str('Arial'))


def xf(fmt, style):
    kind = 0xFFF5 if style else 0x0001
    return rec(0x00E0, struct.pack('<HHHBBBBIIH', 0, fmt, kind, 0x20, 0, 0, 0 if style else 0xF8, 0, 0,
                                   0x20C0))


def compound(stream):
    return build([Node('Workbook', data=stream)])


def workbook():
    head = bof(0x0600, 5) + rec(0x0042, struct.pack('<H', 1200))
    head += rec(0x003D, struct.pack('<HHHHHHHHH', 0, 0, 0x4000, 0x3000, 0x38, 0, 0, 1, 0x258))
    head += rec(0x0022, struct.pack('<H', 0))
    for _ in range(4):
        head += font()
    for index, code in FORMATS:
        head += rec(0x041E, struct.pack('<H', index) + u16str(code))
    for _ in range(15):
        head += xf(0, True)
    head += xf(0, False)
    for index, _ in FORMATS:          # XF 16, 17, 18
        head += xf(index, False)
    head += rec(0x0293, struct.pack('<HBB', 0x8000, 0, 0xFF))
    cells = bytearray()
    # One column record per column, as a sheet of columns of their own
    # widths has them.
    for c in range(WIDE):
        x = 16 if c < 7 else 17 if c < COLUMNS else 18
        cells += rec(0x007D, struct.pack('<HHHHHH', c, c, 2560 + 64 * (c % 5), x, 0, 0))
    cells += rec(0x0200, struct.pack('<IIHHH', 0, ROWS, 0, WIDE, 0))
    value = 1.0
    for r in range(ROWS):
        for c in range(COLUMNS):
            value = (value * 7919.0 + 17.0) % 100003.0
            x = 16 if c < 7 else 17
            v = float(int(value)) if x == 16 else value / 1e5
            cells += rec(0x0203, struct.pack('<HHHd', r, c, x, v))
        if r == 0:
            cells += rec(0x0203, struct.pack('<HHHd', 0, WIDE - 1, 18, 42.0))
    cells += rec(0x023E, struct.pack('<HHHHHHHI', 0x06B6, 0, 0, 0x40, 0, 0, 0, 0))
    sheet = bof(0x0600, 0x10) + bytes(cells) + rec(0x000A)
    bound_size = len(rec(0x0085, struct.pack('<IBB', 0, 0, 0) + u8str('Data')))
    at = len(head) + bound_size + 4
    globs = head + rec(0x0085, struct.pack('<IBB', at, 0, 0) + u8str('Data')) + rec(0x000A)
    return compound(globs + sheet)


COLUMN_ROWS = 400
COLUMN_COLUMNS = 256


def column_workbook():
    """columns.xls: COLUMN_ROWS x COLUMN_COLUMNS numbers in column order."""
    head = bof(0x0600, 5) + rec(0x0042, struct.pack('<H', 1200))
    head += rec(0x003D, struct.pack('<HHHHHHHHH', 0, 0, 0x4000, 0x3000, 0x38, 0, 0, 1, 0x258))
    head += rec(0x0022, struct.pack('<H', 0))
    for _ in range(4):
        head += font()
    for _ in range(15):
        head += xf(0, True)
    head += xf(0, False)
    head += rec(0x0293, struct.pack('<HBB', 0x8000, 0, 0xFF))
    cells = bytearray(rec(0x0200, struct.pack('<IIHHH', 0, COLUMN_ROWS, 0, COLUMN_COLUMNS, 0)))
    for c in range(COLUMN_COLUMNS):
        for r in range(COLUMN_ROWS):
            cells += rec(0x0203, struct.pack('<HHHd', r, c, 15, float(r * COLUMN_COLUMNS + c)))
    cells += rec(0x023E, struct.pack('<HHHHHHHI', 0x06B6, 0, 0, 0x40, 0, 0, 0, 0))
    sheet = bof(0x0600, 0x10) + bytes(cells) + rec(0x000A)
    bound_size = len(rec(0x0085, struct.pack('<IBB', 0, 0, 0) + u8str('Data')))
    at = len(head) + bound_size + 4
    globs = head + rec(0x0085, struct.pack('<IBB', at, 0, 0) + u8str('Data')) + rec(0x000A)
    return compound(globs + sheet)


MIXED_ROWS = 13500
MIXED_STRINGS = 6000


def rk_int(value):
    """An RK value holding a whole number (30-bit signed, bit 1 set)."""
    return ((value & 0x3FFFFFFF) << 2) | 2


def sst(strings):
    """SST and CONTINUE records; every piece after the first begins with a
    whole string, so no string is split between records."""
    records = bytearray()
    body = bytearray(struct.pack('<II', len(strings), len(strings)))
    first = True
    for text in strings:
        item = u16str(text)
        if len(body) + len(item) > 8224:
            records += rec(0x00FC if first else 0x003C, bytes(body))
            first = False
            body = bytearray()
        body += item
    records += rec(0x00FC if first else 0x003C, bytes(body))
    return bytes(records)


def mixed_workbook():
    """mixed.xls: MIXED_ROWS rows of text and numbers as a data export has
    them: three shared strings, two whole numbers in RK records and two
    fractions in NUMBER records per row, under ROW records for each block
    of 32 rows."""
    strings = ['%s %05d' % (('Customer', 'Product', 'Region', 'Notes')[i % 4], i)
               for i in range(MIXED_STRINGS)]
    head = bof(0x0600, 5) + rec(0x0042, struct.pack('<H', 1200))
    head += rec(0x003D, struct.pack('<HHHHHHHHH', 0, 0, 0x4000, 0x3000, 0x38, 0, 0, 1, 0x258))
    head += rec(0x0022, struct.pack('<H', 0))
    for _ in range(4):
        head += font()
    head += rec(0x041E, struct.pack('<H', 164) + u16str('#,##0.00'))
    for _ in range(15):
        head += xf(0, True)
    head += xf(0, False)
    head += xf(164, False)            # XF 16
    head += rec(0x0293, struct.pack('<HBB', 0x8000, 0, 0xFF))
    tail = sst(strings) + rec(0x000A)
    cells = bytearray(rec(0x0200, struct.pack('<IIHHH', 0, MIXED_ROWS, 0, 7, 0)))
    value = 1
    for block in range(0, MIXED_ROWS, 32):
        for r in range(block, min(block + 32, MIXED_ROWS)):
            cells += rec(0x0208, struct.pack('<HHHHHHI', r, 0, 7, 255, 0, 0, 0x100))
        for r in range(block, min(block + 32, MIXED_ROWS)):
            for c in range(7):
                value = (value * 7919 + 17) % 100003
                if c in (0, 3, 6):
                    cells += rec(0x00FD, struct.pack('<HHHI', r, c, 15, value % MIXED_STRINGS))
                elif c in (1, 4):
                    cells += rec(0x027E, struct.pack('<HHHI', r, c, 15, rk_int(value)))
                else:
                    cells += rec(0x0203, struct.pack('<HHHd', r, c, 16, value / 7.0))
    cells += rec(0x023E, struct.pack('<HHHHHHHI', 0x06B6, 0, 0, 0x40, 0, 0, 0, 0))
    sheet = bof(0x0600, 0x10) + bytes(cells) + rec(0x000A)
    bound_size = len(rec(0x0085, struct.pack('<IBB', 0, 0, 0) + u8str('Data')))
    at = len(head) + bound_size + len(tail)
    globs = head + rec(0x0085, struct.pack('<IBB', at, 0, 0) + u8str('Data')) + tail
    return compound(globs + sheet)


def main():
    if len(sys.argv) < 2:
        print(__doc__)
        return 2
    docrender = os.path.abspath(sys.argv[1])
    with tempfile.TemporaryDirectory() as tmp:
        book = sys.argv[2] if len(sys.argv) > 2 else os.path.join(tmp, 'wide.xls')
        with open(book, 'wb') as f:
            f.write(workbook())
        columns = os.path.join(tmp, 'columns.xls')
        with open(columns, 'wb') as f:
            f.write(column_workbook())
        mixed = os.path.join(tmp, 'mixed.xls')
        with open(mixed, 'wb') as f:
            f.write(mixed_workbook())
        out = os.path.join(tmp, 'page.png')
        print('%-24s %8s %9s %9s %9s' % ('workbook', 'MB', 'cpu s', 'wall s', 'load'))
        missed = 0
        for path in (book, columns, mixed):
            wall, cpu = timed([docrender, path, '--page', '1', '--size', '1240x1754', '--out', out])
            load = os.getloadavg()[0]
            loaded = load > (os.cpu_count() or 1)
            goal = LOADED_GOAL if loaded else QUIET_GOAL
            print('%-24s %8.2f %9.3f %9.3f %9.2f' % (os.path.basename(path), os.path.getsize(path) / 1e6,
                                                     cpu, wall, load))
            print('goal: within %.1f s of processor time (%s machine): %s' %
                  (goal, 'a loaded' if loaded else 'a quiet', 'met' if cpu <= goal else 'missed'))
            missed += cpu > goal
        return 1 if missed else 0


if __name__ == '__main__':
    sys.exit(main())
