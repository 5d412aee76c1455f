#!/usr/bin/python3
"""What docdump and docsave touch on disk, traced with strace.

Usage: file_access_check.py DOCDUMP DOCSAVE FIXTURES [DOCRENDER]

- A web page inside a zip archive and a saved page (MIME multipart) whose
  pictures, style sheets and frames point out of them (climbing "../",
  absolute paths, file URLs, a part the archive lacks) read nothing beside
  them: the files they name exist, and are never opened.
- No run removes, renames or makes anything, and no run writes a file, but
  docsave's output (and its temporary files beside it).
- docsave and docrender refuse an output named as one of the engine's own
  devices ("/RAM:...", "/okala_dir/...") before they touch any file.
- Every tool refuses a named pipe (one with no writer would block a read
  for ever) within seconds.
- A docrender whose output cannot be written whole (a file size limit
  standing for a full disk) fails and leaves no file behind; a successful
  save or picture prints nothing on standard output.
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
        for target in ('/RAM:vexlan-check.doc', '/okala_dir/vexlan-check.doc',
                       '//okala_dir//vexlan-check.doc'):
            calls = trace([docsave, os.path.join(fixtures, 'word', 'runs.doc'), '--out', target],
                          work)
            check_no_changes('docsave to ' + target, calls)
            if os.path.lexists(target):
                fail('docsave to %s: the path exists afterwards' % target)
                os.remove(target)
        r = subprocess.run([docsave, os.path.join(fixtures, 'word', 'runs.doc'), '--out',
                            '/RAM:vexlan-check.doc'], capture_output=True, text=True, timeout=120)
        if r.returncode != 1 or "engine's own devices" not in r.stderr:
            fail('docsave to a device name: status %d, %r' % (r.returncode, r.stderr))
        if len(sys.argv) > 4:
            for target in ('/RAM:vexlan-check.png', '/okala_dir/vexlan-check.png'):
                calls = trace([sys.argv[4], os.path.join(fixtures, 'app', 'hello.txt'), '--page', '1',
                               '--size', '20x20', '--out', target], work)
                check_no_changes('docrender to ' + target, calls)
                if os.path.lexists(target):
                    fail('docrender to %s: the path exists afterwards' % target)
                    os.remove(target)

        fifo = os.path.join(work, 'pipe.pdf')
        os.mkfifo(fifo)
        tools = [[docdump, fifo], [docsave, fifo, '--out', os.path.join(out, 'pipe.doc')]]
        if len(sys.argv) > 4:
            tools.append([sys.argv[4], fifo, '--page', '1', '--size', '20x20', '--out',
                          os.path.join(out, 'pipe.png')])
        for args in tools:
            try:
                r = subprocess.run(args, capture_output=True, text=True, timeout=20)
                if r.returncode != 1 or 'not a regular file' not in r.stderr:
                    fail('%s on a pipe: status %d, %r' % (os.path.basename(args[0]),
                                                         r.returncode, r.stderr))
            except subprocess.TimeoutExpired:
                fail('%s on a pipe: still running after 20 s' % os.path.basename(args[0]))

        r = subprocess.run([docsave, os.path.join(fixtures, 'word', 'runs.doc'), '--out',
                            os.path.join(out, 'quiet.doc')], capture_output=True, text=True,
                           timeout=120)
        if r.returncode != 0 or r.stdout:
            fail('docsave success: status %d, standard output %r' % (r.returncode, r.stdout))
        if len(sys.argv) > 4:
            docrender = sys.argv[4]
            text = os.path.join(fixtures, "app", "hello.txt")
            png = os.path.join(out, 'page.png')
            r = subprocess.run([docrender, text, '--page', '1', '--size', '200x300', '--out', png],
                               capture_output=True, text=True, timeout=120)
            if r.returncode != 0 or r.stdout or not os.path.exists(png):
                fail('docrender success: status %d, standard output %r' % (r.returncode, r.stdout))
            full = os.path.join(work, 'full')
            os.mkdir(full)
            # A limit of one 512-byte block on the files the run writes: the
            # picture cannot be written whole, as on a full disk.
            r = subprocess.run(['sh', '-c', 'trap "" XFSZ; ulimit -f 1; exec "$0" "$@"', docrender,
                                text, "--page", "1", "--size", "200x300", "--png-level", "0",
                                '--out', os.path.join(full, 'page.png')],
                               capture_output=True, text=True, timeout=120)
            if r.returncode != 1:
                fail('docrender on a full disk: status %d' % r.returncode)
            if os.listdir(full):
                fail('docrender on a full disk left %s' % os.listdir(full))
    for f in failures:
        print('FAIL: ' + f)
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
