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
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
sys.path.insert(0, os.path.join(HERE, "..", "kfxcom"))
import peer_unit  # noqa: E402
from probe_unit import Checks, start, stop  # noqa: E402
from lap_records import fuelcons_record, nv_records, wait_started, write_dataset  # noqa: E402

BUILD, SOURCE = sys.argv[1], sys.argv[2]
os.environ.setdefault("LOGGER_BINARY_DIR", BUILD)
os.environ.setdefault("LOGGER_SOURCE_DIR", SOURCE)
FLOW = 75.0 * 100.0 * 0.001
check = Checks()


def fuel_record(unit):
    """(fuel total, consumed fuel) of element 6, or None without a good copy."""
    rec = nv_records(SOURCE, unit).get((6, 0))
    return struct.unpack("<ff", rec[1]) if rec else None


def life(unit, seconds):
    """One life: start, seconds of running once started, the orderly end → (element 6, seconds it ran)."""
    p = start(BUILD, unit)
    check("the unit started", wait_started(unit) != "")
    t0 = time.monotonic()
    time.sleep(seconds)
    status = stop(p)
    ran = time.monotonic() - t0
    check("the unit ended in order", status == 0, status)
    return fuel_record(unit), ran


def main():
    for mode, consumed_restarts in ((1, True), (0, False)):
        unit = peer_unit.make_unit(0)
        write_dataset(BUILD, unit, [fuelcons_record(100.0, mode)])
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
