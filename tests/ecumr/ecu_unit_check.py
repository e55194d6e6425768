#!/usr/bin/python3
"""Checks of a whole unit measuring simulated ECUs: masters' status by XCP SHORT_UPLOAD, values in the probe's lists.

  ecu_unit_check.py UNIT_DIR HOST XCP_PORT CTL_FD ECU_SIM
CTL_FD: a descriptor on the CCP ECU's standard input, for switching its faults; ECU_SIM: the
simulated ECU, run here as the XCP ECU on UDP (killed and started again). Exit status 0 when
every check held.
"""
import os
import struct
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from xcp_udp import Tool  # noqa: E402

UNIT, HOST, PORT, CTL, SIM = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), sys.argv[5]
PID = 1
CCPMR_STATUS, XCPMR_STATUS, XCPMR_TIMESTAMP, XCPMR_WANDER = 0x41700, 0x41704, 0x4170C, 0x41714
failures = []
LIMIT = 60.0  # seconds: waits are for states, this only against hanging
ANSWER_S = 5.0  # an XCP answer later than this is taken for none


def check(what, cond, detail=""):
    print(("ok   " if cond else "FAIL ") + what + ("" if cond else ": " + detail), flush=True)
    if not cond:
        failures.append(what)


class Xcp(Tool):
    def __init__(self):
        super().__init__(HOST, PORT)

    def ask(self, packet, timeout=ANSWER_S):
        return super().ask(packet, timeout)

    def connect(self, deadline):
        return super().connect(deadline - time.monotonic()) is not None

    def byte(self, addr):
        r = self.ask(bytes([0xF4, 1, 0, 0]) + struct.pack("<I", PID << 24 | addr))
        return r[1] if r and r[0] == 0xFF and len(r) >= 2 else None

    def int32(self, addr):
        r = self.ask(bytes([0xF4, 4, 0, 0]) + struct.pack("<I", PID << 24 | addr))
        return struct.unpack_from("<i", r, 1)[0] if r and r[0] == 0xFF and len(r) >= 5 else None

    def clock(self):
        """→ (the unit's time in 100 us, the host's time then) by GET_DAQ_CLOCK, the host's time the
        middle of the quickest of some exchanges: a late answer would set the ECU's clock back."""
        best = None
        deadline = time.monotonic() + LIMIT
        while time.monotonic() < deadline and (best is None or best[0] > 0.002):
            before = time.time()
            r = self.ask(bytes([0xDC]))
            after = time.time()
            if r and r[0] == 0xFF and len(r) >= 8 and (best is None or after - before < best[0]):
                best = (after - before, struct.unpack_from("<I", r, 4)[0], (before + after) / 2)
            if best is not None and time.monotonic() > deadline - LIMIT + 5:
                break
        return best and best[1:]


def wait_status(x, addr, want, seconds):
    deadline = time.monotonic() + seconds
    v = None
    while time.monotonic() < deadline:
        v = x.byte(addr)
        if v == want:
            return v
        time.sleep(0.05)
    return v


def slots(with_callback_time=False):
    """Every data slot of the probe, by list: [(unit timestamp of the slot, value)] (and the unit's time
    at the callback)."""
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
        row = (int.from_bytes(b[:4], "big"), int.from_bytes(b[4:], "big"))
        out.setdefault(int(f[3]), []).append(row + (int(f[5]),) if with_callback_time else row)
    return out


def daq_values(x):
    """A dynamic DAQ list in the unit's XCP slave of a CCP and an XCP store address (event 1, 10 ms)
    → the (2-byte, 4-byte) values of its DAQ packets, little-endian as the slave sends them."""
    a_ccp, a_xcp = PID << 24 | 0x740001, PID << 24 | 0x700004
    steps = [bytes([0xD6]), bytes([0xD5, 0, 1, 0]), bytes([0xD4, 0, 0, 0, 1]), bytes([0xD3, 0, 0, 0, 0, 2]),
             bytes([0xE2, 0, 0, 0, 0, 0]), bytes([0xE1, 0xFF, 2, 0]) + struct.pack("<I", a_ccp),
             bytes([0xE1, 0xFF, 4, 0]) + struct.pack("<I", a_xcp), bytes([0xE0, 0, 0, 0, 1, 0, 1, 0]),
             bytes([0xDE, 2, 0, 0])]
    first = None
    for p in steps:
        r = x.ask(p)
        if not r or r[0] != 0xFF:
            check("DAQ set-up command 0x%02X" % p[0], False, "answer %s" % (r and r.hex()))
            return []
        if p[0] == 0xDE:
            first = r[1]
    x.send(bytes([0xDD, 1]))
    # 2 s of packets, or more time until there are some: a loaded host sends them late.
    out, start = [], time.monotonic()
    while time.monotonic() < start + 2 or (len(out) <= 10 and time.monotonic() < start + LIMIT):
        for pkt in x.packets(0.2):
            # ODT, DAQ (16-bit), the slave's timestamp (ODT 0 carries one), then the entries
            if len(pkt) >= 13 and pkt[0] == first and pkt[1:3] == b"\0\0":
                out.append((struct.unpack_from("<H", pkt, 7)[0], struct.unpack_from("<I", pkt, 9)[0]))
    x.ask(bytes([0xDD, 0]))
    return out


