#!/usr/bin/python3
"""What docdump and docsave touch on disk, traced with strace.

Usage: file_access_check.py DOCDUMP DOCSAVE FIXTURES

- A web page inside a zip archive and a saved page (MIME multipart) whose
  pictures, style sheets and frames point out of them (climbing "../",
  absolute paths, file URLs, a part the archive lacks) read nothing beside
  them: the files they name exist, and are never opened.
- No run removes, renames or makes anything, and no run writes a file, but
  docsave's output (and its temporary files beside it).
Skipped (exit 0) without strace. Exit status 1 on any failure."""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import zipfile

failures = []


def fail(text):
    failures.append(text)


CALL = re.compile(r'^\d+\s+(\w+)\((.*)$')
CHANGES = {'unlink', 'unlinkat', 'rename', 'renameat', 'renameat2', 'mkdir', 'mkdirat',
           'rmdir', 'creat', 'truncate', 'chmod', 'fchmodat', 'symlink', 'symlinkat',
           'link', 'linkat'}


def trace(args, workdir):
    log = os.path.join(workdir, 'trace.txt')
    subprocess.run(['strace', '-f', '-qq', '-o', log, '-e', 'trace=file'] + args,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=300)
    calls = []
    with open(log, encoding='utf-8', errors='replace') as f:
        for line in f:
            m = CALL.match(line)
            if m:
                calls.append((m.group(1), m.group(2)))
    return calls


def paths_of(rest):
    return re.findall(r'"((?:[^"\\]|\\.)*)"', rest)


def check_no_changes(what, calls, allowed_dir=None):
    for name, rest in calls:
        paths = paths_of(rest)
        writes = name in CHANGES or (name in ('open', 'openat') and
                                     re.search(r'O_WRONLY|O_RDWR|O_CREAT|O_TRUNC', rest))
        if not writes:
            continue
        for p in paths:
            if allowed_dir and os.path.abspath(p).startswith(allowed_dir + os.sep):
                continue
            fail('%s: %s %s' % (what, name, p))


def check_never_opened(what, calls, names):
    for name, rest in calls:
        for p in paths_of(rest):
            if os.path.abspath(p) in names:
                fail('%s: %s reached %s' % (what, name, p))


def page(refs):
    body = ''.join('<img src="%s" alt="a%d">\n<link rel="stylesheet" href="%s">\n'
                   '<iframe src="%s"></iframe>\n' % (r, i, r, r) for i, r in enumerate(refs))
    return '<html><body><p>page</p>\n%s</body></html>\n' % body


def main():
    if not shutil.which('strace'):
        print('strace is not installed: skipped')
        return 0
    docdump, docsave, fixtures = sys.argv[1:4]
    with tempfile.TemporaryDirectory() as work:
        work = os.path.realpath(work)
        inner = os.path.join(work, 'a', 'b')
        os.makedirs(inner)
        canaries = [os.path.join(work, 'canary.css'), os.path.join(inner, 'beside.png')]
        for c in canaries:
            with open(c, 'w') as f:
                f.write('p { color: red }\n')
        refs = ['../../../canary.css', '../beside.png', canaries[0], 'file://' + canaries[0],
                'file://root' + canaries[1], 'missing.png']
        archive = os.path.join(inner, 'site.zip')
        with zipfile.ZipFile(archive, 'w') as z:
            z.writestr('dir/page.html', page(refs))
        calls = trace([docdump, archive + '/dir/page.html'], work)
        if not calls:
            fail('zip page: nothing traced')
        check_never_opened('zip page', calls, set(canaries))
        check_no_changes('zip page', calls)

        mht = os.path.join(inner, 'saved.mht')
        with open(mht, 'w') as f:
            f.write('MIME-Version: 1.0\r\n'
                    'Content-Type: multipart/related; boundary="B"; type="text/html"\r\n\r\n'
                    '--B\r\nContent-Type: text/html\r\nContent-Location: file://%s/page.html\r\n'
                    '\r\n%s\r\n--B--\r\n' % (inner, page(refs)))
        calls = trace([docdump, mht], work)
        check_never_opened('saved page', calls, set(canaries) | {os.path.join(inner, 'missing.png')})
        check_no_changes('saved page', calls)

        out = os.path.join(work, 'out')
        os.mkdir(out)
        calls = trace([docsave, os.path.join(fixtures, 'word', 'runs.doc'), '--out',
                       os.path.join(out, 'saved.doc')], work)
        if not os.path.exists(os.path.join(out, 'saved.doc')):
            fail('docsave: nothing saved')
        check_no_changes('docsave', calls, allowed_dir=out)
    for f in failures:
        print('FAIL: ' + f)
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
