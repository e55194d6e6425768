#!/usr/bin/python3
"""Two recording units find each other and exchange their version texts: after the orderly stop
each unit's measurement files end with a status block whose version slots hold the other unit's
program identifier (and not its own, which has a field of its own), read by tools/measfile_read.py.

  versions_units.py SOURCE_DIR

Run inside a network namespace of its own (tests/support/in_netns.sh): the units are 127.0.0.2
(PID 1) and 127.0.0.3 (PID 2) on loopback. Exit status 0 when every check held.
"""
import os
import re
import subprocess
import sys
import time

SOURCE = os.path.abspath(sys.argv[1]) if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "../..")
sys.path[:0] = [os.path.join(SOURCE, "tools"), os.path.join(SOURCE, "tests", "support")]
import units  # noqa: E402
from probe_unit import Checks  # noqa: E402

LIMIT = 30.0
check = Checks()
failures = check.failures


def wait_for(pred, limit=LIMIT):
    end = time.monotonic() + limit
    while time.monotonic() < end:
        if pred():
            return True
        time.sleep(0.05)
    return False


def connected(net, sniffer):
    for k in (0, 1):
        r = sniffer.record(net.pid(k))
        other = 1 << net.pid(1 - k)
        if r is None or not (r["ci"] & other):
            return False
    return True


def status_blocks(path):
    r = subprocess.run(["/usr/bin/python3", os.path.join(SOURCE, "tools", "measfile_read.py"), path],
                       capture_output=True, text=True, timeout=120)
    return r.returncode, [ln for ln in r.stdout.splitlines() if " type 2 " in ln and "status block L" in ln]


def main():
    with units.Network(2, conf={"watchdog_action": "record"}) as net:
        sniffer = net.sniffer()
        net.start_all()
        check("the two units connect their command channels", wait_for(lambda: connected(net, sniffer)))
        meas = [os.path.join(net.unit_dir(k), "meas") for k in (0, 1)]
        check("both record", wait_for(lambda: all(os.path.isdir(m) and os.listdir(m) for m in meas)))
        # The status-block task asks each second; the answer takes one round trip.
        time.sleep(3)
        for k in (0, 1):
            net.stop(k)
        for k in (0, 1):
            names = sorted(os.listdir(meas[k]))
            check(f"unit {k}: files", names, names)
            for name in names:
                status, blocks = status_blocks(os.path.join(meas[k], name))
                check(f"unit {k}/{name}: decodes without problems", status == 0, status)
                check(f"unit {k}/{name}: has its status block", blocks, blocks)
                if not blocks:
                    continue
                last = blocks[-1]
                epk = re.search(r" epk '([^']*)'", last)
                versions = re.search(r" versions (\[.*\])$", last)
                check(f"unit {k}/{name}: the other unit's identifier in the version slots",
                      epk and versions and versions.group(1) == repr([epk.group(1)]), last)
        if failures:
            for k in (0, 1):
                print(f"--- unit {k} log (tail)")
                print("".join(net.log(k).splitlines(True)[-20:]))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
