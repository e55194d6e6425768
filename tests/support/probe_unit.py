"""A whole unit with the probe consumer for Python tests: start, stop in order, checks that collect their failures."""
import os
import signal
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
