#!/usr/bin/python3
"""An independent model of the LED and shift-light channel, checked pass by pass against the logger's.

Builds one record (patterns, blink modes, colours, two gear tables), drives conditions that
switch, fail and come back, a speed ramp up and down and a gear that changes tables, through
the channel (led_driver) and through this model, and compares outputs 1, 2, 3, 4..13 and 24
after every pass.
Usage: led_model.py DRIVER [PASSES] [SEED]
"""
import random
import struct
import subprocess
import sys

import numpy as np

F32 = np.float32
LEN = 1968
CONDS, LEDS = 32, 10
SPEED_SLOT, GEAR_SLOT = 32, 33


def record(rnd):
    """→ (bytes, fields) of a record with every field the channel reads."""
    f = {
        "addr": [0x2A000000 | (0x7C0000 + k) for k in range(CONDS)],
        "colours": [rnd.choice([0, 0xFF0000, 0x00FF00, 0x0000FF, 0xFFFF00, 0x00FFFF, 0x010000, 0x000001,
                                0xFFFFFF]) for _ in range(14)],
        "patterns": [[rnd.choice([0x00, 0x21, 0xF3, 0x3F, 0xFF, 0x52, 0x1E, 0xE0, 0x0F, 0x77])
                      for _ in range(LEDS)] for _ in range(CONDS)],
        "blink": [rnd.choice([0, 0, 1, 2, 3]) for _ in range(CONDS)],
        "prio": 9,
        "leds": 8,
        "gears": [3, 5, 7, 0, 9, 0, 0, 0],  # 9 lies past the list's end
    }
    # Table 0 (hysteresis H in k 0) and the tables of gears 3, 5 and 7 (tables 1..3): falling
    # thresholds from stage 1 to 9 (T(g, 0) is the hysteresis only in table 0).
    t = [[0.0] * 10 for _ in range(9)]
    t[0] = [50.0, 7000, 6800, 6600, 6400, 6200, 6000, 5800, 5600, 5400]
    t[1] = [0.0, 8000, 7800, 7600, 7400, 7200, 7000, 6800, 6600, 0.0]  # stage 8's next is 0: blank
    t[2] = [0.0, 9000, 8700, 8400, 8100, 7800, 7500, 7200, 6900, 6600]
    t[3] = [0.0, 6000, 5900, 5800, 5700, 5600, 5500, 5400, 5300, 5200]
    f["thresh"] = t
    codes = [[rnd.choice([1, 2, 3, 4, 15, 0, 0x20, 14, 9]) for _ in range(10)] for _ in range(LEDS)]
    f["shift"] = codes  # [led][stage]
    b = bytearray(LEN)
    struct.pack_into("<5H", b, 0, 0x4453, LEN, 0x0B, 0, 1)
    struct.pack_into("<6f", b, 16, 0, 1, 0, 0, 0, 1)
    struct.pack_into("<32I", b, 40, *f["addr"])
    for k in range(CONDS):
        struct.pack_into("<f", b, 168 + 128 * 1 + 4 * k, 1.0)
        struct.pack_into("<f", b, 168 + 128 * 5 + 4 * k, 1.0)
    struct.pack_into("<32H", b, 936, *([6] * CONDS))
    for at, addr in ((1000, 0x2A7D0000), (1036, 0x2A7D0100)):  # speed, gear
        struct.pack_into("<I", b, at, addr)
        struct.pack_into("<6f", b, at + 8, 0, 1, 0, 0, 0, 1)
        struct.pack_into("<H", b, at + 32, 6)
    struct.pack_into("<14I", b, 1072, *f["colours"])
    for c in range(CONDS):
        b[1128 + 10 * c:1128 + 10 * c + 10] = bytes(f["patterns"][c])
    b[1448:1480] = bytes(f["blink"])
    for g in range(9):
        struct.pack_into("<10f", b, 1480 + 40 * g, *t[g])
    for i in range(LEDS):
        b[1844 + 10 * i:1844 + 10 * i + 10] = bytes(codes[i])
    b[1944:1952] = bytes(f["gears"])
    b[1958] = f["prio"]
    b[1961] = f["leds"]
    struct.pack_into("<H", b, LEN - 2, 0x4542)
    return bytes(b), f


