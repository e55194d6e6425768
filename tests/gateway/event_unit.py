#!/usr/bin/python3
"""A running unit's error, as other units hear it and as its own files keep it: the shipped unit
records; an error raised and cleared through the platform side's shared page goes out on the
command multicast group as two 0x1500s, decoded here from the byte layout; the unit's event counters
(signal variables read over XCP) count them; after the orderly stop the measurement files of the
flash drive, read by tools/measfile_read.py, hold both events as type-6 records named from cfg:/apps.xml,
each file ending with its status block.

  event_unit.py SOURCE_DIR BUILD_DIR

Run in a network namespace of its own (tests/support/in_netns.sh): the unit is 127.0.0.1, PID 1;
the listener joins the group on that address. Exit status 0 when every check held. Standard
library only.

Wire form of 0x1500 (big-endian): the 20-byte command header (0, payload length, source PID,
destination PID, requester handle, reply handle, command, 0), then event id, start, duration
(u32 each, 100 us; 0xFFFFFFFF while open), kind, severity (u8), source PID (u16), the name and
its NUL, the text and its NUL.
"""
import os
import re
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path[:0] = [os.path.join(HERE, "..", "support"), os.path.join(HERE, "..", "..", "tools")]
import applcomm_ctl  # noqa: E402
from probe_unit import Checks  # noqa: E402
import xcp_udp  # noqa: E402

GROUP, PORT = "239.239.239.201", 9870
ADDR, PID, XCP_PORT = "127.0.0.1", 1, 5555
BROADCAST = 0xFFFE
EVENT = 0x1500
USB_ID = 0x01000000 + 488              # an error event of the USB path
EVENT_WRITE, EVENT_SEND, EVENT_DISCARDED = 0x41694, 0x41698, 0x4169C
OPEN = 0xFFFFFFFF
TS_STATE, FULL_SYNC = 0x417A1, 3
# The first logging's flash drive. Its USB copy is left out: a stick's writer skips a file whose
# first frame comes within the stick's 3 s debounce, as it does at start-up.
DRIVES = ("meas",)       # the time base's state as the unit publishes it

check = Checks()
failures = check.failures


def wait_for(fn, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        got = fn()
        if got:
            return got
        time.sleep(0.05)
    return None


def decode(b):
    """→ the fields of a 0x1500 datagram, or a text saying why it is none."""
    if len(b) < 20:
        return "shorter than a command header"
    zero, length, src, dst, req, reply, cmd, zero2 = struct.unpack(">HHHHIIHH", b[:20])
    if cmd != EVENT:
        return None
    if len(b) != 20 + length:
        return f"payload length {length}, datagram {len(b)} bytes"
    ident, start, duration, kind, severity, pid = struct.unpack_from(">IIIBBH", b, 20)
    texts = b[36:].split(b"\0")
    if len(texts) != 3 or texts[2] != b"":
        return f"name and text not each ended by a NUL: {b[36:]!r}"
    return dict(zero=(zero, zero2), src=src, dst=dst, handles=(req, reply), id=ident, start=start,
                duration=duration, kind=kind, severity=severity, pid=pid, name=texts[0].decode("latin-1"),
                text=texts[1].decode("latin-1"))


class Listener:
    def __init__(self):
        self.s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEPORT, 1)
        self.s.bind((GROUP, PORT))
        self.s.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP, socket.inet_aton(GROUP) + socket.inet_aton(ADDR))
        self.s.setblocking(False)
        self.events = []
        self.bad = []

    def poll(self):
        while True:
            try:
                b = self.s.recv(2048)
            except BlockingIOError:
                return
            e = decode(b)
            if isinstance(e, dict):
                self.events.append(e)
            elif e is not None:
                self.bad.append(e)

    def usb(self):
        self.poll()
        return [e for e in self.events if e["id"] == USB_ID]


class Tool(xcp_udp.Tool):
    def u8(self, virt):
        got = self.ask(bytes([0xF4, 1, 0, 0]) + struct.pack("<I", PID << 24 | virt))
        return got[1] if got and got[0] == 0xFF and len(got) == 2 else None

    def u32(self, virt):
        got = self.ask(bytes([0xF4, 4, 0, 0]) + struct.pack("<I", PID << 24 | virt))
        return struct.unpack("<I", got[1:])[0] if got and got[0] == 0xFF and len(got) == 5 else None

    def counters(self):
        return tuple(self.u32(a) for a in (EVENT_WRITE, EVENT_SEND, EVENT_DISCARDED))


