#!/usr/bin/python3
"""A whole unit that is its own lap-trigger master, lap-trigger pulses on its board through board.sock.

The unit (127.0.0.2, PID 1) has a lap function on the lap-trigger input and a fuel module whose flow is a
float of its own reference page (CAN_SAMPLEPOINT[0], 75.0: 0.075 per second); the records are written
here from their byte layout. Each lap event must leave the unit as one 0x1200 of kind -1 on the command
multicast group, decoded here by an independent receiver (lap, outing, lap time in hundredths); the
lap stack in nv/nvram.bin (read by the independent decoder tests/nvram/nvdecode.py) must hold each lap
with that time and its fuel; the probe consumer must show the completed laps. A scripted peer, known to
the unit by its discovery records, then sends one 0x120A on the group: the master counts one lap more.

    lap_master_unit.py BUILD_DIR SOURCE_DIR      (in a network namespace of its own)
"""
import os
import shutil
import socket
import struct
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
sys.path.insert(0, os.path.join(HERE, "..", "kfxcom"))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tools"))
import peer_unit  # noqa: E402
from board_ctl import Board  # noqa: E402
from ci_group import CI_GROUP, CI_PORT, PID_BROADCAST, CommandGroup, command  # noqa: E402
from lap_records import (fuelcons_record, lapfunc_record, nv_records, step_stamps, steps_between,  # noqa: E402
                         wait_started, write_dataset)
from probe_unit import Checks, start, stop  # noqa: E402

BUILD, SOURCE = sys.argv[1], sys.argv[2]
os.environ.setdefault("LOGGER_BINARY_DIR", BUILD)
os.environ.setdefault("LOGGER_SOURCE_DIR", SOURCE)
UNIT_ADDR, PID = peer_unit.UNIT_ADDR, peer_unit.UNIT_PID
PEER_ADDR, PEER_PID = "127.0.0.3", 7
CMD_SIGNAL, CMD_INCR_LAP, KIND_EVENT = 0x1200, 0x120A, -1
FLOW = 75.0 * 0.001  # fuel per second: the reference-page float times the factors 1 and 1
LAP_PIN = 72
# s after the first press's start; each press 200 ms. The re-trigger lock of 2 s counts the unit's steps, which
# a loaded host drops (a third of them seen): laps of 3.5 s at the least.
PRESSES = [1.0, 4.5, 8.5, 12.0]
LAPFUNC_SUB_DONE = 0x7C0004  # channel 0, subchannel 4: completed laps
check = Checks()


def signals(group):
    """The 0x1200s seen, with their payload's fields: kind, timestamp, lap time, lap, outing."""
    out = []
    for m in group.commands(CMD_SIGNAL):
        if len(m["payload"]) >= 16:
            kind, ts, laptime, lap, outing = struct.unpack(">iIIHH", m["payload"][:16])
            out.append(dict(m, kind=kind, ts=ts, laptime=laptime, lap=lap, outing=outing))
    return out


def lap_stack(unit):
    """(completed count, [(lap, hundredths, fuel x 100)]) of elements 1 and 2, oldest first."""
    recs = {k: v[1] for k, v in nv_records(SOURCE, unit).items()}
    if (1, 0) not in recs:
        return 0, []
    started, done = struct.unpack("<HH", recs[(1, 0)])
    entries = []
    for c in range(max(0, done - 256), done):
        e = recs.get((2, c % 256))
        if e is not None:
            lap, mins, secs, hs, fuel = struct.unpack("<BBBBH", e)
            entries.append((lap, (mins * 60 + secs) * 100 + hs, fuel))
    return done, entries


def probe_laps(unit):
    try:
        lines = open(os.path.join(unit, "log", "probe.csv")).read().splitlines()
    except OSError:
        return []
    vals = []
    for line in lines:
        p = line.split(",")
        if len(p) >= 5 and p[1] == "1" and p[2] == "0" and p[3] == "0" and len(p[4]) > 8:
            vals.append(bytes.fromhex(p[4][8:])[0])
    return vals


def wait(pred, seconds=20):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if pred():
            return True
        time.sleep(0.05)
    return pred()


