#!/usr/bin/env python3
"""Every source file compiles on its own: it includes what it uses.

The builds compile in unity batches of one folder's files, where a name
that one file forgets to include can still come from a file before it in
the same batch; a build without batches (CMake's default, and
tools/run.sh) then fails on that file. This check configures the whole
tree without batches (engine, hosts, tools, tests, benchmarks and fuzz
targets) into a build folder of its own and parses every source file
alone with clang's -fsyntax-only, which reads each file once and makes no
code.

Each file is parsed with its target's options as the build compiles it,
precompiled headers included (the test executables' GoogleTest header,
the GUI's Qt headers), so it sees what it sees in a build without
batches, and nothing more.

A file that the project's own build already compiles alone needs no
second parse: with --compiled-in DIR (the build folder of a unity build,
built before the check runs) a file that DIR's build compiles as its own
unit, or first in its unity unit (where nothing precedes it but the
precompiled header), is taken as checked. The benchmarks, one file to a
program, are all such files.

    tools/check-includes.py [--build DIR] [--compiled-in DIR] [--jobs N] [FILE...]

With FILEs (paths of sources in the tree) only those are checked. Exits
0 when every file parses, 1 with each failing file's first errors
otherwise, 2 when the tree cannot be configured.
"""
import argparse
import json
import os
import shlex
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
CXX = "clang++-14"
CC = "clang-14"


