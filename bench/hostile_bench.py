#!/usr/bin/python3
"""Cost of files that declare hostile sizes, counts or shapes: each is run
through docdump and docrender as whole processes, and the peak resident
memory and wall-clock time of each run are held against the goals (under
256 MB and under 10 s). What the tool said (its exit status and the first
line of its messages) is shown, so a refusal can be seen to be a clear one.

The files are made by tests/fixtures/hostile/make_hostile.py --large into a
temporary folder: a zip bomb (a member of 4 GiB of zeros in about 4 MB), a zip
member named "../../x", a PDF whose page tree is a cycle, a compound file
whose sector chain loops, a compound file whose root holds 50,000 storages, a
GIF and a PNG declaring 65535 x 65535 pixels, a PDF fax image of 8 MiB of
zeros with a damaged row to repair, a PDF fax image 100,000 pixels wide of
rows of one-pixel runs over white rows, a PDF page setting an Indexed colour
4,000,000 times, a workbook of 65,536 rows of formatted blanks, a workbook
of 100,000 distinct texts each in a record of its own, a sheet of 100,000
notes, 100,000 hyperlinks and 100,000 column records, a workbook of 20,000
sheet entries all naming one worksheet, a chart of 10,000 series each
referring to the last of 20,000 sheet entries in a workbook of 20,000 XFs,
a sheet of 30,000 shared formulas whose first cells all come before the
cells using them (also saved through docsave), a chart sheet whose value
axis runs 0 to 100,000 in a fixed major unit of 1,
a page whose one select holds
30,000 options, a page of 15,000 image maps and 15,000 images
using them, a page of two body tags with 30,000 class names each, a page of
100,000 body tags with a click handler each (all merged into one body), a page of
30,000 blocks with a background picture each (the same picture), a page of
30,000 blocks each naming a picture of its own (every open looks among the
images already open for one to share), a style sheet whose value is 200,000 digits and a '.' with no
digit after it, a web archive of 200,000 header lines and a Content-Type of
500,000 ';', noscript elements nested 50,000 deep, an option whose text is
60,000 runs parted by tags, a page that leaves the same font tag open 5,000
times over 5,000 paragraphs, a paragraph of 30,000 empty inline elements
before 30,000 pieces of content, a PDF page of 30,000
links each bordered in a colour of its own, a PDF of 5,000 pages in one
Kids array whose first page holds 20,000 links to the last pages, a Word
document of 200,000 one-character pieces that no property page covers
(every paragraph's end is searched across the pieces after it), a plain
text of 200,000 words that each read as a link (its many small blocks
freed in the order they were made), a Word file of 5,000 sections each
with a header and a footer of its own (also saved through docsave: the save
lays out every page), a Word document whose one field (a
link whose quote is never closed) has an instruction of 1,000,000
characters and a result of 20,000 paragraphs, a PDF of 20,000 pages each
object in a cross-reference subsection of its own, a PDF whose table is
followed by 300,000 empty sections chained by "Prev", a PDF without a
table of 20,000 pages numbered 5, 7, 9, ... (its rebuilt table holds a
subsection for each), a PDF page painting
one image mask in 40,000 colours, and a
workbook whose root holds 20,000 storages, which is also
saved through docsave (the save copies every storage), and a workbook of
100,000 supporting-book records, also saved through docsave. Beside them, the
committed tests/fixtures/hostile/farcolumn.xls: a workbook whose one cell far
to the right (column 65,285) makes its grid that many columns wide.
Last, a page of 100,000 body tags each giving the same background colour,
all merged into the first body; Word files whose section table or header
table goes back over text already built, one of 16,000 sections that
all name one property block (the header one and this one also saved
through docsave), one of 50,000 sections whose 65,535 bookmarks
all lie at the end of its text (each section looks for the bookmarks of its
range), and one whose character style names itself 16,000 times in its own
list; a PDF page in a composite font whose CFF program has 250 font
dictionaries naming one Subrs INDEX of 16 MiB, and a PDF page in a
composite font whose CFF program has 65,535 glyphs, each running a
subroutine bomb. Then a page of 60,000 positioned blocks, each with a
z-index of its own in shuffled order (each stacked in a layer of its own,
placed among the others); a page of 20,000 right floats each less tall
than the one before (every float splits the free rectangles beside it);
a page of 5,000 meta tags each setting a cookie of its own, opened with a
settings directory of its own (OKALA_DIRECTORY) so that the cookie store
writes its files there; a sheet of 60,000 merged ranges of 2 x 2 cells,
each with a number; a page of 100,000 body tags each of a background
colour of its own; a web archive of 63 nested multipart/related parts,
each naming a start and a type that no part has, with 1,000 parts of its
own; a GIF of 1,000 blocks of 1000 x 1000 pixels of one colour, each of no
wait, drawn into one frame; a page of a form of 60,000 hidden inputs,
whose widgets the document owns and lets go one by one as their nodes go;
a page of a form of 5,000 checked radio buttons of one name, each of which
unchecks the others as it is added; a stacked line chart whose one series
declares no points and takes its values from a whole sheet (A1:IV65536)
that holds three cells; a workbook of 10,000 empty worksheets before one
of 100,000 formulas that each name a shared formula no record defines (the
workbook notes the lost formulas once); a PDF page in a simple font whose
embedded Type 1 program has 20,000 glyphs, each calling Subrs that call
each other fifty times three deep; a PDF page in a simple font whose
embedded Type 1 program has 20,000 glyphs and then 200,000 .notdef entries,
each replacing the default glyph; a PDF page an inch wide of eight letters in
a font 20,000 points high, each glyph some 40,000 pixels square in the picture
(a glyph that large is filled as a path, not made into a mask of all its
pixels first); a page of 20,000 empty frames, each a
document whose listeners join the application's event processor; a PDF
page of 70,000 links each bordered in a width of its own, more looks than
the document has border style keys (each look is found in a few steps,
and the links past the last key keep their areas); a Word file of 30
text-box stories, each holding three pictures that are text boxes showing
the next story (the last showing itself); a Word file of one picture
whose shape's property table holds 4,000 one-byte array properties over
1 MiB, each array's head claiming nearly 600 kB of the blocks after it
(the arrays of one table copy no more than the table holds); a page of 100,000 spans, each
with a text format of its own; a page of floats without a width nested
20,000 deep; a workbook whose root holds a stream of 1 MiB and 8,000
more streams all naming its sectors, also saved through docsave (the save
stops once the streams hold more than the file).
And a PDF page whose resources name 100,000 XObjects, all one skipped
PostScript XObject, and whose content draws each by its name; a page of
20,000 spans, each naming a font family of its own (each run's font list
is looked up among all those already made); a workbook whose root holds
50,000 empty streams, also saved through docsave (the save writes each
stream again, and holds no more for each than its bytes until the end); a
zip archive of a page and 4,000 pictures it shows, each a member opened in
the archive (its directory read once while its members are open), and
one of a page and 200 pictures whose members each record a size of 4 GiB
for a few bytes (a picture's stream does not take its recorded size at
once; the page must show); a
presentation whose slide title shows a text block of the slide list with
100,000 empty paragraph runs and 100,000 ruler records after them; a PDF page
filling 20,000 curves, each an arch across the whole device coordinate
range whose control points stand far out of its ends' box; a sheet of
100,000 cells all naming one shared formula of 8,000 bytes of tokens (the
copies the cells get stop at a multiple of the stream's size). Last, a short
text opened with a settings directory whose settings file sets 100,000 keys
in one section and one key in each of 20,000 sections. And a slide
whose drawing is a chain of 2,000 groups, each inside the one before, with
1,990 rectangles inside the innermost (each group's walk goes on past the
subtrees its child groups walked). And a Shift_JIS page of 1,000 links,
each to an address of 1,000 kanji (each address is written back in
Shift_JIS, one table lookup per character). And a zip archive of a page
and the style sheet it links, whose rules stand around a comment of 20 MiB and
20 MiB of white space (the sheet is read as a stream, which keeps none of
what it skips). And a workbook of 20,000 worksheet
entries at 20,000 BOFs in a row before one EOF (also saved through
docsave, each sheet's copy ending where the next entry's BOF is), and one
of 20,000 chart sheet entries at 20,000 nested chart BOFs (each entry's
substream ends where the next entry's begins, rather than each reading on
to the far EOF); a sheet drawing of a chain of 2,000 groups each with a cell anchor
of its own (only the shapes directly in the drawing are placed as
anchored; the others are placed once, by their group). And Word files whose font
table declares 65,000 fonts that all start inside one run of 3 MB of zeros
before its one record (the run is read as padding once, not once for each
font), whose 10,000 sections name SEPXs two bytes apart inside 200 kB of
the document stream (overlapping SEPXs are read once, as one block), and
whose 20,000 inline pictures all show the one picture of 1 MB at one
place of the "Data" stream (its bytes are read once, not once for each),
and the same with the picture an OfficeArt picture after the header
(its blip's bytes are read for the first picture only: each later one
takes the decoded image by its place before its bytes would be read).
And a PDF page using 16,000 fonts, each a standard font with widths of
its own (each font's face is found by its name, and told from the faces a
font list made, without a walk over all the document's faces).
And a Word file of 10,000 one-character runs, each naming 63 times one
character style whose list holds 20,000 modifiers (the style lists the
runs apply are paid for by the bytes of the lists walked before them,
rather than each walked again in full for every naming).
And a justified line of 30,000 runs, each drawn back over the one before
by its letter spacing (each run's share of the word spaces left of it
comes from one sort of the line, not from a walk over the others). And a
PDF page drawing 20,000 image objects whose object number and generation add
up alike (the document's image cache spreads them over its slots), and
PDF pages of 40,000 links, each to a named destination of its own, in one
Names array of the Dests name tree or in the Dests dictionary (each
link's destination is found in a few steps, not by a walk of all of them).
And a PDF whose catalogue holds 131,072 names built of the pairs "Ez" and
"FY", all alike under a 32-bit multiply-and-add hash (the document's name
table keeps its chains short whatever the names).
And a page whose one option has a label of 1,000,000 characters and a
text of 100,000 runs parted by tags (the label is looked up, and copied,
at the option's first run only), and a page of a title of 1,000,000
characters followed by 80,000 more title elements (the first title is
kept, and the later ones do not copy it to find it there).
And a page of blocks nested 2,000 deep, each inside the border and margin
of the one around it (each walk of the page's float area takes the many
free rectangles above the band in their sorted order, not by a scan of
them all at every step).
And a page of 100,000 style elements inside blocks nested 20,000 deep
(the answer for the elements around a style element is kept for its
parent, not looked for up the tree at every one).
And a sheet of 65,536 ROW records in falling row order (each row goes in
front of the others without moving them), and a workbook of 1,000
worksheets with a chart sheet whose one series takes its values and
categories from 65,535 rows of the last one, also saved through docsave
(each point's sheet is found by name in an index of the sheets, not by a
walk over them). And a workbook of 60,000 XFs and 20,000 empty worksheets
(each sheet's end resolves only the XFs not resolved yet, not all of them).
Then a Word document whose bin tables of 500,000 entries all name one
formatted page, which must open: only as many entries as the document
stream holds pages are read.
And a PDF page in a composite font whose CFF program has 65,535 font
dictionaries, each naming one Private DICT of 1 MiB (the font's
dictionaries parse no more Private DICT bytes than the program holds and a
megabyte more).
And a picture without a source in a block 3,000 inches wide, whose
alternative text of 40,000 two-letter words is set in lines of the block's
width (the words each line takes are found in a few measures of the line,
not a measure per word).
And a zip archive of a page, the 500 pictures it shows and 30,000 empty
members after them, all named of the pairs "Aa" and "BB", alike under a
multiply-and-add hash (each member is found by bisecting a table of the
names' 64-bit hashes, reading only the entries of its own name), and a
page whose form holds two checked radio buttons of one name inside blocks
nested 200,000 deep (the form's controls are collected by a walk that
climbs back through the parent links, without a call per level).
And a sheet whose drawing is anchored on cell (65535, 65535) and whose
first column has a format with borders (each horizontal line past the
formatted columns and its rows' cells is one run, and a cell rectangle
is one difference of column edges summed once, not a sum over the columns
before it), and a sheet of 60,000 merged ranges with 60,000 spilling
numbers beside them (each number's room is found among the ranges indexed
by row, not by a look at every range). And the same far-anchored sheet
with 32,000 merged ranges of two rows down its first columns (the columns
each horizontal line's ranges hide come from a tree of the ranges' column
ends, not from a walk along all the grid's columns).
And a workbook of 100,000 numbers under one format code of 8,000
characters, a short number section before a long literal one (each number
is formatted after one measure and one split of the code, not some
twenty scans of it).
And a short page opened with a settings directory whose cookie index holds
25,000 records all naming one chain of 25,000 blocks, each empty but the
last (a chain is read over no more blocks than its longest text fills, not
over the whole file for each record).
And a page drawing one form 20,000 times whose content of four bytes is
Flate data with a PNG predictor over rows declared 16 MiB wide (the row
buffers grow with the data that fill them, not to the declared width at
each open).
And a PDF of 5,000 pages in one Kids array after a node whose Count of 0
understates its one page (each page's descent from the root starts where
the one before left off in the Kids, not at the first kid), and a page
drawing a form 1,000 times whose visibility expression names 8^16 operands
through 16 levels of shared arrays (each evaluation reads a bounded number
of operands).
And a workbook of one worksheet of two numbers and 8,000 chart sheets
plotting them (the charts' cells find their sheets through one index of the
workbook's items made for all the charts, not one index per chart).
And a page of one image map of 1,500 areas used by 1,500 images (the
regions made under the images stop at a bound for the whole page, rather
than growing with the product of the two counts).
And a table whose first row holds 200 cells each 1,000 columns wide and
65,534 rows tall, followed by 20,000 rows of one cell (the grid keeps, per
column, the row at which its covering cell ends and the column past that
cell, so a row costs nothing for the columns above it and a cell steps
over a covering cell at once, not over each of its columns), and a
workbook of 2,000 worksheets whose headers hold 100 page-number codes
each (a page finds its sheet's place among the sheets once, not once for
every code).
And a page drawing one form 40,000 times whose content sets the font named
last in the form's own Font dictionary of 40,000 entries (the sorted names
made for a dictionary serve every drawing of the form, not only the one
that made them), and a page setting its font 40,000 times from a resource
dictionary of 40,000 other entries before its Font entry (the resource
dictionary's own names are sorted once, as a category's are).
And a GIF whose screen is one pixel wide and 65,535 rows high and whose
frame is 65,535 pixels wide, coded in strings of 4,091 pixels in about
1.5 MB (the columns past the screen's right edge are passed over, not
spelt out).
And a page whose contents are 200,000 parts, all one small Flate stream
(each part's decoding stages are built when the part is read and closed at
its end, not held for every part at once).
And a page drawing an image of 2 x 2 grey samples whose Flate-then-hex data
run on with 512 MiB of "0" past them (samples without a codec are read as
far as the image's rows need them, not to the end of the filters' output).
And a page of text in a font whose ToUnicode map runs on with 512 MiB of
blanks before its end (a map is read only as far as a map can reach).
And a page drawing one form 16,000 times whose resources name 16,000
XObjects (the form's names are indexed once for the page, not once for
each drawing). And a page in a Type 3 font whose Differences names
160,000 glyphs, all in its CharProcs (each name is found through one
sorted copy of the CharProcs' keys, not a scan of them). And a presentation
of 80,000 slide entries loaded page by page (each page added at the end
and dropped by its number, found from the place of the one before).

Usage: bench/hostile_bench.py BUILD_DIR   (the folder holding tools/docdump
and tools/docrender; a release build measures the cost, a sanitizer build
checks the runs as well, with its own overhead)
Exit status 1 when a goal is missed.
"""
import os
import resource
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
MAKE = os.path.join(HERE, '..', 'tests', 'fixtures', 'hostile', 'make_hostile.py')
COMMITTED = [os.path.join(HERE, '..', 'tests', 'fixtures', 'hostile', 'farcolumn.xls')]
RSS_GOAL_MB = 256
TIME_GOAL_S = 10.0

