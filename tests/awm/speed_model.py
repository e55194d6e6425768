#!/usr/bin/python3
"""The system speed channel written again from its rules in NumPy single precision.

Input: a CSV of consumer slots, one per 10 ms pass: the four wheel speeds as the wheel channels
served them, then speed and distance of the channels with drive selection 0 (axle B), 1 (axle A),
2 (all four) and single input. The channels read their wheels through lists of their own, a fixed
number of passes behind the consumer's copy: the model tries the delays 0..3 and must agree, at
one of them, on every pass once all channels run. The distance is the running sum of speed x 0.01.
"""
import sys

import numpy as np

f32 = np.float32
LIMIT, BAND = f32(35.0), f32(5.0)


def axle(w0, w1, bad0, bad1):
    if bad0 and bad1:
        return f32(-1.0)
    if bad0:
        return w1
    if bad1:
        return w0
    hi, lo = max(w0, w1), min(w0, w1)
    return (hi + lo) / f32(2.0) if hi - lo < BAND * hi * f32(0.01) else hi


def speed(w, drive, single):
    if single:
        return w[0]
    bad = [x > LIMIT for x in w]
    a_bad, b_bad = bad[0] and bad[1], bad[2] and bad[3]
    if a_bad and b_bad:
        return f32(0.0)
    if drive == 2:
        v = sorted((f32(0.0) if bad[k] else w[k] for k in range(4)), reverse=True)
        return v[1] if v[1] != 0 else v[0]
    a = axle(w[0], w[1], bad[0], bad[1])
    b = axle(w[2], w[3], bad[2], bad[3])
    if a_bad:
        return b
    if b_bad or drive == 1:
        return a
    return b


def check(rows, delay):
    wheels = rows[:, 0:4]
    first = None
    for k in range(len(rows)):
        if all(rows[k, 5 + 2 * c] > 0 for c in range(4)):
            first = k + 1
            break
    if first is None or first < delay:
        return "no pass where every channel runs"
    for c, (drive, single) in enumerate([(0, 0), (1, 0), (2, 0), (0, 1)]):
        got_v, got_d = rows[first:, 4 + 2 * c], rows[first:, 5 + 2 * c]
        want_v = np.array([speed(wheels[k - delay], drive, single) for k in range(first, len(rows))], dtype=f32)
        if not np.array_equal(got_v, want_v):
            k = int(np.argmax(got_v != want_v))
            return f"channel {c}: speed {got_v[k]} at pass {first + k}, model {want_v[k]}"
        steps = np.concatenate(([rows[first - 1, 5 + 2 * c]], want_v * f32(0.01))).astype(f32)
        want_d = np.cumsum(steps, dtype=f32)[1:]
        if not np.array_equal(got_d, want_d):
            k = int(np.argmax(got_d != want_d))
            return f"channel {c}: distance {got_d[k]} at pass {first + k}, model {want_d[k]}"
    return None


def main():
    rows = np.loadtxt(sys.argv[1], delimiter=",", dtype=f32, ndmin=2)
    # The drive must have shown what it is for: a spinning wheel, an implausible axle, both rules of an axle.
    w = rows[:, 0:4]
    if not (np.any(w[:, 2] > LIMIT) and np.any((w[:, 0] > LIMIT) & (w[:, 1] > LIMIT))):
        print("the drive never had a wheel or an axle above the limit")
        return 1
    why = {}
    for delay in range(4):
        why[delay] = check(rows, delay)
        if why[delay] is None:
            print(f"{len(rows)} passes agree (wheels {delay} passes behind)")
            return 0
    for delay, w in why.items():
        print(f"delay {delay}: {w}")
    return 1


if __name__ == "__main__":
    sys.exit(main())
