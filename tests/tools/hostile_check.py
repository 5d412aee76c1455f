#!/usr/bin/python3
"""Hostile input for the tools: planted links, a pipe, and refusals that
name their real cause.

Usage: hostile_check.py DOCSAVE DOCDUMP DOCRENDER OLEDUMP FIXTURES

- docsave never follows a link planted beside its output: links (to a
  file, and dangling ones) at the output's old fixed temporary name and at
  the names of its temporary files leave the files they lead to with their
  bytes and mode, and nothing is created where a dangling one points. A
  new output is saved; an existing one is replaced in place and keeps its
  mode; an output that is a link keeps its link and the file it leads to
  is replaced, keeping its mode. No temporary file is left behind, neither
  after a save nor after a failed one.
- Traced with strace (skipped without it): every name docsave creates
  beside its output but the output itself is first created exclusively
  (O_EXCL) and without following a link (O_NOFOLLOW), under a name with
  16 random hexadecimal digits, and is then written through the descriptor
  it was made with: its name is never opened again nor its mode changed by
  name; so a link planted at any name it might use, before or during the
  save, is never followed.
- oledump refuses a named pipe at once (within the 20 s allowed, where a
  read would block for ever) with "not a regular file".
- The bounds say what they are: a PDF whose page tree is 100,000 levels
  deep is refused naming the depth the reader follows, a text nine zip
  archives deep naming the nesting (eight open), a 32,768 x 65,535 PNG
  naming the picture size bounds (docdump and docrender), and a picture
  docrender cannot write whole (a file size limit) with the system's
  reason, not the PNG library's.
- docsave names the reader's reason for a document it cannot open (an
  encrypted workbook or Word file, a Word 2 file), as docdump does.
- docdump --text prints a text larger than its heap page by page from the
  start (strace: the engine opens it once), and prints the whole text.
Exit status 1 on any failure."""
import io
import os
import re
import shutil
import stat
import struct
import subprocess
import sys
import tempfile
import zipfile
import zlib

failures = []


def fail(text):
    failures.append(text)


def traced_env():
    """The environment of a run under strace: a sanitizer build's leak
    checker cannot work under a tracer and fails the run, so it is off
    there (the same runs are leak-checked untraced elsewhere)."""
    env = dict(os.environ)
    opts = env.get('ASAN_OPTIONS', '')
    env['ASAN_OPTIONS'] = (opts + ':' if opts else '') + 'detect_leaks=0'
    return env


def run(args, timeout=300, **kw):
    return subprocess.run(args, capture_output=True, text=True, timeout=timeout, **kw)


def mode_of(path):
    return stat.S_IMODE(os.lstat(path).st_mode)


def leftovers(folder, keep):
    return sorted(n for n in os.listdir(folder) if n not in keep)