# The files and the path each is opened by (a zip opens through a member).
FILES = [
    ('bomb.zip', 'bomb.zip/zeros.txt'),
    ('traversal.zip', 'traversal.zip/../../x'),
    ('traversal.zip', 'traversal.zip/notes.txt'),
    ('pagecycle.pdf', 'pagecycle.pdf'),
    ('deeptree.pdf', 'deeptree.pdf'),
    ('nested.zip', 'nested.zip/z7.zip/z6.zip/z5.zip/z4.zip/z3.zip/z2.zip/z1.zip/z0.zip/t.txt'),
    ('oleloop.xls', 'oleloop.xls'),
    ('manystorages.doc', 'manystorages.doc'),
    ('storages.xls', 'storages.xls'),
    ('huge.gif', 'huge.gif'),
    ('huge.png', 'huge.png'),
    ('faxzeros.pdf', 'faxzeros.pdf'),
    ('faxwide.pdf', 'faxwide.pdf'),
    ('indexedops.pdf', 'indexedops.pdf'),
    ('blankrows.xls', 'blankrows.xls'),
    ('manylabels.xls', 'manylabels.xls'),
    ('manyrecords.xls', 'manyrecords.xls'),
    ('samesheet.xls', 'samesheet.xls'),
    ('manybooks.xls', 'manybooks.xls'),
    ('chartrefs.xls', 'chartrefs.xls'),
    ('sharedformulas.xls', 'sharedformulas.xls'),
    ('fineaxis.xls', 'fineaxis.xls'),
    ('manyoptions.html', 'manyoptions.html'),
    ('manymaps.html', 'manymaps.html'),
    ('manyclasses.html', 'manyclasses.html'),
    ('manyhandlers.html', 'manyhandlers.html'),
    ('manybackgrounds.html', 'manybackgrounds.html'),
    ('manypictures.html', 'manypictures.html'),
    ('longnumber.html', 'longnumber.html'),
    ('manyheaders.mht', 'manyheaders.mht'),
    ('nestednoscript.html', 'nestednoscript.html'),
    ('labelruns.html', 'labelruns.html'),
    ('unclosedfonts.html', 'unclosedfonts.html'),
    ('emptyinlines.html', 'emptyinlines.html'),
    ('bordercolours.pdf', 'bordercolours.pdf'),
    ('farlinks.pdf', 'farlinks.pdf'),
    ('manypieces.doc', 'manypieces.doc'),
    ('manylinks.txt', 'manylinks.txt'),
    ('manysections.doc', 'manysections.doc'),
    ('longfield.doc', 'longfield.doc'),
    ('manysubsections.pdf', 'manysubsections.pdf'),
    ('prevchain.pdf', 'prevchain.pdf'),
    ('maskcolours.pdf', 'maskcolours.pdf'),
    ('oddobjects.pdf', 'oddobjects.pdf'),
    ('farcolumn.xls', 'farcolumn.xls'),
    ('tallborder.html', 'tallborder.html'),
    ('manybodies.html', 'manybodies.html'),
    ('backsections.doc', 'backsections.doc'),
    ('backheaders.doc', 'backheaders.doc'),
    ('sharedsepx.doc', 'sharedsepx.doc'),
    ('manybookmarks.doc', 'manybookmarks.doc'),
    ('selfstyle.doc', 'selfstyle.doc'),
    ('sharedsubrs.pdf', 'sharedsubrs.pdf'),
    ('subrbomb.pdf', 'subrbomb.pdf'),
    ('manyzindexes.html', 'manyzindexes.html'),
    ('manyfloats.html', 'manyfloats.html'),
    ('manycookies.html', 'manycookies.html'),
    ('manymerged.xls', 'manymerged.xls'),
    ('manycolours.html', 'manycolours.html'),
    ('nestedstart.mht', 'nestedstart.mht'),
    ('zerodelay.gif', 'zerodelay.gif'),
    ('manyinputs.html', 'manyinputs.html'),
    ('manyradios.html', 'manyradios.html'),
    ('widevalues.xls', 'widevalues.xls'),
    ('lostformulas.xls', 'lostformulas.xls'),
    ('type1bomb.pdf', 'type1bomb.pdf'),
    ('manynotdefs.pdf', 'manynotdefs.pdf'),
    ('hugeglyphs.pdf', 'hugeglyphs.pdf'),
    ('manyframes.html', 'manyframes.html'),
    ('borderlooks.pdf', 'borderlooks.pdf'),
    ('nestedboxes.doc', 'nestedboxes.doc'),
    ('overlapping.doc', 'overlapping.doc'),
    ('manyformats.html', 'manyformats.html'),
    ('nestedfloats.html', 'nestedfloats.html'),
    ('sharedstreams.xls', 'sharedstreams.xls'),
    ('manynames.pdf', 'manynames.pdf'),
    ('manyfamilies.html', 'manyfamilies.html'),
    ('manystreams.xls', 'manystreams.xls'),
    ('manymembers.zip', 'manymembers.zip/page.html'),
    ('lyingsize.zip', 'lyingsize.zip/page.html'),
    ('widecurves.pdf', 'widecurves.pdf'),
    ('manyfonts.pdf', 'manyfonts.pdf'),
    ('manysettings.txt', 'manysettings.txt'),
    ('outlinerulers.ppt', 'outlinerulers.ppt'),
    ('longshared.xls', 'longshared.xls'),
    ('nestedgroups.ppt', 'nestedgroups.ppt'),
    ('kanjilinks.html', 'kanjilinks.html'),
    ('skippedsheet.zip', 'skippedsheet.zip/page.html'),
    ('nestedsheets.xls', 'nestedsheets.xls'),
    ('nestedcharts.xls', 'nestedcharts.xls'),
    ('nestedanchors.xls', 'nestedanchors.xls'),
    ('paddedfonts.doc', 'paddedfonts.doc'),
    ('overlappingsepx.doc', 'overlappingsepx.doc'),
    ('sharedpicture.doc', 'sharedpicture.doc'),
    ('sharedblip.doc', 'sharedblip.doc'),
    ('styleruns.doc', 'styleruns.doc'),
    ('stackedruns.html', 'stackedruns.html'),
    ('samekeys.pdf', 'samekeys.pdf'),
    ('manydests.pdf', 'manydests.pdf'),
    ('olddests.pdf', 'olddests.pdf'),
    ('pairnames.pdf', 'pairnames.pdf'),
    ('labelledruns.html', 'labelledruns.html'),
    ('manytitles.html', 'manytitles.html'),
    ('nestedborders.html', 'nestedborders.html'),
    ('deepstyles.html', 'deepstyles.html'),
    ('fallingrows.xls', 'fallingrows.xls'),
    ('chartpoints.xls', 'chartpoints.xls'),
    ('xfsheets.xls', 'xfsheets.xls'),
    ('repeatedpages.doc', 'repeatedpages.doc'),
    ('fontdicts.pdf', 'fontdicts.pdf'),
    ('altwords.html', 'altwords.html'),
    ('samehash.zip', 'samehash.zip/page.html'),
    ('deepform.html', 'deepform.html'),
    ('farborders.xls', 'farborders.xls'),
    ('spillmerged.xls', 'spillmerged.xls'),
    ('farmerged.xls', 'farmerged.xls'),
    ('longformat.xls', 'longformat.xls'),
    ('sharedchains.html', 'sharedchains.html'),
    ('widerows.pdf', 'widerows.pdf'),
    ('lyingcount.pdf', 'lyingcount.pdf'),
    ('wideexpression.pdf', 'wideexpression.pdf'),
    ('manycharts.xls', 'manycharts.xls'),
    ('mapuses.html', 'mapuses.html'),
    ('tallcells.html', 'tallcells.html'),
    ('pagecodes.xls', 'pagecodes.xls'),
    ('formfonts.pdf', 'formfonts.pdf'),
    ('manyresources.pdf', 'manyresources.pdf'),
    ('widegif.gif', 'widegif.gif'),
    ('manyparts.pdf', 'manyparts.pdf'),
    ('hexzeros.pdf', 'hexzeros.pdf'),
    ('longmap.pdf', 'longmap.pdf'),
    ('drawnforms.pdf', 'drawnforms.pdf'),
    ('manyprocs.pdf', 'manyprocs.pdf'),
    ('manyslides.ppt', 'manyslides.ppt'),
]

