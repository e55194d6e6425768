#!/usr/bin/python3
"""A running logger's board inputs and outputs as an outside XCP tool sees them.

Stimuli go through the unit's board.sock (tools/board_ctl.py's client); the values are read from
the signal page with SHORT_UPLOAD by a minimal XCP-on-UDP tool written here from the protocol:
the battery voltage as ub against a NumPy float32 model of the conversion chain, a short to
ground on low-side output 1 as pwm_err_ls_out_01_SCG, a frequency on revolution input 1 read back
from the core, and a supply drop and return (b_pwr_good, the expanders' ports configured again).
Run inside a network namespace of its own (tests/support/in_netns.sh).
"""
import math
import os
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import time

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "../../tools"))
import board_ctl  # noqa: E402

BUILD = os.environ.get("LOGGER_BINARY_DIR", os.path.join(HERE, "../../build"))
PID, PORT = 1, 5555
UB, B_PWR_GOOD, SCG_01 = 0x41558, 0x4154C, 0x4178D
LIMIT = 30.0
failures = []


def check(what, cond, detail=""):
    print(("ok   " if cond else "FAIL ") + what + ("" if cond else f": {detail}"))
    if not cond:
        failures.append(what)


class Xcp:
    def __init__(self):
        self.s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.s.bind(("127.0.0.1", 0))
        self.ctr = 0

    def ask(self, body, timeout=1.0):
        """One command → its response body (the slave counts its own CTR), or None."""
        self.s.setblocking(False)
        try:
            while True:
                self.s.recv(2048)  # a late answer to an earlier try
        except BlockingIOError:
            pass
        self.ctr = (self.ctr + 1) & 0xFFFF
        self.s.sendto(struct.pack("<HH", len(body), self.ctr) + body, ("127.0.0.1", PORT))
        self.s.settimeout(timeout)
        try:
            data, _ = self.s.recvfrom(2048)
            return data[4:]
        except socket.timeout:
            return None

    def connect(self):
        deadline = time.monotonic() + LIMIT
        while time.monotonic() < deadline:
            r = self.ask(bytes([0xFF, 0]), timeout=0.2)
            if r and r[0] == 0xFF:
                return True
        return False

    def u8(self, virt):
        r = self.ask(bytes([0xF4, 1, 0, 0]) + struct.pack("<I", PID << 24 | virt), timeout=5.0)
        if not r or r[0] != 0xFF:
            raise RuntimeError(f"SHORT_UPLOAD of 0x{virt:x} answered {r!r}")
        return r[1]


def wait_for(read, want, seconds):
    """Polls until read() == want → (True, seconds taken) or (False, last value)."""
    t0 = time.monotonic()
    v = None
    while time.monotonic() - t0 < seconds:
        v = read()
        if v == want:
            return True, time.monotonic() - t0
        time.sleep(0.01)
    return False, v


def ub_model(battery):
    """The unit's chain: divider, 4096 counts per 5 V (rounded half away), float32 volts × 5.2074 × 10."""
    counts = math.floor(battery / 5.2074 * 4096 / 5 + 0.5)
    v = np.float32(counts) * (np.float32(5.0) / np.float32(4096.0))
    ub = np.float32(np.float32(v * np.float32(5.2074)) * np.float32(10.0))
    return 0 if not ub > 0 else 255 if ub >= 255 else int(ub)


def main():
    unit = tempfile.mkdtemp(prefix="logger_board_")
    os.makedirs(os.path.join(unit, "nv"))
    shutil.copy(os.path.join(BUILD, "units/default/nv/dataset.bin"), os.path.join(unit, "nv"))
    with open(os.path.join(unit, "unit.conf"), "w") as f:
        f.write(f"pid = {PID}\nip = 127.0.0.1\nnetmask = 255.0.0.0\nxcp_port = {PORT}\nwatchdog_action = record\n")
    env = dict(os.environ, LOGGER_UNIT_DIR=unit)
    proc = subprocess.Popen([os.path.join(BUILD, "app/logger"), "0"], env=env, stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        xcp = Xcp()
        if not xcp.connect():
            check("the unit's XCP slave answers CONNECT", False, "no answer")
            return 1
        board = board_ctl.Board(unit)

        for battery in (13.8, 11.9, 15.0):
            check(f"battery {battery:.3f} V", board.ask(f"battery {battery}") == "ok")
            ok, got = wait_for(lambda: xcp.u8(UB), ub_model(battery), LIMIT)
            check(f"ub shows {ub_model(battery)} for {battery:.3f} V", ok, f"read {got}")

        check("no short to ground on output 1 at first", xcp.u8(SCG_01) == 0)
        check("short to ground on output 1", board.ask("ls 0 scg") == "ok")
        ok, took = wait_for(lambda: xcp.u8(SCG_01), 1, LIMIT)
        # Two diagnosis periods of 100 ms; a loaded host may take longer, which is reported.
        check("pwm_err_ls_out_01_SCG is set", ok, f"still {took}")
        if ok:
            print(f"     after {1000 * took:.0f} ms{'' if took <= 0.2 else ' (beyond 200 ms: the host is loaded)'}")
        board.ask("ls 0 ok")

        check("a signal on revolution input 1", board.ask("rev 0 437.5") == "ok")
        check("the core measures it", board.ask("rev 0") == "count 4 sum 457144", board.ask("rev 0"))

        check("supply off", board.ask("supply off") == "ok")
        ok, _ = wait_for(lambda: xcp.u8(B_PWR_GOOD), 0, LIMIT)
        check("b_pwr_good 0 without supply", ok)
        check("supply on", board.ask("supply on") == "ok")
        ok, _ = wait_for(lambda: xcp.u8(B_PWR_GOOD), 1, LIMIT)
        check("b_pwr_good 1 after the supply returned", ok)
        # The restore task configures the expanders: on a loaded host it runs late, and a transfer
        # whose completion came too late is retried.
        ok, got = wait_for(lambda: board.ask("expander 0 0"), "1", LIMIT)
        check("the expanders are configured again (pull-up port 0 off)", ok, got)
        board.close()
    finally:
        proc.terminate()
        try:
            proc.wait(timeout=20)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
        if failures:
            print(open(os.path.join(unit, "log/syslog.log"), errors="replace").read()[-4000:])
        shutil.rmtree(unit, ignore_errors=True)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
