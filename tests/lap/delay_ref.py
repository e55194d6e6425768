#!/usr/bin/python3
"""Independent reference of the on- and off-delay family, fed seeded random inputs and compared,
call by call, with the program's helpers through tools/lap_trace/delay_dump."""
import random
import struct
import subprocess
import sys

REACHED = 0xFFFFFFFF


def f32(x):
    """x rounded to single precision (the product of two singles is exact in a double)."""
    return struct.unpack("f", struct.pack("f", x))[0]


def limit_ms(time):
    t = f32(time)
    if not t >= 0:  # negative or NaN
        return 0
    ms = f32(t * 1000.0)
    if float(ms) >= 4294967296.0:
        return REACHED
    return int(ms)


class Delay:
    """One instance; active is the level the output takes once the time has been reached."""

    def __init__(self, on):
        self.on, self.counter, self.out = on, 0, 0

    def call(self, inp, step, limit, negative):
        active = 1 if self.on else 0
        if (inp != 0) != self.on:
            self.counter, self.out = 0, 1 - active
        elif self.out == active and self.counter != 0:
            pass
        elif negative or self.counter >= limit:
            self.out, self.counter = active, REACHED
        else:
            self.out, self.counter = 1 - active, min(self.counter + step, REACHED)
        return self.out, self.counter


def main():
    dump = sys.argv[1]
    rng = random.Random(20261226)
    times = [0.0, -1.0, float("nan"), 0.02, 0.4, 1e30, 4294967.5, 0.015, 5.0]
    lines, want = [], []
    for run in range(200):
        lines.append("reset")
        insts = {k: Delay(k.startswith("on")) for k in ("on", "off", "onN", "offN")}
        kind = rng.choice(list(insts))
        step = rng.choice([1, 10, 100, 7])
        time = rng.choice(times + [rng.uniform(0, 0.3)])
        count = rng.choice([0, 1, 3, 20])
        level = rng.randint(0, 1)
        for _ in range(rng.randint(1, 120)):
            if rng.random() < 0.15:
                level ^= 1
            t32 = f32(time)
            text = "%r" % float(t32)
            lines.append("%s %d %d %s %d" % (kind, level, step, text, count))
            d = insts[kind]
            if kind.endswith("N"):
                want.append(d.call(level, 1, count, False))
            else:
                want.append(d.call(level, step, limit_ms(t32), not t32 >= 0))
    out = subprocess.run([dump], input="\n".join(lines) + "\n", capture_output=True, text=True, check=True).stdout
    got = [tuple(int(x) for x in l.split()) for l in out.splitlines()]
    if len(got) != len(want):
        print("count differs: %d against %d" % (len(got), len(want)))
        return 1
    for i, (g, w) in enumerate(zip(got, want)):
        if g != w:
            print("call %d differs: program %s, reference %s" % (i, g, w))
            return 1
    print("%d calls identical" % len(want))
    return 0


if __name__ == "__main__":
    sys.exit(main())
