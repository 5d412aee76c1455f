#!/usr/bin/python3
"""Checks Word files that the engine saved with other readers.

Usage: writer_tools_check.py SAVED_DIR FIXTURE_DIR

SAVED_DIR holds NAME.doc for fixtures FIXTURE_DIR/NAME.doc and, for an
edited one, NAME.edit (two lines: the text replaced, the text put in).
For every saved file:
- LibreOffice's text conversion equals the fixture's (FIXTURE_DIR/NAME.txt,
  LibreOffice's conversion of the source) with the edit applied, after
  white-space normalisation;
- catdoc and antiword read it (antiword only for files of a few kilobytes
  of text: it refuses very small ones);
- LibreOffice's PDF of a saved file with text boxes shows their text
  (its text conversion leaves text boxes out);
- olefile lists "WordDocument", "1Table" and "Data", and every other
  storage and stream of the source byte for byte with its class id.
A missing catdoc or antiword is a failure; without LibreOffice (too large
to install for every test run) its comparison is left out and said so.
Exit status 1 on any failure."""
import glob
import os
import re
import shutil
import subprocess
import sys
import tempfile

import olefile


# Known differences of the saved files (none at present).
KNOWN = {}

# The text of the fixtures' text boxes, looked for in the PDF pages.
TEXT_BOXES = {
    'drawings': ['Text inside the frame.'],
    'headerboxes': ['Header box text.', 'Body box text.'],
}

# The fixtures' text files hold the body's text boxes after the line that
# anchors them (as docdump --text prints them); LibreOffice's text
# conversion leaves text boxes out, so they are taken out before comparing.
BODY_BOXES = {
    'drawings': ['Text inside the frame.'],
    'mono': ['Text inside the frame.'],
    'headerboxes': ['Body box text.'],
}


def normalise(text):
    return re.sub(r'[\s\u00a0\ufeff\x0b]+', ' ', text).strip()


def need(tool):
    if not shutil.which(tool):
        print('missing tool: %s (tools/install-deps.sh installs it)' % tool)
        sys.exit(1)


def entries(path):
    ole = olefile.OleFileIO(path)
    out = {}
    for e in ole.listdir(streams=True, storages=True):
        name = '/'.join(e)
        kind = ole.get_type(e)
        data = ole.openstream(e).read() if kind == olefile.STGTY_STREAM else None
        out[name] = (kind, ole.getclsid(e), data)
    out[''] = (5, ole.root.clsid, None)
    ole.close()
    return out


def main():
    saved_dir, fixture_dir = sys.argv[1], sys.argv[2]
    for tool in ('catdoc', 'antiword'):
        need(tool)
    office = shutil.which('soffice') is not None
    if not office:
        print('soffice not installed: the LibreOffice text comparison is left out')
    saved = sorted(glob.glob(os.path.join(saved_dir, '*.doc')))
    if not saved:
        print('no saved files in %s' % saved_dir)
        return 1
    failed = 0
    work = tempfile.mkdtemp(prefix='vexlan-lo-')
    try:
        boxed = [p for p in saved if os.path.basename(p)[:-4] in TEXT_BOXES]
        if office:
            subprocess.run(['soffice', '-env:UserInstallation=file://' + work + '/profile', '--headless',
                            '--convert-to', 'txt:Text (encoded):UTF8', '--outdir', work] + saved,
                           capture_output=True, timeout=600)
            if boxed:
                need('pdftotext')
                subprocess.run(['soffice', '-env:UserInstallation=file://' + work + '/profile', '--headless',
                                '--convert-to', 'pdf', '--outdir', work] + boxed,
                               capture_output=True, timeout=600)
            for path in boxed:
                name = os.path.basename(path)[:-4]
                pdf = os.path.join(work, name + '.pdf')
                out = subprocess.run(['pdftotext', pdf, '-'], capture_output=True, timeout=60) \
                    if os.path.exists(pdf) else None
                shown = normalise(out.stdout.decode('utf-8', 'replace')) if out and out.returncode == 0 else ''
                for text in TEXT_BOXES[name]:
                    if text not in shown:
                        print('%s: LibreOffice does not show the text box text %r' % (name, text))
                        failed = 1
        for path in saved:
            name = os.path.basename(path)[:-4]
            source = os.path.join(fixture_dir, name + '.doc')
            expected_txt = os.path.join(fixture_dir, name + '.txt')
            converted = os.path.join(work, name + '.txt')
            if office and os.path.exists(expected_txt):
                with open(expected_txt, encoding='utf-8') as f:
                    want = normalise(f.read())
                edit = os.path.join(saved_dir, name + '.edit')
                if os.path.exists(edit):
                    with open(edit, encoding='utf-8') as f:
                        old, new = f.read().split('\n')[:2]
                    want = normalise(want.replace(normalise(old), normalise(new), 1))
                for before, after in KNOWN.get(name, []):
                    want = want.replace(before, after)
                for box in BODY_BOXES.get(name, []):
                    want = normalise(want.replace(box, ''))
                got = ''
                if os.path.exists(converted):
                    with open(converted, encoding='utf-8', errors='replace') as f:
                        got = normalise(f.read())
                if got != want:
                    print('%s: LibreOffice text differs\n  want: %s\n  got:  %s' % (name, want[:400], got[:400]))
                    failed = 1
            out = subprocess.run(['catdoc', path], capture_output=True, timeout=60)
            if out.returncode != 0 or not out.stdout.strip():
                print('%s: catdoc failed (%d): %s' % (name, out.returncode, out.stderr[:200]))
                failed = 1
            if os.path.getsize(path) > 4096 and os.path.exists(expected_txt) and \
                    os.path.getsize(expected_txt) > 2000:
                out = subprocess.run(['antiword', path], capture_output=True, timeout=60)
                if out.returncode != 0 or not out.stdout.strip():
                    print('%s: antiword failed (%d): %s' % (name, out.returncode, out.stderr[:200]))
                    failed = 1
            mine = entries(path)
            for stream in ('WordDocument', '1Table', 'Data'):
                if stream not in mine:
                    print('%s: no %s stream' % (name, stream))
                    failed = 1
            if '0Table' in mine:
                print('%s: a 0Table stream' % name)
                failed = 1
            if os.path.exists(source):
                theirs = entries(source)
                for entry, value in theirs.items():
                    if entry in ('WordDocument', '0Table', '1Table', 'Data'):
                        continue
                    if mine.get(entry) != value:
                        print('%s: %r differs from the source' % (name, entry))
                        failed = 1
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return failed


if __name__ == '__main__':
    sys.exit(main())
