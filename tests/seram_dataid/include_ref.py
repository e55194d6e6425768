#!/usr/bin/python3
"""Reference include list: reads "offset length" lines (exclude entries) on stdin, prints the ranges
of the covered area [0, AREA) that no entry touches as "offset length" lines, by a byte map."""
import sys

AREA = int(sys.argv[1], 0)
covered = bytearray(b"\1") * AREA
for line in sys.stdin:
    off, n = (int(x) for x in line.split())
    lo, hi = min(off, AREA), min(off + n, AREA)
    covered[lo:hi] = bytes(hi - lo)
start = None
for i in range(AREA + 1):
    inside = i < AREA and covered[i]
    if inside and start is None:
        start = i
    elif not inside and start is not None:
        print(start, i - start)
        start = None
