#!/usr/bin/python3
"""The platform process's side of the shared page against a running logger, with an XCP tool reading the unit.

  applcomm_page.py UNIT_DIR HOST PORT --pid LOGGER_PID              (the page is there)
  applcomm_page.py UNIT_DIR HOST PORT --pid LOGGER_PID --no-page    (unit.conf left it out)

The page is mapped from UNIT_DIR/shm/ApplComm and written by the page tool (tools/applcomm_ctl.py,
the fields at the byte offsets of the layout, little-endian); the signal variables and the error memory's published state are read with
SHORT_UPLOAD at their addresses. Exit status 0 when every check held.
"""
import argparse
import mmap
import os
import signal
import subprocess
import struct
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path[:0] = [os.path.join(HERE, "..", "support"), os.path.join(HERE, "..", "..", "tools")]
import applcomm_ctl  # noqa: E402
import xcp_udp  # noqa: E402
from applcomm_ctl import get, put  # noqa: E402

PID = 1  # the unit's PID, the high byte of a tool address

# The page's fields written, by their names in the page tool.
PAGE_FIELDS = {
    "usb_portsc1": 0x8C001005,
    "usb_intr_status": 0x00000041,
    "usb_counters": tuple(range(301, 317)),  # endpoint reset errors .. reset mask
    "usb_phy_linestate": 2,
    "usb_serial": b"USB-SERIAL-000000042",
    "usb_mediastate": 0x00000103,  # low byte used
    "usb_errcnt": 17,
    "cpu_load": (41.5, 12.25),
    "cpu_load_10ms": (50.0, 10.0),
    "cpu_load_100ms": (45.0, 11.0),
    "prf_timestamp": 987654,
    "prf_baserate": 666,
    "prf_mon_meas_tid": (0x1111, 0x2222, 0x3333, 0x4444),
    "cpu_task_load": (1.5, 2.5, 3.5, 4.5),
    "ftp_UserLoggedIn": 1,
    "card_size": 31_000,
    "card_part1_size": 16_000,
    "card_part2_size": 14_000,
}

# Signal variables: address -> (struct format, the value the page's field must give).
VARIABLES = {
    0x4007C: ("<I", 0x8C001005),            # usb_portsc1
    0x40080: ("<I", 0x41),                  # usb_intr_status
    0x40084: ("<16H", tuple(range(301, 317))),  # usb_reset_endp_err .. usb_reset_mask
    0x400A4: ("<B", 2),                     # usb_phy_linestate
    0x50000: ("<20s", b"USB-SERIAL-000000042"),  # usb_serial
    0x40078: ("<B", 0x03),                  # usb_mediastate
    0x4007A: ("<H", 17),                    # usb_errcnt
    0x400A8: ("<6f", (41.5, 12.25, 50.0, 10.0, 45.0, 11.0)),  # cpu_load, _10ms, _100ms
    0x400C0: ("<2I", (987654, 666)),        # prf_timestamp, prf_baserate
    0x400C8: ("<4I", (0x1111, 0x2222, 0x3333, 0x4444)),  # prf_mon_meas_tid
    0x400D8: ("<4f", (1.5, 2.5, 3.5, 4.5)),  # cpu_task_load
    0x400E8: ("<3I", (1, 16_000, 14_000)),  # ftp_UserLoggedIn, card_part1_size, card_part2_size
}
CAN_NODE_STATE = 0x40004
TIME_ON = 0x41128  # seconds since the rasters started
# The error memory's published state: 20 path codes, 20 type codes, 20 active flags.
ERROR_LOCATION, ERROR_TYPE, ERROR_ACTIVE = 0x4120C, 0x41234, 0x41388
USB, FTP, CAN01 = 0x2008, 0x2005, 0x0400
MEDIA_HANDLING, MAXIMUM, CAN_PASSIVE = 0x0143, 0x0003, 0x0111

failures = []


def check(what, cond, detail=""):
    if not cond:
        failures.append(what)
        print(f"FAIL {what}: {detail}")
    else:
        print(f"ok   {what}")


class Tool(xcp_udp.Tool):
    def upload(self, virt, n):
        """→ n bytes at the unit's virtual address, or None."""
        got = self.ask(bytes([0xF4, n, 0, 0]) + struct.pack("<I", PID << 24 | virt))
        return got[1:] if got and got[0] == 0xFF and len(got) == n + 1 else None

    def read(self, virt, fmt):
        got = self.upload(virt, struct.calcsize(fmt))
        return None if got is None else struct.unpack(fmt, got)

    def errors(self):
        """→ {path code: (type code, active)} of the used entries."""
        loc = self.read(ERROR_LOCATION, "<20H")
        typ = self.read(ERROR_TYPE, "<20H")
        act = self.read(ERROR_ACTIVE, "<20B")
        if loc is None or typ is None or act is None:
            return {}
        return {loc[k]: (typ[k], act[k]) for k in range(20) if loc[k] != 0xFFFF}


