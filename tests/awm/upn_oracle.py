#!/usr/bin/python3
"""An independent evaluator of the logger's reverse-Polish programs.

Generates seeded random programs with inputs and timestamps, runs them through the calculator
(upn_driver) and through this evaluator, and compares every result bit for bit (results of
programs that call mathematics-library functions within 1 ulp).
Usage: upn_oracle.py DRIVER [PROGRAMS] [SEED]
"""
import math
import random
import struct
import subprocess
import sys

STACK = 21
INF = float("inf")
NAN = float("nan")


def f32(u):
    return struct.unpack("<f", struct.pack("<I", u))[0]


def i32(u):
    return u - (1 << 32) if u & 0x80000000 else u


def round_away(x):
    """x rounded half away from zero (finite x), as a float."""
    a = abs(x)
    f = float(math.floor(a))
    if a - f >= 0.5:
        f += 1.0
    return math.copysign(f, x)


def to_int32(x):
    if math.isnan(x):
        return 0
    if math.isinf(x):
        return 2147483647 if x > 0 else -2147483648
    r = round_away(x)
    return int(max(-2147483648.0, min(2147483647.0, r)))


def truth(x):
    return not math.isnan(x) and abs(x) >= 0.5


def bad(x):
    return math.isnan(x) or math.isinf(x)


def fdiv(a, b):
    if b == 0.0:
        if math.isnan(a):
            return NAN
        neg = (math.copysign(1.0, a) < 0) != (math.copysign(1.0, b) < 0)
        return -INF if neg else INF
    return a / b


def ffloor(x):
    return x if bad(x) else float(math.floor(x))


def odd_integer(b):
    return not bad(b) and b == math.floor(b) and math.fmod(b, 2.0) != 0.0


def fpow(a, b):
    try:
        return math.pow(a, b)
    except ValueError:
        if a == 0.0:
            return math.copysign(INF, a) if odd_integer(b) else INF
        return NAN
    except OverflowError:
        return -INF if a < 0 and odd_integer(b) else INF


def libm(fn, x):
    try:
        return fn(x)
    except ValueError:
        return NAN


def flog(fn, x):
    if x == 0.0:
        return -INF
    return libm(fn, x)


def fmul(a, b):
    return a * b


BINARY = {
    64: lambda a, b: a + b,
    65: lambda a, b: a - b,
    66: fmul,
    67: lambda a, b: 0.0 if a == 0.0 and b == 0.0 else fdiv(a, b),
    68: lambda a, b: a if b == 0.0 else (0.0 if a == 0.0 else a - ffloor(fdiv(a, b)) * b),
    80: lambda a, b: float(truth(a) or truth(b)),
    81: lambda a, b: float(truth(a) and truth(b)),
    82: lambda a, b: float(truth(a) != truth(b)),
    96: lambda a, b: float(to_int32(a) | to_int32(b)),
    97: lambda a, b: float(to_int32(a) & to_int32(b)),
    98: lambda a, b: float(to_int32(a) ^ to_int32(b)),
    112: lambda a, b: float(a == b),
    113: lambda a, b: float(a != b),
    114: lambda a, b: float(a > b),
    115: lambda a, b: float(a >= b),
    116: lambda a, b: float(a < b),
    117: lambda a, b: float(a <= b),
    135: lambda a, b: b if (a < b or math.isnan(a) or math.isnan(b)) else a,
    136: lambda a, b: b if (a > b or math.isnan(a) or math.isnan(b)) else a,
    137: fpow,
    141: lambda a, b: float(to_int32(a) & to_int32(b)),
}
UNARY = {
    69: lambda b: -b,
    83: lambda b: float(not truth(b)),
    99: lambda b: float(~to_int32(b)),
    128: abs,
    129: lambda b: libm(math.acos, b),
    130: lambda b: libm(math.asin, b),
    131: lambda b: libm(math.atan, b),
    132: lambda b: libm(math.cos, b),
    133: lambda b: NAN if b < 0 else flog(math.log, b),
    134: lambda b: NAN if b < 0 else flog(math.log10, b),
    138: lambda b: libm(math.sin, b),
    139: lambda b: libm(math.sqrt, b),
    140: lambda b: libm(math.tan, b),
}
LIBM = {129, 130, 131, 132, 133, 134, 137, 138, 139, 140}
SLOTS = {160: 1, 161: 1, 162: 1, 165: 1, 166: 1, 167: 1, 168: 1, 169: 1, 170: 1, 171: 3}
POPS = {160: 1, 161: 1, 162: 2, 165: 1, 166: 2, 167: 2, 168: 1, 169: 2, 170: 2, 171: 4}