def main():
    unit = peer_unit.make_unit(0)
    write_dataset(BUILD, unit, [lapfunc_record(), fuelcons_record()],
                  ["CfgMat_Board_Channel[0]=0x0301", "DEVICE_CONFIG=0x%08X" % (0x01 | PID << 8 | PID << 16)])
    with open(os.path.join(unit, "probe.lists"), "w") as f:
        f.write("%d R10ms online 1 -1 0x%X\n" % (PID, LAPFUNC_SUB_DONE))
    rx = CommandGroup(UNIT_ADDR)
    peer = peer_unit.Peer(PEER_ADDR, PEER_PID, 0x0205, 0, 0)
    p = start(BUILD, unit)
    try:
        check("the unit started", wait_started(unit) != "")
        check("the probe shows the lap counter", wait(lambda: len(probe_laps(unit)) > 0))
        first = signals_before = len(signals(rx))
        t0 = time.monotonic()
        rises = []  # (before, after) the board took each rising edge
        for at in PRESSES:
            while time.monotonic() < t0 + at:
                time.sleep(0.005)
            before = time.monotonic()
            Board(unit).ask("pin %d 1" % LAP_PIN)
            rises.append((before, time.monotonic()))
            time.sleep(0.2)
            Board(unit).ask("pin %d 0" % LAP_PIN)
        check("each press left the unit as one lap event",
              wait(lambda: len([s for s in signals(rx)[first:] if s["kind"] == KIND_EVENT]) >= len(PRESSES)))
        time.sleep(0.5)
        events = [s for s in signals(rx)[signals_before:] if s["kind"] == KIND_EVENT]
        check("as many lap events as presses", len(events) == len(PRESSES), events)
        for e in events:
            check("a lap event comes from the master to all units",
                  e["src"] == PID and e["dst"] == PID_BROADCAST and e["src_addr"] == UNIT_ADDR, e)
        laps = [e["lap"] for e in events]
        check("the laps count up one by one", laps == list(range(laps[0], laps[0] + len(laps))), laps)
        check("the probe shows the completed laps",
              wait(lambda: probe_laps(unit) and probe_laps(unit)[-1] == laps[-1] - 1), probe_laps(unit)[-3:])

        # A lap increment from a peer the unit knows: one lap more.
        peer.start()
        check("the unit hears the peer",
              wait(lambda: peer.last() is not None and peer.last()["detect"] & (1 << PEER_PID)))
        tx = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        tx.bind((PEER_ADDR, 0))
        tx.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_IF, socket.inet_aton(PEER_ADDR))
        tx.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_TTL, 1)
        tx.sendto(command(PEER_PID, PID_BROADCAST, CMD_INCR_LAP), (CI_GROUP, CI_PORT))
        check("one lap more after the peer's increment",
              wait(lambda: probe_laps(unit) and probe_laps(unit)[-1] == laps[-1]), probe_laps(unit)[-3:])
        time.sleep(1.0)
        check("and only one", probe_laps(unit)[-1] == laps[-1], probe_laps(unit)[-3:])
        after = [s for s in signals(rx) if s["kind"] == KIND_EVENT]
        check("the increment is a lap event of the master", after and after[-1]["lap"] == laps[-1] + 1,
              after[-1:])
    finally:
        status = stop(p)
        peer.stop.set()
        rx.stop()
    check("the unit ended in order", status == 0, status)
    # Lap times count the unit's 10 ms steps (a lap time ends 1.5 steps before the lap event, each edge is seen
    # on the step after it): at least the steps its 10 ms block recorded between the lap events, at most the
    # distance of the rising edges as far as the board.sock round trips tell them, as a loaded host drops
    # steps but never adds any.
    stamps = step_stamps(unit)
    for k in range(1, len(events)):
        steps = steps_between(stamps, events[k - 1]["ts"], events[k]["ts"])
        hi = (rises[k][1] - rises[k - 1][0]) * 100 + 4
        check("lap %d's time is the unit's steps between its presses" % events[k]["lap"],
              steps > 0 and steps - 5 <= events[k]["laptime"] <= hi, (events[k]["laptime"], steps, hi))
    # The lap stack: every lap event with its time and the fuel of that lap.
    done, entries = lap_stack(unit)
    by_lap = {lap: (hs, fuel) for lap, hs, fuel in entries}
    for k in range(1, len(events)):
        prev = events[k - 1]["lap"]
        entry = by_lap.get(prev & 0xFF)
        check("lap %d is in the lap stack with its time" % prev, entry is not None and entry[0] == events[k]["laptime"],
              (entry, events[k]["laptime"]))
        if entry is not None:
            want = FLOW * events[k]["laptime"]  # fuel x 100 of a lap of that many hundredths
            check("lap %d's fuel is the flow over its time" % prev, abs(entry[1] - want) <= 2, (entry[1], want))
    if check.failures:
        print(open(os.path.join(unit, "log", "syslog.log"), errors="replace").read()[-4000:])
    shutil.rmtree(unit, ignore_errors=True)
    return 1 if check.failures else 0


if __name__ == "__main__":
    sys.exit(main())
