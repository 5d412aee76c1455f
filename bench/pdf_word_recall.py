#!/usr/bin/env python3
"""Word recall of `docdump --text` against pdftotext on the text pages of PDFs.

For each file the first PAGES pages are read by both; a page counts when
pdftotext finds at least MIN_WORDS words on it (an ordinary text page).
Words are runs of letters and digits, compared case-blind as multisets:
recall = words of the reference also found on the page / reference words.

usage: bench/pdf_word_recall.py DOCDUMP [--pages N] [--min-words N] FILE.pdf|DIR ...
"""
import argparse
import collections
import os
import re
import statistics
import subprocess
import sys

WORD = re.compile(r"[^\W_]+", re.UNICODE)


def words(text):
    return collections.Counter(w.lower() for w in WORD.findall(text))


def reference_pages(path, pages):
    try:
        out = subprocess.run(["pdftotext", "-l", str(pages), "-enc", "UTF-8", path, "-"],
                             capture_output=True, timeout=60).stdout.decode("utf-8", "replace")
    except subprocess.TimeoutExpired:
        return []
    return out.split("\f")[:pages]


def docdump_pages(docdump, path, pages):
    try:
        out = subprocess.run([docdump, "--text", path], capture_output=True,
                             timeout=120).stdout.decode("utf-8", "replace")
    except subprocess.TimeoutExpired:
        return {}
    result, current = {}, None
    for line in out.splitlines():
        m = re.fullmatch(r"--- page (\d+)", line)
        if m:
            current = int(m.group(1))
            result[current] = []
            continue
        if current is not None:
            result[current].append(line)
    return {k: "\n".join(v) for k, v in result.items() if k <= pages}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("docdump")
    ap.add_argument("paths", nargs="+")
    ap.add_argument("--pages", type=int, default=2)
    ap.add_argument("--min-words", type=int, default=80)
    ap.add_argument("--verbose", action="store_true")
    a = ap.parse_args()
    files = []
    for p in a.paths:
        if os.path.isdir(p):
            files += sorted(os.path.join(p, f) for f in os.listdir(p) if f.lower().endswith(".pdf"))
        else:
            files.append(p)
    recalls, found_all, ref_all = [], 0, 0
    for f in files:
        ref = reference_pages(f, a.pages)
        mine = None
        for i, text in enumerate(ref, 1):
            r = words(text)
            n = sum(r.values())
            if n < a.min_words:
                continue
            if mine is None:
                mine = docdump_pages(a.docdump, f, a.pages)
            m = words(mine.get(i, ""))
            hit = sum(min(c, m[w]) for w, c in r.items())
            recalls.append(hit / n)
            found_all += hit
            ref_all += n
            if a.verbose:
                print(f"{hit / n:.3f} {n:6d} {os.path.basename(f)} p{i}")
    if not recalls:
        print("no text pages")
        return 1
    print(f"pages {len(recalls)}  median {statistics.median(recalls):.3f}  "
          f"mean {statistics.mean(recalls):.3f}  words {found_all / ref_all:.3f}  "
          f">=0.9: {sum(r >= 0.9 for r in recalls)}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