class Machine:
    """The shared value stack and the evaluation of one pass."""

    def __init__(self):
        self.cells = [0.0] * STACK
        self.depth = 0

    def push(self, v):
        if self.depth < STACK:
            self.cells[self.depth] = v
            self.depth += 1

    def pop(self):
        if self.depth == 0:
            return self.cells[0]
        self.depth -= 1
        return self.cells[self.depth]


def memsize(prog):
    return sum(SLOTS.get(prog[5 * i], 0) for i in range(20))


def init_state(prog, first_ts):
    slots = []
    for i in range(20):
        op = prog[5 * i]
        if op == 165:
            slots.append(first_ts)
        elif op in (166,):
            slots.append(0)
        elif op in (168, 169):
            slots.append(0)
        elif op == 171:
            slots += [0.0, 0.0, 0]
        elif op in SLOTS:
            slots.append(0.0)
    return {"slots": slots, "prev": 0.0}


def stateful(op, v, s, at, prev_ts, cur_ts, first):
    slots = s["slots"]
    if at + SLOTS[op] > len(slots):
        return 0.0
    dt = ((cur_ts - prev_ts) & 0xFFFFFFFF) * 0.0001
    no_hist = first or prev_ts == 0
    x = v[0]
    if op == 160:
        r = 0.0 if no_hist else fdiv(x - slots[at], dt)
        slots[at] = x
        return r
    if op == 161:
        r = 0.0 if first else x - slots[at]
        slots[at] = x
        return r
    if op == 162:
        if not bad(x) and not no_hist:
            slots[at] += dt * x
        if truth(v[1]):
            slots[at] = 0.0
        return slots[at]
    if op == 165:
        if truth(x):
            slots[at] = cur_ts
        return ((cur_ts - slots[at]) & 0xFFFFFFFF) * 0.0001
    if op == 166:
        if truth(x) and slots[at] < 0xFFFFFFFF:
            slots[at] += 1
        if truth(v[1]):
            slots[at] = 0
        return float(slots[at])
    if op == 167:
        if not bad(x) and truth(v[1]):
            slots[at] = x
        return slots[at]
    if op == 168:
        if truth(x):
            slots[at] ^= 1
        return float(slots[at])
    if op == 169:
        now = 1 if truth(x) else 0
        if first:
            slots[at] = now
        r = (now and not slots[at]) if truth(v[1]) else (not now and slots[at])
        slots[at] = now
        return 1.0 if r else 0.0
    if op == 170:
        alpha = 1.0
        if not no_hist:
            fc = 0.01 if (math.isnan(v[1]) or v[1] < 0.01) else v[1]
            alpha = fdiv(dt, dt + fdiv(1.0, 6.28318530716 * fc))
        if first:
            slots[at] = 0.0 if bad(x) else x
        else:
            alpha = min(max(alpha, 0.0), 1.0) if not math.isnan(alpha) else alpha
            if not bad(x):
                slots[at] += alpha * (x - slots[at])
        return slots[at]
    # 171: p1, p2, hold, x
    p1, p2, hold, xv = v
    if first:
        slots[at] = slots[at + 1] = xv
        slots[at + 2] = 0
        return 0.0
    above = p1 > xv and p2 > xv
    if not truth(hold) and above:
        if slots[at + 2] == 0:
            slots[at] = slots[at + 1] = xv
        if p1 > slots[at]:
            slots[at] = p1
        if p2 > slots[at + 1]:
            slots[at + 1] = p2
        slots[at + 2] = 1
    else:
        slots[at + 2] = 1 if above else 0
    a, b = slots[at], slots[at + 1]
    return 0.0 if a == 0.0 else fdiv(100.0 * a, a + b)


def calc(m, prog, s, prev_ts, cur_ts, x, first):
    m.depth = 0
    at = 0
    slot = 0
    while at + 5 <= len(prog) and prog[at] != 0xFF:
        op = prog[at]
        operand = struct.unpack("<I", bytes(prog[at + 1:at + 5]))[0]
        if op == 0:
            m.push(f32(operand))
        elif op == 1:
            m.push(float(i32(operand)))
        elif op == 2:
            m.push(float(operand))
        elif op == 3:
            m.push(1.0 if operand else 0.0)
        elif 16 <= op <= 19:
            m.push(x[op - 16])
        elif op in BINARY:
            b = m.pop()
            a = m.pop()
            m.push(BINARY[op](a, b))
        elif op in UNARY:
            m.push(UNARY[op](m.pop()))
        elif op == 163:
            m.push(s["prev"])
        elif op == 164:
            no_hist = first or prev_ts == 0
            m.push(0.0 if no_hist else ((cur_ts - prev_ts) & 0xFFFFFFFF) * 0.0001)
        elif op in SLOTS:
            n = POPS[op]
            v = [0.0] * n
            for i in range(n - 1, -1, -1):
                v[i] = m.pop()
            m.push(stateful(op, v, s, slot, prev_ts, cur_ts, first))
            slot += SLOTS[op]
        at += 5
    return m.pop()


