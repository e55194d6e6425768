#!/usr/bin/python3
"""Designs the three coefficient tables of the FIR filter cascade and writes them with a note of the design.

    fir_design.py REPO            writes modules/awm/awm_fir_coeffs.cpp and docs/fir_design.md
    fir_design.py --check REPO    exits 1 when either file differs from what the design gives

Each table is a symmetric lowpass of 2L-1 taps stored as its L unique coefficients
(c[0..L-2] the outer coefficients of the symmetric pairs, c[L-1] the centre). Four
of them are given and kept exactly: c[0] and the three next to the centre. The
others come from a least-squares fit of the frequency response to the ideal
lowpass (passband to fp, stopband from fs, in cycles per source sample) under the
constraint of unit DC gain, solved with numpy; the constraint is then restored in
float32 by the largest free coefficient, so the table's gain is 1 as the filter
computes it."""
import os
import sys

import numpy as np

# name, L, decimation, passband edge, stopband edge, the given coefficients. The given values
# put the cut-off near 0.226 (decimation by 2) and 0.09 (by 5): the band edges sit close around
# it, as a wider transition band lets the fit's gain rise well above 1 inside it.
TABLES = [
    ("fir64d28_coeffs", 28, 2, 0.19, 0.28,
     {0: "0.00072519050", 25: "0.04880458", 26: "0.31459010", 27: "0.45139098"}),
    ("fir64d24_coeffs", 24, 2, 0.20, 0.26,
     {0: "0.0028512035", 21: "0.04885972", 22: "0.31531516", 23: "0.45257270"}),
    ("fir128d58_coeffs", 58, 5, 0.06, 0.11,
     {0: "0.0026977032", 55: "0.14463158", 56: "0.17152941", 57: "0.18110572"}),
]
GRID = 8192  # frequency points from 0 to 0.5
STOP_WEIGHT = 1.0


def response_matrix(L, w):
    """Rows: frequencies; columns: the L stored coefficients' share of the response."""
    lag = L - 1 - np.arange(L)
    return np.where(lag[None, :] == 0, 1.0, 2.0 * np.cos(2 * np.pi * w[:, None] * lag[None, :]))


def gain_weights(L):
    return np.array([1.0 if i == L - 1 else 2.0 for i in range(L)])


def design(L, fp, fs, given):
    w = np.linspace(0.0, 0.5, GRID)
    A = response_matrix(L, w)
    pb, sb = w <= fp, w >= fs
    rows = np.concatenate([A[pb], A[sb] * np.sqrt(STOP_WEIGHT)])
    want = np.concatenate([np.ones(pb.sum()), np.zeros(sb.sum())])
    fixed = sorted(given)
    free = [i for i in range(L) if i not in given]
    cf = np.array([float(np.float32(given[i])) for i in fixed])
    g = gain_weights(L)
    Ax, rhs = rows[:, free], want - rows[:, fixed] @ cf
    # Least squares under one equality (unit DC gain): the KKT system.
    n = len(free)
    K = np.zeros((n + 1, n + 1))
    K[:n, :n] = Ax.T @ Ax
    K[:n, n] = K[n, :n] = g[free]
    sol = np.linalg.solve(K, np.concatenate([Ax.T @ rhs, [1.0 - g[fixed] @ cf]]))
    c = np.zeros(L)
    c[free] = sol[:n]
    c[fixed] = cf
    c = c.astype(np.float32)
    # The gain in float32 as the filter sums it: the largest free coefficient takes the rest.
    k = free[int(np.argmax(np.abs(c[free])))]
    for _ in range(4):
        rest = 1.0 - float(g @ c.astype(np.float64))
        c[k] = np.float32(float(c[k]) + rest / g[k])
    return c