def udp_ecu(offset_us):
    """The XCP ECU on UDP, its clock on the unit's time base and offset_us ahead."""
    log = open(os.path.join(UNIT, "xcp.log"), "a")
    t, wall = x.clock()
    return subprocess.Popen(["/usr/bin/python3", SIM, "xcp-udp", "--bind", "127.0.0.1:5600", "--little-endian",
                             "--clock-base", "%d@%.6f" % (t, wall), "--clock-offset-us", str(offset_us), "--tick-us", "100",
                             "--value", "0x100:1:0x9A:0", "--value", "0x200:2:0xBCDE:0", "--value", "0x300:4:0x01020304:0"],
                            stdin=subprocess.DEVNULL, stdout=log, stderr=log)


def last_value(k):
    return slots().get(k, [(0, None)])[-1][1]


def wait_value(k, want, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline and last_value(k) != want:
        time.sleep(0.1)
    return last_value(k)


def wait_true(pred, seconds=LIMIT):
    """→ pred()'s first true value, or its last one once seconds have passed."""
    deadline = time.monotonic() + seconds
    while not (got := pred()) and time.monotonic() < deadline:
        time.sleep(0.1)
    return got


def grown(path, seen):
    """→ the lines a log got after its first seen ones."""
    with open(path) as f:
        return f.read().splitlines()[seen:]


x = Xcp()
check("XCP slave answers", x.connect(time.monotonic() + LIMIT))
ecu = udp_ecu(2000000)
check("CCP master running", wait_status(x, CCPMR_STATUS, 5, LIMIT) == 5, "status %s" % x.byte(CCPMR_STATUS))
check("XCP master on UDP running", wait_status(x, XCPMR_STATUS, 5, LIMIT) == 5, "status %s" % x.byte(XCPMR_STATUS))
# The ECU's clock 2 s ahead of the unit's: the offset is applied (state 2) and the DAQ's stamps are the unit's.
check("an ECU clock 2 s off gives clock state 2", x.byte(XCPMR_TIMESTAMP) == 2, "state %s" % x.byte(XCPMR_TIMESTAMP))
w = x.int32(XCPMR_WANDER)
check("the offset is measured", w is not None and abs(w + 20000) < 500, "wander %s" % w)
check("the XCP ECU on can1 waits for its start condition", wait_status(x, XCPMR_STATUS + 1, 3, LIMIT) == 3,
      "status %s" % x.byte(XCPMR_STATUS + 1))
want = {0: 0x11, 1: 0x2233, 3: 0x9A, 4: 0xBCDE, 5: 0x01020304}
for k, v in want.items():
    last = wait_value(k, v, LIMIT)
    check("list %d shows 0x%X" % (k, v), last == v, "got %s" % (last if last is None else hex(last)))


def moving():
    return [v for _, v in slots().get(2, []) if v != 0]  # 0: the default before the first DTO


wait_true(lambda: len(set(moving())) > 3)
check("the moving 4-byte CCP value moves", len(set(moving())) > 3 and min(moving()) >= 0x44556677, str(moving()[-3:]))


def lags():
    """→ how long after its stamp each of the XCP DAQ's last slots reached the probe (100 us)."""
    stamped = slots(True).get(9, [])[-20:]
    return [((cb - ts + 2**31) % 2**32) - 2**31 for ts, _, cb in stamped]


# Uncorrected, every stamp would be 2 s off. Corrected, the callbacks a loaded host does not hold
# up come within 100 ms of their stamps, and none is half a second off either way (the offset is
# measured to 50 ms, and a late list delivers its slots in a burst).
wait_true(lambda: len(lags()) >= 10 and min(abs(lag) for lag in lags()) < 1000)
check("the XCP DAQ's stamps are near the unit's time", len(lags()) >= 10 and min(abs(lag) for lag in lags()) < 1000
      and all(abs(lag) < 5000 for lag in lags()), str(lags()))


def daq_steps():
    daq = slots().get(6, [])[-40:]
    return sorted(b[0] - a[0] for a, b in zip(daq, daq[1:]))


# A host that runs the ECU late stretches its steps for a while: the median of the last ones.
wait_true(lambda: len(daq_steps()) >= 19 and 50 <= daq_steps()[len(daq_steps()) // 2] <= 200)
steps = daq_steps()
check("the offline list is timed by its DAQ", len(steps) >= 19 and 50 <= steps[len(steps) // 2] <= 200,
      "%d steps, median step %s" % (len(steps), steps[len(steps) // 2] if steps else None))

# The start condition of the XCP instance on can1: a working-page cell above 0.
COND_CELL = 0x20000 + 0x1E100


def write_cell(v):
    r = x.ask(bytes([0xED, 1, 0, 0]) + struct.pack("<I", PID << 24 | COND_CELL) + bytes([v]))
    check("the tool writes the condition cell (%d)" % v, r is not None and r[0] == 0xFF, r and r.hex())


write_cell(1)
check("a true start condition starts the ECU on can1", wait_status(x, XCPMR_STATUS + 1, 5, LIMIT) == 5,
      "status %s" % x.byte(XCPMR_STATUS + 1))
for k, v in {7: 0x1357, 8: 0x2468ACE0}.items():
    check("list %d shows 0x%X" % (k, v), wait_value(k, v, LIMIT) == v, "got %s" % last_value(k))
vals = daq_values(x)
check("a dynamic DAQ list of the unit reads both stores", len(vals) > 10 and vals[-1] == (0x2233, 0x2468ACE0),
      "%d packets, last %s" % (len(vals), vals[-1:]))

can_log = os.path.join(UNIT, "xcp_can.log")
seen = len(open(can_log).read().splitlines())
write_cell(0)
check("a false start condition stops it", wait_status(x, XCPMR_STATUS + 1, 3, LIMIT) == 3,
      "status %s" % x.byte(XCPMR_STATUS + 1))
check("the ECU on can1 got DISCONNECT",
      wait_true(lambda: any(l.startswith("RX ") and l.split()[-1].startswith("fe") for l in grown(can_log, seen))))

# Faults of the CCP ECU, each switched on until the master gives up (status 6) and off again.
for fault in ("silent", "negative", "wrong-ctr", "short", "event"):
    os.write(CTL, b"fault %s on\n" % fault.encode())
    check("CCP ECU %s: status 6" % fault, wait_status(x, CCPMR_STATUS, 6, LIMIT) == 6, "status %s" % x.byte(CCPMR_STATUS))
    os.write(CTL, b"fault %s off\n" % fault.encode())
    check("CCP ECU %s over: measured again" % fault, wait_status(x, CCPMR_STATUS, 5, LIMIT) == 5,
          "status %s" % x.byte(CCPMR_STATUS))
check("the XCP master runs on", wait_status(x, XCPMR_STATUS, 5, LIMIT) == 5)
# DTOs with PIDs out of range: no value changes, the watchdog restarts the measurement (MODE 15).
ccp_log = os.path.join(UNIT, "ccp.log")
seen = len(open(ccp_log).read().splitlines())
os.write(CTL, b"fault bad-pid on\n")


def settled():
    """→ the value once it held for half a second: DTOs sent before the fault may still be on their way."""
    v = last_value(2)
    time.sleep(0.5)
    return v if last_value(2) == v else None


frozen = wait_true(settled)
time.sleep(2)
check("CCP DTOs of other PIDs change no value", frozen is not None and last_value(2) == frozen,
      "%s then %s" % (frozen, last_value(2)))
check("and the DAQ watchdog restarts the session",
      wait_true(lambda: any(l.startswith("RX DISCONNECT") for l in grown(ccp_log, seen))))
os.write(CTL, b"fault bad-pid off\n")
check("the CCP ECU is measured again", wait_status(x, CCPMR_STATUS, 5, LIMIT) == 5, "status %s" % x.byte(CCPMR_STATUS))
ecu.kill()
ecu.wait()
check("a killed ECU's channel gets its default", wait_value(5, 0x7777, LIMIT) == 0x7777, "got %s" % last_value(5))
ecu = udp_ecu(10000)
check("the ECU started again is measured again", wait_value(5, 0x01020304, LIMIT) == 0x01020304,
      "got %s" % last_value(5))
# (a loaded host may delay the ECU's DTOs past the watchdog: measured again within seconds)
check("an ECU clock 10 ms off is in step (state 3)", wait_status(x, XCPMR_TIMESTAMP, 3, LIMIT) == 3,
      "state %s" % x.byte(XCPMR_TIMESTAMP))
check("the CCP ECU ran on", wait_status(x, CCPMR_STATUS, 5, LIMIT) == 5, "status %s" % x.byte(CCPMR_STATUS))
ecu.kill()
sys.exit(1 if failures else 0)
