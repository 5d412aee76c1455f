#!/usr/bin/python3
"""Runs vexlanedit on an X server (Xvfb) and checks what a person sees.

    vexlanedit_screen.py CHECK --program P --docrender D --document F

CHECK is one of:
  window          the window opens at 480 x 640 and shows its title strip,
                  soft keys and the text, with no warning that the session
                  has no runtime folder
  first-page      the content equals docrender's drawing at the zoom the
                  viewer reports, after the same widening to the screen
  zoom-key        the zoom key (--key, 3 unless named) zooms in one step
                  for a tap: the content equals docrender at the new zoom
  pan-keys        after a zoom in, Down pans by a step of the configured
                  32 pixels and repeat steps of 16, and Up pans back
  menu-next-page  F1 opens the menu; View, Next page shows page 2 of N
  arrow-keys      zoomed in, the arrows move the view their own way
  page-down       PageDown, pressed until the page turns, shows page 2 of N,
                  placed as a turned-to page is: centred where it is smaller
                  than the content, from its top where it is taller;
                  on the last page, PageDown leaves a page the view holds
                  whole where it is; --rotate taps the rotation key first
  menu-fit        View > Fit width and View > Fit height change the view
  goto-last       Go to page with the last page's number shows that page
                  placed as a turned-to page is
  fit-web         on a web page, the fit keys (O, then I) keep the page as
                  wide as the content: it has no height of its own to fit
  menu-escape     Escape closes an open menu and its submenu (--key click:
                  the menu opened with the Menu soft key, else F1)
  continuous      a web page opens fitted to the content's width and
                  shows by screenfuls counted as pages, PageDown
                  shows "2/N", End "N/N", Home "1/N"; Go to page moves there
  load-error      the error for a document that cannot be opened names the
                  file and the reason (--expect)
  resize          the window resized to 900 x 800 shows the page fitted to
                  the new content (the backdrop to its right and bottom
                  edges, the page taller and wider than the old window
                  could show), and still from where it was shown (a page at
                  its top stays at its top: Home moves nothing); full screen
                  on and off brings the soft keys back as they were
  dialog-escape   a dialog opened by --open (keys, or "hold" for a press
                  held on the text) closes with Escape
  goto-cell       in a workbook, Document > Go to cell opens its prompt,
                  and the cell --expect typed into it is named in the
                  title strip
  hold-cell       in a workbook, a press held on the first cell of the
                  first line of text opens that cell's editor: its title
                  ends with the cell's name and its text field holds the
                  cell's text (--expect "REF=TEXT")
  error-box-fits  on a large screen, the box saying why a document could
                  not be opened is no wider than the window (run with
                  --long-name)
  title-strip     a document with no location to show has its page
                  alone at the title strip's right, no bar before it
  copy-nothing    a drag out along a line and back selects nothing, and
                  Ctrl+C then shows no message and leaves the clipboard
  drag-zoom       a double press and a drag up zooms in, down zooms out
                  (--expect: the order, "up down" unless named)
  copy-line       a drag along the first line of text (--line: the one
                  after that many more whole lines) selects it, and
                  Ctrl+C puts it on the clipboard (read with xclip): the
                  text is that line's and nothing more (--expect, a regular
                  expression, matched with only the whitespace at its end
                  dropped); --zoom-taps zooms in first; --margin N presses
                  N pixels left of the line's first letter, in the margin,
                  and moves at once N pixels into the line: the selection
                  still starts at the line's first letter
  copy-across     a drag from just before the first letter of a whole line
                  (--line) to past the end of the next one, in the next
                  paragraph, shows the selection over both lines while the
                  button is down, and Ctrl+C puts the text of both on the
                  clipboard (--expect, matched as for copy-line)

The script starts its own Xvfb (480 x 660, depth 24: the phone's 20-pixel
status bar above the 480 x 640 window; 1024 x 900 for resize) on a free
display.
Screenshots are taken with ImageMagick's import until two in a row agree,
within a time bound. The program's reports (zoom, page, document loaded)
come from its log category "vexlan.host". A check whose engine side does
not answer (no zoom report, no loaded document) fails and says why.
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

import numpy
from PIL import Image, ImageChops

STATUS, STRIP, SOFTKEYS = 20, 16, 36
WINDOW_W, WINDOW_H = 480, 640               # the window's size at start
WIDTH, HEIGHT = WINDOW_W, STATUS + WINDOW_H  # the screen: the status bar, the window below
TOP = STATUS + STRIP                        # the content's first screen row
CONTENT_H = HEIGHT - STATUS - STRIP - SOFTKEYS
STRIP_COLOUR = (40, 60, 110)
BACKDROP = (134, 130, 134)                  # the engine's colour around a page
PAN_AMOUNT = 32
PAN_REPEAT = 16                             # each repeat step of a held key
ZOOM_STEP = 1.4                             # one zoom key step
SCREEN_PPI = 106                            # the engine's screens: pixels per inch at zoom 1


def fail(message):
    print("vexlanedit_screen: FAIL: " + message)
    sys.exit(1)


def skip(message):
    # A check whose engine side does not answer fails: none is skipped.
    fail(message)


def grab():
    out = subprocess.run(["import", "-window", "root", "-depth", "8", "-crop",
                          "%dx%d+0+0" % (WIDTH, HEIGHT), "rgb:-"],
                         capture_output=True, timeout=30)
    if out.returncode != 0 or len(out.stdout) != WIDTH * HEIGHT * 3:
        return None
    return Image.frombytes("RGB", (WIDTH, HEIGHT), out.stdout)


def same(a, b):
    return ImageChops.difference(a, b).getbbox() is None


def steady(bound=30.0):
    """The screen once two grabs in a row agree."""
    end = time.time() + bound
    previous = None
    while time.time() < end:
        shot = grab()
        if shot is not None and previous is not None and same(shot, previous):
            return shot
        previous = shot
        time.sleep(0.3)
    fail("no steady screenshot within %.0f s" % bound)


def settled(program, bound=30.0):
    """The screen once a key's effects are over: the program has logged
    nothing for half a second, and two grabs half a second apart agree with
    nothing logged between them. A key tap works on timers (its repeats
    start 250 ms after the press unless the release comes first), which a
    busy machine stretches beyond one pair of grabs."""
    end = time.time() + bound
    while time.time() < end:
        count = len(program.lines())
        time.sleep(0.5)
        if len(program.lines()) != count:
            continue
        first = grab()
        time.sleep(0.5)
        second = grab()
        if (first is not None and second is not None and same(first, second) and
                len(program.lines()) == count):
            return second
    fail("the screen did not settle within %.0f s" % bound)


def content(shot):
    return shot.crop((0, TOP, WIDTH, TOP + CONTENT_H))


def widened(picture):
    """docrender's 8-bit picture as the screen shows the same 5-6-5
    pixels: 5 bits widened to 6, then each 6 bits to 8."""
    def five(c):
        c >>= 3
        c = (c << 1) | (c >> 4)
        return (c << 2) | (c >> 4)

    def six(c):
        c >>= 2
        return (c << 2) | (c >> 4)
    r, g, b = picture.convert("RGB").split()
    return Image.merge("RGB", (r.point([five(c) for c in range(256)]),
                               g.point([six(c) for c in range(256)]),
                               b.point([five(c) for c in range(256)])))


class Program:
    def __init__(self, args):
        self.args = args
        self.data = tempfile.mkdtemp(prefix="vexlanedit-data-")
        self.log_path = os.path.join(self.data, "log")
        env = dict(os.environ, QT_QPA_PLATFORM="xcb", MYSTUFF_DATA_PATH=self.data,
                   QT_LOGGING_RULES="vexlan.host.debug=true", LC_ALL="en_GB.UTF-8")
        # A virtual screen's session has no runtime folder of its own.
        env.pop("XDG_RUNTIME_DIR", None)
        self.log = open(self.log_path, "w")
        self.started = time.time()
        # A new server may refuse its first client for a moment: one retry.
        for attempt in range(2):
            self.process = subprocess.Popen([args.program, args.document], env=env,
                                            stdout=self.log, stderr=subprocess.STDOUT)
            try:
                self.process.wait(1.0)
            except subprocess.TimeoutExpired:
                break
            if "could not connect to display" not in "\n".join(self.lines()):
                break
            time.sleep(0.5)

    def lines(self):
        with open(self.log_path, errors="replace") as f:
            return f.read().splitlines()

    def wait_line(self, pattern, bound, after=0):
        """The first log line from index after that matches, within bound."""
        end = time.time() + bound
        while time.time() < end:
            for line in self.lines()[after:]:
                m = re.search(pattern, line)
                if m:
                    return m
            if self.process.poll() is not None:
                fail("vexlanedit ended with %s:\n%s" % (self.process.returncode, "\n".join(self.lines())))
            time.sleep(0.2)
        return None

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
        self.log.close()
        shutil.rmtree(self.data, ignore_errors=True)


def key(*names):
    for name in names:
        subprocess.run(["xdotool", "key", name], check=True, timeout=10)
        time.sleep(0.2)


def visible_windows():
    out = subprocess.run(["xdotool", "search", "--onlyvisible", "--class", "vexlanedit"],
                         capture_output=True, text=True, timeout=10)
    return out.stdout.split()


# How long the program shows its start image before the document.
START_IMAGE_S = 2.0


def start(program):
    """The first steady screen with the page, after the start image has
    gone and the notice the load may show (a message box over the page) is
    closed."""
    # The start image is a steady screen too: wait until its time is up.
    time.sleep(max(0.0, program.started + START_IMAGE_S + 0.5 - time.time()))
    steady()
    # The keys go to the window under the pointer.
    subprocess.run(["xdotool", "mousemove", str(WIDTH // 2), str(TOP + CONTENT_H // 2)], check=True)
    # The load's notice comes before the load's end is reported: once the
    # document is loaded without one, there is none to close.
    m = program.wait_line(r"\b(alert|error) |document loaded", 8)
    if m is not None and m.group(0) != "document loaded":
        end = time.time() + 10
        while len(visible_windows()) < 2 and time.time() < end:
            time.sleep(0.2)
        while len(visible_windows()) > 1 and time.time() < end:
            key("Escape")
            time.sleep(0.3)
    return steady()


def docrender_at(args, zoom):
    """docrender's page 1 at the zoom (16.16), large enough to hold the view,
    drawn as the screen draws it: the zoom is a factor of the screen's
    SCREEN_PPI pixels per inch, not of docrender's own 96. Returns the
    picture and the page's box in it (the rest is docrender's grey, where
    the screen shows its own backdrop)."""
    out = os.path.join(tempfile.mkdtemp(prefix="vexlanedit-ref-"), "page.png")
    scale = zoom / 65536.0
    size = "%dx%d" % (max(WIDTH, int(1300 * scale) + WIDTH), max(HEIGHT, int(1700 * scale) + HEIGHT))
    subprocess.run([args.docrender, args.document, "--page", "1", "--size", size,
                    "--scale", "%.12f" % scale, "--resolution", str(SCREEN_PPI), "--out", out],
                   check=True, timeout=120)
    raw = Image.open(out).convert("RGB")
    # The picture is larger than the page: its far corner is the grey.
    grey = Image.new("RGB", raw.size, raw.getpixel((raw.width - 1, raw.height - 1)))
    page = ImageChops.difference(raw, grey).getbbox()
    picture = widened(raw)
    shutil.rmtree(os.path.dirname(out), ignore_errors=True)
    return picture, page


def dark_mask(picture):
    return (numpy.asarray(picture.convert("L"), dtype=numpy.float64) < 100).astype(numpy.float64)


def matches_somewhere(view, rendered):
    """True when the view equals the reference at some offset (the
    viewer's pan position). The offset is where the dark pixels of the two
    agree best (a cross-correlation; the reference is padded by a view on
    every side, since the view may show the backdrop beside the page), and
    the pixels one step around it are tried too. Only the page is compared,
    exactly: around it the screen shows its backdrop and docrender its grey."""
    reference, page = rendered
    if page is None:
        return False
    v, r = dark_mask(view), dark_mask(reference)
    if not v.any() or not r.any():
        return False
    vh, vw = v.shape
    padded = numpy.zeros((r.shape[0] + 2 * vh, r.shape[1] + 2 * vw))
    padded[vh:vh + r.shape[0], vw:vw + r.shape[1]] = r
    kernel = numpy.zeros(padded.shape)
    kernel[:vh, :vw] = v
    score = numpy.fft.irfft2(numpy.fft.rfft2(padded) * numpy.conj(numpy.fft.rfft2(kernel)), padded.shape)
    py, px = numpy.unravel_index(numpy.argmax(score), score.shape)
    for dy in range(-1, 2):
        for dx in range(-1, 2):
            ox, oy = int(px) - vw + dx, int(py) - vh + dy
            x0, y0 = max(0, -ox, page[0] - ox), max(0, -oy, page[1] - oy)
            x1 = min(view.width, reference.width - ox, page[2] - ox)
            y1 = min(view.height, reference.height - oy, page[3] - oy)
            if x1 - x0 < view.width // 2 or y1 - y0 < view.height // 2:
                continue
            if same(view.crop((x0, y0, x1, y1)), reference.crop((x0 + ox, y0 + oy, x1 + ox, y1 + oy))):
                return True
    return False


def window_size():
    """The program's window's width and height, as X has it."""
    windows = visible_windows()
    if not windows:
        fail("no window")
    out = subprocess.run(["xdotool", "getwindowgeometry", windows[0]], capture_output=True,
                         text=True, timeout=10).stdout
    m = re.search(r"Geometry: (\d+)x(\d+)", out)
    if m is None:
        fail("no window geometry: %r" % out)
    return int(m.group(1)), int(m.group(2))


def check_window(args, program):
    shot = start(program)
    if window_size() != (WINDOW_W, WINDOW_H):
        fail("the window is %dx%d, not the %dx%d it starts at" % (window_size() + (WINDOW_W, WINDOW_H)))
    strip = shot.crop((0, STATUS, WIDTH, STATUS + STRIP))
    background = sum(1 for p in strip.getdata() if p == STRIP_COLOUR)
    if background < WIDTH * STRIP // 2:
        fail("the title strip is not shown (%d strip pixels)" % background)
    dark = sum(1 for p in content(shot).convert("L").getdata() if p < 100)
    if dark < 500:
        fail("no text in the content area (%d dark pixels)" % dark)
    keys = shot.crop((0, HEIGHT - SOFTKEYS, WIDTH, HEIGHT))
    if same(keys, Image.new("RGB", keys.size, shot.getpixel((WIDTH // 2, TOP + 2)))):
        fail("no soft keys")
    # A start in a session without a runtime folder says nothing about it.
    warnings = [l for l in program.lines() if "XDG_RUNTIME_DIR" in l]
    if warnings:
        fail("the start warns: %s" % warnings[0])


def last_zoom(program):
    zooms = [int(m.group(1), 16) for m in (re.search(r"zoom 0x([0-9a-f]+)", l) for l in program.lines()) if m]
    return zooms[-1] if zooms else None


def check_first_page(args, program):
    shot = start(program)
    zoom = last_zoom(program)
    if zoom is None:
        skip("the viewer reported no zoom for its first display")
    if not matches_somewhere(content(shot), docrender_at(args, zoom)):
        fail("the content differs from docrender's page 1 at zoom 0x%x" % zoom)


def check_zoom_key(args, program):
    start(program)
    before = len(program.lines())
    old = last_zoom(program)
    key(args.key)
    m = program.wait_line(r"zoom 0x([0-9a-f]+)", 10, before)
    if m is None:
        fail("the viewer reported no zoom after the zoom key")
    shot = settled(program)
    # The zoom the steady screen shows: the last one reported.
    zoom = last_zoom(program)
    if old is None or zoom <= old:
        fail("the zoom key did not zoom in: 0x%x after %s" % (zoom, old))
    # A tap is one step of the configured factor (1.4, snapped to 1/8192),
    # never the step and repeats of a held key.
    if abs(zoom / float(old) - ZOOM_STEP) > 0.01:
        fail("a tap zoomed 0x%x to 0x%x, not one step of %.1f" % (old, zoom, ZOOM_STEP))
    if not matches_somewhere(content(shot), docrender_at(args, zoom)):
        fail("the content differs from docrender's page 1 at zoom 0x%x" % zoom)


def check_pan_keys(args, program):
    start(program)
    # The first display fits the whole page, which leaves nothing to pan:
    # zoom in first.
    key("3")
    before = content(settled(program))
    key("Down")
    after = content(settled(program))
    if same(before, after):
        fail("the Down key did not pan the view")
    # A tap pans one step of the configured amount and, since the engine
    # hands a release to the view 300 ms after it came and repeats a held
    # key from 250 ms on, also repeat steps of their own amount; how many
    # depends on timing, and the view stops at the end of the page (how
    # far PageUp zoomed, and so how long the page is, depends on the same
    # timing).
    def shift(a, b, n):
        """b shows a moved up by n pixels."""
        return same(b.crop((0, 0, WIDTH, CONTENT_H - n)), a.crop((0, n, WIDTH, CONTENT_H)))

    def whole(n):
        return n >= PAN_AMOUNT and (n - PAN_AMOUNT) % PAN_REPEAT == 0
    moved = [n for n in range(1, CONTENT_H) if shift(before, after, n)]
    if not moved:
        fail("Down did not move the view")
    down = moved[0]
    if not whole(down):
        key("Down")
        if not same(content(settled(program)), after):
            fail("Down panned %d pixels, not a step of %d and repeats of %d, before the page's end"
                 % (down, PAN_AMOUNT, PAN_REPEAT))
    # Up pans back the same way: a step and repeat steps of its own, which
    # need not match the Down's count (the zoom left the view part-way
    # down the page, so it may also end above where Down started), or
    # less when the view stops at the page's top.
    pre = content(settled(program))
    key("Up")
    back = content(settled(program))
    moved = [n for n in range(1, CONTENT_H) if shift(back, pre, n)]
    if not moved:
        fail("Up did not move the view back up")
    up = moved[0]
    if not whole(up):
        key("Up")
        if not same(content(settled(program)), back):
            fail("Up panned %d pixels, not a step of %d and repeats of %d, before the page's top"
                 % (up, PAN_AMOUNT, PAN_REPEAT))


def turn_to_page_two(program, turn, what):
    """Waits for the loaded document with more than one page, turns with
    turn() and checks that page 2 shows: the report, the title strip and
    the content."""
    if program.wait_line(r"document loaded 1", 15) is None:
        fail("no document-loaded report")
    start(program)
    # The page count grows while the text is laid out: wait for the report
    # that shows more than one page.
    first = program.wait_line(r"page (\d+)/(\d+)", 10)
    if first is None:
        fail("the viewer reports no pages")
    more = program.wait_line(r"page \d+/([2-9]|\d\d+)\b", 30)
    if more is None:
        fail("the fixture has %s page(s)" % first.group(2))
    shot = steady()
    before = len(program.lines())
    turn()
    m = program.wait_line(r"page (\d+)/(\d+)", 10, before)
    if m is None or int(m.group(1)) != 2:
        fail("%s did not show page 2 (%s)" % (what, m.group(0) if m else "no page report"))
    after = settled(program)
    # Exactly one page on: the last report still names page 2.
    pages = [l for l in program.lines()[before:] if re.search(r"page \d+/\d+", l)]
    if not re.search(r"page 2/", pages[-1]):
        fail("%s went on past page 2: %s" % (what, pages[-1]))
    if same(after.crop((0, STATUS, WIDTH, STATUS + STRIP)), shot.crop((0, STATUS, WIDTH, STATUS + STRIP))):
        fail("the title strip still shows the first page")
    if same(content(after), content(shot)):
        fail("the content still shows the first page")


def moved_by(a, b):
    """(dx, dy) such that b shows a's content moved by them (a shift of up
    to a third of the view on one axis), or None."""
    w, h = a.size
    for n in range(1, h // 3):
        if same(b.crop((0, 0, w, h - n)), a.crop((0, n, w, h))):
            return (0, -n)
        if same(b.crop((0, n, w, h)), a.crop((0, 0, w, h - n))):
            return (0, n)
    for n in range(1, w // 3):
        if same(b.crop((0, 0, w - n, h)), a.crop((n, 0, w, h))):
            return (-n, 0)
        if same(b.crop((n, 0, w, h)), a.crop((0, 0, w - n, h))):
            return (n, 0)
    return None


def check_arrow_keys(args, program):
    """Zoomed in, each arrow moves the view its own way on both axes: Down
    and Right show what is below and to the right (the content moves up
    and left), Up and Left move it back."""
    start(program)
    key("3", "3")
    settled(program)
    # Into the page's middle, so that every direction has room to move.
    key("Down", "Down", "Right", "Right")
    shot = content(settled(program))
    expected = {"Down": (0, -1), "Up": (0, 1), "Right": (-1, 0), "Left": (1, 0)}
    for name in ("Down", "Up", "Right", "Left"):
        key(name)
        after = content(settled(program))
        move = moved_by(shot, after)
        if move is None:
            fail("%s did not move the view" % name)
        sign = (int(move[0] > 0) - int(move[0] < 0), int(move[1] > 0) - int(move[1] < 0))
        if sign != expected[name]:
            fail("%s moved the content by %s" % (name, move))
        shot = after


def check_menu_next_page(args, program):
    def turn():
        # The menu key; File, View; its first entry, Next page.
        key("F1")
        time.sleep(0.5)
        key("Down", "Down", "Right", "Return")
    turn_to_page_two(program, turn, "the View menu's next page")


def check_menu_fit(args, program):
    """View > Fit width and View > Fit height each change the view as the
    I and O keys do: a new zoom is reported and the content changes."""
    if program.wait_line(r"document loaded 1", 15) is None:
        fail("no document-loaded report")
    shot = content(start(program))
    # The menu key; File, View; past Next page to the fits (Previous page
    # is disabled on page 1, and the keys pass over it). The first display
    # fits the whole page: Fit width zooms in, Fit height back out.
    for name, downs in (("Fit width", 1), ("Fit height", 2)):
        old = last_zoom(program)
        before = len(program.lines())
        key("F1")
        time.sleep(0.5)
        key("Down", "Down", "Right", *(["Down"] * downs), "Return")
        if program.wait_line(r"zoom 0x", 10, before) is None:
            fail("View > %s reported no new zoom (still 0x%x)" % (name, old or 0))
        after = content(settled(program))
        if same(after, shot):
            fail("View > %s did not change the view" % name)
        shot = after


def check_menu_escape(args, program):
    """Escape closes an open menu, its submenu first: the screen is again
    what it was before the menu key."""
    if program.wait_line(r"document loaded 1", 15) is None:
        fail("no document-loaded report")
    shot = start(program)
    if args.key == "click":
        # The Menu soft key, clicked.
        subprocess.run(["xdotool", "mousemove", str(WIDTH // 6), str(HEIGHT - SOFTKEYS // 2),
                        "click", "1"], check=True, timeout=10)
    else:
        key("F1")
    time.sleep(0.5)
    key("Down", "Down", "Right")
    opened = settled(program)
    if same(opened, shot):
        fail("the menu key showed no menu")
    key("Escape")
    time.sleep(0.5)
    key("Escape")
    # The pointer leaves the soft key it clicked (which shows it is under it).
    subprocess.run(["xdotool", "mousemove", str(WIDTH // 2), str(TOP + CONTENT_H // 2)], check=True)
    closed = settled(program)
    if not same(closed, shot):
        fail("Escape left the menu open")


def page_box(view):
    """The box of what is not the backdrop in the view, or None."""
    return ImageChops.difference(view.convert("RGB"), Image.new("RGB", view.size, BACKDROP)).getbbox()


def check_placed(view, what):
    """A page turned to is centred along each axis where it is smaller than
    the view; taller, it shows from its top. Its edges are straight fills,
    so the bands of backdrop around it agree to the pixel but for the
    halving."""
    box = page_box(view)
    if box is None:
        fail("%s shows no page" % what)
    left, top = box[0], box[1]
    right, bottom = view.width - box[2], view.height - box[3]
    if (left or right) and abs(left - right) > 1:
        fail("%s: the page is off-centre across, %d pixels of backdrop at its left and %d at its right"
             % (what, left, right))
    if top and abs(top - bottom) > 1:
        fail("%s: the page is off-centre, %d pixels of backdrop above it and %d below"
             % (what, top, bottom))


def check_page_down(args, program):
    """PageDown scrolls a page taller than the window and then turns to
    the next: pressed until page 2 shows, at most a few screens. With
    --rotate the view is turned first (the rotation key tapped that many
    times): the page keys follow the turned page."""
    if args.rotate:
        if program.wait_line(r"document loaded 1", 15) is None:
            fail("no document-loaded report")
        start(program)
        unturned = content(steady())
        for _ in range(args.rotate):
            key("2")
            settled(program)
        if same(content(steady()), unturned):
            fail("the rotation key did not turn the view")

    def turn():
        for _ in range(8):
            before = len(program.lines())
            key("Next")
            if program.wait_line(r"page 2/", 3, before):
                return
    turn_to_page_two(program, turn, "PageDown")
    shown = content(settled(program))
    check_placed(shown, "PageDown to page 2")
    # On the last page, a page that the view holds whole has nothing to
    # scroll: PageDown leaves it where it is.
    last = [m for m in (re.search(r"page (\d+)/(\d+)", l) for l in program.lines()) if m][-1]
    box = page_box(shown)
    if last.group(1) == last.group(2) and box[1] > 0 and box[3] < shown.height:
        key("Next")
        if not same(content(settled(program)), shown):
            fail("PageDown on the last page moved the page the view holds whole")


def check_goto_last(args, program):
    """Go to page (Ctrl+G) with the last page's number shows that page
    placed as a turned-to page is, however the page before stood."""
    if program.wait_line(r"document loaded 1", 15) is None:
        fail("no document-loaded report")
    start(program)
    if program.wait_line(r"page \d+/([2-9]|\d\d+)\b", 30) is None:
        fail("the document has one page")
    # The count grows while the pages are laid out: the last report once
    # the screen has settled.
    settled(program)
    count = [m for m in (re.search(r"page \d+/(\d+)", l) for l in program.lines()) if m][-1].group(1)
    before = len(program.lines())
    key("ctrl+g")
    time.sleep(1.0)
    key(*count)
    key("Return")
    if program.wait_line(r"page %s/%s" % (count, count), 10, before) is None:
        fail("Go to page %s did not show the last page" % count)
    check_placed(content(settled(program)), "Go to page %s" % count)


def check_fit_web(args, program):
    """A web page is one page as long as its content: fitting its height,
    or the whole of it, into the view would shrink it to a thin column.
    O (fit height) and I (fit width) both keep it as wide as the content."""
    if program.wait_line(r"document loaded 1", 15) is None:
        fail("no document-loaded report")
    start(program)
    for name in ("o", "i"):
        key(name)
        box = page_box(content(settled(program)))
        if box is None or box[0] > 0 or box[2] < WIDTH:
            fail("the fit key %s left the web page %s wide, not the content's %d pixels"
                 % (name.upper(), "no" if box is None else "%d pixels" % (box[2] - box[0]), WIDTH))


def check_continuous(args, program):
    """A web page is one continuous page shown by screenfuls: fitted to
    the width, the title strip counts the screen heights it takes as pages
    ("1/N"), PageDown scrolls one and shows "2/N", End shows its end as
    "N/N", Home its top as "1/N", and Go to page moves to a screenful."""
    if program.wait_line(r"document loaded 1", 15) is None:
        fail("no document-loaded report")
    shown = content(start(program))
    # Shown fitted to its width: the page spans the content from edge to
    # edge (no backdrop beside it), from its top.
    box = page_box(shown)
    if box is None or box[0] > 0 or box[2] < WIDTH or box[1] > 0:
        fail("the page was not fitted to the width at its top: it covers %s of the content" % (box,))
    first = program.wait_line(r"page 1/([2-9]|\d\d+)\b", 15)
    if first is None:
        fail("the title strip does not count the page's screenfuls: %s" %
             [l for l in program.lines() if "page " in l])
    count = int(first.group(1))
    top = settled(program)

    def last_page():
        pages = [m for m in (re.search(r"page (\d+)/(\d+)", l) for l in program.lines()) if m]
        return (int(pages[-1].group(1)), int(pages[-1].group(2))) if pages else None

    def expect(page, what):
        end = time.time() + 10
        while time.time() < end and last_page() != (page, count):
            time.sleep(0.2)
        if last_page() != (page, count):
            fail("%s shows %s, not %d/%d" % (what, last_page(), page, count))

    strip = top.crop((0, STATUS, WIDTH, STATUS + STRIP))
    key("Next")
    down = settled(program)
    if same(content(down), content(top)):
        fail("PageDown did not scroll the page")
    expect(2, "PageDown")
    if same(down.crop((0, STATUS, WIDTH, STATUS + STRIP)), strip):
        fail("the title strip did not change on PageDown")
    key("End")
    end = settled(program)
    if same(content(end), content(down)) or same(content(end), content(top)):
        fail("End did not show the page's end")
    expect(count, "End")
    # At the end PageDown has nowhere to go.
    key("Next")
    if not same(content(settled(program)), content(end)):
        fail("PageDown moved on past the page's end")
    expect(count, "PageDown at the end")
    key("Home")
    if not same(content(settled(program)), content(top)):
        fail("Home did not show the page's top")
    expect(1, "Home")
    # Go to page (Ctrl+G): the second screenful, then the last, which
    # shows the end as End did.
    for page, shot in ((2, None), (count, content(end))):
        key("ctrl+g")
        time.sleep(1.0)
        key(*str(page))
        key("Return")
        now = content(settled(program))
        if shot is not None and not same(now, shot):
            fail("Go to page %d did not show the page's end" % page)
        if shot is None and (same(now, content(top)) or same(now, content(end))):
            fail("Go to page %d did not scroll" % page)
        expect(page, "Go to page %d" % page)


def check_load_error(args, program):
    """The document cannot be opened: the error names the file and the
    reason the engine gave (--expect, a part of the reason's text), and a
    message box shows it."""
    m = program.wait_line(r"\berror (.*)", 20)
    if m is None:
        fail("no error reported for %s" % args.document)
    # The message box's lines follow the log line.
    time.sleep(0.5)
    lines = program.lines()
    at = next(i for i, l in enumerate(lines) if "error " in l)
    text = "\n".join(lines[at:at + 2])
    name = os.path.basename(args.document)
    if name not in text or args.expect not in text:
        fail("the error does not name %s and \"%s\": %s" % (name, args.expect, text))
    end = time.time() + 10
    while len(visible_windows()) < 2 and time.time() < end:
        time.sleep(0.2)
    if len(visible_windows()) < 2:
        fail("no message box shows the error")




def hold_on_text(program, seconds=1.6):
    """Presses on the middle of the first whole line of text shown and
    holds the button down, then lets it go."""
    lines = [b for b in text_lines(steady()) if b[1] - b[0] >= 5 and
             b[0] > TOP and b[1] < TOP + CONTENT_H - 1]
    if not lines:
        fail("no line of text to hold on")
    top, bottom = lines[0]
    dark = dark_mask(steady().crop((0, top, WIDTH, bottom + 1))).sum(axis=0)
    columns = [x for x, n in enumerate(dark) if n]
    x, y = (columns[0] + columns[-1]) // 2, (top + bottom) // 2
    subprocess.run(["xdotool", "mousemove", str(x), str(y), "mousedown", "1"], check=True, timeout=10)
    time.sleep(seconds)
    subprocess.run(["xdotool", "mouseup", "1"], check=True, timeout=10)


def check_dialog_escape(args, program):
    """A dialog of the program's own, opened by --open (xdotool key names
    in turn; "hold": a press held on the first line of text), closes with
    Escape as with its Back key: its window goes and the document shows
    as before."""
    if program.wait_line(r"document loaded 1", 15) is None:
        fail("no document-loaded report")
    start(program)
    shot = settled(program)
    windows = len(visible_windows())
    for step in args.open.split():
        if step == "hold":
            hold_on_text(program)
        else:
            key(step)
        time.sleep(0.5)
    end = time.time() + 10
    while len(visible_windows()) <= windows and time.time() < end:
        time.sleep(0.2)
    if len(visible_windows()) <= windows:
        fail("%r opened no dialog" % args.open)
    time.sleep(1.0)
    key("Escape")
    end = time.time() + 10
    while len(visible_windows()) > windows and time.time() < end:
        time.sleep(0.2)
    if len(visible_windows()) > windows:
        fail("Escape left the dialog %r opened open" % args.open)
    if program.process.poll() is not None:
        fail("the program ended on Escape")
    # The pointer back where it was, off anything it might light up.
    subprocess.run(["xdotool", "mousemove", str(WIDTH // 2), str(TOP + CONTENT_H // 2)], check=True)
    if args.open != "hold" and not same(content(settled(program)), content(shot)):
        fail("the document's view changed under the dialog %r" % args.open)


def window_names():
    return [subprocess.run(["xdotool", "getwindowname", w], capture_output=True, text=True,
                           timeout=10).stdout.strip() for w in visible_windows()]


def check_goto_cell(args, program):
    """In a workbook, Document > Go to cell is enabled: the menu key, past
    File and View into Document, one entry down from Go to page, opens the
    "Go to cell" prompt; a reference typed into it is shown, its name in
    the title strip."""
    if program.wait_line(r"document loaded 1", 15) is None:
        fail("no document-loaded report")
    shot = start(program)
    shot = settled(program)
    key("F1")
    time.sleep(0.5)
    key("Down", "Down", "Down", "Right", "Down", "Return")
    end = time.time() + 10
    while len(visible_windows()) < 2 and time.time() < end:
        time.sleep(0.2)
    names = window_names()
    if "Go to cell" not in names:
        fail("Document > Go to cell is not enabled: the entry after Go to page opened %s" % names)
    key(*args.expect)
    key("Return")
    end = time.time() + 10
    while len(visible_windows()) > 1 and time.time() < end:
        time.sleep(0.2)
    after = settled(program)
    if same(after.crop((0, STATUS, WIDTH, STATUS + STRIP)), shot.crop((0, STATUS, WIDTH, STATUS + STRIP))):
        fail("Go to cell %s did not name the cell in the title strip" % args.expect)


def check_hold_cell(args, program):
    """In a workbook, a press held on a cell opens the cell's editor: the
    press goes on the first character of the first line of text shown that
    starts in the left third of the screen (the first cell of that row, below
    a centred page header), and the dialog that opens names the cell at
    the end of its title and holds the cell's text in its text field
    (--expect "REF=TEXT"; the field's text is copied with Ctrl+A, Ctrl+C
    and read from the clipboard)."""
    ref, _, text = args.expect.partition("=")
    if program.wait_line(r"document loaded 1", 15) is None:
        fail("no document-loaded report")
    start(program)
    shot = settled(program)
    lines = [b for b in text_lines(shot) if b[0] > TOP and b[1] < TOP + CONTENT_H - 1]
    # The first cell's row is the first line that starts in the left third:
    # a page header above the grid (the sheet's name) stands centred.
    target = None
    for top, bottom in lines:
        dark = dark_mask(shot.crop((0, top, WIDTH, bottom + 1))).sum(axis=0)
        columns = [x for x, n in enumerate(dark) if n]
        if columns and columns[0] < WIDTH // 3:
            target = (columns[0] + 1, (top + bottom) // 2)
            break
    if target is None:
        fail("no line of text to hold on")
    x, y = target
    subprocess.run(["xdotool", "mousemove", str(x), str(y), "mousedown", "1"], check=True, timeout=10)
    time.sleep(1.6)
    subprocess.run(["xdotool", "mouseup", "1"], check=True, timeout=10)
    end = time.time() + 10
    while len(visible_windows()) < 2 and time.time() < end:
        time.sleep(0.2)
    if len(visible_windows()) < 2:
        fail("a press held on the cell at %d,%d opened no editor" % (x, y))
    time.sleep(1.0)
    names = window_names()
    if not any(name.endswith(ref) for name in names):
        fail("the editor is not for cell %s: the windows are %s" % (ref, names))
    # The text field is the editor's first row, under its title.
    subprocess.run(["xdotool", "mousemove", str(WIDTH // 2), str(STATUS + 44), "click", "1"],
                   check=True, timeout=10)
    time.sleep(0.3)
    key("ctrl+a", "ctrl+c")
    end = time.time() + 10
    copied = ""
    while time.time() < end:
        copied = clipboard()
        if copied:
            break
        time.sleep(0.3)
    if copied != text:
        fail("the editor of %s holds %r, not %r" % (ref, copied, text))


def check_error_box_fits(args, program):
    """On a screen larger than the window, the box that says why a document
    could not be opened (a long file name makes its text long) is no wider
    than the window and lies over it."""
    if program.wait_line(r"\berror ", 20) is None:
        fail("no error reported for %s" % args.document)
    end = time.time() + 10
    while len(visible_windows()) < 2 and time.time() < end:
        time.sleep(0.2)
    boxes = []
    for window in visible_windows():
        out = subprocess.run(["xdotool", "getwindowgeometry", window], capture_output=True,
                             text=True, timeout=10).stdout
        m = re.search(r"Position: (-?\d+),(-?\d+).*?Geometry: (\d+)x(\d+)", out, re.S)
        if m:
            boxes.append(tuple(int(v) for v in m.groups()))
    main_window = [b for b in boxes if b[2:] == (WINDOW_W, WINDOW_H)]
    others = [b for b in boxes if b[2:] != (WINDOW_W, WINDOW_H)]
    if not main_window or not others:
        fail("no message box beside the window: %s" % boxes)
    wx, _, ww, _ = main_window[0]
    for x, _, w, _ in others:
        if w > ww or x < wx or x + w > wx + ww:
            fail("the message box spans x %d..%d, beyond the window's %d..%d" % (x, x + w, wx, wx + ww))


def check_title_strip(args, program):
    """A document opened by name, with no location to show, has only its
    page ("1/N") at the title strip's right: no bar parts an empty place
    from it. The bar is the one mark there as tall as the strip's full
    text height (12 rows; digits and the slash take 9)."""
    if program.wait_line(r"document loaded 1", 15) is None:
        fail("no document-loaded report")
    start(program)
    if program.wait_line(r"page 1/([2-9]|\d\d+)\b", 30) is None:
        fail("the document has one page")
    shot = settled(program)
    strip = numpy.asarray(shot.crop((WIDTH // 2, STATUS, WIDTH - 20, STATUS + STRIP)).convert("RGB"),
                          dtype=numpy.int32)
    light = strip.min(axis=2) > 160
    if not light.any():
        fail("the title strip shows no page")
    tall = [WIDTH // 2 + x for x in range(light.shape[1]) if light[:, x].sum() >= 11]
    if tall:
        fail("the title strip shows a bar before the page at x %s" % tall)


def double_press_drag(x, y, dy):
    """A press, a quick second press held down, a drag of dy rows, let go."""
    subprocess.run(["xdotool", "mousemove", str(x), str(y), "click", "1", "sleep", "0.08",
                    "mousedown", "1"], check=True, timeout=10)
    for i in range(1, 11):
        subprocess.run(["xdotool", "mousemove", str(x), str(y + dy * i // 10)], check=True, timeout=10)
        time.sleep(0.03)
    subprocess.run(["xdotool", "mouseup", "1"], check=True, timeout=10)


def check_drag_zoom(args, program):
    """A double press and a drag up zooms in about the press, a drag down
    zooms out: each reports a new zoom and the view changes. --expect gives
    the order ("up down" unless named: a page opens fitted, at the smallest
    zoom; a small picture opens at the largest, "down up")."""
    if program.wait_line(r"document loaded 1", 15) is None:
        fail("no document-loaded report")
    start(program)
    shot = settled(program)
    for what in (args.expect or "up down").split():
        dy = -120 if what == "up" else 120
        old = last_zoom(program)
        double_press_drag(WIDTH // 2, TOP + CONTENT_H // 2, dy)
        after = settled(program)
        zoom = last_zoom(program)
        if (dy < 0 and not zoom > old) or (dy > 0 and not zoom < old):
            fail("a double press and a drag %s left the zoom 0x%x at 0x%x" % (what, old, zoom))
        if same(content(after), content(shot)):
            fail("a double press and a drag %s did not change the view" % what)
        shot = after


def clipboard():
    out = subprocess.run(["xclip", "-o", "-selection", "clipboard"], capture_output=True, timeout=10)
    return out.stdout.decode("utf-8", "replace") if out.returncode == 0 else ""


def text_lines(shot):
    """The content's rows of text: (top, bottom) screen rows of each band
    of rows holding dark pixels."""
    dark = dark_mask(content(shot)).sum(axis=1)
    bands, top = [], None
    for y, count in enumerate(dark):
        if count and top is None:
            top = y
        elif not count and top is not None:
            bands.append((TOP + top, TOP + y - 1))
            top = None
    return bands


def check_copy_line(args, program):
    shot = start(program)
    if program.wait_line(r"document loaded", 30) is None:
        skip("the document was not reported loaded")
    # Small text is zoomed in first, so that the press lands on the line's
    # first letter and not beside it.
    for _ in range(args.zoom_taps):
        key("3")
        shot = settled(program)
    # The zoom keeps the view's middle: Left, until the view stops, brings
    # the page's left edge and so the lines' starts into view.
    for _ in range(10 if args.zoom_taps else 0):
        key("Left")
        moved = settled(program)
        if same(moved, shot):
            break
        shot = moved
    # Whole lines only: not one the content's top or bottom edge cuts.
    lines = [b for b in text_lines(shot) if b[1] - b[0] >= 5 and
             b[0] > TOP and b[1] < TOP + CONTENT_H - 1]
    if len(lines) <= args.line:
        fail("no line of text %d to select (%d whole lines shown)" % (args.line + 1, len(lines)))
    top, bottom = lines[args.line]
    row = (top + bottom) // 2
    dark = dark_mask(shot.crop((0, top, WIDTH, bottom + 1))).sum(axis=0)
    columns = [x for x, n in enumerate(dark) if n]
    # From the line's first letter to past its end, in small steps; with
    # --margin from the margin left of the line, the first move going
    # well into the line (a quick hand: the pointer first reaches text
    # inside the first word).
    first, last = columns[0], min(WIDTH - 2, columns[-1] + 8)
    if args.margin and first - args.margin < 0:
        fail("no margin of %d pixels left of the line (it starts at %d)" % (args.margin, first))
    press = first - args.margin
    subprocess.run(["xdotool", "mousemove", str(press), str(row), "mousedown", "1"], check=True, timeout=10)
    for x in range(first + args.margin + 1 if args.margin else first + 1, last, 6):
        subprocess.run(["xdotool", "mousemove", str(x), str(row)], check=True, timeout=10)
        time.sleep(0.03)
    subprocess.run(["xdotool", "mousemove", str(last), str(row), "mouseup", "1"], check=True, timeout=10)
    time.sleep(1.0)
    copy_and_match(args, program)


def copy_and_match(args, program):
    """Ctrl+C copies the selection: the clipboard matches --expect."""
    key("ctrl+c")
    if program.wait_line(r"copied \d+ characters", 15) is None:
        fail("Ctrl+C copied nothing:\n" + "\n".join(program.lines()[-20:]))
    end = time.time() + 10
    text = ""
    while time.time() < end:
        text = clipboard()
        if text:
            break
        time.sleep(0.3)
    # Only the whitespace the copy ends with is not the line's own: a
    # line break before the line's first word is.
    if not re.fullmatch(args.expect, text.rstrip()):
        fail("the clipboard holds %r, not %r" % (text, args.expect))


def background_coloured(before, after, box):
    """The share of the white background in box that after shows coloured."""
    a = numpy.asarray(before.crop(box).convert("RGB"), dtype=numpy.int32)
    b = numpy.asarray(after.crop(box).convert("RGB"), dtype=numpy.int32)
    white = a.min(axis=2) >= 235
    if white.sum() < 20:
        fail("no white background around the letters of %s to judge" % (box,))
    return ((b.min(axis=2) < 235) & white).sum() / float(white.sum())


def check_copy_across(args, program):
    """A drag from the first letter of a line to past the end of the next
    one, which starts the next paragraph, selects both: the highlight
    covers the letters of both lines while the button is down, and Ctrl+C
    copies the words of both."""
    start(program)
    if program.wait_line(r"document loaded", 30) is None:
        fail("the document was not reported loaded")
    shot = settled(program)
    lines = [b for b in text_lines(shot) if b[1] - b[0] >= 5 and
             b[0] > TOP and b[1] < TOP + CONTENT_H - 1]
    if len(lines) <= args.line + 1:
        fail("no two lines of text from line %d (%d whole lines shown)" % (args.line + 1, len(lines)))
    ends = []
    for top, bottom in lines[args.line:args.line + 2]:
        dark = dark_mask(shot.crop((0, top, WIDTH, bottom + 1))).sum(axis=0)
        columns = [x for x, n in enumerate(dark) if n]
        ends.append((columns[0], columns[-1], (top + bottom) // 2))
    # From just before the first letter (small letters are a few pixels
    # wide: on the letter the press may fall in its trailing half).
    (x0, _, y0), (_, x1, y1) = ends
    x0, x1 = max(0, x0 - 2), min(WIDTH - 2, x1 + 8)
    subprocess.run(["xdotool", "mousemove", str(x0), str(y0), "mousedown", "1"], check=True, timeout=10)
    for i in range(1, 21):
        subprocess.run(["xdotool", "mousemove", str(x0 + (x1 - x0) * i // 20), str(y0 + (y1 - y0) * i // 20)],
                       check=True, timeout=10)
        time.sleep(0.03)
    try:
        during = steady()
        for (first, last, _), (top, bottom) in zip(ends, lines[args.line:args.line + 2]):
            box = (first + 2, top, max(first + 3, last - 2), bottom + 1)
            share = background_coloured(shot, during, box)
            if share < 0.6:
                fail("while dragging, only %.0f%% of the line at rows %d..%d shows the selection" %
                     (100 * share, top, bottom))
    finally:
        subprocess.run(["xdotool", "mouseup", "1"], check=True, timeout=10)
    time.sleep(1.0)
    copy_and_match(args, program)


def check_copy_nothing(args, program):
    """A drag that goes out along the first line and comes back to where it
    started selects nothing: Ctrl+C then does nothing, as with no drag at
    all. No message shows and the clipboard keeps what it held."""
    shot = start(program)
    if program.wait_line(r"document loaded", 30) is None:
        fail("the document was not reported loaded")
    shot = settled(program)
    lines = [b for b in text_lines(shot) if b[1] - b[0] >= 5 and
             b[0] > TOP and b[1] < TOP + CONTENT_H - 1]
    if not lines:
        fail("no line of text to drag along")
    top, bottom = lines[0]
    row = (top + bottom) // 2
    dark = dark_mask(shot.crop((0, top, WIDTH, bottom + 1))).sum(axis=0)
    first = [x for x, n in enumerate(dark) if n][0]
    held = "held before the copy"
    subprocess.run(["xclip", "-selection", "clipboard", "-i"], input=held.encode(), check=True,
                   timeout=10)
    subprocess.run(["xdotool", "mousemove", str(first), str(row), "mousedown", "1"], check=True, timeout=10)
    for x in list(range(first, first + 60, 4)) + list(range(first + 60, first - 1, -4)):
        subprocess.run(["xdotool", "mousemove", str(x), str(row)], check=True, timeout=10)
        time.sleep(0.03)
    subprocess.run(["xdotool", "mousemove", str(first), str(row), "mouseup", "1"], check=True, timeout=10)
    time.sleep(1.0)
    count = len(program.lines())
    key("ctrl+c")
    time.sleep(2.0)
    settled(program)
    if len(visible_windows()) > 1:
        fail("Ctrl+C with nothing selected showed a message: %s" % program.lines()[count:])
    copied = [l for l in program.lines()[count:] if re.search(r"copied \d+ characters", l)]
    if copied:
        fail("Ctrl+C with nothing selected copied: %s" % copied)
    if clipboard() != held:
        fail("Ctrl+C with nothing selected changed the clipboard to %r" % clipboard())


RESIZED_W, RESIZED_H = 900, 800
LARGE_SCREEN = (1024, 900)


def grab_large():
    global WIDTH, HEIGHT
    saved = WIDTH, HEIGHT
    WIDTH, HEIGHT = LARGE_SCREEN
    try:
        return steady()
    finally:
        WIDTH, HEIGHT = saved


def check_resize(args, program):
    start(program)
    if program.wait_line(r"document loaded", 30) is None:
        skip("the document was not reported loaded")
    windows = visible_windows()
    if not windows:
        fail("no window")
    count = len(program.lines())
    subprocess.run(["xdotool", "windowsize", windows[0], str(RESIZED_W), str(RESIZED_H)], check=True, timeout=10)
    if program.wait_line(r"screen %dx" % RESIZED_W, 15, count) is None:
        fail("the engine's screen did not follow the window:\n" + "\n".join(program.lines()[-10:]))
    time.sleep(2.0)
    shot = grab_large()
    top = STATUS + STRIP
    bottom = STATUS + RESIZED_H - SOFTKEYS          # the soft keys' first row
    middle = (top + bottom) // 2
    backdrop = shot.getpixel((3, middle))
    # The engine draws the whole new content: its backdrop reaches the
    # right edge and the bottom-right corner.
    for x, y in ((RESIZED_W - 4, middle), (RESIZED_W - 4, bottom - 3), (3, bottom - 3)):
        if shot.getpixel((x, y)) != backdrop:
            fail("the content at (%d, %d) is %s, not the backdrop %s" % (x, y, shot.getpixel((x, y)), backdrop))
    # The page is fitted anew: white over a span wider than the old
    # window and over nearly the whole new height.
    white_columns = sum(1 for x in range(RESIZED_W) if shot.getpixel((x, top + 10)) == (255, 255, 255))
    column = next((x for x in range(RESIZED_W) if shot.getpixel((x, top + 10)) == (255, 255, 255)), None)
    if white_columns <= WIDTH or column is None:
        fail("the page is %d pixels wide, no wider than the old window" % white_columns)
    white_rows = sum(1 for y in range(top, bottom) if shot.getpixel((column + 2, y)) == (255, 255, 255))
    if white_rows < 0.9 * (bottom - top):
        fail("the page covers %d of the content's %d rows" % (white_rows, bottom - top))
    keys = shot.crop((0, bottom, RESIZED_W, STATUS + RESIZED_H))
    # The page is still shown from where it was: the first display showed
    # it from its top, so Home, the first page's top, moves nothing.
    key("Home")
    time.sleep(2.0)
    if not same(grab_large().crop((0, top, RESIZED_W, bottom)), shot.crop((0, top, RESIZED_W, bottom))):
        fail("the resized view left the page's top: Home moved it")
    # Full screen and back: the soft keys come back as they were.
    key("F11")
    time.sleep(2.0)
    full = grab_large()
    if same(full.crop((0, bottom, RESIZED_W, STATUS + RESIZED_H)), keys):
        fail("full screen left the soft keys shown")
    key("F11")
    time.sleep(2.0)
    back = grab_large()
    if not same(back.crop((0, bottom, RESIZED_W, STATUS + RESIZED_H)), keys):
        fail("the soft keys did not come back after full screen")


def start_xvfb(size=None):
    """An Xvfb on a display it picks itself; its process."""
    width, height = size or (WIDTH, HEIGHT)
    # The server's own key autorepeat is put off for a minute: the engine
    # repeats held keys itself, and a slow machine can stretch a tap past
    # the server's half-second repeat delay.
    server = subprocess.Popen(["Xvfb", "-displayfd", "1", "-screen", "0", "%dx%dx24" % (width, height),
                               "-nolisten", "tcp", "-ardelay", "60000"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    number = server.stdout.readline().strip()
    if not number:
        server.kill()
        fail("Xvfb did not start")
    os.environ["DISPLAY"] = ":" + number.decode()
    return server


CHECKS = {
    "window": check_window,
    "first-page": check_first_page,
    "zoom-key": check_zoom_key,
    "pan-keys": check_pan_keys,
    "menu-next-page": check_menu_next_page,
    "arrow-keys": check_arrow_keys,
    "page-down": check_page_down,
    "menu-fit": check_menu_fit,
    "fit-web": check_fit_web,
    "goto-last": check_goto_last,
    "menu-escape": check_menu_escape,
    "load-error": check_load_error,
    "continuous": check_continuous,
    "copy-line": check_copy_line,
    "resize": check_resize,
    "dialog-escape": check_dialog_escape,
    "goto-cell": check_goto_cell,
    "hold-cell": check_hold_cell,
    "error-box-fits": check_error_box_fits,
    "title-strip": check_title_strip,
    "drag-zoom": check_drag_zoom,
    "copy-nothing": check_copy_nothing,
    "copy-across": check_copy_across,
}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("check", choices=sorted(CHECKS))
    parser.add_argument("--program", required=True)
    parser.add_argument("--docrender", required=True)
    parser.add_argument("--document", required=True)
    parser.add_argument("--expect", default="")
    parser.add_argument("--zoom-taps", type=int, default=0)
    # zoom-key: the key tapped, as xdotool names it.
    parser.add_argument("--key", default="3")
    # page-down: taps of the rotation key first.
    parser.add_argument("--rotate", type=int, default=0)
    # dialog-escape: the keys that open the dialog.
    parser.add_argument("--open", default="")
    # find-on-word: reflow the text after the Find.
    parser.add_argument("--reflow", action="store_true")
    # The document opened as a copy under a long name.
    parser.add_argument("--long-name", action="store_true")
    # copy-line: which whole line shown to drag along, from 0.
    parser.add_argument("--line", type=int, default=0)
    # copy-line: press this many pixels left of the line, in the margin.
    parser.add_argument("--margin", type=int, default=0)
    args = parser.parse_args()
    server = start_xvfb(LARGE_SCREEN if args.check in ("resize", "error-box-fits") else None)
    program = None
    copies = None
    try:
        if args.long_name:
            copies = tempfile.mkdtemp(prefix="vexlanedit-doc-")
            copy = os.path.join(copies, "a-document-with-a-name-long-enough-to-make-its-message-long" +
                                os.path.splitext(args.document)[1])
            shutil.copyfile(args.document, copy)
            args.document = copy
        program = Program(args)
        CHECKS[args.check](args, program)
    finally:
        if program:
            program.stop()
        if copies:
            shutil.rmtree(copies, ignore_errors=True)
        server.terminate()
        server.wait(10)
    print("vexlanedit_screen: %s: ok" % args.check)


if __name__ == "__main__":
    main()
