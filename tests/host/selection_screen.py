#!/usr/bin/python3
"""Runs vexlanedit on an X server (Xvfb) and checks how a selection and a
Find match look on the screen.

    selection_screen.py CHECK --program P --docrender D --document F

CHECK is one of:
  selection-shows  a drag along the first whole line of text shows the
                   selection while the button is still down and after it is
                   let go: most of the line's white background takes the
                   highlight colour, and the letters keep at least 40% of
                   their contrast with the background (an opaque block
                   keeps none), and the next line shows none of it;
                   --zoom-taps zooms in first
  find-on-word     after --zoom-taps zoom steps, Find (Ctrl+F) of --expect,
                   words in the middle of a line: the match's highlight
                   touches no letter outside it (the spaces before and
                   after the words stay clear), so it neither starts nor
                   ends inside a neighbouring word, and letters show
                   through it; --reflow reflows the text after the Find
                   (the highlight follows the words)

Set SELECTION_SCREEN_SHOTS to a folder to keep the screens judged.

The screen helpers (Xvfb, the program's log, steady screenshots) are the
other screen checks' own (vexlanedit_screen.py).
"""
import os
import subprocess
import sys
import time

import numpy

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import vexlanedit_screen as screen  # noqa: E402
from vexlanedit_screen import fail, key, settled, steady  # noqa: E402


def pixels(shot, box):
    """The RGB pixels of the screen box (x0, y0, x1, y1), x1 and y1 outside."""
    return numpy.asarray(shot.crop(box).convert("RGB"), dtype=numpy.int32)


def whites(p):
    return (p.min(axis=2) >= 235)


def lightness(p):
    return 0.299 * p[..., 0] + 0.587 * p[..., 1] + 0.114 * p[..., 2]


def darks(p):
    return lightness(p) < 128


def first_line(program, taps):
    """The screen after the load (and the zoom taps) and the first whole
    line of text: (top, bottom, first ink column, last ink column)."""
    shot = screen.start(program)
    if program.wait_line(r"document loaded", 30) is None:
        fail("the document was not reported loaded")
    for _ in range(taps):
        key("3")
        shot = settled(program)
    lines = [b for b in screen.text_lines(shot) if b[1] - b[0] >= 5 and
             b[0] > screen.TOP and b[1] < screen.TOP + screen.CONTENT_H - 1]
    if not lines:
        fail("no line of text to select")
    top, bottom = lines[0]
    dark = screen.dark_mask(shot.crop((0, top, screen.WIDTH, bottom + 1))).sum(axis=0)
    columns = [x for x, n in enumerate(dark) if n]
    return shot, (top, bottom, columns[0], columns[-1]), lines[1:]


def judge(before, after, box, when):
    """The selection over box is shown and the text under it readable."""
    a, b = pixels(before, box), pixels(after, box)
    if os.environ.get("SELECTION_SCREEN_SHOTS"):
        # Where to keep the two screens, to look at a failure.
        stem = os.path.join(os.environ["SELECTION_SCREEN_SHOTS"], when.replace(" ", "-"))
        before.save(stem + "-before.png")
        after.save(stem + "-after.png")
    background = whites(a) & ~darks(a)
    if background.sum() < 20:
        fail("%s: no white background around the letters to judge" % when)
    coloured = (background & ~whites(b)).sum() / float(background.sum())
    if coloured < 0.6:
        fail("%s: only %.0f%% of the line's white background shows the selection" % (when, 100 * coloured))
    # Readable: the letters still stand out from the highlighted background,
    # with at least 40% of the contrast they had on white (an opaque block
    # leaves none).
    ink = darks(a)
    if ink.sum() < 10:
        fail("%s: no letters on the line to judge" % when)
    was = lightness(a)[background].mean() - lightness(a)[ink].mean()
    now = lightness(b)[background].mean() - lightness(b)[ink].mean()
    if now < 0.4 * was:
        fail("%s: the selection hides the text: the letters keep %.0f of their %.0f levels of contrast" %
             (when, now, was))


