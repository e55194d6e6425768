#!/usr/bin/python3
"""The source tree holds nothing left waiting for a missing component.

  check_nothing_waits.py SOURCE_DIR calls    fails on a comment slot that marks a call to be
                                             added later (a comment opening with the word and a
                                             colon) and on a stand-in header named for such calls
  check_nothing_waits.py SOURCE_DIR labels   fails on a label of the registry still pending its
                                             layout row

Each failure names what it found. Reads the files git tracks, or, outside a checkout, every file
under the source folder but the build folders.
"""
import os
import re
import subprocess
import sys

WORD = "later"
SLOT = re.compile(r"(//|#|/\*)\s*" + WORD + ":")
STAND_IN = re.compile(r"(^|_)" + WORD + r"(_\w+)?\.h$")
PENDING = re.compile(r"^\s*P\((\w+),")
LABELS = "modules/seram/meascalinfo_labels.h"
SKIP_DIRS = {".git", "__pycache__"}


def tracked(src):
    try:
        out = subprocess.run(["git", "-C", src, "ls-files", "-z"], capture_output=True, check=True).stdout
        return [p for p in out.decode().split("\0") if p]
    except (OSError, subprocess.CalledProcessError):
        files = []
        for root, dirs, names in os.walk(src):
            dirs[:] = [d for d in dirs if d not in SKIP_DIRS and not d.startswith("build")]
            files += [os.path.relpath(os.path.join(root, n), src) for n in names]
        return files


def main(src, what):
    slots, headers, pending = [], [], []
    for rel in sorted(tracked(src)):
        if STAND_IN.search(os.path.basename(rel)):
            headers.append(rel)
        try:
            with open(os.path.join(src, rel), encoding="utf-8") as f:
                lines = f.readlines()
        except (UnicodeDecodeError, OSError):
            continue  # binary fixtures and corpora
        for n, line in enumerate(lines, 1):
            if SLOT.search(line):
                slots.append("%s:%d: %s" % (rel, n, line.strip()))
            if rel == LABELS and PENDING.match(line):
                pending.append(PENDING.match(line).group(1))
    found = [("slots of calls still waiting", slots), ("stand-in headers", headers)] if what == "calls" else \
        [("labels pending their layout row (%s)" % LABELS, pending)]
    for title, items in found:
        if items:
            print("%d %s:" % (len(items), title))
            for i in items:
                print("  " + i)
    if any(items for _, items in found):
        return 1
    print("nothing waits: no slot and no stand-in header" if what == "calls" else "no label pending its row")
    return 0


if __name__ == "__main__":
    if len(sys.argv) != 3 or sys.argv[2] not in ("calls", "labels"):
        sys.exit("usage: check_nothing_waits.py SOURCE_DIR calls|labels")
    sys.exit(main(sys.argv[1], sys.argv[2]))
