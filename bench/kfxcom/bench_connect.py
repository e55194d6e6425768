#!/usr/bin/python3
"""Time from a unit's first discovery record to both channels announced, and from a peer's end to its offline detection.

Two logger units on loopback in a network namespace of their own (run it through
tests/support/in_netns.sh); medians of repeated runs, read from the units' records on the wire.
"""
import os
import signal
import statistics
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../tools"))
import units  # noqa: E402

RUNS = int(os.environ.get("BENCH_RUNS", "5"))
LIMIT = 20.0


def wait_for(pred):
    end = time.monotonic() + LIMIT
    while time.monotonic() < end:
        r = pred()
        if r:
            return r
        time.sleep(0.005)
    raise SystemExit("timed out")


def main():
    connect, closed, offline = [], [], []
    with units.Network(2) as net:
        a, b = net.pid(0), net.pid(1)
        sniffer = net.sniffer()
        net.start(0)
        wait_for(lambda: sniffer.record(a))
        for _ in range(RUNS):
            sniffer.forget(b)
            net.start(1)
            first = wait_for(lambda: sniffer.first.get(b))

            def both():
                ra, rb = sniffer.record(a), sniffer.record(b)
                ok = ra and rb and all(ra[f] & (1 << b) for f in ("ci", "dk")) and all(rb[f] & (1 << a) for f in ("ci", "dk"))
                return max(ra["t"], rb["t"]) if ok else None
            connect.append(wait_for(both) - first["t"])
            time.sleep(0.5)
            end = time.monotonic()
            net.kill(1, signal.SIGKILL)

            def channels_gone():
                r = sniffer.record(a)
                return r["t"] if r["t"] > end and not (r["ci"] | r["dk"]) & (1 << b) else None

            def detect_gone():
                r = sniffer.record(a)
                return r["t"] if r["t"] > end and not r["detect"] & (1 << b) else None
            closed.append(wait_for(channels_gone) - end)
            offline.append(wait_for(detect_gone) - end)
    for name, v in (("first record to both channels announced", connect),
                    ("peer's end to its channels announced closed", closed),
                    ("peer's end to its offline detection", offline)):
        print("%-46s median %7.1f ms  (min %.1f, max %.1f, %d runs)" %
              (name, 1000 * statistics.median(v), 1000 * min(v), 1000 * max(v), len(v)))
    print("(read from the records, which leave every 200 ms: each figure carries up to one period)")


if __name__ == "__main__":
    main()
