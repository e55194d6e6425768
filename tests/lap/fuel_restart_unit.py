#!/usr/bin/python3
"""The fuel record across restarts of a whole unit: the fuel total goes on in every reset mode; the consumed
fuel starts at 0 at every start with reset mode 1 and goes on with mode 0.

The unit's fuel module takes a float of its own reference page (CAN_SAMPLEPOINT[0], 75.0) as a flow, times
the factors 100 and 1 and 0.001: 7.5 per second. Element 6 (fuel total, consumed fuel) is read after each
life by the independent decoder tests/nvram/nvdecode.py.

    fuel_restart_unit.py BUILD_DIR SOURCE_DIR      (in a network namespace of its own)
"""
import os
import shutil
import struct
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
sys.path.insert(0, os.path.join(HERE, "..", "kfxcom"))
import peer_unit  # noqa: E402
from probe_unit import Checks, start, stop  # noqa: E402
from lap_records import fuelcons_record  # noqa: E402

BUILD, SOURCE = sys.argv[1], sys.argv[2]
os.environ.setdefault("LOGGER_BINARY_DIR", BUILD)
os.environ.setdefault("LOGGER_SOURCE_DIR", SOURCE)
FLOW = 75.0 * 100.0 * 0.001
check = Checks()


def write_dataset(unit, reset_mode):
    cmd = [os.path.join(BUILD, "tools", "vc_dataset", "vc_dataset_writer"), "--out",
           os.path.join(unit, "nv", "dataset.bin"), "--record", fuelcons_record(100.0, reset_mode).hex()]
    r = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if r.returncode != 0:
        raise SystemExit("FAIL: vc_dataset_writer ended with %d: %s" % (r.returncode, r.stdout))


def fuel_record(unit):
    """(fuel total, consumed fuel) of element 6, or None without a good copy."""
    out = subprocess.run(["/usr/bin/python3", os.path.join(SOURCE, "tests", "nvram", "nvdecode.py"),
                          os.path.join(unit, "nv", "nvram.bin")], stdout=subprocess.PIPE, text=True).stdout
    for line in out.splitlines():
        p = line.split()
        if len(p) == 6 and p[0] == "rec" and p[1] == "6" and p[2] == "0":
            return struct.unpack("<ff", bytes.fromhex(p[5]))
    return None


def life(unit, seconds):
    """One life: start, seconds of running once started, the orderly end → (element 6, seconds it ran)."""
    p = start(BUILD, unit)
    log = os.path.join(unit, "log", "syslog.log")
    end = time.monotonic() + 30
    while time.monotonic() < end and not (os.path.exists(log) and "Startup vkt: took" in open(log, errors="replace").read()):
        time.sleep(0.05)
    t0 = time.monotonic()
    time.sleep(seconds)
    status = stop(p)
    ran = time.monotonic() - t0
    check("the unit ended in order", status == 0, status)
    return fuel_record(unit), ran


def main():
    for mode, consumed_restarts in ((1, True), (0, False)):
        unit = peer_unit.make_unit(0)
        write_dataset(unit, mode)
        (total1, cons1), ran1 = life(unit, 2.0)
        check("mode %d: the first life's fuel is the flow over it" % mode,
              abs(total1 - cons1) < 0.01 and total1 > FLOW * 1.0, (total1, cons1, ran1))
        (total2, cons2), ran2 = life(unit, 2.0)
        used2 = total2 - total1
        check("mode %d: the total goes on" % mode, used2 > FLOW * 1.0, (total1, total2))
        if consumed_restarts:
            check("mode 1: the consumed fuel started at 0", abs(cons2 - used2) < FLOW * 0.25, (cons2, used2))
        else:
            check("mode 0: the consumed fuel goes on", abs(cons2 - (cons1 + used2)) < FLOW * 0.25,
                  (cons1, cons2, used2))
        shutil.rmtree(unit, ignore_errors=True)
    return 1 if check.failures else 0


if __name__ == "__main__":
    sys.exit(main())
