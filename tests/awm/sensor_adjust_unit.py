#!/usr/bin/python3
"""A whole unit's offset adjustment from outside: a 0x01 channel on a steady input of 1250 mV
(unit.conf) with adjustment index 4 and target 100; an XCP tool switches to the working page,
writes request code 1 into the channel's cell, waits and clears it. The probe consumer then shows
the target, the adapt page's record holds the new offset, and after a restart the channel still
shows the target.

    sensor_adjust_unit.py BUILD_DIR SOURCE_DIR      (in a network namespace of its own)
"""
import os
import struct
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from probe_unit import poll, start, stop, syslog  # noqa: E402
from xcp_udp import Tool  # noqa: E402

PID = 1
PORT = 5555
WORK = 0x20000         # the working page
CELL = 0x48 + 6        # channel 0's request cell: the record array's start, then offset 6
RECORD0 = 0x50014      # adapt page record 0
INDEX = 4
OK = bytes([0xFF])
failures = []


def check(what, cond, detail=""):
    print(("ok   " if cond else "FAIL ") + what + ("" if cond else f": {detail}"))
    if not cond:
        failures.append(what)


def shown(unit):
    """→ the channel's output 1 as the probe's last slot shows it, or None."""
    try:
        lines = open(os.path.join(unit, "log", "probe.csv")).read().splitlines()
    except OSError:
        return None
    for line in reversed(lines):
        p = line.split(",")
        if len(p) >= 5 and p[1] == "1" and p[2] == "0" and len(p[4]) == 16:
            return struct.unpack(">f", bytes.fromhex(p[4][8:]))[0]
    return None


def wait_shown(unit, want, seconds=20):
    deadline = time.monotonic() + seconds
    v = None
    while time.monotonic() < deadline:
        v = shown(unit)
        if v is not None and abs(v - want) < 1e-3:
            return v
        time.sleep(0.1)
    return v


def main(build, src):
    unit = tempfile.mkdtemp(prefix="logger_sensadj_")
    os.makedirs(os.path.join(unit, "nv"))
    subprocess.run([os.path.join(build, "tools", "vc_dataset", "vc_dataset_writer"), "--out",
                    os.path.join(unit, "nv", "dataset.bin"),
                    "--sensor", "type=0x01,code=0x0101,out=6,p=500/10,target=100",
                    "--set", f"CfgMat_AdjIndex[0]={INDEX}"], check=True)
    with open(os.path.join(unit, "unit.conf"), "w") as f:
        f.write(f"pid = {PID}\nip = 127.0.0.1\nnetmask = 255.0.0.0\nxcp_port = {PORT}\nwatchdog_action = record\n"
                "board.ana.0 = 1.25\n")
    with open(os.path.join(unit, "probe.lists"), "w") as f:
        f.write(f"{PID} R10ms online 1 -4 0x7C0001\n")
    p = start(build, unit)
    check("the channel shows its formula on the steady input", wait_shown(unit, 75.0) == 75.0, shown(unit))
    t = Tool("127.0.0.1", PORT)
    check("CONNECT", (t.connect(30) or b"")[:1] == OK)
    check("SET_CAL_PAGE working page", t.ask(bytes([0xEB, 1, 0, 1])) == OK)
    cell = PID << 24 | (WORK + CELL)
    check("request code 1 into the cell", t.ask(bytes([0xED, 2, 0, 0]) + struct.pack("<IH", cell, 1)) == OK)
    # Settling (49 ms), ten samples of 10 ms, the adjustment: a request cleared while it settles is
    # cancelled, so the cell stands until the unit says it has measured (a loaded host runs it late).
    check("the adjustment ran", poll(lambda: "awm_man_adjust: calibration for ch #0 finished" in syslog(unit), 30))
    check("the cell cleared", t.ask(bytes([0xED, 2, 0, 0]) + struct.pack("<IH", cell, 0)) == OK)
    v = wait_shown(unit, 100.0)
    check("the channel shows the target", v is not None and abs(v - 100.0) < 1e-3, v)
    rec = PID << 24 | (RECORD0 + 28 * INDEX)
    got = t.ask(bytes([0xF4, 28, 0, 0]) + struct.pack("<I", rec))
    offset = struct.unpack("<f", got[1:5])[0] if got and got[:1] == OK and len(got) >= 29 else None
    check("the adapt page's record holds the new offset", offset is not None and abs(offset - 25.0) < 1e-2, offset)
    check("the logger ends in order", stop(p) == 0)
    p = start(build, unit)
    v = wait_shown(unit, 100.0)
    check("after a restart the channel still shows the target", v is not None and abs(v - 100.0) < 1e-3, v)
    check("the restarted logger ends in order", stop(p) == 0)
    if failures:
        print(open(os.path.join(unit, "log", "syslog.log")).read()[-4000:])
    subprocess.run(["rm", "-rf", unit, unit + ".stderr"])
    return 1 if failures else 0


if __name__ == "__main__":
    if len(sys.argv) != 3:
        print(__doc__)
        sys.exit(2)
    sys.exit(main(sys.argv[1], sys.argv[2]))
