#!/usr/bin/python3
"""A toggle position and a running countdown across a restart of a whole unit.

Life 1: a toggle channel (instance 0) steps on up edges of SIMU8_1 and a countdown timer of 120 s
starts on an edge of SIMU8_3; an XCP tool writes both cells in the working page, the probe
consumer shows the position and the timer's value. The logger ends; the independent decoder of
nv/nvram.bin (tests/nvram/nvdecode.py) reads elements 14 and 262. After some seconds off, life 2
must show the stored position, and the countdown must go on at the stored end minus the wall
clock: value = (end - now) in hundredths, computed here from the decoded record.

    button_restart_unit.py BUILD_DIR SOURCE_DIR      (in a network namespace of its own)
"""
import os
import struct
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from probe_unit import Checks, start, stop  # noqa: E402
from xcp_udp import Tool  # noqa: E402

PID = 1
PORT = 5555
WORK = 0x20000
SIMU8_1, SIMU8_3 = 0x1A306, 0x1A308
PRESET_S = 120.0
OK = bytes([0xFF])
# Hundredths: the probe's clock starts when the process does, some time after the wall-clock stamp
# taken before the start, and passes may lag real time on a loaded machine (typically 3 to 5 here).
# A timer that did not go by the wall clock is off by the 3 s off at least.
TOLERANCE = 100
check = Checks()


def source(addr, data_type):
    """A 36-byte source descriptor: address, identity conversion, data type."""
    return struct.pack("<II6fHH", addr, 0, 0, 1, 0, 0, 0, 1, data_type, 0)


def record(type_code, length, out_type, body):
    head = struct.pack("<HHHHHH", 0x4453, length, type_code, 0, out_type, 0) + struct.pack("<f6f", 0, 0, 1, 0, 0, 0, 1)
    rec = head + body
    return rec + bytes(length - 2 - len(rec)) + struct.pack("<H", 0x4542)


def toggle_record():
    none = bytes(36)
    body = source(WORK + SIMU8_1, 1) + none + none + bytes([5, 0, 1, 1]) + struct.pack("<H", 0)
    return record(0x15, 160, 1, body)


def timer_record():
    none = bytes(36)
    body = source(WORK + SIMU8_3, 1) + none + none + struct.pack("<f", PRESET_S) + bytes([0, 1, 1, 1])
    return record(0x16, 164, 3, body)


def slots(unit, list_no, lag=False):
    """→ [(probe ms, value)] of the list's data slots so far; with lag, (probe ms, value, ms from
    the slot's sample to its delivery by the unit's own timestamps)."""
    try:
        lines = open(os.path.join(unit, "log", "probe.csv")).read().splitlines()
    except OSError:
        return []
    out = []
    for line in lines:
        p = line.split(",")
        if len(p) >= 5 and p[1] == "1" and p[2] == "0" and p[3] == str(list_no) and len(p[4]) > 8:
            raw = bytes.fromhex(p[4][8:])
            v = raw[0] if len(raw) == 1 else struct.unpack(">H", raw)[0]
            if lag:
                taken = int(p[4][:8], 16)
                lag_ts = ((int(p[5]) - taken + (1 << 31)) % (1 << 32)) - (1 << 31) if len(p) >= 6 and p[5] else 0
                out.append((int(p[0]), v, lag_ts / 10.0))
            else:
                out.append((int(p[0]), v))
    return out


def wait_for(unit, list_no, good, seconds=30):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        s = slots(unit, list_no)
        if s and good(s[-1][1]):
            return s[-1][1]
        time.sleep(0.05)
    s = slots(unit, list_no)
    return s[-1][1] if s else None


def until(pred, seconds=60):
    """→ whether pred() came true within seconds (a bound against hanging only)."""
    deadline = time.monotonic() + seconds
    while not pred():
        if time.monotonic() > deadline:
            return False
        time.sleep(0.05)
    return True


def passes(unit, n=10):
    """Waits until n more slots of the 10 ms list came: the unit ran that many passes meanwhile."""
    seen = len(slots(unit, 0))
    return until(lambda: len(slots(unit, 0)) >= seen + n)


def press(t, cell, unit):
    """A level of 1, then 0, each held for passes of the unit (a loaded host runs them late)."""
    addr = PID << 24 | (WORK + cell)
    a = t.ask(bytes([0xED, 1, 0, 0]) + struct.pack("<I", addr) + b"\x01") == OK
    time.sleep(0.15)
    a = passes(unit) and a
    b = t.ask(bytes([0xED, 1, 0, 0]) + struct.pack("<I", addr) + b"\x00") == OK
    time.sleep(0.15)
    b = passes(unit) and b
    return a and b


