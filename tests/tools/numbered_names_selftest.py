#!/usr/bin/env python3
"""Runs tools/numbered-names.py on a small made-up tree: every identifier
with a digit counts, whatever its word ending, a member reached with a dot
too; comments, strings and numbers' own digits do not; a listed name passes
under its group; a name of the "not yet renamed" group passes but is
counted, and fails with --strict; a name listed twice is refused."""

import os
import subprocess
import sys
import tempfile

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                      "tools", "numbered-names.py")

CODE = """
// zero9 in a comment, "zero8" in a string, 'x' and 0x1F, 10u, 1e5 are not names
struct Rec { int zero1; int words10; int x0; };
uint32_t Utf16_len(const char16_t *s);
inline void fill(Rec &r) { r.field2 = 2.5f; }
"""


def run(root, groups, *flags):
    with open(os.path.join(root, "tools", "numbered-names-fixed.txt"), "w") as fh:
        fh.write("# header\n")
        for title, names in groups:
            fh.write("[%s]\n%s\n" % (title, " ".join(names)))
    r = subprocess.run([sys.executable, SCRIPT, "--root", root] + list(flags),
                       capture_output=True, text=True)
    return r.returncode, r.stdout + r.stderr


def main():
    failures = []

    def expect(cond, what, out):
        if not cond:
            failures.append("%s\n%s" % (what, out))

    with tempfile.TemporaryDirectory() as root:
        os.makedirs(os.path.join(root, "tools"))
        os.makedirs(os.path.join(root, "core"))
        with open(os.path.join(root, "core", "rec.h"), "w") as fh:
            fh.write(CODE)
        known = ("language and format names", ["uint32_t", "char16_t", "Utf16_len", "x0"])

        rc, out = run(root, [known])
        expect(rc == 1, "unlisted numbered names fail", out)
        expect("core/rec.h:3: zero1" in out and "core/rec.h:3: words10" in out,
               "every identifier with a digit is reported with its line", out)
        expect("zero9" not in out and "zero8" not in out,
               "comments and strings are skipped", out)
        expect("core/rec.h:5: field2" in out, "a member reached with a dot is reported", out)

        rc, out = run(root, [known, ("not yet renamed", ["zero1", "words10", "field2"])])
        expect(rc == 0, "pending names pass", out)
        expect("3 invented numbered name(s) not yet renamed" in out, "pending names are counted", out)

        rc, out = run(root, [known, ("not yet renamed", ["zero1", "words10", "field2"])], "--strict")
        expect(rc == 1 and "zero1" in out, "--strict fails on pending names", out)

        rc, out = run(root, [known, ("format", ["zero1", "words10", "field2", "gone7"])])
        expect(rc == 0 and "gone7" in out, "a listed name the code lacks is named as stale", out)

        rc, out = run(root, [known, ("format", ["zero1", "words10", "x0"])])
        expect(rc != 0 and "listed twice" in out, "a name listed twice is refused", out)

    if failures:
        print("\n\n".join(failures))
        return 1
    print("numbered-names check behaves as expected")
    return 0


if __name__ == "__main__":
    sys.exit(main())
