#!/usr/bin/python3
"""The lap function's and fuel module's records across restarts of a whole unit, read and damaged from the
byte layout of the non-volatile memory (tests/nvram/nvdecode.py decodes it independently).

Life 1 times laps from lap-trigger pulses through board.sock and ends by SIGKILL in the middle of a lap: the
best lap (element 3) and the fuel (element 6) are kept. One damaged copy of each, the other copy good: the
next life loses nothing and repairs nothing. Both copies damaged: elements 3 and 6 are repaired to their
defaults (best lap 100000 s, fuel 0) with the modules' messages. A countdown started by a lap goes on by
the wall clock across a restart: the next life's first countdown value, as the probe consumer shows it, is
the stored end minus the time then. The segment times of the best and the last lap (element 5) are kept,
and a record of them with no good copy gives the default.

    lap_restart_unit.py BUILD_DIR SOURCE_DIR      (in a network namespace of its own)
"""
import os
import shutil
import signal
import struct
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
sys.path.insert(0, os.path.join(HERE, "..", "kfxcom"))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tools"))
import peer_unit  # noqa: E402
from board_ctl import Board  # noqa: E402
from lap_records import (fuelcons_record, lapfunc_record, nv_records, step_stamps, steps_between,  # noqa: E402
                         unit_stamp, wait_started, write_dataset)
from probe_unit import Checks, poll, start, stop  # noqa: E402

BUILD, SOURCE = sys.argv[1], sys.argv[2]
os.environ.setdefault("LOGGER_BINARY_DIR", BUILD)
os.environ.setdefault("LOGGER_SOURCE_DIR", SOURCE)
PID, LAP_PIN = peer_unit.UNIT_PID, 72
# Byte offsets of the elements in nv/nvram.bin and their slot lengths (a 4-byte head, the data in whole words).
ELEMENT = {3: (0x11840, 24), 5: (0x11880, 12), 6: (0x121E0, 12)}
check = Checks()
RISES = []  # (before, after) the board took each rising edge of the last life's presses
FALLS = []  # the same of each falling edge


def nv(unit):
    """{element: (good copy, data)} of record 0 of elements 3 and 6."""
    return {e: rec for (e, i), rec in nv_records(SOURCE, unit).items() if e in ELEMENT and i == 0}


def best(rec):
    return struct.unpack("<4if", rec[1])[4]


def flip(unit, element, copy, at):
    """Byte at of the data of that copy of record 0 inverted."""
    base, slot = ELEMENT[element]
    with open(os.path.join(unit, "nv", "nvram.bin"), "r+b") as f:
        f.seek(base + copy * slot + 4 + at)
        b = f.read(1)
        f.seek(base + copy * slot + 4 + at)
        f.write(bytes([b[0] ^ 0x5A]))


def life(unit, presses=(), sig=signal.SIGTERM, after=1.0, ready=None):
    """One life: presses (s after the start; a pair (s, length) for a press of another length than 0.2 s),
    then, once ready() holds (at most 60 s), the end by sig → its log."""
    log = os.path.join(unit, "log", "syslog.log")
    if os.path.exists(log):
        os.remove(log)
    p = start(BUILD, unit)
    check("the unit started", wait_started(unit) != "")
    t0 = time.monotonic()
    RISES.clear()
    FALLS.clear()
    for press in presses:
        at, length = press if isinstance(press, tuple) else (press, 0.2)
        while time.monotonic() < t0 + at:
            time.sleep(0.005)
        before = time.monotonic()
        Board(unit).ask("pin %d 1" % LAP_PIN)
        RISES.append((before, time.monotonic()))
        time.sleep(length)
        before = time.monotonic()
        Board(unit).ask("pin %d 0" % LAP_PIN)
        FALLS.append((before, time.monotonic()))
    time.sleep(after)
    check("the unit got where its end was wanted", ready is None or poll(ready, 60))
    if sig == signal.SIGKILL:
        p.kill()
        p.wait()
    else:
        check("the unit ended in order", stop(p) == 0)
    return open(log, errors="replace").read()