class Model:
    """The channel as its description states it."""

    def __init__(self, f):
        self.f = f
        self.passes = 0
        self.g = 0
        self.s = 0
        self.valid = [False] * 34
        self.value = [float("nan")] * 34
        self.table = [0] + [c << 8 for c in f["colours"]]

    def deliver(self, k, v):
        self.valid[k] = True
        self.value[k] = v

    def fail(self, k):
        self.valid[k] = False
        self.value[k] = -1.0

    def T(self, g, k):
        if k == 10:
            g, k = g + 1, 0
        if g == 9:  # past the last table: the reserved bytes, zero here
            return F32(0)
        return F32(self.f["thresh"][g][k])

    def shiftlights(self):
        f = self.f
        g = self.g
        if self.valid[GEAR_SLOT]:
            byte = int(self.value[GEAR_SLOT]) & 0xFF
            for k, want in enumerate(f["gears"]):
                if want == 0:
                    break
                if want == byte:
                    g = k + 1
                    break
        v = F32(self.value[SPEED_SLOT]) if self.valid[SPEED_SLOT] else F32(0)
        s = self.s if g == self.g else 10
        while s > 0 and v > self.T(g, s):
            s -= 1
        h = self.T(0, 0)
        while s < 9 and v < F32(self.T(g, s + 1) - h):
            s += 1
        if v < F32(self.T(g, s + 1) - h):
            s = 10
        self.g, self.s = g, s
        n = f["leds"]
        if s == 10 or self.T(g, s + 1) == 0:
            pattern = [15] * n
        else:
            pattern = [min(f["shift"][i][s], 15) for i in range(n)]
        bits = sum(1 << i for i in range(n) if pattern[i] not in (0, 15))
        return pattern, bits

    def step(self):
        f = self.f
        n = f["leds"]
        shift, shift_bits = self.shiftlights()
        code = [0] * n
        out1 = 0

        def lay(nibbles):
            for i in range(n):
                if nibbles[i] != 15:
                    code[i] = nibbles[i]

        for c in range(32, 0, -1):
            v = self.value[c - 1]
            if self.valid[c - 1] and v >= 0.5:  # rounded half away from zero, not 0
                mode = f["blink"][c - 1]
                high = (mode == 1 and self.passes % 80 >= 40) or (mode == 2 and self.passes % 40 >= 20)
                pat = f["patterns"][c - 1]
                lay([(p >> 4) if high else (p & 15) for p in pat[:n]])
                out1 = c
            if c == f["prio"] + 1:
                lay(shift)
                out1 = c
        lit = sum(1 << i for i in range(n) if code[i] != 0)
        rgb = 0
        for i in range(n):
            w = self.table[code[i]] if code[i] <= 14 else 0
            if w:
                rgb |= (4 * bool(w >> 24 & 255) | 2 * bool(w >> 16 & 255) | bool(w >> 8 & 255)) << (3 * i)
        self.passes += 1
        return [out1, lit, rgb] + code + [0] * (10 - n) + [shift_bits]


def f32_hex(v):
    return struct.unpack(">I", struct.pack(">f", v))[0]


def main():
    driver = sys.argv[1]
    passes = int(sys.argv[2]) if len(sys.argv) > 2 else 2000
    rnd = random.Random(int(sys.argv[3]) if len(sys.argv) > 3 else 11)
    rec, f = record(rnd)
    model = Model(f)
    p = subprocess.Popen([driver], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)

    def ask(line):
        p.stdin.write(line + "\n")
        p.stdin.flush()
        return p.stdout.readline().strip()

    def send(line):
        p.stdin.write(line + "\n")

    if ask("R " + rec.hex()) != "ok":
        sys.exit("the channel refused the record")
    seen = set()
    gears = [0, 3, 3, 5, 5, 7, 9, 2, 7, 0]
    speed = 4000.0
    for n in range(passes):
        # the speed ramps up and down through both tables' stages, with a little noise
        speed += (37.0 if (n // 400) % 2 == 0 else -41.0) + rnd.uniform(-5, 5)
        model.deliver(SPEED_SLOT, float(F32(speed)))
        send("V %d %08x" % (SPEED_SLOT, f32_hex(speed)))
        if n % 150 == 0:
            g = float(gears[(n // 150) % len(gears)])
            model.deliver(GEAR_SLOT, g)
            send("V %d %08x" % (GEAR_SLOT, f32_hex(g)))
        for _ in range(rnd.choice([0, 0, 1, 2])):
            k = rnd.randrange(CONDS)
            r = rnd.random()
            if r < 0.08:
                model.fail(k)
                send("E %d" % k)
                continue
            v = rnd.choice([0.0, 1.0, 1.0, 0.49, 0.5, 2.6, -3.0, float("nan"), 1e10])
            v = float(F32(v))
            model.deliver(k, v)
            send("V %d %08x" % (k, f32_hex(v)))
        got = [int(x) for x in ask("P").split()]
        want = model.step()
        seen.add(("stage", model.s, model.g))
        seen.add(("winner", want[0]))
        if got != want:
            sys.exit("pass %d: the channel gives %s, the model %s (speed %.1f, stage %d, table %d)"
                     % (n + 1, got, want, speed, model.s, model.g))
    p.stdin.close()
    p.wait()
    # The script must have walked through the cases it is meant to compare.
    stages = {(s, g) for k, s, g in (x for x in seen if x[0] == "stage")}
    winners = {x[1] for x in seen if x[0] == "winner"}
    tables = {g for _, g in stages}
    if passes >= 2000 and (len({s for s, _ in stages}) < 8 or len(tables) < 3 or len(winners) < 8):
        sys.exit("the drive covered too little: stages and tables %s, winners %s" % (sorted(stages), sorted(winners)))
    print("%d passes agree (%d stage/table pairs, %d deciding conditions)" % (passes, len(stages), len(winners)))


if __name__ == "__main__":
    main()