def figures(c, D, fp, fs):
    L = len(c)
    w = np.linspace(0.0, 0.5, GRID)
    H = response_matrix(L, w) @ c.astype(np.float64)
    alias = w >= 1.0 / D - fp  # what folds onto the passband at the decimated rate
    db = lambda x: -20 * np.log10(max(x, 1e-300))
    return {
        "dc": float(gain_weights(L) @ c.astype(np.float64)),
        "ripple": float(np.max(np.abs(H[w <= fp] - 1.0))),
        "alias_db": db(float(np.max(np.abs(H[alias])))),
        "stop_db": db(float(np.max(np.abs(H[w >= fs])))),
        "peak": float(np.max(np.abs(H))),
    }


def f32(x):
    """The shortest text that reads back as the same float32."""
    return np.format_float_positional(np.float32(x), unique=True, trim="0") if abs(x) >= 1e-4 else \
        np.format_float_scientific(np.float32(x), unique=True, trim="0")


def cpp_text(tables):
    out = ["// Coefficients of the FIR filter cascade: written by tools/fir_design.py, which docs/fir_design.md explains.",
           '#include "awm_fir.h"', ""]
    for name, L, D, fp, fs, given, c in tables:
        out.append(f"// {2 * L - 1} taps, decimation by {D}: passband to {fp}, stopband from {fs} of the source rate.")
        out.append(f"const float {name}[{L}] = {{")
        for i in range(0, L, 4):
            out.append("    " + " ".join(f"{f32(v)}f," for v in c[i:i + 4]))
        out.append("};")
        out.append(f"static_assert(sizeof({name}) / sizeof({name}[0]) == {L});")
        out.append("")
    return "\n".join(out)


def note_text(tables):
    out = ["# FIR filter cascade: the coefficient design", "",
           "Written by `tools/fir_design.py`; the tables are `modules/awm/awm_fir_coeffs.cpp`.", "",
           "Each table holds the L unique coefficients of a symmetric lowpass of 2L-1 taps",
           "(c[0..L-2] the outer coefficients of the pairs, c[L-1] the centre). c[0] and the",
           "three coefficients next to the centre are given and kept exactly. The others are a",
           "least-squares fit of the amplitude response to the ideal lowpass over the passband",
           "and the stopband (equal weights, a grid of 8192 frequencies), under the constraint of",
           "unit DC gain (KKT system, numpy); after rounding to float32 the largest free",
           "coefficient restores the gain as the filter sums it.", "",
           "Frequencies are in cycles per sample of the filter's source. The alias band of a",
           "decimation by D is what folds onto the passband at the decimated rate: from 1/D - fp",
           "to 0.5.", "",
           "| table | taps | decimation | passband | stopband | DC gain - 1 | passband ripple | peak gain | stopband attenuation | alias band attenuation |",
           "|---|---|---|---|---|---|---|---|---|---|"]
    for name, L, D, fp, fs, given, c in tables:
        f = figures(c, D, fp, fs)
        out.append(f"| `{name}` | {2 * L - 1} | {D} | 0..{fp} | {fs}..0.5 | {f['dc'] - 1.0:.1e} | "
                   f"{f['ripple']:.1e} | {f['peak']:.3f} | {f['stop_db']:.1f} dB | {f['alias_db']:.1f} dB from {1.0 / D - fp:.2f} |")
    out.append("")
    out.append("The given values bound what the fit can reach: they fix the outermost taps and the")
    out.append("shape of the response's main lobe.")
    out.append("")
    return "\n".join(out)


def main(argv):
    check = len(argv) == 3 and argv[1] == "--check"
    if len(argv) != 2 and not check:
        print(__doc__)
        return 2
    repo = argv[-1]
    tables = [(n, L, D, fp, fs, g, design(L, fp, fs, g)) for n, L, D, fp, fs, g in TABLES]
    files = {os.path.join(repo, "modules/awm/awm_fir_coeffs.cpp"): cpp_text(tables),
             os.path.join(repo, "docs/fir_design.md"): note_text(tables)}
    differ = []
    for path, text in files.items():
        if check:
            try:
                with open(path) as f:
                    if f.read() != text:
                        differ.append(path)
            except OSError:
                differ.append(path)
        else:
            with open(path, "w") as f:
                f.write(text)
    for path in differ:
        print(f"fir_design: {path} differs from the design", file=sys.stderr)
    return 1 if differ else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
