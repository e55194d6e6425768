#!/usr/bin/python3
"""Independent model of the lap function's observable rules (trigger time on the 1 ms step, the 10 ms lap
acceptance, re-trigger lock, minimum speed and distance, distance overrun, lap-valid table, best lap, the
lap counter passing 255, the lap distance as the NumPy sum of speed x 0.01 reset at each lap) and of the fuel
module's (flow or running total times the factors, the fuel of each lap, reset by the reset input, laps
remaining by the last lap's fuel or by the target), run over a table of scenarios and compared with the lap
function and fuel module of a stepped unit (lap_model_dump, one process per scenario): lap events, lap times,
validity, best lap, lap distance, overrun carry, recording position, consumed and total fuel, laps remaining."""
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
    ("fuel: a flow, laps remaining by the last lap's fuel, reset by the reset input (mode 2)",
     dict(track=1000, dmin=50, flow=500, fa=2, fc=0.5, tank=50, rmode=2, freset="14003:500"),
     [(6003, 100), (12003, 100), (18003, 100)], None),
    ("fuel: laps remaining by the target, the reset input unused without mode 2",
     dict(track=1000, dmin=50, flow=500, fa=2, fc=0.5, tank=50, lrmode=1, target=2.5, rmode=0, freset="9003:500"),
     [(6003, 100), (12003, 100)], None),
    ("fuel: a running total as the input",
     dict(track=1000, dmin=50, flow=500, fa=1, fc=1, tank=20, fmode=0), [(6003, 100), (12003, 100)], None),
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


class Fuel:
    """The fuel part, one call per 100 ms step: consumed fuel, fuel total, fuel of the lap, laps remaining."""

    def __init__(self, p, first):
        self.factor = np.float32(p.get("fa", 1)) * np.float32(p.get("fc", 1)) * np.float32(0.001)
        self.tank, self.target = p.get("tank", 50), p.get("target", 0)
        self.by_target = int(p.get("lrmode", 0)) & 1
        self.reset_mode, self.flow_input = int(p.get("rmode", 0)), int(p.get("fmode", 1)) & 1
        self.flow_in = p.get("flow", 0)
        self.consumed, self.total = first["fcons"] / 100.0, first["ftotal"] / 10.0
        self.lap, self.lapold, self.laprem = first["flap"] / 100.0, first["flapold"] / 100.0, None
        self.r_prev, self.reset_steps, self.lap_flag = None, 0, False
        self.flows = []  # flow x 0.1 of each step, for the NumPy sums

    def step2(self, t, reset_level):
        self.reset_steps = self.reset_steps + 1 if reset_level and self.reset_mode == 2 else 0
        fr = self.reset_steps >= 1
        if self.flow_input:
            flow = self.flow_in * self.factor
        else:
            r = self.flow_in * t * 0.001 * self.factor  # the running total the input shows
            flow = 0.0 if self.r_prev in (None, 0) or r == 0 else (r - self.r_prev) * 10
            self.r_prev = r
        self.flows.append(flow * 0.1)
        self.consumed = 0.0 if fr else self.consumed + flow * 0.1
        le = self.lap_flag
        self.lap_flag = False
        rem = min(max(self.tank - self.consumed, 0.0), 1000.0)
        if le:
            self.lapold = self.lap
        divisor = self.target if self.by_target else self.lapold
        self.laprem = 100.0 if divisor == 0 else rem / divisor
        self.lap = 0.0 if fr or le else self.lap + flow * 0.1
        self.total += flow * 0.1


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
    freset = np.zeros(run_ms + 1, dtype=np.uint8)
    for item in str(p.get("freset", "")).split(","):
        if item:
            s, n = map(int, item.split(":"))
            freset[s:s + n] = 1
    model, fuel = Model(p, rows[0]), Fuel(p, rows[0])
    fuel_checks = []  # (t, what the fuel model says) 300 ms after each lap event
    for t in range(10, run_ms):  # the unit's first row is the state after the scenario's first step
        model.step0(level[t])
        if resetlap is not None and t == resetlap:
            model.reset_cmd = True
        if (t + 1) % 10 == 0:
            events = len(model.events)
            model.step1(t + 1)
            if len(model.events) > events:
                fuel.lap_flag = True  # the lap-signal handler tells the fuel module
        if (t + 1) % 100 == 0:
            fuel.step2(t + 1, freset[t])
            if any(0 < t + 1 - e["t"] <= 100 for e in model.events):
                fuel_checks.append((t + 1 + 300, fuel.lapold, fuel.laprem))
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
    # Fuel: at the end, and the last lap's fuel and the laps remaining after each lap. The unit's 100 ms step
    # may lie up to a step from the model's: a step of flow is the tolerance.
    step = max(fuel.flows) * 100 if fuel.flows else 0.0
    by_t = {r["t"]: r for r in rows}
    want_cons = fuel.consumed
    if abs(last["fcons"] - want_cons * 100) > 2 * step + 1:
        fail("consumed fuel %.2f at the end, the model %.3f" % (last["fcons"] / 100, want_cons))
    if abs(last["ftotal"] - fuel.total * 10) > 2 * step / 10 + 1:
        fail("fuel total %.1f at the end, the model %.3f" % (last["ftotal"] / 10, fuel.total))
    frem = last["frem"] - 65536 if last["frem"] >= 32768 else last["frem"]
    if abs(frem - (fuel.tank - want_cons) * 100) > 2 * step + 1:
        fail("remaining fuel %.2f at the end, the model %.3f" % (frem / 100, fuel.tank - want_cons))
    for t, lapold, laprem in fuel_checks:
        r = by_t.get(t)
        if r is None:
            continue
        if abs(r["flapold"] - lapold * 100) > 2 * step + 1:
            fail("the last lap's fuel %.2f at %d ms, the model %.3f" % (r["flapold"] / 100, t, lapold))
        want = min(laprem * 100, 65535)
        if abs(r["laprem"] - want) > max(0.05 * want, 2):
            fail("laps remaining %.2f at %d ms, the model %.3f" % (r["laprem"] / 100, t, laprem))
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
