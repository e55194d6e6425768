#!/usr/bin/python3
"""The wiring diagnosis in a running unit, asked for by an XCP tool.

Four sensor channels read analog inputs 1..4; board.sock wires them open (pull-up configured
on), shorted to ground, shorted to the battery (pull-up off) and to a healthy 2.5 V sensor. The
tool switches to the working page and writes ADC_DIAGNOSTIC 0, then 1, there; while the run goes
on it reads adc_diagnostic_state, and once the run's end is logged it reads the error memory's
paths and types back: open line, short to ground and short to battery on the first three
inputs' paths, nothing for the fourth.
Usage: diag_unit.py BUILD SOURCE
"""
import os
import signal
import struct
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tools"))
from probe_unit import poll, syslog  # noqa: E402
from xcp_udp import Tool  # noqa: E402
import board_ctl  # noqa: E402

PID, PORT = 1, 5555
OK = bytes([0xFF])
WORK = 0x20000
ADC_DIAGNOSTIC = 0x44
ADC_DIAGNOSTIC_STATE = 0x400F4
ERROR_LOCATION, ERROR_TYPE = 0x4120C, 0x41234  # 20 u16 each
LIMIT = 60.0
# input channel, board.sock wiring, pull-up configured on, error type expected (None: no entry)
INPUTS = [(0, "open", 1, 7), (1, "gnd", 1, 6), (2, "bat 4.95", 0, 5), (3, "sensor 2.5", 0, None)]
failures = []


def check(what, cond, detail=""):
    print(("ok   " if cond else "FAIL ") + what + ("" if cond else ": %s" % (detail,)))
    if not cond:
        failures.append(what)


def upload(t, virt, n):
    got = t.ask(bytes([0xF4, n, 0, 0]) + struct.pack("<I", PID << 24 | virt))
    return got[1:1 + n] if got and got[:1] == OK and len(got) >= 1 + n else None


def main(build, src):
    unit = tempfile.mkdtemp(prefix="logger_diag_")
    os.makedirs(os.path.join(unit, "nv"))
    args = [os.path.join(build, "tools", "vc_dataset", "vc_dataset_writer"), "--out",
            os.path.join(unit, "nv", "dataset.bin")]
    for ch, _, pullup, _ in INPUTS:
        args += ["--sensor", "type=0x01,code=%#x,out=6" % (0x0101 + ch)]
    for ch, _, pullup, _ in INPUTS:
        args += ["--set", "CfgMat_HWTindex[%d]=%d" % (ch, pullup)]
    subprocess.run(args, check=True)
    with open(os.path.join(unit, "unit.conf"), "w") as f:
        f.write(f"pid = {PID}\nip = 127.0.0.1\nnetmask = 255.0.0.0\nxcp_port = {PORT}\nwatchdog_action = record\n")
    env = dict(os.environ, LOGGER_UNIT_DIR=unit)
    p = subprocess.Popen([os.path.join(build, "app", "logger"), "0"], env=env, stdin=subprocess.DEVNULL,
                         stdout=subprocess.DEVNULL, stderr=open(unit + ".stderr", "a"))
    try:
        t = Tool("127.0.0.1", PORT)
        check("CONNECT", (t.connect(LIMIT) or b"")[:1] == OK)
        deadline = time.monotonic() + LIMIT
        while not os.path.exists(os.path.join(unit, "board.sock")) and time.monotonic() < deadline:
            time.sleep(0.05)
        board = board_ctl.Board(unit)
        for ch, wiring, _, _ in INPUTS:
            reply = board.ask("wiring %d %s" % (ch, wiring))
            check("wiring %d %s" % (ch, wiring), reply == "ok", reply)
        board.close()
        check("SET_CAL_PAGE working page", t.ask(bytes([0xEB, 1, 0, 1])) == OK)
        cell = PID << 24 | (WORK + ADC_DIAGNOSTIC)
        check("ADC_DIAGNOSTIC 0", t.ask(bytes([0xED, 1, 0, 0]) + struct.pack("<IB", cell, 0)) == OK)
        time.sleep(0.3)  # the 100 ms step sees the 0
        started = time.monotonic()
        check("ADC_DIAGNOSTIC 1", t.ask(bytes([0xED, 1, 0, 0]) + struct.pack("<IB", cell, 1)) == OK)
        saw_running = False
        while "end diagnostic investigations" not in syslog(unit) and time.monotonic() - started < LIMIT:
            state = upload(t, ADC_DIAGNOSTIC_STATE, 1)
            saw_running |= state == b"\x01"
            time.sleep(0.02)
        check("the run's end is logged", "end diagnostic investigations" in syslog(unit))
        # Four inputs of 250 ms and the settling wait: a run lasts a second or more.
        check("adc_diagnostic_state read 1 during the run", saw_running)
        def error_memory():
            loc, typ = upload(t, ERROR_LOCATION, 40), upload(t, ERROR_TYPE, 40)
            return None if loc is None or typ is None else dict(zip(struct.unpack("<20H", loc),
                                                                    struct.unpack("<20H", typ)))

        # The error memory's published copy follows within a 100 ms step, which a loaded host runs late.
        poll(lambda: all(m.get(ch + 1) == want for ch, _, _, want in INPUTS if want is not None)
             if (m := error_memory()) is not None else False, LIMIT)
        memory = error_memory()
        check("the error memory uploads", memory is not None)
        if memory is not None:
            for ch, wiring, _, want in INPUTS:
                got = memory.get(ch + 1)
                check("input %d (%s): error type %s" % (ch + 1, wiring, want), got == want, memory)
        check("adc_diagnostic_state is 0 after the run", upload(t, ADC_DIAGNOSTIC_STATE, 1) == b"\x00")
    finally:
        p.send_signal(signal.SIGTERM)
        try:
            p.wait(30)
        except subprocess.TimeoutExpired:
            p.kill()
    if failures:
        print(syslog(unit)[-4000:])
    subprocess.run(["rm", "-rf", unit, unit + ".stderr"])
    return 1 if failures else 0


if __name__ == "__main__":
    if len(sys.argv) != 3:
        print(__doc__)
        sys.exit(2)
    sys.exit(main(sys.argv[1], sys.argv[2]))
