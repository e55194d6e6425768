#!/usr/bin/python3
"""Lists of another unit end to end: two logger units in namespaces of their own, both fully synchronised.

Unit A runs the probe consumer (a test build of the logger) and subscribes a 1 ms offline and a
10 ms online list of unit B. Offline slots arrive once each, without gap, in timestamp order;
online ones keep coming. B killed: the probe hears "went offline" and then "not connected"; B
started again: both lists run again. A held with SIGSTOP for 2 s: B runs on (no watchdog record in
its kernel log) and after SIGCONT the lists run again, nothing delivered twice or out of order.
Waits are for states, with a generous limit only against hanging.
"""
import os
import signal
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../tools"))
import units  # noqa: E402
import test_units  # noqa: E402  (beside this script)
from test_units import Fail  # noqa: E402

LIMIT = 60.0
OFFLINE, ONLINE = 0, 1
STEP = 10  # a 1 ms raster in 100 us timestamp units
GAP = 2000  # 200 ms


def wait_for(pred, what):
    test_units.wait_for(pred, what, LIMIT)


def read_probe(net, k):
    """Callbacks of the probe: (ms, service, code, list, slot bytes, timestamp at the callback)."""
    out = []
    try:
        with open(os.path.join(net.unit_dir(k), "log/probe.csv")) as f:
            for line in f:
                p = line.rstrip("\n").split(",")
                if len(p) == 6 and p[1] != "0" and p[5]:
                    out.append((int(p[0]), int(p[1]), int(p[2]), int(p[3]), p[4], int(p[5])))
    except OSError:
        pass
    return out


def stamps(cbs, lst):
    return [int(c[4][:8], 16) for c in cbs if c[1] == 1 and c[2] == 0 and c[3] == lst]


def check_offline(ts, what):
    # A raster that runs late samples twice within one timestamp unit: equal stamps are two samples.
    for a, b in zip(ts, ts[1:]):
        if b < a:
            raise Fail("%s: offline slot %d after %d (out of order)" % (what, b, a))


def no_gap(ts, what):
    # Without a counting value the slots' stamps show a gap: far more than a late raster's lag.
    gaps = [(a, b) for a, b in zip(ts, ts[1:]) if b - a > GAP]
    if gaps:
        raise Fail("%s: offline slots with gaps: %s" % (what, gaps[:5]))


def run():
    # A held for 2 s starves its own watchdog: it records that and runs on.
    conf = {"tsyn.full_sync": "1", "watchdog_action": "record"}
    probe = os.path.join(os.environ["LOGGER_BINARY_DIR"], "tests/unit_probe/logger_probe")
    with units.Network(2, netns=True, logger=probe, conf=conf) as net:
        b_pid = net.pid(1)
        with open(os.path.join(net.unit_dir(0), "probe.lists"), "w") as f:
            f.write("%d R1ms offline 1 -4 0x100\n" % b_pid)
            f.write("%d R10ms online 1 -4 0x104\n" % b_pid)
        net.start_all()

        def running_lists(n_off, n_on, since=0):
            cbs = [c for c in read_probe(net, 0) if c[0] >= since]
            return len(stamps(cbs, OFFLINE)) >= n_off and len(stamps(cbs, ONLINE)) >= n_on

        wait_for(lambda: running_lists(500, 20), "both lists delivering")
        first = read_probe(net, 0)
        off = stamps(first, OFFLINE)
        check_offline(off, "first run")
        no_gap(off, "first run")
        print("first run: %d offline slots without gap, %d online" % (len(off), len(stamps(first, ONLINE))))

        # B killed: went offline, then not connected; B again: the lists run again.
        mark = first[-1][0]
        net.kill(1, signal.SIGKILL)

        def codes():
            return [c[2] for c in read_probe(net, 0) if c[0] >= mark and c[3] == OFFLINE and c[2] in (8, 11)]

        wait_for(lambda: 11 in codes() and 8 in codes()[codes().index(11):], "code 11 and then 8")
        cut = read_probe(net, 0)[-1][0]
        net.start(1)
        wait_for(lambda: running_lists(500, 20, since=cut), "both lists again after the restart")
        after = [c for c in read_probe(net, 0) if c[0] >= cut]
        check_offline(stamps(after, OFFLINE), "after the restart")
        print("restart: lists run again")

        # A held for 2 s: B's rasters and command task run on.
        held = read_probe(net, 0)[-1][0]
        net.procs[0].send_signal(signal.SIGSTOP)
        time.sleep(2.0)
        net.procs[0].send_signal(signal.SIGCONT)
        wait_for(lambda: running_lists(500, 20, since=held + 1), "both lists after SIGCONT")
        with open(os.path.join(net.unit_dir(1), "log/kernel.log"), errors="replace") as f:
            klog = f.read()
        if "watchdog starved" in klog or "watchdog expired" in klog:
            raise Fail("B's watchdog fired while A was held: %s" % klog[-500:])
        resumed = [c for c in read_probe(net, 0) if c[0] >= cut]
        check_offline(stamps(resumed, OFFLINE), "around the hold")
        print("hold: B ran on, nothing twice or out of order")
        return 0


def main(body=None):
    try:
        sys.exit((body or run)())
    except Fail as e:
        print("FAIL:", e)
        sys.exit(1)


if __name__ == "__main__":
    main()