# The files opened with a settings directory of their own (the cookie
# store's files go to its okala_dir).
OWN_SETTINGS = {'manycookies.html'}

# The files opened with a settings directory made beside them, whose
# okala_dir holds the settings file to read.
MADE_SETTINGS = {'manysettings.txt': 'manysettings', 'sharedchains.html': 'sharedchains'}

# The files that must open and show (status 0): what they declare is no
# reason to refuse them.
MUST_OPEN = {'lyingsize.zip', 'repeatedpages.doc', 'samehash.zip', 'deepform.html',
             'mapuses.html'}

# The files also saved through docsave.
SAVED = {'storages.xls', 'sharedformulas.xls', 'manybooks.xls', 'sharedstreams.xls',
         'manystreams.xls', 'nestedsheets.xls', 'chartpoints.xls', 'manysections.doc',
         'backheaders.doc', 'sharedsepx.doc'}


def run(command, limit):
    """Runs command as a child of its own: (status, seconds, peak MB, first
    message line). The peak is read from the child's own resource use."""
    script = ('import resource, subprocess, sys, time\n'
              't = time.perf_counter()\n'
              'try:\n'
              '    p = subprocess.run(sys.argv[2:], stdout=subprocess.DEVNULL,\n'
              '                       stderr=subprocess.PIPE, timeout=float(sys.argv[1]))\n'
              '    rc, err = p.returncode, p.stderr\n'
              'except subprocess.TimeoutExpired as e:\n'
              '    rc, err = "timeout", e.stderr or b""\n'
              'w = time.perf_counter() - t\n'
              'kb = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss\n'
              'line = err.decode("utf-8", "replace").strip().splitlines()[:1]\n'
              'print("%s\\t%.2f\\t%.1f\\t%s" % (rc, w, kb / 1024.0, line[0][:90] if line else ""))\n')
    out = subprocess.run([sys.executable, '-c', script, str(limit)] + command,
                         stdout=subprocess.PIPE, check=True).stdout.decode().strip()
    rc, wall, mb, line = (out.split('\t') + [''])[:4]
    return rc, float(wall), float(mb), line


