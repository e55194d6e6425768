#!/usr/bin/python3
"""Event channels of a whole unit watching an input of its own and one of a second unit.

Two units through tools/units.py, fully synchronised: B (PID 2) has a "cfg:/eventcfg.xml" with event 0 on
its own binary input 1 (B_rev1, by its PID, rising edge) and event 1 on binary input 1 of A (PID 1, both
edges); the inputs move through each unit's board.sock. Each edge must leave B as one 0x1500 on the command
multicast group, decoded here from its byte layout (id 0x02000000 + idx, start, duration 0, or the open
0xFFFFFFFF then the measured duration, kind 2, severity, name, text); A going away and coming back with its
input at another level gives no event on that first value. At the end each event sent must be in B's
measurement files as tools/measfile_read.py decodes them (type 6).

    event_units.py      (in a network namespace of its own; LOGGER_BINARY_DIR names the build)
"""
import glob
import os
import re
import struct
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "../../tools"))
sys.path.insert(0, os.path.join(HERE, "../support"))
import units  # noqa: E402
from board_ctl import Board  # noqa: E402
from ci_group import PID_BROADCAST, CommandGroup  # noqa: E402
from unit_checks import check, wait_for  # noqa: E402

EVENT_CMD = 0x1500
BIN1_PIN, B_REV1 = 78, 0x4179C
ID_BASE, OPEN, KIND = 0x02000000, 0xFFFFFFFF, 2
SEVERITY = {"Warning": 4, "Error": 3}


def eventcfg(own_pid, other_pid):
    ev = ('  <Event name="%s" text="%s" evMeasChDelayTime="100" severity="%s" triggerEdge="%s" eventId="%d" '
          'idx="%d">\n    <triggerInput type="UINT8" adr="%08X" mask="0" a="0" b="1" c="0" d="0" e="0" f="1" '
          'name="%s"/>\n  </Event>\n')
    return ('<?xml version="1.0"?>\n<EventList>\n' +
            ev % ("own input", "binary input 1 of this unit", "Warning", "rising", 10, 0, own_pid << 24 | B_REV1,
                  "B_rev1") +
            ev % ("A input", "binary input 1 of unit A", "Error", "both", 11, 1, other_pid << 24 | B_REV1, "B_rev1") +
            "</EventList>\n")


def events(group, src_pid, idx):
    """The 0x1500s of src_pid for event idx, with their payload's fields."""
    out = []
    for m in group.commands(EVENT_CMD):
        p = m["payload"]
        if m["src"] != src_pid or len(p) < 18:
            continue
        ev_id, start, duration = struct.unpack(">III", p[:12])
        name, text = p[16:].split(b"\0")[:2]
        if ev_id == ID_BASE + idx:
            out.append(dict(id=ev_id, start=start, duration=duration, kind=p[12], severity=p[13],
                            pid=struct.unpack(">H", p[14:16])[0], dst=m["dst"], name=name.decode(), text=text.decode()))
    return out