def configure(build):
    """Configures the tree without unity batches and answers its compile
    commands, or None when cmake fails."""
    cmd = [
        "cmake", "-S", ROOT, "-B", build, "-G", "Ninja",
        "-DCMAKE_EXPORT_COMPILE_COMMANDS=ON", "-DVEXLAN_UNITY=OFF",
        "-DVEXLAN_TESTS=ON", "-DVEXLAN_UNIT_TESTS=ON", "-DVEXLAN_BENCH=ON",
        "-DVEXLAN_FUZZ=OFF", "-DVEXLAN_GUI=ON", "-DVEXLAN_WERROR=OFF",
        "-DCMAKE_BUILD_TYPE=Debug", "-DCMAKE_CXX_FLAGS_DEBUG=", "-DCMAKE_C_FLAGS_DEBUG=",
    ]
    env = dict(os.environ, CC=CC, CXX=CXX)
    r = subprocess.run(cmd, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    if r.returncode != 0:
        sys.stderr.write(r.stderr)
        return None
    with open(os.path.join(build, "compile_commands.json")) as f:
        return json.load(f)


def syntax_args(entry):
    """The entry's compile command made a syntax-only parse of its file."""
    if "arguments" in entry:
        args = list(entry["arguments"])
    else:
        args = shlex.split(entry["command"])
    out = []
    skip = False
    for a in args:
        if skip:
            skip = False
            continue
        if a in ("-o", "-MF", "-MT", "-MQ"):
            skip = True
            continue
        if a in ("-c", "-MD", "-MMD"):
            continue
        out.append(a)
    out.insert(1, "-fsyntax-only")
    return out


def inside_tree(path, build):
    path = os.path.realpath(path)
    return path.startswith(ROOT + os.sep) and not path.startswith(os.path.realpath(build) + os.sep)


def build_pchs(entries, build, jobs):
    """Builds the precompiled headers the compile commands name (the test
    executables' GoogleTest header, the GUI's Qt headers): the build
    force-includes them into every file of their targets, so a file is
    parsed alone as it is compiled. Answers False when they fail."""
    pchs = set()
    for e in entries:
        args = syntax_args(e)
        for i, x in enumerate(args[:-1]):
            path = None
            if x == "-Xclang" and args[i + 1] == "-include-pch" and i + 3 < len(args):
                path = args[i + 3]
            elif x == "-include-pch" and (i == 0 or args[i - 1] != "-Xclang"):
                path = args[i + 1]
            if path:
                pchs.add(os.path.relpath(os.path.join(e["directory"], path), build))
    if not pchs:
        return True
    r = subprocess.run(["ninja", "-C", build, "-j", str(max(1, jobs)), *sorted(pchs)],
                       capture_output=True, text=True)
    if r.returncode != 0:
        sys.stderr.write(r.stdout[-4000:] + r.stderr[-4000:])
        return False
    return True


def borrowed_entries(db, seen, wanted):
    """Entries for the tree's sources that no target of this configuration
    compiles (the fuzzing driver, built only by a clang fuzz build): each
    borrows the compile command of a file of its own folder."""
    listed = subprocess.run(["git", "-C", ROOT, "ls-files", "*.cpp", "*.c"],
                            capture_output=True, text=True).stdout.split()
    by_folder = {}
    for e in db:
        path = e["file"] if os.path.isabs(e["file"]) else os.path.join(e["directory"], e["file"])
        by_folder.setdefault(os.path.dirname(os.path.realpath(path)), e)
    out = []
    for rel in listed:
        real = os.path.realpath(os.path.join(ROOT, rel))
        if real in seen or (wanted and real not in wanted):
            continue
        model = by_folder.get(os.path.dirname(real))
        if not model:
            print(f"check-includes: {rel} has no compile command to borrow; not checked")
            continue
        args = syntax_args(model)
        model_file = model["file"]
        args = [real if x == model_file else x for x in args]
        out.append({"directory": model["directory"], "file": real, "real": real,
                    "arguments": [args[0]] + [x for x in args[1:] if x != "-fsyntax-only"]})
    return out


def compiled_alone(build):
    """The sources that the build in folder build compiles with nothing of
    the tree before them: those it compiles as units of their own, and the
    first file of each of its unity units."""
    out = set()
    try:
        with open(os.path.join(build, "build.ninja")) as f:
            lines = f.readlines()
    except OSError:
        return out
    for line in lines:
        if not line.startswith("build ") or "_COMPILER__" not in line:
            continue
        rule_and_inputs = line.split(": ", 1)[1].split(" || ")[0].split()
        if len(rule_and_inputs) < 2 or not rule_and_inputs[0].startswith(("CXX_COMPILER__", "C_COMPILER__")):
            continue
        src = rule_and_inputs[1].replace("$:", ":").replace("$ ", " ")
        if not os.path.isabs(src):
            src = os.path.join(build, src)
        if os.path.basename(src).startswith("unity_") and os.sep + "Unity" + os.sep in src:
            try:
                with open(src) as u:
                    for ul in u:
                        if ul.startswith("#include \""):
                            src = ul.split('"')[1]
                            break
                    else:
                        continue
            except OSError:
                continue
        out.add(os.path.realpath(src))
    return out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(ROOT, "build", "includes"))
    ap.add_argument("--compiled-in", help="a built unity build folder whose own units prove files")
    ap.add_argument("--jobs", type=int, default=int(os.environ.get("JOBS", len(os.sched_getaffinity(0)))))
    ap.add_argument("files", nargs="*")
    a = ap.parse_args()
    build = os.path.abspath(a.build)
    db = configure(build)
    if db is None:
        print("check-includes: the tree could not be configured without batches")
        return 2
    wanted = {os.path.realpath(f) for f in a.files}
    entries = []
    seen = set()
    for e in db:
        path = e["file"] if os.path.isabs(e["file"]) else os.path.join(e["directory"], e["file"])
        real = os.path.realpath(path)
        # Generated sources (the GUI's meta-object code, resources) are
        # the build's, not the tree's; a file two targets compile is
        # checked once.
        if not inside_tree(real, build) or real in seen:
            continue
        if wanted and real not in wanted:
            continue
        seen.add(real)
        e["real"] = real
        entries.append(e)
    entries += borrowed_entries(db, seen, wanted)
    proven = compiled_alone(os.path.abspath(a.compiled_in)) if a.compiled_in else set()
    skipped = sum(1 for e in entries if e["real"] in proven)
    entries = [e for e in entries if e["real"] not in proven]
    if not build_pchs(entries, build, a.jobs):
        print("check-includes: the precompiled headers could not be built")
        return 2

    def one(e):
        args = syntax_args(e)
        # Warnings are the builds' to judge: a parse without code generation
        # warns of its own (unneeded internal functions).
        args.insert(1, "-w")
        r = subprocess.run(args, cwd=e["directory"], capture_output=True, text=True)
        return e["real"], r.returncode, r.stderr

    failed = []
    with ThreadPoolExecutor(max(1, a.jobs)) as ex:
        for path, rc, err in ex.map(one, entries):
            if rc != 0:
                failed.append(path)
                rel = os.path.relpath(path, ROOT)
                print(f"check-includes: {rel} does not compile on its own:")
                print("\n".join(err.splitlines()[:12]))
    print(f"check-includes: {len(entries)} files parsed alone, {len(failed)} failed; "
          f"{skipped} that the build compiles alone not parsed again")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
