#!/usr/bin/python3
"""The probe consumer's list kinds in a whole recording unit, against what its files hold.

The default unit records a 10 ms block of analog inputs; the probe subscribes the block's first input
twice on the same raster, once as "every" and once as "online". The files (read by the independent
decoder tools/measfile_read.py) hold one record per step the unit ran. Over the span both cover, the
"every" list must hold exactly the files' steps in order, with the files' value; the
"online" list is the latest value: each slot it shows is one of the files' steps with its value, and
the steps it skipped (a delivery later than the sampling) are only counted and shown.

    probe_lists_unit.py BUILD_DIR SOURCE_DIR      (in a network namespace of its own)
"""
import bisect
import os
import shutil
import struct
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tools"))
import measfile_read  # noqa: E402
from probe_unit import Checks, data_slots, poll, start, stop  # noqa: E402

BUILD, SOURCE = sys.argv[1], sys.argv[2]
PID = 1
ANA01 = 0x40010  # the first value of the default measurement's 10 ms block (block 2 of its files)
FILE_BLOCK = 2
EVERY, ONLINE = 0, 1
STEPS = 500  # 5 s of the 10 ms raster in the files
LIMIT = 120.0  # only against hanging: a loaded host runs the unit slowly
check = Checks()


def make_unit():
    unit = tempfile.mkdtemp(prefix="logger_probelists_")
    shutil.copytree(os.path.join(SOURCE, "units/default"), unit, dirs_exist_ok=True)
    shutil.copytree(os.path.join(BUILD, "units/default"), unit, dirs_exist_ok=True)
    conf = os.path.join(unit, "unit.conf")
    # On every core of the host, as most whole-unit tests run: the sampling and the delivery then race each
    # other, and the latest-value list skips slots even on an idle host. A loaded host may starve the
    # watchdog; the run goes on.
    lines = [ln for ln in open(conf) if ln.split("=")[0].strip() not in ("core_affinity", "watchdog_action")]
    with open(conf, "w") as f:
        f.writelines(lines + ["watchdog_action = record\n"])
    with open(os.path.join(unit, "probe.lists"), "w") as f:
        f.write(f"{PID} R10ms every 1 -4 {ANA01:#x}\n{PID} R10ms online 1 -4 {ANA01:#x}\n")
        f.write(f"{PID} R10ms sometimes 1 -4 {ANA01:#x}\n")  # not a kind: not taken, the others still are
    return unit


def recorded(unit):
    """→ {stamp: ANA01's bytes} of the 10 ms block of the files on "meas:"; the count of records read."""
    out, n = {}, 0
    folder = os.path.join(unit, "meas")
    for name in sorted(os.listdir(folder)) if os.path.isdir(folder) else []:
        dec = measfile_read.Decoder(open(os.path.join(folder, name), "rb").read(), keep_records=True)
        dec.run()
        check(f"meas/{name} decodes without a problem", not dec.problems, dec.problems[:3])
        for r in dec.records.get(FILE_BLOCK, []):
            if len(r) >= 8:
                out[struct.unpack(">I", r[:4])[0]] = r[4:8]
                n += 1
    return out, n


def near(files, order, s, v):
    """→ whether v is the value the files hold at step s or at the recorded step before or after it. The
    inputs are published by the 100 ms raster while a sampling pass runs, so at the step where the value
    changes, the lists of one pass may carry the old or the new value."""
    k = bisect.bisect_left(order, s)
    return v in [files[order[i]] for i in (k - 1, k, k + 1) if 0 <= i < len(order)]


def main():
    unit = make_unit()
    p = start(BUILD, unit)
    try:
        check("the probe's counted list runs", poll(lambda: len(data_slots(unit, EVERY)) >= STEPS + 100, LIMIT),
              len(data_slots(unit, EVERY)))
    finally:
        status = stop(p)
    check("the unit ends in order", status == 0, status)
    lines = open(os.path.join(unit, "log", "probe.csv")).read().splitlines()
    check("the two lists of a known kind are taken, the third is not",
          [ln.split(",")[3] for ln in lines if ln.endswith(",list")] == ["0", "1"], lines[:4])
    files, n = recorded(unit)
    order = sorted(files)
    check("each step is recorded once", n == len(files), (n, len(files)))
    every, online = data_slots(unit, EVERY), data_slots(unit, ONLINE)
    stamps = [s for s, _ in every]
    lo = max(min(files, default=0), stamps[0] if stamps else 0)
    hi = min(max(files, default=0), stamps[-1] if stamps else 0)
    span = sorted(s for s in files if lo <= s <= hi)
    check("the files and the counted list share a span of steps", len(span) >= STEPS, (len(span), lo, hi))
    # A late input task samples twice within one stamp unit; the files keep the first of equal stamps, as
    # their store drops a slot stamped like the one before it.
    inside = [(s, v) for s, v in every if lo <= s <= hi]
    steps = [s for k, (s, _) in enumerate(inside) if k == 0 or inside[k - 1][0] != s]
    check("the counted list holds every recorded step, in order", steps == span,
          (len(steps), len(span), sorted(set(span) - set(steps))[:5], sorted(set(steps) - set(span))[:5]))
    check("... with the recorded value", all(near(files, order, s, v) for s, v in inside),
          [(s, v.hex(), files.get(s, b"").hex()) for s, v in inside if not near(files, order, s, v)][:3])
    shown = [(s, v) for s, v in online if lo <= s <= hi]
    check("the latest-value list shows recorded steps with their value, in order",
          shown and all(s in files and near(files, order, s, v) for s, v in shown)
          and all(a <= b for (a, _), (b, _) in zip(shown, shown[1:])),
          [(s, v.hex()) for s, v in shown if not near(files, order, s, v)][:3])
    print(f"info the counted list's samples with the stamp of the one before: {len(inside) - len(steps)}")
    print(f"info the latest-value list showed {len(shown)} of {len(span)} steps "
          f"({100.0 * (len(span) - len(shown)) / max(1, len(span)):.1f} % skipped by late deliveries)")
    if not check.failures:
        shutil.rmtree(unit, ignore_errors=True)
        os.remove(unit + ".stderr")
    else:
        print("unit left in", unit)
    return 1 if check.failures else 0


if __name__ == "__main__":
    sys.exit(main())
