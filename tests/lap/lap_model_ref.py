#!/usr/bin/python3
"""Independent model of the lap function's observable rules (trigger time on the 1 ms step, the 10 ms lap
acceptance, re-trigger lock, minimum speed and distance, distance overrun, lap-valid table, best lap, the
lap counter passing 255, the lap distance as the NumPy sum of speed x 0.01 reset at each lap), run over a
table of scenarios and compared with the lap function of a stepped unit (lap_model_dump, one process per
scenario): lap events, lap times, validity, best lap, lap distance, overrun carry, recording position."""
import os
import subprocess
import sys
import tempfile

import numpy as np

HZ_PER_MPS = 5.0
LAP_PULSE_S, PULSE_STRETCH_MS, LONG_PRESS_S = 0.4, 20, 5.0
VALID_TABLE = [0, 1, 0, 0, 1, 1, 0, 0]

# name, parameters, presses (start ms, length ms), lap-reset command (ms or None)
SCENARIOS = [
    ("below the minimum distance, inside the lock, too short, a new best",
     dict(track=1000, dmin=50, tm=50, lock=2000),
     [(3003, 100), (6003, 100), (16003, 100), (16503, 100), (20003, 20), (25003, 100)], None),
    ("a long press counts at its start, once",
     dict(track=1000, dmin=50, tm=50, lock=2000), [(6003, 100), (12003, 6000), (24003, 100)], None),
    ("lap 255 with a lap preset of 254 goes back to the preset and the next outing",
     dict(track=1000, dmin=50, tm=50, lock=2000, preset=254),
     [(6003, 100), (12003, 100), (18003, 100), (24003, 100)], 3000),
    ("passing the maximum distance forces an invalid lap and carries the distance over",
     dict(track=1000, dmin=50, dmax=150, tm=50, lock=2000), [(22003, 100), (30003, 100)], None),
    ("below the minimum speed no press counts",
     dict(track=1000, dmin=0, smin=36, tm=50, lock=2000, hz=40), [(3003, 100), (9003, 100)], None),
]


def sat_u16(x):
    return int(min(max(round(x), 0), 65535))


class Model:
    """The lap function's rules, one call per 1 ms step and one per 10 ms step."""

    def __init__(self, p, first):
        self.tm = p.get("tm", 50)
        self.lock_steps = round(p.get("lock", 2000) / 10)
        self.track = p.get("track", 1000)
        self.dmin = p.get("dmin", 50) / 100.0
        self.dmax = p.get("dmax", 0) / 100.0
        self.smin = np.float32(p.get("smin", 36)) * np.float32(0.2777777777777778)
        self.preset = p.get("preset", 1)
        self.v = p.get("hz", 500) / HZ_PER_MPS
        # step 0
        self.on_ms, self.m, self.since_fall = 0, 0, PULSE_STRETCH_MS
        # step 1, from the unit's state at the scenario's first step
        self.lap, self.outing = first["lapctr"], first["outctr"]
        self.valid, self.best = first["valid"], first["best"] / 100.0
        self.dist_steps = []  # speed x 0.01 of each step since the last reset
        self.dist0 = first["distmm"] / 1000.0
        self.n = None  # lap step count: unknown before the first lap event
        self.prev_pulse_in, self.long_steps = 0, 0
        self.pulse_left, self.lock_left = 0, 0
        self.prev_lap_pulse, self.laptime_prev = 0, None
        self.reset_cmd, self.events = False, []

    def step0(self, x):
        self.on_ms = self.on_ms + 1 if x else 0
        was = self.m
        self.m = 1 if self.on_ms >= self.tm else 0
        if was and not self.m:
            self.since_fall = 0
        elif not self.m:
            self.since_fall += 1

    def main_pulse(self):
        return 1 if self.m or self.since_fall < PULSE_STRETCH_MS else 0

    def distlap(self):
        return self.dist0 + float(np.sum(np.array(self.dist_steps, dtype=np.float64)))

    def step1(self, t):
        self.long_steps = self.long_steps + 1 if self.m else 0
        lp = self.long_steps * 0.01 >= LONG_PRESS_S
        mp = self.main_pulse()
        edge = mp and not self.prev_pulse_in
        self.prev_pulse_in = mp
        d = self.distlap()
        speed_ok = self.v >= self.smin
        llapmn = d >= self.track * self.dmin
        lapset = self.dmax != 0 and d > self.track * self.dmax
        acc = ((edge and not lp) and speed_ok and llapmn or lapset) and self.lock_left == 0
        # the lap pulse: acc stretched 0.4 s; a lap event is its rising edge
        if acc:
            self.pulse_left = round(LAP_PULSE_S / 0.01)
        lap_pulse = 1 if acc or self.pulse_left > 0 else 0
        if not acc and self.pulse_left > 0:
            self.pulse_left -= 1
        e = lap_pulse and not self.prev_lap_pulse
        self.prev_lap_pulse = lap_pulse
        laptime = None if self.n is None else self.n * 0.01 + 0.005
        if e:
            old = self.laptime_prev
            if old is not None and old < self.best and old > 0 and self.valid:
                self.best = old
            ended_valid = self.valid
        reset_edge = self.reset_cmd
        self.reset_cmd = False
        ov = e and self.lap >= 255
        if ov or reset_edge:
            self.lap = self.preset
        elif e:
            self.lap += 1
        if ov:
            self.outing += 1
        self.valid = VALID_TABLE[4 * (1 if e and not lapset else 0) + 2 * (1 if lapset else 0) + self.valid]
        carry = (self.dmax - 1.0) * self.track
        if e:
            self.dist0, self.dist_steps = (carry if lapset else 0.0), ([] if lapset else [self.v * 0.01])
        else:
            self.dist_steps.append(self.v * 0.01)
        if e:
            self.events.append(dict(t=t, lap=self.lap, outing=self.outing, old=old, valid=ended_valid,
                                    best=self.best, forced=lapset))
        self.lock_left = self.lock_steps if acc else max(self.lock_left - 1, 0)
        self.laptime_prev = laptime
        self.n = 0 if e else (None if self.n is None else self.n + 1)