def untouched(before, after, box, when):
    """The line in box (the one after the dragged line) shows no selection:
    its white background stays white."""
    a, b = pixels(before, box), pixels(after, box)
    background = whites(a) & ~darks(a)
    if background.sum() < 20:
        return
    coloured = (background & ~whites(b)).sum() / float(background.sum())
    if coloured > 0.1:
        fail("%s: the selection runs on into the next line (%.0f%% of its background)" %
             (when, 100 * coloured))


def check_selection_shows(args, program):
    before, (top, bottom, first, last), rest = first_line(program, args.zoom_taps)
    row = (top + bottom) // 2
    end = min(screen.WIDTH - 2, last + 8)
    subprocess.run(["xdotool", "mousemove", str(first), str(row), "mousedown", "1"], check=True, timeout=10)
    for x in range(first + 1, end, 6):
        subprocess.run(["xdotool", "mousemove", str(x), str(row)], check=True, timeout=10)
        time.sleep(0.03)
    subprocess.run(["xdotool", "mousemove", str(end), str(row)], check=True, timeout=10)
    # The letters themselves, a little in from both ends of the line.
    box = (first + 2, top, max(first + 3, last - 2), bottom + 1)
    try:
        judge(before, steady(), box, "while dragging")
    finally:
        subprocess.run(["xdotool", "mouseup", "1"], check=True, timeout=10)
    time.sleep(1.0)
    after = steady()
    judge(before, after, box, "after the drag")
    if rest:
        untouched(before, after, (0, rest[0][0], screen.WIDTH, rest[0][1] + 1), "after the drag")


def check_find_on_word(args, program):
    screen.start(program)
    if program.wait_line(r"document loaded", 30) is None:
        fail("the document was not reported loaded")
    for _ in range(args.zoom_taps):
        key("3")
        settled(program)
    key("ctrl+f")
    time.sleep(1.5)
    subprocess.run(["xdotool", "type", "--delay", "60", args.expect], check=True, timeout=30)
    key("Return")
    time.sleep(2.0)
    shot = settled(program)
    if args.reflow:
        # View > Reflow text (the key 9): the text moves, the match with it.
        before = len(program.lines())
        key("9")
        if program.wait_line(r"reflow 1", 15, before) is None:
            fail("the document did not reflow")
        time.sleep(1.0)
        shot = settled(program)
    if os.environ.get("SELECTION_SCREEN_SHOTS"):
        shot.save(os.path.join(os.environ["SELECTION_SCREEN_SHOTS"], "find.png"))
    p = pixels(shot, (0, screen.TOP, screen.WIDTH, screen.TOP + screen.CONTENT_H))
    # The match's fill is a see-through blue-green: green above red, over
    # white and over the letters alike; the page's own text is grey.
    lit = (p[..., 1] - p[..., 0]) > 20
    rows = [y for y in range(lit.shape[0]) if lit[y].sum() >= 3]
    if not rows:
        fail("Find showed no highlight for %r" % args.expect)
    y0, y1 = rows[0], rows[-1]
    columns = [x for x in range(lit.shape[1]) if lit[y0:y1 + 1, x].any()]
    x0, x1 = columns[0], columns[-1]
    # The highlight lies over the words found: letters show through it.
    if not darks(p[y0:y1 + 1, x0:x1 + 1]).any():
        fail("the highlight %d..%d, rows %d..%d, of %r lies over no letters" % (x0, x1, y0, y1, args.expect))
    # The letters of the line the match is on, outside the highlight: the
    # word is whole when no letter's ink touches the highlight's ends (the
    # spaces before and after it are white).
    ink = darks(p[y0:y1 + 1]).any(axis=0) & ~lit[y0:y1 + 1].any(axis=0)
    touching = [x for x in (x0 - 2, x0 - 1, x1 + 1, x1 + 2) if 0 <= x < ink.shape[0] and ink[x]]
    if touching:
        fail("the highlight %d..%d of %r cuts a letter: ink right beside it at %s" %
             (x0, x1, args.expect, touching))


CHECKS = {
    "selection-shows": check_selection_shows,
    "find-on-word": check_find_on_word,
}


if __name__ == "__main__":
    # The other screen checks' runner: its Xvfb, program and options.
    screen.CHECKS.update(CHECKS)
    screen.main()