def check_planted_links(docsave, fixtures, work):
    book = os.path.join(fixtures, 'spreadsheet', 'calc_totals.xls')
    word = os.path.join(fixtures, 'word', 'runs.doc')
    out = os.path.join(work, 'links')
    os.mkdir(out)
    victim = os.path.join(work, 'victim.txt')
    with open(victim, 'wb') as f:
        f.write(b'the victim keeps these bytes')
    os.chmod(victim, 0o600)
    missing = os.path.join(work, 'never-made.txt')

    def plant(name, to):
        os.symlink(to, os.path.join(out, name))

    def victim_intact(what):
        with open(victim, 'rb') as f:
            if f.read() != b'the victim keeps these bytes':
                fail('%s: the file a planted link leads to was overwritten' % what)
        if mode_of(victim) != 0o600:
            fail('%s: the mode of the file a planted link leads to became %o' %
                 (what, mode_of(victim)))
        if os.path.lexists(missing):
            fail('%s: a dangling planted link was followed' % what)
            os.remove(missing)

    # The names the saves used to write through, with links to the victim
    # and dangling ones.
    planted = {}
    for source, name in ((book, 'new.xls'), (word, 'new.doc'), (book, 'old.xls'),
                         (word, 'old.doc')):
        planted[name + '.tmp'] = victim
        planted[name + '.tmp.tmp'] = missing
    for i in range(1, 16):
        planted['save%x' % i] = victim
        planted['save%x.tmp' % i] = missing
    for name, to in planted.items():
        plant(name, to)
    keep = set(planted)

    for source, name in ((book, 'new.xls'), (word, 'new.doc')):
        r = run([docsave, source, '--out', os.path.join(out, name)])
        if r.returncode != 0:
            fail('new %s beside planted links: exit %d: %s' % (name, r.returncode, r.stderr.strip()))
        keep.add(name)
        victim_intact('new ' + name)
        if os.path.islink(os.path.join(out, name)):
            fail('new %s: the output became a link' % name)
    for source, name in ((book, 'old.xls'), (word, 'old.doc')):
        target = os.path.join(out, name)
        with open(target, 'wb') as f:
            f.write(b'replaced in place')
        os.chmod(target, 0o640)
        r = run([docsave, source, '--out', target])
        if r.returncode != 0:
            fail('over %s beside planted links: exit %d: %s' % (name, r.returncode, r.stderr.strip()))
        keep.add(name)
        victim_intact('over ' + name)
        if os.path.islink(target) or open(target, 'rb').read() == b'replaced in place':
            fail('over %s: not replaced by a file of its own' % name)
        if mode_of(target) != 0o640:
            fail('over %s: the mode became %o, not 640' % (name, mode_of(target)))
    # An output that is a link keeps its link; the file it leads to, in
    # another folder, is replaced and keeps its mode.
    elsewhere = os.path.join(work, 'elsewhere')
    os.mkdir(elsewhere)
    real = os.path.join(elsewhere, 'real.xls')
    with open(real, 'wb') as f:
        f.write(b'old content')
    os.chmod(real, 0o604)
    plant('link.xls', real)
    keep.add('link.xls')
    r = run([docsave, book, '--out', os.path.join(out, 'link.xls')])
    if r.returncode != 0:
        fail('through a link: exit %d: %s' % (r.returncode, r.stderr.strip()))
    if not os.path.islink(os.path.join(out, 'link.xls')) or \
            os.readlink(os.path.join(out, 'link.xls')) != real:
        fail('through a link: the link did not stay')
    if open(real, 'rb').read() == b'old content':
        fail('through a link: the file it leads to was not replaced')
    if mode_of(real) != 0o604:
        fail('through a link: the mode became %o, not 604' % mode_of(real))
    if leftovers(elsewhere, {'real.xls'}):
        fail('through a link: left %s beside the file' % leftovers(elsewhere, {'real.xls'}))
    # Failed saves (a document whose save would lose its comments, over a
    # new and over an existing output) leave no temporary file.
    comments = os.path.join(fixtures, 'word', 'comments.doc')
    for name in ('failed.doc', 'old.doc'):
        before = open(os.path.join(out, name), 'rb').read() if name in keep else None
        r = run([docsave, comments, '--out', os.path.join(out, name)])
        if r.returncode != 1:
            fail('failed save to %s: exit %d' % (name, r.returncode))
        if before is not None and open(os.path.join(out, name), 'rb').read() != before:
            fail('failed save to %s: the existing file changed' % name)
    victim_intact('failed saves')
    if leftovers(out, keep):
        fail('files left behind: %s' % leftovers(out, keep))


CALL = re.compile(r'^\d+\s+(\w+)\((.*)$')


def check_traced_creates(docsave, fixtures, work):
    if not shutil.which('strace'):
        print('strace not installed: the traced checks are skipped')
        return
    out = os.path.join(work, 'traced')
    os.mkdir(out)
    for source, name, exists in (('spreadsheet/calc_totals.xls', 'book.xls', False),
                                 ('spreadsheet/calc_totals.xls', 'book.xls', True),
                                 ('word/runs.doc', 'word.doc', False),
                                 ('word/runs.doc', 'word.doc', True)):
        target = os.path.join(out, name)
        log = os.path.join(work, 'trace.txt')
        r = subprocess.run(['strace', '-f', '-qq', '-o', log, '-e',
                            'trace=open,openat,creat,chmod,fchmodat',
                            docsave, os.path.join(fixtures, source), '--out', target],
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=300,
                           env=traced_env())
        what = '%s %s' % ('over' if exists else 'new', name)
        if r.returncode != 0:
            fail('traced save %s: exit %d' % (what, r.returncode))
        exclusive = set()
        seen = 0
        with open(log, encoding='utf-8', errors='replace') as f:
            for line in f:
                m = CALL.match(line)
                if not m:
                    continue
                quoted = re.search(r'"((?:[^"\\]|\\.)*)"', m.group(2))
                if not quoted:
                    continue
                path = quoted.group(1)
                if os.path.dirname(os.path.abspath(path)) != out or ' = -1 ' in m.group(2):
                    continue
                # A file made exclusively is written through the descriptor
                # it was made with: opening its name again (however), or
                # changing its mode by name, would reach whatever was put at
                # the name in the meantime.
                if path in exclusive:
                    fail('%s: %s %s by name after it was made' %
                         (what, path, 'changed' if 'chmod' in m.group(1) else 'opened again'))
                    continue
                if 'O_CREAT' not in m.group(2) and m.group(1) != 'creat':
                    continue
                seen += 1
                if 'O_EXCL' in m.group(2):
                    if 'O_NOFOLLOW' not in m.group(2):
                        fail('%s: %s created exclusively but through links' % (what, path))
                    if not re.search(r'[0-9a-f]{16}$', path):
                        fail('%s: the temporary name %s has no 16 random digits' % (what, path))
                    exclusive.add(path)
                elif path != target:
                    fail('%s: %s opened with O_CREAT but not made exclusively first' %
                         (what, path))
        if not seen:
            fail('traced save %s: no file created beside the output' % what)


