#!/usr/bin/env python3
"""Lists numbered identifiers in the engine's sources.

Every identifier in the engine's headers and .cpp files that holds a digit
(comments and string and character literals are skipped) must say what it
holds, so a number in a name is allowed only where the number is the thing's
meaning: the name is given so by the engine's documented interface, or the
number belongs to a format, a standard, a library or the language (UTF-16,
a 32-bit field, a 5-6-5 pixel, Type 1 fonts, BIFF8, the x0/y0 corner of a
rectangle). tools/numbered-names-fixed.txt lists those names in groups, each
group headed by the reason its names keep their numbers. A name found in the
code and listed in no group is reported with its file and line, and the
script exits 1.

The group "[not yet renamed]" holds invented numbered names that are still
to be renamed for what they hold; they are counted apart and fail the check
only with --strict.

Usage: numbered-names.py [--root DIR] [--all] [--strict]
  --root   the tree to check (default: the one holding this script).
  --all    also prints every allowed name found, with its group.
  --strict fails on names of the "not yet renamed" group too.
"""
import os
import re
import sys

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), '..'))
ENGINE = ['core', 'platform', 'app', 'graphics', 'fonts', 'document', 'layout', 'office',
          'html', 'pdf', 'word', 'spreadsheet', 'viewer']
PENDING = 'not yet renamed'
# An identifier with at least one digit; a number's own digits and suffixes
# (0x1F, 10u, 1e5, 2.5f) are not identifiers; a member after a dot is one.
NUMBERED = re.compile(r'(?<![0-9]\.)\b[A-Za-z_][A-Za-z_0-9]*[0-9][A-Za-z_0-9]*\b')
# Comments, string and character literals; replaced by blanks so line numbers hold.
NOT_CODE = re.compile(r'//[^\n]*|/\*.*?\*/|"(?:\\.|[^"\\\n])*"|\'(?:\\.|[^\'\\\n])*\'', re.S)


def read_fixed(root):
    """Name -> the reason of its group."""
    fixed = {}
    group = None
    with open(os.path.join(root, 'tools', 'numbered-names-fixed.txt')) as fh:
        for number, line in enumerate(fh, 1):
            line = line.split('#', 1)[0].strip()
            if not line:
                continue
            m = re.fullmatch(r'\[([^\]]+)\]', line)
            if m:
                group = m.group(1).strip()
                continue
            if group is None:
                sys.exit(f'numbered-names-fixed.txt:{number}: {line} is outside a group')
            for name in line.split():
                if name in fixed:
                    sys.exit(f'numbered-names-fixed.txt:{number}: {name} is listed twice')
                fixed[name] = group
    return fixed


def sources(root):
    for folder in ENGINE:
        for base, dirs, files in os.walk(os.path.join(root, folder)):
            dirs.sort()
            for name in sorted(files):
                if name.endswith(('.h', '.cpp')):
                    yield os.path.join(base, name)


def blank(match):
    return re.sub(r'[^\n]', ' ', match.group(0))


def main():
    args = sys.argv[1:]
    show_all = '--all' in args
    strict = '--strict' in args
    root = ROOT
    if '--root' in args:
        root = os.path.abspath(args[args.index('--root') + 1])
    fixed = read_fixed(root)
    bad = 0
    pending = set()
    seen = set()
    for path in sources(root):
        rel = os.path.relpath(path, root)
        with open(path, encoding='utf-8', errors='replace') as fh:
            code = NOT_CODE.sub(blank, fh.read())
        for number, line in enumerate(code.split('\n'), 1):
            for name in NUMBERED.findall(line):
                seen.add(name)
                group = fixed.get(name)
                if group is None or (strict and group == PENDING):
                    print(f'{rel}:{number}: {name}')
                    bad += 1
                elif group == PENDING:
                    pending.add(name)
                elif show_all:
                    print(f'{rel}:{number}: {name} [{group}]')
    stale = sorted(set(fixed) - seen)
    if stale:
        print('listed but no longer in the code (remove them): ' + ' '.join(stale))
    if pending:
        print(f'{len(pending)} invented numbered name(s) not yet renamed')
    if bad:
        print(f'{bad} numbered identifier(s) outside the allowed groups', file=sys.stderr)
        return 1
    return 0


if __name__ == '__main__':
    sys.exit(main())
