#!/usr/bin/env python3
"""Lists numbered identifiers in the engine's sources.

An identifier whose last word is a stem such as kind, prop, event, slot, op,
call, hook, list, value, pointer, word, flag, mode, code, record, step, param,
check, index, type, info, unused or spare followed by a number (either case:
Key_fitMode1, penParam5, unused29) says where something sits, not what it does.
Such names are allowed only where a documented interface of the engine, a file
format or the host protocol fixes them; those are listed in the sections of
tools/numbered-names-fixed.txt. Every other one found in the code of the
engine's headers and .cpp files (comments and string literals are skipped) is
reported with its file and line, and the script exits 1.

Usage: numbered-names.py [--all]
  --all also prints the fixed names found, marked with their section.
"""
import os
import re
import sys

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), '..'))
ENGINE = ['core', 'platform', 'app', 'graphics', 'fonts', 'document', 'layout', 'office',
          'html', 'pdf', 'word', 'spreadsheet', 'viewer']
STEMS = ['kind', 'prop', 'event', 'slot', 'op', 'call', 'hook', 'list', 'value', 'pointer',
         'word', 'flag', 'mode', 'code', 'record', 'step', 'param', 'check', 'index', 'type',
         'info', 'unused', 'spare', 'arg', 'state', 'count', 'field', 'entry', 'item', 'size', 'string', 'variant']
STEM = '|'.join('[%s%s]%s' % (s[0], s[0].upper(), s[1:]) for s in STEMS)
NUMBERED = re.compile(r'\b((?:[A-Za-z_][A-Za-z_0-9]*?)?(?:%s)[0-9]+)\b' % STEM)
# Comments, string and character literals; replaced by blanks so line numbers hold.
NOT_CODE = re.compile(r'//[^\n]*|/\*.*?\*/|"(?:\\.|[^"\\\n])*"|\'(?:\\.|[^\'\\\n])*\'', re.S)
SECTIONS = ('interface', 'formats', 'host')


def read_fixed():
    fixed = {}
    section = None
    with open(os.path.join(ROOT, 'tools', 'numbered-names-fixed.txt')) as fh:
        for number, line in enumerate(fh, 1):
            line = line.strip()
            if not line or line.startswith('#'):
                continue
            m = re.fullmatch(r'\[(\w+)\]', line)
            if m:
                section = m.group(1)
                if section not in SECTIONS:
                    sys.exit(f'numbered-names-fixed.txt:{number}: unknown section [{section}]')
                continue
            if section is None:
                sys.exit(f'numbered-names-fixed.txt:{number}: {line} is outside a section')
            fixed[line] = section
    return fixed


def sources():
    for folder in ENGINE:
        for base, dirs, files in os.walk(os.path.join(ROOT, folder)):
            dirs.sort()
            for name in sorted(files):
                if name.endswith(('.h', '.cpp')):
                    yield os.path.join(base, name)


def blank(match):
    return re.sub(r'[^\n]', ' ', match.group(0))


def main():
    show_all = '--all' in sys.argv[1:]
    fixed = read_fixed()
    bad = 0
    for path in sources():
        rel = os.path.relpath(path, ROOT)
        with open(path, encoding='utf-8', errors='replace') as fh:
            code = NOT_CODE.sub(blank, fh.read())
        for number, line in enumerate(code.split('\n'), 1):
            for name in NUMBERED.findall(line):
                if name not in fixed:
                    print(f'{rel}:{number}: {name}')
                    bad += 1
                elif show_all:
                    print(f'{rel}:{number}: {name} {fixed[name]}')
    if bad:
        print(f'{bad} numbered identifier(s) not among the fixed names', file=sys.stderr)
        return 1
    return 0


if __name__ == '__main__':
    sys.exit(main())