def check_text_streams(docdump, work):
    """docdump --text prints a text larger than its heap page by page from
    the start: the engine opens the file once (the page-by-page open), not
    first for a whole build that runs out of memory and then again; the
    text printed is the text."""
    text = os.path.join(work, 'long.txt')
    with open(text, 'w') as f:
        for i in range(300000):
            f.write('line %d of a text larger than the heap it is read in\n' % i)
    if not shutil.which('strace'):
        print('strace not installed: the open count is not checked')
        r = subprocess.run([docdump, '--text', '--heap', '8', text], capture_output=True,
                           timeout=600)
    else:
        log = os.path.join(work, 'text-trace.txt')
        r = subprocess.run(['strace', '-f', '-qq', '-o', log, '-e', 'trace=open,openat', docdump,
                            '--text', '--heap', '8', text], capture_output=True, timeout=600,
                           env=traced_env())
        with open(log, encoding='utf-8', errors='replace') as f:
            lines = f.readlines()
        # docdump's own look at the file's head is on its main thread (the
        # first one traced); the engine runs on threads of its own.
        main_thread = lines[0].split()[0] if lines else ''
        opens = [line for line in lines if '"%s"' % text in line and ' = -1 ' not in line and
                 line.split()[0] != main_thread]
        if len(opens) != 1:
            fail('docdump --text of a long text: the engine opened it %d times, not once' %
                 len(opens))
    with open(text, 'rb') as f:
        if r.returncode != 0 or r.stdout != f.read():
            fail('docdump --text of a long text: exit %d, %d bytes printed, %r' %
                 (r.returncode, len(r.stdout), r.stderr[:200]))


def deep_pdf(levels):
    objects = {1: b'<< /Type /Catalog /Pages 2 0 R >>'}
    for i in range(levels):
        n = 2 + i
        parent = b' /Parent %d 0 R' % (n - 1) if i else b''
        objects[n] = b'<< /Type /Pages /Kids [%d 0 R] /Count 1%s >>' % (n + 1, parent)
    page = 2 + levels
    content = b'BT /F1 24 Tf 20 100 Td (Deep page) Tj ET'
    objects[page] = (b'<< /Type /Page /Parent %d 0 R /MediaBox [0 0 200 200] /Contents %d 0 R '
                     b'/Resources << /Font << /F1 << /Type /Font /Subtype /Type1 '
                     b'/BaseFont /Helvetica >> >> >> >>' % (page - 1, page + 1))
    objects[page + 1] = b'<< /Length %d >>\nstream\n%s\nendstream' % (len(content), content)
    out = bytearray(b'%PDF-1.4\n')
    offsets = {}
    for n in sorted(objects):
        offsets[n] = len(out)
        out += b'%d 0 obj\n%s\nendobj\n' % (n, objects[n])
    xref = len(out)
    size = max(objects) + 1
    out += b'xref\n0 %d\n0000000000 65535 f \n' % size
    out += b''.join(b'%010d 00000 n \n' % offsets[n] for n in range(1, size))
    out += b'trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n' % (size, xref)
    return bytes(out)


def nested_zip(levels, text):
    """An archive holding an archive ... levels deep, the innermost holding
    t.txt; the member path below the outermost archive."""
    name, data = 't.txt', text
    path = 't.txt'
    for level in range(levels):
        buffer = io.BytesIO()
        with zipfile.ZipFile(buffer, 'w') as z:
            z.writestr(name, data)
        name, data = 'z%d.zip' % level, buffer.getvalue()
        path = name + '/' + path
    return data, path.split('/', 1)[1]


def large_png(width, height):
    def chunk(kind, body):
        return struct.pack('>I', len(body)) + kind + body + \
            struct.pack('>I', zlib.crc32(kind + body) & 0xffffffff)
    header = struct.pack('>IIBBBBB', width, height, 8, 0, 0, 0, 0)
    rows = zlib.compress(b'\0' * (width + 1) * 64)
    return b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', header) + chunk(b'IDAT', rows) + \
        chunk(b'IEND', b'')


