#!/usr/bin/python3
"""Reference of the FIR filter cascade of an analog input, in numpy, against the logger's outputs.

    fir_reference.py COEFFS.cpp OUTPUTS.csv

COEFFS.cpp: the committed coefficient tables. OUTPUTS.csv: kind,count,r0..r9 per 1 ms
tick, the output of each raster's filter after the tick (count: the pass's tick counter).
Raster 0's output is the input. Each stage is written from its impulse response (2L-1
symmetric taps) over its source's output sequence, with no ring: before the source has
that much history, the missing samples are its newest one (the warm-up). Every raster
must agree within 1e-5 relative; a step must cross 50 % at the latency of the table
(less raster 0's) within one sample of the stage's source. Exit status 0 and "agree"
on success, else the first differences."""
import re
import sys

import numpy as np

TICKS = [1, 2, 5, 10, 20, 50, 100, 200, 500, 1000]
SOURCE = [None, 0, 0, 2, 3, 3, 5, 6, 6, 6]
# Analog input: table, centre offset M, latency in periods of the raster.
STAGE = [(None, 0, 21), ("fir64d28_coeffs", 29, 25), ("fir128d58_coeffs", 59, 16), ("fir64d28_coeffs", 28, 22),
         ("fir64d28_coeffs", 28, 25), ("fir128d58_coeffs", 58, 16), ("fir64d24_coeffs", 24, 20), (None, 0, 10),
         (None, 0, 4), (None, 0, 2)]
REL = 1e-5


def read_tables(path):
    text = open(path).read()
    tables = {}
    for name, n, body in re.findall(r"const float (\w+)\[(\d+)\] = \{(.*?)\};", text, re.S):
        c = np.array([float(v.rstrip("f")) for v in body.replace("\n", " ").split(",") if v.strip()], dtype=np.float32)
        assert len(c) == int(n), name
        tables[name] = np.concatenate([c, c[-2::-1]]).astype(np.float64)  # the 2L-1 taps
    return tables


def stage(taps, m, src):
    """The stage's output over the source sequence as it stands (its newest sample last)."""
    half = (len(taps) - 1) // 2
    b = len(src) - 1
    j = np.arange(b - m - half, b - m + half + 1)
    x = np.where(j >= 0, np.asarray(src, dtype=np.float64)[np.clip(j, 0, None)], src[b])
    return float(np.float32(taps @ x))


def check(kind, rows, tables, problems):
    seq = [[] for _ in TICKS]
    for count, outs in rows:
        for r in range(len(TICKS)):
            if count % TICKS[r]:
                continue
            if r == 0:
                seq[0].append(outs[0])
            elif STAGE[r][0] is None:
                seq[r].append(seq[SOURCE[r]][-1])
            else:
                seq[r].append(stage(tables[STAGE[r][0]], STAGE[r][1], seq[SOURCE[r]]))
        for r in range(1, len(TICKS)):
            want = seq[r][-1] if seq[r] else 0.0
            if abs(outs[r] - want) > REL * max(abs(want), 1.0):
                problems.append(f"{kind} count {count} raster {r}: logger {outs[r]!r}, reference {want!r}")
                if len(problems) > 20:
                    return
    if kind != "step":
        return
    x = np.array([o[0] for _, o in rows])
    counts = np.array([c for c, _ in rows])
    s = int(np.argmax(x > (x[0] + x[-1]) / 2))
    mid = (x[s - 1] + x[s]) / 2
    for r in range(1, 7):
        due = [(c, o[r]) for c, o in rows if c % TICKS[r] == 0 and c >= counts[s]]
        k = next(i for i, (_, v) in enumerate(due) if v >= mid)
        (c0, y0), (c1, y1) = due[k - 1], due[k]
        crossing = c0 + (c1 - c0) * (mid - y0) / (y1 - y0) - counts[s]
        want = STAGE[r][2] * TICKS[r] - STAGE[0][2]
        if abs(crossing - want) > TICKS[SOURCE[r]]:
            problems.append(f"step raster {r}: 50 % after {crossing:.2f} ms, the table says {want} ms")


def main(argv):
    if len(argv) != 3:
        print(__doc__)
        return 2
    tables = read_tables(argv[1])
    kinds = {}
    with open(argv[2]) as f:
        next(f)
        for line in f:
            p = line.strip().split(",")
            kinds.setdefault(p[0], []).append((int(p[1]), [float(v) for v in p[2:]]))
    problems = []
    for kind, rows in kinds.items():
        check(kind, rows, tables, problems)
    if problems:
        print("\n".join(problems))
        return 1
    print(f"{sum(len(r) for r in kinds.values())} ticks of {', '.join(kinds)}: every raster agree with the reference")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
