#!/usr/bin/python3
"""Slots per second of 100 offline 1 ms lists of unit B delivered at unit A, and the latency from sampling at B to the callback at A.

Two logger units on loopback in a network namespace of their own (run it through
tests/support/in_netns.sh), both fully synchronised, so both stamp with the network time;
A runs the probe consumer. Medians of repeated windows of WINDOW_S seconds.
"""
import os
import statistics
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "../../tools"))
sys.path.insert(0, os.path.join(HERE, "../../tests/kfxcom"))
import units  # noqa: E402
from test_lists import read_probe  # noqa: E402

LISTS = 100
RUNS = int(os.environ.get("BENCH_RUNS", "5"))
WINDOW_S = 2.0
LIMIT = 60.0


def main():
    conf = {"tsyn.full_sync": "1", "watchdog_action": "record"}
    probe = os.path.join(os.environ["LOGGER_BINARY_DIR"], "tests/unit_probe/logger_probe")
    with units.Network(2, logger=probe, conf=conf) as net:
        b = net.pid(1)
        with open(os.path.join(net.unit_dir(0), "probe.lists"), "w") as f:
            for i in range(LISTS):  # one address each: equal one-value lists would be shared
                f.write("%d R1ms offline 1 -4 0x%x\n" % (b, 0x100 + 4 * i))
        net.start_all()
        end = time.monotonic() + LIMIT
        while len({c[3] for c in read_probe(net, 0) if c[1] == 1 and c[2] == 0}) < LISTS:
            if time.monotonic() > end:
                raise SystemExit("timed out: not every list delivers")
            time.sleep(0.2)
        time.sleep(1.0)
        rates, lat = [], []
        for _ in range(RUNS):
            start = read_probe(net, 0)[-1][0]
            time.sleep(WINDOW_S + 0.5)
            rows = [c for c in read_probe(net, 0) if c[1] == 1 and c[2] == 0 and start < c[0] <= start + 1000 * WINDOW_S]
            rates.append(len(rows) / WINDOW_S)
            lat += [(c[5] - int(c[4][:8], 16)) / 10.0 for c in rows]
        lat.sort()
        print("slots per second, %d offline 1 ms lists  median %9.0f  (min %.0f, max %.0f, %d windows of %.0f s)" %
              (LISTS, statistics.median(rates), min(rates), max(rates), len(rates), WINDOW_S))
        print("sampling at B to callback at A           median %7.1f ms  p99 %7.1f ms  (%d slots)" %
              (statistics.median(lat), lat[int(0.99 * (len(lat) - 1))], len(lat)))


if __name__ == "__main__":
    main()