def run(build, unit):
    """→ the two events as the wire carried them (open, closing), or None."""
    log = os.path.join(unit, "log", "syslog.log")
    listener = Listener()
    env = dict(os.environ, LOGGER_UNIT_DIR=unit)
    logger = subprocess.Popen([os.path.join(build, "app", "logger"), "0"], env=env, stdin=subprocess.DEVNULL,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        page = wait_for(lambda: _page(unit), 20)
        check("the shared page is there", page is not None)
        tool = Tool(ADDR, XCP_PORT)
        check("XCP CONNECT", tool.connect(30) is not None)
        synced = wait_for(lambda: tool.u8(TS_STATE) == FULL_SYNC, 30)
        check("the time base synchronises", synced, tool.u8(TS_STATE))
        # An event is filed into a file the writers have opened, which they do at its first frame.
        recording = wait_for(lambda: all(os.listdir(os.path.join(unit, d)) for d in DRIVES), 30)
        check("the unit records", recording)
        if page is None or not synced or not recording:
            return None
        before = tool.counters()
        check("the counters read over XCP", None not in before, before)

        applcomm_ctl.put(page, "usb_media_err", 1)
        raised = time.monotonic()
        got = wait_for(lambda: listener.usb(), 5)
        check("the raised error goes out as one 0x1500", got is not None and len(got) == 1, got)
        if not got:
            return None
        time.sleep(0.6)
        applcomm_ctl.put(page, "usb_media_err", 0)
        both = wait_for(lambda: (lambda u: u if len(u) >= 2 else None)(listener.usb()), 5)
        held = time.monotonic() - raised
        check("clearing it sends its closing 0x1500", both is not None and len(both) == 2, both)
        if both is None:
            return None
        opened, closed = both
        for name, e in (("open", opened), ("closing", closed)):
            check(f"{name}: header zeros and handles 0", e["zero"] == (0, 0) and e["handles"] == (0, 0), e)
            check(f"{name}: from PID {PID} to every unit", e["src"] == PID and e["dst"] == BROADCAST, e)
            check(f"{name}: error kind 3, severity 3, the sender's PID", (e["kind"], e["severity"], e["pid"])
                  == (3, 3, PID), e)
            check(f"{name}: named by the path and the type", (e["name"], e["text"])
                  == ("USB", "Media handling error"), e)
        check("the open event is open", opened["duration"] == OPEN, opened)
        check("the closing event keeps the start", closed["start"] == opened["start"], (opened, closed))
        check("its duration is the time the error was active", 5000 <= closed["duration"] <= held * 10000 + 10000,
              (closed["duration"], held))
        check("no malformed 0x1500", not listener.bad, listener.bad)
        # The unit hears its own broadcasts: its logger files both, after the data delay.
        after = wait_for(lambda: (lambda c: c if None not in c and c[0] >= before[0] + 2 else None)(tool.counters()),
                         20)
        check("event_send_cnt counts both", after is not None and after[1] - before[1] == 2, (before, after))
        check("event_write_cnt counts both filed", after is not None and after[0] - before[0] == 2, (before, after))
        check("event_send_discarded_cnt stays", after is not None and after[2] == before[2], (before, after))
        return opened, closed
    finally:
        logger.send_signal(signal.SIGTERM)
        try:
            status = logger.wait(60)
        except subprocess.TimeoutExpired:
            logger.kill()
            status = -1
        check("the unit ends smoothly", status == 0 and "Shutdown ended, exiting smoothly" in _read(log), status)
        if failures:
            print("".join(_read(log).splitlines(True)[-30:]))


def check_files(source, unit, wire):
    """The events of the wire in the files of each recording drive, each file ending with its status block."""
    opened, closed = wire
    want = {
        (opened["start"], OPEN): "open, filed at its start",
        (opened["start"], closed["duration"]): "closing, filed at start + duration",
    }
    for drive in DRIVES:
        names = sorted(os.listdir(os.path.join(unit, drive)))
        check(f"{drive}: files written", names, names)
        found = []
        for name in names:
            r = subprocess.run(["/usr/bin/python3", os.path.join(source, "tools", "measfile_read.py"),
                                os.path.join(unit, drive, name)], capture_output=True, text=True, timeout=120)
            check(f"{drive}/{name}: decodes without problems", r.returncode == 0, r.stdout[-2000:] + r.stderr)
            lines = r.stdout.splitlines()
            records = [ln for ln in lines if ln.startswith("record offset")]
            check(f"{drive}/{name}: ends with its status block", records and " type 2 " in records[-1]
                  and "status block L" in records[-1] and f"file '{name}'" in records[-1], records[-1:])
            start = [int(m.group(1)) for ln in records for m in [re.search(r"type 4 length 4 start (\d+)", ln)] if m]
            for ln in records:
                m = re.search(r"event id 0x%08X start (\d+) duration (\d+) kind 3 severity 3 pid 0x%X name 'USB' "
                              r"text 'Media handling error' app '(.*)'$" % (USB_ID, PID), ln)
                if m:
                    found.append((int(m.group(1)), int(m.group(2)), m.group(3), start[0] if start else None))
        check(f"{drive}: each event once", sorted((s, d) for s, d, _, _ in found) == sorted(want), (found, want))
        for s, d, app, file_start in found:
            check(f"{drive}: {want.get((s, d), 'event')}: named from cfg:/apps.xml", app == "Logger", app)
            filed_at = s if d == OPEN else s + d
            check(f"{drive}: {want.get((s, d), 'event')}: in the file of its time",
                  file_start is not None and filed_at >= file_start, (filed_at, file_start))


def _page(unit):
    try:
        return applcomm_ctl.open_page(unit)
    except OSError:
        return None


def _read(path):
    try:
        with open(path, errors="replace") as f:
            return f.read()
    except OSError:
        return ""


def main():
    source, build = sys.argv[1], sys.argv[2]
    unit = tempfile.mkdtemp(prefix="logger_events_")
    try:
        # The shipped unit: its recording, its application list; the watchdog only records, as a
        # loaded test machine may hold a tick back.
        shutil.copytree(os.path.join(source, "units", "default"), unit, dirs_exist_ok=True)
        shutil.copytree(os.path.join(build, "units", "default"), unit, dirs_exist_ok=True)
        conf = os.path.join(unit, "unit.conf")
        with open(conf) as f:
            text = f.read()
        with open(conf, "w") as f:
            f.write(re.sub(r"(?m)^watchdog_action = .*$", "watchdog_action = record", text))
        for drive in DRIVES:
            os.makedirs(os.path.join(unit, drive), exist_ok=True)
        wire = run(build, unit)
        if wire is not None:
            check_files(source, unit, wire)
    finally:
        shutil.rmtree(unit, ignore_errors=True)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