def decoded(src, unit):
    out = subprocess.run(["/usr/bin/python3", os.path.join(src, "tests", "nvram", "nvdecode.py"),
                          os.path.join(unit, "nv", "nvram.bin")], capture_output=True, text=True, check=True).stdout
    recs = {}
    for line in out.splitlines():
        p = line.split()
        if p[0] == "rec":
            recs[(int(p[1]), int(p[2]))] = bytes.fromhex(p[5])
    return recs


def main(build, src):
    unit = tempfile.mkdtemp(prefix="logger_buttons_")
    os.makedirs(os.path.join(unit, "nv"))
    subprocess.run([os.path.join(build, "tools", "vc_dataset", "vc_dataset_writer"), "--out",
                    os.path.join(unit, "nv", "dataset.bin"), "--record", toggle_record().hex(),
                    "--record", timer_record().hex()], check=True)
    with open(os.path.join(unit, "unit.conf"), "w") as f:
        f.write(f"pid = {PID}\nip = 127.0.0.1\nnetmask = 255.0.0.0\nxcp_port = {PORT}\nwatchdog_action = record\n")
    with open(os.path.join(unit, "probe.lists"), "w") as f:
        f.write(f"{PID} R10ms online 1 -1 0x7C0000\n{PID} R10ms online 1 -2 0x7C0100\n")

    p = start(build, unit)
    check("life 1: the toggle starts at position 1", wait_for(unit, 0, lambda v: v == 1) == 1, slots(unit, 0)[-1:])
    # The channels act after 2 s of application time: the probe's clock starts with the process.
    check("2 s of application time", until(lambda: slots(unit, 0)[-1][0] >= 2500))
    t = Tool("127.0.0.1", PORT)
    check("CONNECT", (t.connect(30) or b"")[:1] == OK)
    check("SET_CAL_PAGE working page", t.ask(bytes([0xEB, 1, 0, 1])) == OK)
    check("two up presses", press(t, SIMU8_1, unit) and press(t, SIMU8_1, unit))
    check("the toggle shows position 3", wait_for(unit, 0, lambda v: v == 3) == 3, slots(unit, 0)[-1:])
    check("a start press", press(t, SIMU8_3, unit))
    v = wait_for(unit, 1, lambda v: 0 < v < 12000)
    check("the countdown runs", v is not None and 0 < v < 12000, v)
    time.sleep(1.0)
    check("life 1 ends in order", stop(p) == 0)

    recs = decoded(src, unit)
    check("element 14 holds position 3", recs.get((14, 0)) == b"\x03", recs.get((14, 0)))
    nv = recs.get((262, 0))
    check("element 262 holds the timer", nv is not None and len(nv) == 20, nv)
    if nv is None or len(nv) != 20:
        return 1
    changed_s, changed_ns, end_s, end_ns, value, running, mode = struct.unpack("<IIIIHBB", nv)
    check("the record is of a running countdown", running == 1 and mode == 0, (running, mode))
    end = end_s + end_ns / 1e9
    check("its end lies the value stored ahead of its change",
          abs((end - (changed_s + changed_ns / 1e9)) * 100 - value) < 2, (end, changed_s, value))
    time.sleep(3.0)  # the unit is off: the countdown goes on

    t0 = time.time()
    p = start(build, unit)
    check("life 2: the toggle resumes at position 3", wait_for(unit, 0, lambda v: v != 0) == 3, slots(unit, 0)[:3])
    wait_for(unit, 1, lambda v: v != 0)
    time.sleep(1.0)
    # Each value by the wall clock when it was taken: its delivery to the probe, which may lag on a
    # loaded host, by the unit's own timestamps.
    seen = [(t0 + (ms - lag) / 1000.0, v) for ms, v, lag in slots(unit, 1, lag=True) if v != 0]
    check("life 2: the countdown resumed", len(seen) >= 20, len(seen))
    if seen:
        worst = max(abs(v - (end - wall) * 100) for wall, v in seen[:100])
        check(f"it counts at the stored end minus the wall clock (worst {worst:.1f} hundredths)",
              worst <= TOLERANCE, seen[:3])
        check("the time off was counted", seen[0][1] < value - 300, (seen[0][1], value))
    check("life 2 ends in order", stop(p) == 0)
    if check.failures:
        print(open(os.path.join(unit, "log", "syslog.log")).read()[-4000:])
    subprocess.run(["rm", "-rf", unit, unit + ".stderr"])
    return 1 if check.failures else 0


if __name__ == "__main__":
    if len(sys.argv) != 3:
        print(__doc__)
        sys.exit(2)
    sys.exit(main(sys.argv[1], sys.argv[2]))
