#!/usr/bin/env python3
"""Runs tools/unused-exports.py on a small made-up tree and checks how it
counts each kind of exported function: a listed interface function is
interface whether tests call it or nothing does; an export that nothing
calls and that is not listed stays unused; a test hook that no test calls
is unused; a listed name that the product calls is stale."""

import os
import subprocess
import sys
import tempfile

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                      "tools", "unused-exports.py")

ENGINE = """
int Thing_called(int a) { return a + 1; }
int Thing_docOnly(int a) { return a * 2; }
int Thing_docTested(int a) { return a * 3; }
int Thing_dead(int a) { return a - 1; }
int Thing_testedOnly(int a) { return a - 2; }
int Thing_hookUsed(void) { return 4; }
int Thing_hookUnused(void) { return 5; }
int Thing_listedButCalled(void) { return 6; }
static int helper(int a) { return a; }
"""
HOST = """
int Thing_called(int a);
int Thing_listedButCalled(void);
int main() { return Thing_called(helperless) + Thing_listedButCalled(); }
"""
TEST = """
void t() { Thing_docTested(1); Thing_testedOnly(2); Thing_hookUsed(); }
"""


def run(root, listing, interfaces, hooks):
    with open(os.path.join(root, "tools", "interface-exports.txt"), "w") as fh:
        fh.write("# header\n[interface]\n")
        fh.write("".join(n + "\n" for n in interfaces))
        fh.write("[test hooks]\n")
        fh.write("".join(n + "\n" for n in hooks))
    out = subprocess.run([sys.executable, SCRIPT, "--root", root, "--list", listing,
                          "--max-unlisted", "0"], capture_output=True, text=True)
    names = set()
    for line in out.stdout.splitlines():
        parts = line.split()
        if len(parts) == 2 and parts[0].startswith("Thing_"):
            names.add(parts[0])
    return out.returncode, names


def main():
    failures = []

    def expect(what, got, want):
        if got != want:
            failures.append("%s: got %s, want %s" % (what, sorted(got), sorted(want)))

    with tempfile.TemporaryDirectory() as root:
        for d in ("core", "host", "tools", "tests"):
            os.makedirs(os.path.join(root, d))
        for path, text in (("core/thing.cpp", ENGINE), ("host/main.cpp", HOST),
                           ("tests/test_thing.cpp", TEST)):
            with open(os.path.join(root, path), "w") as fh:
                fh.write(text)

        ifaces = ["Thing_docOnly", "Thing_docTested"]
        hooks = ["Thing_hookUsed", "Thing_hookUnused"]
        rc, unused = run(root, "unused", ifaces, hooks)
        expect("unused", unused, {"Thing_dead", "Thing_hookUnused"})
        if rc == 0:
            failures.append("the check passed a tree with unlisted unused functions")
        _, interface = run(root, "interface", ifaces, hooks)
        expect("interface", interface, {"Thing_docOnly", "Thing_docTested"})
        _, test_only = run(root, "test-only", ifaces, hooks)
        expect("test-only", test_only, {"Thing_testedOnly"})
        _, test_hooks = run(root, "test-hooks", ifaces, hooks)
        expect("test hooks", test_hooks, {"Thing_hookUsed"})

        # A listed name that the product calls is stale and fails the check.
        rc, stale = run(root, "stale", ifaces + ["Thing_listedButCalled"], [])
        expect("stale", stale, {"Thing_listedButCalled"})
        if rc == 0:
            failures.append("the check passed a stale interface line")

        # With everything uncalled either listed or gone, the check passes.
        os.remove(os.path.join(root, "core/thing.cpp"))
        with open(os.path.join(root, "core/thing.cpp"), "w") as fh:
            fh.write(ENGINE.replace("int Thing_dead(int a) { return a - 1; }\n", "")
                     .replace("int Thing_hookUnused(void) { return 5; }\n", ""))
        rc, _ = run(root, "none", ifaces + ["Thing_testedOnly"], ["Thing_hookUsed"])
        if rc != 0:
            failures.append("the check failed a tree whose uncalled functions are all listed")

    for f in failures:
        print(f)
    print("unused-exports check %s" % ("FAILED" if failures else "counts as expected"))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