# ---- random programs ------------------------------------------------------------------
VALUES = [0.0, -0.0, 1.0, -1.0, 0.5, 0.49, -0.5, 2.5, -2.5, 7.0, 3e9, -3e9, 1e300, -1e300, 1e-300,
          NAN, INF, -INF, 2147483647.0, -2147483648.0, 4294967295.0]
OPS = ([0, 1, 2, 3] * 3 + [16, 17, 18, 19] * 4 + sorted(BINARY) + sorted(UNARY) + [163, 164] +
       sorted(SLOTS) * 2 + [4, 20, 70, 100, 150, 200, 254])


def rand_value(r):
    k = r.random()
    if k < 0.4:
        return r.choice(VALUES)
    if k < 0.7:
        return float(r.randint(-10, 10))
    return r.uniform(-100.0, 100.0)


def rand_operand(r, op):
    k = r.random()
    if op == 0:
        if k < 0.6:
            return struct.unpack("<I", struct.pack("<f", r.choice([0.0, 1.0, -1.5, 0.5, 2.5, 100.0, 1e-3])))[0]
        return r.getrandbits(32)
    if k < 0.7:
        return r.randint(-5, 10) & 0xFFFFFFFF
    return r.choice([0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, r.getrandbits(32)])


def rand_program(r):
    prog = bytearray(b"\xff" * 100)
    n = r.randint(1, 20)
    for i in range(20):
        if i < n or r.random() < 0.2:
            op = r.choice(OPS)
            if i == n and r.random() < 0.5:
                op = 0xFF
            prog[5 * i] = op
            prog[5 * i + 1:5 * i + 5] = struct.pack("<I", rand_operand(r, op))
    return prog


def rand_passes(r):
    passes = []
    cur = r.choice([r.randint(1, 1000), 0xFFFFFFFF - r.randint(0, 3000)])
    prev = 0
    for k in range(r.randint(2, 12)):
        first = 1 if k == 0 else (1 if r.random() < 0.05 else 0)
        p = 0 if r.random() < 0.1 else prev
        x = [rand_value(r) for _ in range(4)]
        passes.append((p, cur, first, x))
        prev = cur
        cur = (cur + r.choice([1, 10, 100, 1000, r.randint(0, 5000)])) & 0xFFFFFFFF
    return passes


def bits(d):
    return struct.unpack("<Q", struct.pack("<d", d))[0]


def ulps(a, b):
    ia, ib = bits(a), bits(b)
    ia = ia if ia < (1 << 63) else (1 << 63) - ia
    ib = ib if ib < (1 << 63) else (1 << 63) - ib
    return abs(ia - ib)


def main():
    driver = sys.argv[1]
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 4000
    seed = int(sys.argv[3]) if len(sys.argv) > 3 else 20261226
    r = random.Random(seed)
    cases = [(rand_program(r), rand_passes(r)) for _ in range(count)]
    lines = []
    for prog, passes in cases:
        lines.append("P " + prog.hex())
        for p, c, first, x in passes:
            lines.append("C %d %d %d %s" % (p, c, first, " ".join("%016x" % bits(v) for v in x)))
    out = subprocess.run([driver], input="\n".join(lines) + "\n", capture_output=True, text=True, check=True)
    answers = out.stdout.split("\n")
    m = Machine()
    pos = 0
    failures = 0
    checked = 0
    for n, (prog, passes) in enumerate(cases):
        head = answers[pos].split()
        pos += 1
        first_ts, slots = int(head[1]), int(head[2])
        if slots != memsize(prog):
            print("program %d: driver sized %d slots, evaluator %d" % (n, slots, memsize(prog)))
            failures += 1
        s = init_state(prog, first_ts)
        uses_libm = any(prog[5 * i] in LIBM for i in range(20))
        for k, (p, c, first, x) in enumerate(passes):
            want = calc(m, prog, s, p, c, x, first)
            s["prev"] = want
            got = struct.unpack("<d", struct.pack("<Q", int(answers[pos], 16)))[0]
            pos += 1
            checked += 1
            same = (math.isnan(want) and math.isnan(got)) or bits(want) == bits(got) or \
                (uses_libm and not math.isnan(want) and not math.isnan(got) and ulps(want, got) <= 1)
            if not same:
                failures += 1
                if failures <= 10:
                    print("program %d pass %d: %s inputs %r ts %d->%d first %d: evaluator %r, calculator %r" %
                          (n, k, prog.hex(), x, p, c, first, want, got))
                # follow the calculator's stack so one fault is reported once
    print("%d programs, %d passes compared, %d differences" % (count, checked, failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
