"""A whole unit with the probe consumer for Python tests: start, stop in order, checks that collect their failures."""
import os
import signal
import struct
import subprocess
import time


def start(build, unit):
    """Starts the unit of directory unit with the probe consumer; the last life's probe.csv is removed."""
    csv = os.path.join(unit, "log", "probe.csv")
    if os.path.exists(csv):
        os.remove(csv)  # what this life's consumer shows, not the last one's
    env = dict(os.environ, LOGGER_UNIT_DIR=unit)
    return subprocess.Popen([os.path.join(build, "tests", "unit_probe", "logger_probe"), "0"], env=env,
                            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=open(unit + ".stderr", "a"))


def stop(p):
    """→ the unit's exit status after SIGTERM, -1 when it had to be killed."""
    p.send_signal(signal.SIGTERM)
    try:
        return p.wait(30)
    except subprocess.TimeoutExpired:
        p.kill()
        return -1


def data_slots(unit, list_no):
    """→ [(stamp in 100 us, value bytes)] of one list's data callbacks in the unit's probe.csv, in callback order."""
    out = []
    try:
        lines = open(os.path.join(unit, "log", "probe.csv")).read().splitlines()
    except OSError:
        return out
    for line in lines:
        p = line.split(",")
        if len(p) >= 5 and p[1:4] == ["1", "0", str(list_no)] and len(p[4]) >= 8:
            raw = bytes.fromhex(p[4])
            out.append((struct.unpack(">I", raw[:4])[0], raw[4:]))
    return out


def syslog(unit):
    """→ the unit's system log so far ("" before there is one)."""
    try:
        with open(os.path.join(unit, "log", "syslog.log"), errors="replace") as f:
            return f.read()
    except OSError:
        return ""


class Checks:
    """Prints each check and keeps the failed ones."""

    def __init__(self):
        self.failures = []

    def __call__(self, what, cond, detail=""):
        print(("ok   " if cond else "FAIL ") + what + ("" if cond else f": {detail}"))
        if not cond:
            self.failures.append(what)


def poll(pred, seconds, every=0.05):
    """→ pred()'s first true value within seconds, else its last value (the caller checks it)."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        v = pred()
        if v:
            return v
        time.sleep(every)
    return pred()