def countdown_case():
    unit = peer_unit.make_unit(0)
    write_dataset(BUILD, unit, [lapfunc_record(countdown_s=120.0, countdown_mode=2)],
                  ["CfgMat_Board_Channel[0]=0x0301", "DEVICE_CONFIG=0x%08X" % (0x01 | PID << 8 | PID << 16)])
    life(unit, presses=(1.0,), sig=signal.SIGKILL, after=1.5, ready=lambda: window(nv(unit).get(3)) > 0)
    rec = nv(unit).get(3)
    check("the countdown's window is stored", rec is not None, rec)
    if rec is None:
        return
    start_s, start_ns, end_s, end_ns, _ = struct.unpack("<4if", rec[1])
    end = end_s + end_ns * 1e-9
    check("the window is the countdown's 120 s", abs(window(rec) - 120.0) < 0.2, (start_s, start_ns, end_s, end_ns))
    time.sleep(3.0)
    with open(os.path.join(unit, "probe.lists"), "w") as f:
        f.write("%d R10ms online 1 -2 0x7C0043\n" % PID)  # channel 0, subchannel 67: the countdown (0.1 s)
    p = start(BUILD, unit)
    seen = first_probe_value(unit)
    check("the unit ended in order", stop(p) == 0)
    check("the probe shows the countdown", seen is not None)
    if seen is not None:
        value, at = seen[0] / 10.0, seen[1]
        check("the countdown goes on by the wall clock", abs(value - (end - at)) <= 1.5, (value, end - at))
    shutil.rmtree(unit, ignore_errors=True)


def window(rec):
    """The countdown window of an element 3 record in s, 0 without one."""
    if rec is None:
        return 0.0
    start_s, start_ns, end_s, end_ns, _ = struct.unpack("<4if", rec[1])
    return (end_s + end_ns * 1e-9) - (start_s + start_ns * 1e-9)


def first_probe_value(unit, seconds=30):
    """(the first u16 the probe consumer's list 0 shows, the wall time of its slot), or None. The slot's stamp
    is the unit's timestamp of its step, on this host's monotonic clock: however late a loaded host hands the
    slot on, the wall time is the step's."""
    csv = os.path.join(unit, "log", "probe.csv")
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        lines = open(csv).read().splitlines() if os.path.exists(csv) else []
        for line in lines:
            f = line.split(",")
            if len(f) >= 5 and f[1] == "1" and f[2] == "0" and len(f[4]) >= 12:
                stamp, value = struct.unpack(">IH", bytes.fromhex(f[4][:12]))
                return value, time.time() - ((unit_stamp(time.monotonic()) - stamp) % 2**32) * 1e-4
        time.sleep(0.02)
    return None


def recorded_past(unit, monotonic):
    """Whether unit's files hold a step of its 10 ms block past that moment of this host's monotonic clock."""
    stamps = step_stamps(unit)
    return bool(stamps) and 0 < (stamps[-1] - unit_stamp(monotonic)) % 2**32 < 2**31


def segments_case():
    """Segment times of the best and the last lap (element 5) across restarts; both copies of a record damaged
    give the default 6000 s, which the subchannel shows saturated."""
    unit = peer_unit.make_unit(0)
    write_dataset(BUILD, unit, [lapfunc_record(im_trig_ms=400.0, segtime_mode=1)],
                  ["CfgMat_Board_Channel[0]=0x0301", "DEVICE_CONFIG=0x%08X" % (0x01 | PID << 8 | PID << 16)])
    # A lap at the first release; the second lap has a segment end (a press of 0.7 s) and is the best.
    def segments():
        rec = nv_records(SOURCE, unit).get((5, 0))
        return struct.unpack("<ff", rec[1]) if rec else None
    life(unit, presses=(1.0, (2.5, 0.7), 5.0), sig=signal.SIGKILL, after=1.0,
         ready=lambda: (segments() or (0, 0))[1] > 0 and recorded_past(unit, RISES[1][0]))
    seg = segments()
    # The segment runs from the first release to 0.4 s into the long press: at least the steps the unit ran
    # between the two (a loaded host drops steps), at most 3 s.
    lo = steps_between(step_stamps(unit), unit_stamp(FALLS[0][1]), unit_stamp(RISES[1][0])) * 0.01 - 0.05
    check("the first segment's times are kept", seg is not None and lo > 0 and lo <= seg[0] < 3.0 and seg[1] == seg[0],
          (seg, lo))
    if seg is None:
        return
    with open(os.path.join(unit, "probe.lists"), "w") as f:
        f.write("%d R10ms online 1 -2 0x7C0009\n" % PID)  # channel 0, subchannel 9: best lap's segment 1
    p = start(BUILD, unit)
    seen = first_probe_value(unit)
    check("the unit ended in order", stop(p) == 0)
    check("the next life starts with the kept segment time", seen is not None and abs(seen[0] - seg[0] * 100) <= 1,
          (seen, seg))
    for copy in (0, 1):
        flip(unit, 5, copy, 1)
    p = start(BUILD, unit)
    seen = first_probe_value(unit)
    check("the unit ended in order", stop(p) == 0)
    check("a record with no good copy gives 6000 s", seen is not None and seen[0] == 65535, seen)
    shutil.rmtree(unit, ignore_errors=True)


