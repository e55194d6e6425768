#!/usr/bin/python3
"""Checks of a whole unit measuring simulated ECUs: masters' status by XCP SHORT_UPLOAD, values in the probe's lists.

  ecu_unit_check.py UNIT_DIR HOST XCP_PORT CTL_FD
CTL_FD: a descriptor on the CCP ECU's standard input, for switching its faults. Exit status 0
when every check held.
"""
import os
import socket
import struct
import sys
import time

UNIT, HOST, PORT, CTL = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
PID = 1
CCPMR_STATUS, XCPMR_STATUS, XCPMR_TIMESTAMP = 0x41700, 0x41704, 0x4170C
failures = []


def check(what, cond, detail=""):
    print(("ok   " if cond else "FAIL ") + what + ("" if cond else ": " + detail), flush=True)
    if not cond:
        failures.append(what)


class Xcp:
    def __init__(self):
        self.s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.s.bind((HOST, 0))
        self.ctr = 0

    def ask(self, packet, timeout=0.5):
        self.ctr += 1
        self.s.sendto(struct.pack("<HH", len(packet), self.ctr) + bytes(packet), (HOST, PORT))
        self.s.settimeout(timeout)
        try:
            return self.s.recvfrom(2048)[0][4:]
        except socket.timeout:
            return None

    def connect(self, deadline):
        while time.monotonic() < deadline:
            r = self.ask([0xFF, 0], 0.2)
            if r and r[0] == 0xFF:
                return True
        return False

    def byte(self, addr):
        r = self.ask(bytes([0xF4, 1, 0, 0]) + struct.pack("<I", PID << 24 | addr))
        return r[1] if r and r[0] == 0xFF and len(r) >= 2 else None


def wait_status(x, addr, want, seconds):
    deadline = time.monotonic() + seconds
    v = None
    while time.monotonic() < deadline:
        v = x.byte(addr)
        if v == want:
            return v
        time.sleep(0.05)
    return v


def slots():
    """Every data slot of the probe, by list: [(unit timestamp of the slot, value)]."""
    out = {}
    try:
        lines = open(os.path.join(UNIT, "log", "probe.csv")).read().splitlines()
    except OSError:
        return out
    for line in lines:
        f = line.split(",")
        if len(f) < 6 or f[1] != "1" or f[2] != "0" or not f[4]:
            continue
        b = bytes.fromhex(f[4])
        out.setdefault(int(f[3]), []).append((int.from_bytes(b[:4], "big"), int.from_bytes(b[4:], "big")))
    return out


x = Xcp()
check("XCP slave answers", x.connect(time.monotonic() + 30))
check("CCP master running", wait_status(x, CCPMR_STATUS, 5, 30) == 5, "status %s" % x.byte(CCPMR_STATUS))
check("XCP master running", wait_status(x, XCPMR_STATUS, 5, 30) == 5, "status %s" % x.byte(XCPMR_STATUS))
check("XCP clock state set", x.byte(XCPMR_TIMESTAMP) in (2, 3), "state %s" % x.byte(XCPMR_TIMESTAMP))
time.sleep(1.5)
s = slots()
want = {0: 0x11, 1: 0x2233, 3: 0x9A, 4: 0xBCDE, 5: 0x01020304}
for k, v in want.items():
    last = s.get(k, [(0, None)])[-1][1]
    check("list %d shows 0x%X" % (k, v), last == v, "got %s" % (last if last is None else hex(last)))
moving = [v for _, v in s.get(2, []) if v != 0]  # 0: the default before the first DTO
check("the moving 4-byte CCP value moves", len(set(moving)) > 3 and min(moving) >= 0x44556677, str(moving[-3:]))
daq = s.get(6, [])
steps = sorted(b[0] - a[0] for a, b in zip(daq, daq[1:]))
check("the offline list is timed by its DAQ", len(daq) >= 20 and 50 <= steps[len(steps) // 2] <= 200,
      "%d slots, median step %s" % (len(daq), steps[len(steps) // 2] if steps else None))

os.write(CTL, b"fault silent on\n")
check("a silent CCP ECU gives status 6", wait_status(x, CCPMR_STATUS, 6, 10) == 6, "status %s" % x.byte(CCPMR_STATUS))
check("the XCP master runs on", x.byte(XCPMR_STATUS) == 5)
os.write(CTL, b"fault silent off\n")
check("the CCP ECU is measured again", wait_status(x, CCPMR_STATUS, 5, 10) == 5, "status %s" % x.byte(CCPMR_STATUS))
sys.exit(1 if failures else 0)
