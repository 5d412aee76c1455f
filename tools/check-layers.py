#!/usr/bin/env python3
"""Checks that the engine's folders depend on each other in one direction.

Reads the layer table (tools/layers.txt) and every #include "..." line of the
folders it names. A table entry may be a sub-folder (viewer/display): its
files belong to it rather than to the folder that holds it, so the table
orders the sub-folders of one folder as it orders the engine's folders. An include of a header in a later layer, or in another
folder of the same layer, is a violation, reported with its file and line;
there are no exceptions. So is a header that declares a function which only
a later layer, or another folder of its own layer, defines: a function is
declared in a header of the folder that defines it (the build's link check
proves the calls; this proves the declarations).

Usage: check-layers.py [--count | --list]
  --count prints the violations per pair of folders, --list each one as a
  file and included header.
"""
import collections
import os
import re
import sys

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), '..'))
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
# A function declared or defined at the start of a line: an optional
# attribute, a return type, then Module_name( (engine names have an
# underscore after a capitalised module prefix).
FUNCTION = re.compile(r'^(?:\[\[[^\]]*\]\]\s*)?(?:(?:static|inline|extern|const|unsigned|signed|struct|enum)\s+)*'
                      r'[A-Za-z_][\w:<>]*[\s\*&]+\**([A-Z][A-Za-z0-9]*_\w+)\s*\(')


def owner(rel, rank):
    """The table entry a file or include path belongs to: the longest entry
    that is a leading folder of it (None outside the table)."""
    parts = rel.split('/')
    for n in range(len(parts) - 1, 0, -1):
        folder = '/'.join(parts[:n])
        if folder in rank:
            return folder
    return None


def table_files(folder, rank):
    """The files of one table entry, without those of its sub-folders that
    are entries of their own."""
    for d, subs, files in os.walk(os.path.join(ROOT, folder)):
        subs.sort()
        for f in sorted(files):
            path = os.path.join(d, f)
            rel = os.path.relpath(path, ROOT)
            if owner(rel, rank) == folder:
                yield f, path, rel


def functions(path, want_definitions):
    """Names declared (headers) or defined (sources) at the start of a line."""
    names = []
    with open(path, errors='replace') as fh:
        text = fh.read()
    lines = text.split('\n')
    for i, line in enumerate(lines):
        m = FUNCTION.match(line)
        if not m or line.lstrip().startswith(('return', 'static')) and want_definitions:
            continue
        # Join the rest of the signature to see whether it ends in ';' or '{'.
        rest = line[m.end():]
        j = i
        while ';' not in rest and '{' not in rest and j + 1 < len(lines) and j < i + 8:
            j += 1
            rest += lines[j]
        depth, end = 0, None
        for k, c in enumerate(rest):
            if c == '(':
                depth += 1
            elif c == ')':
                if depth == 0:
                    end = k
                    break
                depth -= 1
        if end is None:
            continue
        tail = rest[end + 1:].strip()
        if want_definitions and not tail.startswith('{') and not (tail == '' and j + 1 < len(lines)
                                                                  and lines[j + 1].strip() == '{'):
            continue
        if not want_definitions and not tail.startswith(';') and not tail.startswith('noexcept'):
            continue
        names.append((m.group(1), i + 1))
    return names


def declaration_findings(rank):
    """Headers that declare a function defined in a later layer's folder or
    in another folder of their own layer."""
    defined = {}
    headers = []
    for folder in sorted(rank):
        for f, path, _ in table_files(folder, rank):
            if f.endswith('.cpp'):
                for name, _ in functions(path, True):
                    defined.setdefault(name, folder)
            elif f.endswith('.h'):
                headers.append((folder, path))
    found = []
    for folder, path in headers:
        rel = os.path.relpath(path, ROOT)
        for name, number in functions(path, False):
            home = defined.get(name)
            if home is None or home == folder:
                continue
            if rank[home] >= rank[folder]:
                found.append((rel, number, name, folder, home))
    return found


def read_table(name):
    with open(os.path.join(ROOT, 'tools', name)) as fh:
        return [line.split() for line in fh if line.strip() and not line.startswith('#')]


def main():
    layers = read_table('layers.txt')
    rank = {folder: i for i, line in enumerate(layers) for folder in line}
    found = []
    for folder in sorted(rank):
        for f, path, rel in table_files(folder, rank):
            if not f.endswith(('.cpp', '.h', '.c')):
                continue
            with open(path, errors='replace') as fh:
                for number, line in enumerate(fh, 1):
                    m = INCLUDE.match(line)
                    if not m:
                        continue
                    target = owner(m.group(1), rank)
                    if target not in rank or target == folder:
                        continue
                    if rank[target] >= rank[folder]:
                        found.append((rel, number, m.group(1), folder, target))
    if len(sys.argv) > 1 and sys.argv[1] == '--count':
        pairs = collections.Counter((v[3], v[4]) for v in found)
        for (a, b), n in sorted(pairs.items()):
            print(f'{a} -> {b}: {n}')
        print(f'{len(found)} include lines against the layers')
        return 0
    if len(sys.argv) > 1 and sys.argv[1] == '--list':
        for pair in sorted(set((v[0], v[2]) for v in found)):
            print(*pair)
        return 0
    declared = declaration_findings(rank)
    for rel, number, header, folder, target in found:
        print(f'{rel}:{number}: includes {header}: {target}/ is not below {folder}/ (tools/layers.txt)')
    for rel, number, name, folder, home in declared:
        print(f'{rel}:{number}: declares {name}, which {home}/ defines: {home}/ is not below {folder}/')
    if found or declared:
        print('layers: FAILED')
        return 1
    print('layers: clean')
    return 0


if __name__ == '__main__':
    sys.exit(main())