def main():
    segments_case()
    countdown_case()
    unit = peer_unit.make_unit(0)
    write_dataset(BUILD, unit, [lapfunc_record(), fuelcons_record(100.0)],
                  ["CfgMat_Board_Channel[0]=0x0301", "DEVICE_CONFIG=0x%08X" % (0x01 | PID << 8 | PID << 16)])

    # Laps of 4 s and 3.5 s after the first (invalid) one; the end in the middle of the next lap, once the best
    # lap is stored and the files hold the steps of its time. The re-trigger lock of 2 s counts the unit's
    # steps, which a loaded host drops (a third of them seen): no lap shorter than 3.5 s.
    def stored():
        hi = RISES[2][1] - RISES[1][0] + 0.04
        return 3 in nv(unit) and best(nv(unit)[3]) <= hi and recorded_past(unit, RISES[2][1])
    life(unit, presses=(1.0, 5.0, 8.5), sig=signal.SIGKILL, after=1.0, ready=stored)
    kept = nv(unit)
    # The 3.5 s lap counts the unit's 10 ms steps: at least those it ran between the presses as far as the
    # board.sock round trips tell their edges, at most their distance, within a few steps.
    steps = steps_between(step_stamps(unit), unit_stamp(RISES[1][1]), unit_stamp(RISES[2][0]))
    lo, hi = steps * 0.01 - 0.05, RISES[2][1] - RISES[1][0] + 0.04
    check("the best lap is kept", 3 in kept and steps > 0 and lo <= best(kept[3]) <= hi, (kept.get(3), lo, hi))
    total, cons = struct.unpack("<ff", kept[6][1]) if 6 in kept else (0.0, 0.0)
    check("the fuel is kept", total > 1.0 and cons > 1.0, (total, cons))

    # The copy not in use damaged: nothing lost, nothing repaired.
    for e in (3, 6):
        flip(unit, e, 1 - kept[e][0], 2)
    log = life(unit)
    check("one damaged copy repairs nothing", "repaired nv object" not in log, log[-2000:])
    now = nv(unit)
    check("one damaged copy loses no best lap", 3 in now and best(now[3]) == best(kept[3]), (now.get(3), kept[3]))
    total2, cons2 = struct.unpack("<ff", now[6][1])
    check("one damaged copy loses no fuel", total2 >= total and cons2 >= cons, (total, cons, total2, cons2))

    # Both copies damaged: the defaults and the messages.
    for e in (3, 6):
        flip(unit, e, 0, 5)  # another byte: a copy left damaged above stays damaged
        flip(unit, e, 1, 5)
    log = life(unit, after=0.3)
    check("element 3 repaired", "awm_0x08_lapfunc_ini: repaired nv object" in log)
    check("element 6 repaired", "awm_0x0A_fuelcons_ini: repaired nv object" in log)
    now = nv(unit)
    check("the best lap back to its default", 3 in now and best(now[3]) == 100000.0, now.get(3))
    total3, _ = struct.unpack("<ff", now[6][1])
    check("the fuel total starts again from 0", total3 < total2, (total2, total3))
    shutil.rmtree(unit, ignore_errors=True)
    return 1 if check.failures else 0


if __name__ == "__main__":
    sys.exit(main())