def ctl(*args):
    return subprocess.run([sys.executable, os.path.join(HERE, "..", "..", "tools", "applcomm_ctl.py"), *args],
                          capture_output=True, text=True, timeout=30)


def wait_for(what, fn, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if fn():
            return True
        time.sleep(0.05)
    return False


def open_page(unit, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        try:
            return applcomm_ctl.open_page(unit)
        except OSError:
            time.sleep(0.01)
    return None


def with_page(a):
    page = open_page(a.unit, 10)
    check("the platform side made the page", page is not None)
    if page is None:
        return
    # A bus error from the very start: it counts only after the start delay of 5 s.
    put(page, "can0_state", 2)
    for name, value in PAGE_FIELDS.items():
        put(page, name, value)
    t = Tool(a.host, a.port)
    check("CONNECT", t.connect(30) is not None)

    for virt, (fmt, want) in VARIABLES.items():
        want = want if isinstance(want, tuple) else (want,)
        ok = wait_for(f"{virt:#x}", lambda: t.read(virt, fmt) == want, 5)
        check(f"variable at {virt:#x} holds the page's field", ok, t.read(virt, fmt))

    # The flags through the tool's command line, as an operator would set them.
    check("the tool writes two flags", ctl(a.unit, "usb_media_err=1", "ftp_err=1").returncode == 0)
    for bad in ("blink=5", "can0_state=300", "cpu_load=1.0", "no_such_field=1"):
        got = ctl(a.unit, bad)
        check(f"the tool refuses {bad}", got.returncode == 1 and bad in got.stderr, got.stderr)
    check("USB media handling error raised", wait_for("usb", lambda: t.errors().get(USB) == (MEDIA_HANDLING, 1), 5),
          t.errors())
    check("FTP maximum error raised", wait_for("ftp", lambda: t.errors().get(FTP) == (MAXIMUM, 1), 5), t.errors())
    put(page, "usb_media_err", 0)
    put(page, "ftp_err", 0)
    check("USB error cleared", wait_for("usb", lambda: t.errors().get(USB, (0, 1))[1] == 0, 5), t.errors())
    check("FTP error cleared", wait_for("ftp", lambda: t.errors().get(FTP, (0, 1))[1] == 0, 5), t.errors())

    # The start delay counts from the unit's first exchange; time_on counts the unit's seconds from
    # about the same moment (its rasters start together), so the checks read the unit's own clock.
    up = t.read(TIME_ON, "<H")
    if up is not None and up[0] < 4:
        check("CAN01 not raised within the start delay", CAN01 not in t.errors(), t.errors())
        check("the bus state not reported within the start delay", t.read(CAN_NODE_STATE, "<2B") == (0, 0),
              t.read(CAN_NODE_STATE, "<2B"))
    else:
        print(f"note: the unit was up {up} s at the first look; the early check is left out")
    check("CAN01 raised as CAN passive after the delay",
          wait_for("can", lambda: t.errors().get(CAN01) == (CAN_PASSIVE, 1), 20), t.errors())
    up = t.read(TIME_ON, "<H")
    check("CAN01 came after about 5 s of the unit's time", up is not None and up[0] >= 4, up)
    check("the bus state reported to the CAN driver", t.read(CAN_NODE_STATE, "<2B") == (2, 0),
          t.read(CAN_NODE_STATE, "<2B"))

    check("no shutdown pattern before the shutdown (the status LED's own)", get(page, "blink") != 13)
    os.kill(a.pid, signal.SIGTERM)
    check("the shutdown asks for blink pattern 13",
          wait_for("blink", lambda: get(page, "blink") == 13, 10),
          get(page, "blink"))
    got = ctl(a.unit, "blink")
    check("the tool reads the blink word", got.stdout.strip() == "blink = 13", got.stdout)


def without_page(a):
    t = Tool(a.host, a.port)
    check("CONNECT without the page", t.connect(30) is not None)
    check("no page was made", not os.path.exists(os.path.join(a.unit, "shm", "ApplComm")))
    check("the variables keep their start values", t.read(0x4007C, "<I") == (0,), t.read(0x4007C, "<I"))
    os.kill(a.pid, signal.SIGTERM)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("unit")
    ap.add_argument("host")
    ap.add_argument("port", type=int)
    ap.add_argument("--pid", type=int, required=True)
    ap.add_argument("--no-page", action="store_true")
    a = ap.parse_args()
    without_page(a) if a.no_page else with_page(a)
    print(f"{len(failures)} failure(s)")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