def main(argv):
    if len(argv) != 2:
        sys.stderr.write(__doc__)
        return 2
    tools = os.path.join(argv[1], 'tools')
    docdump = os.path.join(tools, 'docdump', 'docdump')
    docrender = os.path.join(tools, 'docrender', 'docrender')
    docsave = os.path.join(tools, 'docsave', 'docsave')
    for t in (docdump, docrender, docsave):
        if not os.path.exists(t):
            docdump = os.path.join(argv[1], 'docdump')
            docrender = os.path.join(argv[1], 'docrender')
            docsave = os.path.join(argv[1], 'docsave')
    missed = 0
    with tempfile.TemporaryDirectory() as tmp:
        subprocess.run([sys.executable, MAKE, tmp, '--large'], check=True)
        for path in COMMITTED:
            shutil.copy(path, tmp)
        png = os.path.join(tmp, 'out.png')
        print('%-26s %-9s %6s %8s %8s  %s' % ('file', 'tool', 'status', 'seconds', 'peak MB',
                                              'message'))
        for name, path in FILES:
            full = os.path.join(tmp, path)
            runs = [('docdump', [docdump, full]),
                    ('docrender', [docrender, full, '--page', '1', '--size', '320x240',
                                   '--out', png])]
            if name in SAVED:
                runs.append(('docsave', [docsave, full, '--out',
                                         os.path.join(tmp, 'saved' + os.path.splitext(name)[1])]))
            if name in OWN_SETTINGS:
                settings = os.path.join(tmp, 'settings-' + name)
                os.makedirs(os.path.join(settings, 'okala_dir'), exist_ok=True)
                os.environ['OKALA_DIRECTORY'] = settings
            if name in MADE_SETTINGS:
                os.environ['OKALA_DIRECTORY'] = os.path.join(tmp, MADE_SETTINGS[name])
            for tool, command in runs:
                rc, wall, mb, line = run(command, 60)
                bad = rc == 'timeout' or wall >= TIME_GOAL_S or mb >= RSS_GOAL_MB or \
                    (rc not in ('0', '1')) or (name in MUST_OPEN and rc != '0')
                missed += bad
                print('%-26s %-9s %6s %8.2f %8.1f  %s%s' % (path, tool, rc, wall, mb, line,
                                                            '  <-- goal missed' if bad else ''))
            if name in OWN_SETTINGS or name in MADE_SETTINGS:
                del os.environ['OKALA_DIRECTORY']
    print('goals: peak under %d MB, time under %.0f s, status 0 or a clean refusal (1)'
          ' (0 for %s): %s'
          % (RSS_GOAL_MB, TIME_GOAL_S, ', '.join(sorted(MUST_OPEN)),
             'missed %d' % missed if missed else 'met'))
    return 1 if missed else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