def read_dump(path):
    with open(path) as f:
        head = f.readline().split()
        rows = [dict(zip(head, map(int, line.split()))) for line in f if line.strip()]
    return rows


def unit_events(rows):
    """Lap events of the unit: where the recording position's lap changes, with the values a few steps
    later (the subchannels follow the model within a step)."""
    ev = []
    for i in range(1, len(rows)):
        if rows[i]["lapctr"] != rows[i - 1]["lapctr"] or rows[i]["outctr"] != rows[i - 1]["outctr"]:
            later = rows[min(i + 5, len(rows) - 1)]
            ev.append(dict(t=rows[i]["t"], lap=rows[i]["lapctr"], outing=rows[i]["outctr"], old=later["old"],
                           valid=later["valid"], best=later["best"]))
    return ev


def run_scenario(dump, name, p, presses, resetlap, failures):
    run_ms = max(s + n for s, n in presses) + 3000
    arg = " ".join("%s=%s" % kv for kv in p.items())
    arg += " ms=%d press=%s" % (run_ms, ",".join("%d:%d" % pr for pr in presses))
    if resetlap is not None:
        arg += " resetlap=%d" % resetlap
    with tempfile.TemporaryDirectory() as d:
        out = os.path.join(d, "dump.txt")
        env = dict(os.environ, LAP_SCENARIO=arg, LAP_OUT=out)
        r = subprocess.run([dump], env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        if r.returncode != 0 or not os.path.exists(out):
            failures.append("%s: the dump failed\n%s" % (name, r.stdout[-3000:]))
            return
        rows = read_dump(out)
    level = np.zeros(run_ms + 1, dtype=np.uint8)
    for s, n in presses:
        level[s:s + n] = 1
    model = Model(p, rows[0])
    for t in range(10, run_ms):  # the unit's first row is the state after the scenario's first step
        model.step0(level[t])
        if resetlap is not None and t == resetlap:
            model.reset_cmd = True
        if (t + 1) % 10 == 0:
            model.step1(t + 1)
    got = unit_events(rows)
    want = [e for e in model.events]
    if resetlap is not None:  # the command moves the position too: not a lap event of the model
        got = [g for g in got if abs(g["t"] - resetlap) > 100]

    def fail(text):
        failures.append("%s: %s" % (name, text))

    if len(got) != len(want):
        fail("%d lap events, the model has %d:\n  unit  %s\n  model %s" % (len(got), len(want), got, want))
        return
    for g, w in zip(got, want):
        where = "lap event at %d ms (model %d ms)" % (g["t"], w["t"])
        if abs(g["t"] - w["t"]) > 30:
            fail(where + ": too far from the model's")
        for k in ("lap", "outing", "valid"):
            if g[k] != int(w[k]):
                fail("%s: %s %s, the model %s" % (where, k, g[k], w[k]))
        if w["old"] is not None and abs(g["old"] - w["old"] * 100) > 1.01:
            fail("%s: lap time %.2f s, the model %.3f s" % (where, g["old"] / 100, w["old"]))
        if abs(g["best"] - w["best"] * 100) > 1.01:
            fail("%s: best lap %.2f s, the model %.3f s" % (where, g["best"] / 100, w["best"]))
    # The lap distance and the overrun carry, at the end.
    last = rows[-1]
    if abs(last["dist"] - model.distlap()) > 3:
        fail("lap distance %d m at the end, the model %.1f m" % (last["dist"], model.distlap()))
    if last["carry"] != sat_u16((model.dmax - 1.0) * model.track):
        fail("overrun carry %d m, the model %d m" % (last["carry"], sat_u16((model.dmax - 1.0) * model.track)))
    print("%-85s %d lap events" % (name, len(got)))


def main():
    dump = sys.argv[1]
    failures = []
    for name, p, presses, resetlap in SCENARIOS:
        run_scenario(dump, name, p, presses, resetlap, failures)
    for f in failures:
        print("FAIL", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