def expect_refusal(what, args, pattern, status=1, timeout=300):
    r = run(args, timeout=timeout)
    if r.returncode != status or not re.search(pattern, r.stderr):
        fail('%s: exit %d, %r does not match %r' % (what, r.returncode, r.stderr.strip(), pattern))
    return r


def check_messages(docsave, docdump, docrender, oledump, fixtures, work):
    pdf = os.path.join(work, 'deep.pdf')
    with open(pdf, 'wb') as f:
        f.write(deep_pdf(100000))
    expect_refusal('a page tree 100,000 levels deep', [docdump, '--text', pdf],
                   r'cannot open .*: the page tree is more than 64 levels deep')
    shallow = os.path.join(work, 'deep64.pdf')
    with open(shallow, 'wb') as f:
        f.write(deep_pdf(64))
    r = run([docdump, '--text', shallow])
    if r.returncode != 0 or 'Deep page' not in r.stdout:
        fail('a page tree 64 levels deep: exit %d, %r' % (r.returncode, r.stderr.strip()))

    for levels, opens in ((9, False), (8, True)):
        data, member = nested_zip(levels, b'nested text\n')
        archive = os.path.join(work, 'nested%d.zip' % levels)
        with open(archive, 'wb') as f:
            f.write(data)
        if opens:
            r = run([docdump, '--text', archive + '/' + member])
            if r.returncode != 0 or 'nested text' not in r.stdout:
                fail('a text 8 archives deep: exit %d, %r' % (r.returncode, r.stderr.strip()))
        else:
            expect_refusal('a text 9 archives deep', [docdump, '--text', archive + '/' + member],
                           r'cannot open .*: it lies 9 archives deep .* at most 8 deep')

    png = os.path.join(work, 'large.png')
    with open(png, 'wb') as f:
        f.write(large_png(32768, 65535))
    bound = r'the picture is too large: a PNG picture is read up to 32,767 pixels a side'
    expect_refusal('a 32,768 x 65,535 PNG (docdump)', [docdump, png], bound)
    expect_refusal('a 32,768 x 65,535 PNG (docrender)',
                   [docrender, png, '--page', '1', '--size', '20x20', '--out',
                    os.path.join(work, 'large-page.png')], bound)

    # A file size limit of one 512-byte block stands for a full disk: the
    # system's reason is said, not the library's.
    full = os.path.join(work, 'full')
    os.mkdir(full)
    r = run(['sh', '-c', 'trap "" XFSZ; ulimit -f 1; exec "$0" "$@"', docrender,
             os.path.join(fixtures, 'app', 'hello.txt'), '--page', '1', '--size', '200x300',
             '--png-level', '0', '--out', os.path.join(full, 'page.png')])
    if r.returncode != 1 or 'File too large' not in r.stderr or 'PNG library' in r.stderr:
        fail('docrender on a full disk: exit %d, %r' % (r.returncode, r.stderr.strip()))
    if os.listdir(full):
        fail('docrender on a full disk left %s' % os.listdir(full))

    for source, reason in (('spreadsheet/filepass.xls', 'the document is encrypted'),
                           ('word/encrypted.doc', 'the document is encrypted'),
                           ('word/word2.doc', 'a Word file older than Word 6'),
                           ('spreadsheet/biff3_sheet.xls', 'an Excel 3.0 worksheet')):
        saved = os.path.join(work, 'refused-' + os.path.basename(source))
        expect_refusal('docsave ' + source,
                       [docsave, os.path.join(fixtures, source), '--out', saved],
                       r'^docsave: cannot open .*: .*' + re.escape(reason))
        if os.path.lexists(saved):
            fail('docsave %s left %s' % (source, saved))

    fifo = os.path.join(work, 'pipe.doc')
    os.mkfifo(fifo)
    try:
        expect_refusal('oledump on a pipe', [oledump, fifo], r'not a regular file', timeout=20)
    except subprocess.TimeoutExpired:
        fail('oledump on a pipe: still running')
    expect_refusal('oledump on a folder', [oledump, work], r'not a regular file')


def main():
    docsave, docdump, docrender, oledump, fixtures = sys.argv[1:6]
    with tempfile.TemporaryDirectory() as work:
        check_planted_links(docsave, fixtures, work)
        check_traced_creates(docsave, fixtures, work)
        check_messages(docsave, docdump, docrender, oledump, fixtures, work)
        check_text_streams(docdump, work)
    for f in failures:
        print('FAIL: ' + f)
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