def file_events(unit_dir):
    pat = re.compile(r"event id 0x([0-9A-F]{8}) start (\d+) duration (\d+) kind (\d+) severity (\d+) pid 0x([0-9A-F]+)"
                     r" name '([^']*)' text '([^']*)' app '([^']*)'")
    out = []
    for f in sorted(glob.glob(os.path.join(unit_dir, "meas", "*"))):
        r = subprocess.run(["/usr/bin/python3", os.path.join(HERE, "../../tools/measfile_read.py"), f],
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        for m in pat.finditer(r.stdout):
            out.append(dict(id=int(m.group(1), 16), start=int(m.group(2)), duration=int(m.group(3)),
                            kind=int(m.group(4)), severity=int(m.group(5)), pid=int(m.group(6), 16),
                            name=m.group(7), text=m.group(8), app=m.group(9)))
    return out


def set_pin(board, level):
    check(board.ask("pin %d %d" % (BIN1_PIN, level)) == "ok", "pin %d to %d" % (BIN1_PIN, level))


def main():
    with units.Network(2, conf={"tsyn.full_sync": "1"}) as net:
        a_pid, b_pid = net.pid(0), net.pid(1)
        with open(os.path.join(net.unit_dir(1), "cfg", "eventcfg.xml"), "w") as f:
            f.write(eventcfg(b_pid, a_pid))
        # The application names the measurement files give each sender's events.
        with open(os.path.join(net.unit_dir(1), "cfg", "apps.xml"), "w") as f:
            f.write('<?xml version="1.0"?>\n<Applicationlist>\n  <Application pid="%X" name="unit A"/>\n'
                    '  <Application pid="%X" name="unit B"/>\n</Applicationlist>\n' % (a_pid, b_pid))
        rx = CommandGroup(net.address(1))
        of = lambda idx: events(rx, b_pid, idx)  # noqa: E731
        net.start_all()
        for k in (0, 1):
            wait_for(lambda: "Startup vkt: took" in net.log(k), "unit %d's start" % k)
        wait_for(lambda: "Eventlogging channel setup with 2/50 events" in net.log(1), "B's event channels", 30)
        wait_for(lambda: os.listdir(os.path.join(net.unit_dir(1), "meas")), "B recording", 30)
        # B's lists on A: the first value they bring is no edge, so A's input moves only once they run.
        gate = lambda state: net.log(1).count("MeasGate: PID 0x%02X is %s," % (a_pid, state))  # noqa: E731
        wait_for(lambda: gate("MEAS"), "B measuring on A", 60)
        time.sleep(1.0)
        a, b = Board(net.unit_dir(0)), Board(net.unit_dir(1))
        check(not of(0) and not of(1), "no event from the values present at the start: %r" % (of(0) + of(1)))

        # B's own input, rising: one point event; falling: none.
        set_pin(b, 1)
        wait_for(lambda: of(0), "the event of B's own input")
        time.sleep(0.5)
        set_pin(b, 0)
        time.sleep(0.8)
        own = of(0)
        check(len(own) == 1, "one event for one rising edge: %r" % own)
        e = own[0]
        check(e["duration"] == 0 and e["kind"] == KIND and e["severity"] == SEVERITY["Warning"] and e["pid"] == b_pid
              and e["dst"] == PID_BROADCAST and e["name"] == "own input" and e["text"] == "binary input 1 of this unit",
              "the own input's event: %r" % e)

        # A's input, both edges: open on the rise, then its duration on the fall.
        rise = time.monotonic()
        set_pin(a, 1)
        opened_seen = wait_for(lambda: of(1) and time.monotonic(), "the event of A's input opening")
        time.sleep(1.0)
        fall = time.monotonic()
        set_pin(a, 0)
        closed_seen = wait_for(lambda: len(of(1)) >= 2 and time.monotonic(), "the event of A's input closing")
        opened, closed = of(1)[:2]
        check(opened["duration"] == OPEN and opened["severity"] == SEVERITY["Error"] and opened["name"] == "A input",
              "open: %r" % opened)
        # B sees each edge after this side set it and before its event arrived here (the units' timestamps
        # and this host's monotonic clock are one clock), however late a loaded host runs either unit; a
        # value copied in a 100 ms step may be stamped with that step's start: 0.11 s more either way.
        lo, hi = (fall - opened_seen - 0.11) * 10000, (closed_seen - rise + 0.11) * 10000
        check(closed["start"] == opened["start"] and lo <= closed["duration"] <= hi,
              "closed after the input's high time, %.0f to %.0f (100 us units): %r" % (lo, hi, closed))

        # A away with its input high, back with it low: the first value after the time-out is no edge.
        set_pin(a, 1)
        wait_for(lambda: len(of(1)) >= 3, "A's input opening again")
        offline, meas = gate("OFFLINE"), gate("MEAS")
        net.kill(0)
        time.sleep(3.0)
        wait_for(lambda: gate("OFFLINE") > offline, "B taking A's lists as gone")
        before = len(of(1))
        # A's first life's log stays until its next life sets the log aside: not a sign of that life's start.
        os.rename(os.path.join(net.unit_dir(0), "log", "syslog.log"), os.path.join(net.unit_dir(0), "log", "life1.log"))
        net.start(0)
        wait_for(lambda: "Startup vkt: took" in net.log(0), "A's start again")
        wait_for(lambda: gate("MEAS") > meas, "B measuring on A again", 60)
        time.sleep(4.0)
        check(len(of(1)) == before, "no event on the first value after A came back: %r" % of(1)[before:])
        set_pin(Board(net.unit_dir(0)), 1)
        wait_for(lambda: len(of(1)) > before, "an edge after A came back", 20)
        check(of(1)[before]["duration"] == OPEN, "A's input opens again: %r" % of(1)[before:])
        time.sleep(1.0)
        sent = of(0) + of(1)

        def recorded(e, in_files):
            return any(all(f[k] == e[k] for k in ("id", "start", "duration", "kind", "severity", "pid", "name", "text"))
                       and f["app"] == "unit B" for f in in_files)
        # Records wait out the data delay before they reach a file, and an end drops what is still held: the
        # end only once every event is there.
        wait_for(lambda: all(recorded(e, file_events(net.unit_dir(1))) for e in sent), "B's files holding the events",
                 60)
        net.stop(1)
        rx.stop()
        in_files = file_events(net.unit_dir(1))
        for e in sent:
            check(recorded(e, in_files), "event %r in B's measurement files: %r" % (e, in_files))
    print("ok")


if __name__ == "__main__":
    main()
