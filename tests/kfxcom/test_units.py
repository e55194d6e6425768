#!/usr/bin/python3
"""Logger processes find each other, announce both channels in their records, and reconnect after one is killed.

Run inside a network namespace of its own (tests/support/in_netns.sh); with --netns every unit
also gets a namespace of its own behind a bridge. Waits are for states, with a generous limit
only against hanging.
"""
import argparse
import os
import signal
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../tools"))
import units  # noqa: E402

LIMIT = 60.0


class Fail(Exception):
    pass


def wait_for(pred, what, limit=LIMIT):
    end = time.monotonic() + limit
    while time.monotonic() < end:
        if pred():
            return
        time.sleep(0.05)
    raise Fail("timed out waiting for " + what)


def bits(pids):
    m = 0
    for p in pids:
        m |= 1 << p
    return m


def announces(sniffer, pid, others, field):
    r = sniffer.record(pid)
    return r is not None and (r[field] & bits(others)) == bits(others)


def all_connected(net, sniffer, ks):
    for k in ks:
        others = [net.pid(j) for j in ks if j != k]
        if not all(announces(sniffer, net.pid(k), others, f) for f in ("detect", "ci", "dk")):
            return False
    return True


def run(a):
    with units.Network(a.units, netns=a.netns) as net:
        sniffer = net.sniffer()
        net.start_all()
        every = list(range(a.units))
        wait_for(lambda: all_connected(net, sniffer, every), "every unit announcing both channels to every other")
        print("%d units connected" % a.units)

        gone = a.units - 1
        gone_pid = net.pid(gone)
        rest = [k for k in every if k != gone]
        net.kill(gone, signal.SIGKILL)
        sniffer.forget(gone_pid)

        def channels_closed():
            return all(not (sniffer.record(net.pid(k))["ci"] | sniffer.record(net.pid(k))["dk"]) & (1 << gone_pid)
                       for k in rest)

        wait_for(channels_closed, "the channels to the killed unit closed")
        wait_for(lambda: all(not sniffer.record(net.pid(k))["detect"] & (1 << gone_pid) for k in rest),
                 "the killed unit declared offline")
        for k in rest:
            log = net.log(k)
            if "Host PID 0x%X is Offline" % gone_pid not in log:
                raise Fail("unit %d did not log the offline unit" % k)
            if "Dorodod2: Disconnecting TCP CI socket" not in log or "Dorodod2: Disconnecting TCP DK socket" not in log:
                raise Fail("unit %d did not log the closed channels" % k)
        print("killed unit offline, its channels closed")

        net.start(gone)
        wait_for(lambda: all_connected(net, sniffer, every), "the restarted unit reconnected")
        first = sniffer.first[gone_pid]
        if first["counter"] != 1:
            raise Fail("the restarted unit began at counter %d" % first["counter"])
        for k in rest:
            established = net.log(k).count("channel to PID 0x%X established" % gone_pid)
            if established < 4:
                raise Fail("unit %d established %d channels to the restarted unit, expected 4" % (k, established))
        print("restarted unit reconnected")
        for k in every:
            if not net.running(k):
                raise Fail("unit %d ended" % k)
    return 0


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("--units", type=int, default=2)
    ap.add_argument("--netns", action="store_true")
    try:
        return run(ap.parse_args())
    except Fail as e:
        print("FAIL:", e)
        return 1


if __name__ == "__main__":
    sys.exit(main())
