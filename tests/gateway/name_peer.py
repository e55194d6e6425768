#!/usr/bin/python3
"""A peer unit of version 0x0205 asks a fully synchronised logger for lists by name, from the wire.

Run inside a network namespace of its own (tests/support/in_netns.sh). The logger is unit
127.0.0.2 (PID 1) with two variables planted in nv/nvram.bin; the peer (127.0.0.3, PID 2)
connects both channels and asks by name (0x0510) for parameters and variables on R10ms offline
(divisor 2) and R100ms online. It decodes every 0x0511 by the Part's rules from its own copy of
the labels (address, type, count, factor, offset) and checks the data records on its reserved
handles: the planted and built-in values, one slot every divisor passes of the raster, also after a
speed change (0x0514); 0x0512 ends a list (0x0513: its handle, 1); 0x0516 answers 1, then 0.
A divisor-1 list on the same raster counts the passes between the slots (exact under load).
A table of bad requests leaves the unit running and the good list whole. One name comes from the
unit's channel archive (cfg/channels.zip, built by tests/chanarchive/zipaes.py), with its scaling.
"""
import collections
import os
import shutil
import signal
import socket
import struct
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "../kfxcom"))
import peer_unit  # noqa: E402
from peer_unit import Fail, check, wait_for  # noqa: E402

PEER_ADDR, PEER_PID = "127.0.0.3", 2
UNIT_PID = 1
LIMIT = 60.0

# The peer's own copy of the labels it asks for: virtual address, type, count, factor, offset.
LABELS = {
    "RtpIndex": (0x40000, 5, 1, 1.0, 0.0),
    "EPKID": (0x20, 0, 13, 1.0, 0.0),
    "CAN_SJW": (0x105B0, 0, 2, 1.0, 0.0),
    "CAN_SAMPLEPOINT": (0x105A8, 6, 2, 1.0, 0.0),
    "CfgMat_CanVersion": (0x105B2, 1, 1, 1.0, 0.0),
    "CfgMat_AdjIndex": (0x10244, 2, 256, 1.0, 0.0),
    "CAN_BAUDRATES": (0x105A0, 4, 2, 1.0, 0.0),
    "tecu_core": (0x41555, 0, 1, 1.0, 40.0),
    "arc_rtp": (0x40000, 5, 1, 2.5, 1.25),  # a channel of the unit's channel archive, on RtpIndex
}
# The archive's list: factor b / f = 10 / 4, offset c / f = 5 / 4.
ARCHIVE_LIST = b"""<?xml version="1.0"?>
<ChannelList><VKTChannels>
<Channel type="SINT32" adr="01040000" mask="FFFFFFFF" a="0" b="10" c="5" d="0" e="0" f="4" name="arc_rtp"/>
</VKTChannels></ChannelList>
"""
ARCHIVE_PASSWORD = "name-peer-archive"
VARIABLES = {"oil_temp": 87.5, "fuel_bias": -2.25}  # planted in slots 0 and 1 of element 21
VAR_ADDR = 0x413B0  # the variables' values in the signal page
# Expected raw values of the names asked (the data set's built-in values and the planted ones).
# Addresses below 512 (the program identifier's) read zeros in every list.
EXPECTED = {"RtpIndex": 0, "EPKID[0]": 0, "CAN_SJW[1]": 1, "CAN_SAMPLEPOINT[0]": 75.0, "CfgMat_CanVersion": -1,
            "CfgMat_AdjIndex[200]": 0xFFFF, "CAN_BAUDRATES[1]": 1000, "oil_temp": 87.5, "fuel_bias": -2.25, "arc_rtp": 0}
OFFLINE_NAMES = ["RtpIndex", "EPKID[0]", "nope", "CfgMat_CanVersion", "oil_temp", "CfgMat_AdjIndex[200]",
                 "fuel_bias", "CAN_SJW[1]", "CAN_SAMPLEPOINT[0]"]
ONLINE_NAMES = ["CAN_BAUDRATES[1]", "oil_temp", "tecu_core", "arc_rtp"]
SIZES = {0: 1, 1: 1, 2: 2, 3: 2, 4: 4, 5: 4, 6: 4}
FMT = {0: ">B", 1: ">b", 2: ">H", 3: ">h", 4: ">I", 5: ">i", 6: ">f"}


def crc16_ccitt_false(data):
    crc = 0xFFFF
    for b in data:
        crc ^= b << 8
        for _ in range(8):
            crc = ((crc << 1) ^ 0x1021) & 0xFFFF if crc & 0x8000 else (crc << 1) & 0xFFFF
    return crc


def plant_archive(unit_dir):
    """The channel archive in cfg/, under a password that the unit's setting names."""
    sys.path.insert(0, os.path.join(HERE, "../chanarchive"))
    import zipaes  # noqa: E402
    with open(os.path.join(unit_dir, "cfg", "channels.zip"), "wb") as f:
        f.write(zipaes.build(ARCHIVE_LIST, ARCHIVE_PASSWORD))
    pw = os.path.join(unit_dir, "archive.pw")
    with open(pw, "w") as f:
        f.write(ARCHIVE_PASSWORD + "\n")
    os.chmod(pw, 0o600)


def plant_variables(unit_dir):
    """Element 21 (40-byte records, two slots each at 0x16EE8) in a fresh non-volatile memory."""
    mem = bytearray(0x80000)
    for slot, (name, value) in enumerate(VARIABLES.items()):
        data = name.encode().ljust(32, b"\0") + struct.pack("<fi", value, 0)
        head = struct.pack("<HH", crc16_ccitt_false(data), 1)
        for copy in (0, 1):
            at = 0x16EE8 + (2 * slot + copy) * 44
            mem[at:at + 44] = head + data
    os.makedirs(os.path.join(unit_dir, "nv"), exist_ok=True)
    with open(os.path.join(unit_dir, "nv", "nvram.bin"), "wb") as f:
        f.write(mem)


def ci(cmd, payload=b"", req=0, reply=0, length=None):
    n = len(payload) if length is None else length
    return struct.pack(">HHHHIIHH", 0, n, PEER_PID, UNIT_PID, req, reply, cmd, 0) + payload


def create2(names, raster, divisor, slots, type_bits, req, fifo, names_len=None, count=None):
    text = b"".join(n.encode() + b"\0" for n in names)
    body = struct.pack(">HHHHHH", raster, divisor, len(text) if names_len is None else names_len,
                       len(names) if count is None else count, slots, type_bits)
    return ci(0x0510, body + text, req=req, reply=fifo)


def describe(name):
    """(address, type, count, factor, offset) of a name as asked (element index applied)."""
    base, index = name, 0
    if name.endswith("]"):
        base, index = name[:-1].split("[")
        index = int(index)
    if base in VARIABLES:
        return VAR_ADDR + 4 * list(VARIABLES).index(base), 6, 1, 1.0, 0.0
    addr, t, count, fact, offs = LABELS[base]
    return addr + SIZES[t] * index, t, count, fact, offs


class Wire:
    """Everything the unit sends the peer: commands on CI, records on DK and by UDP."""

    def __init__(self, peer):
        self.peer, self.lock = peer, threading.Lock()
        self.commands, self.records = [], []  # (code, bytes); (time, handle, slot)
        self.udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.udp.bind((PEER_ADDR, 9852))
        self.udp.settimeout(0.2)
        for f in (self.read_ci, self.read_dk, self.read_udp):
            threading.Thread(target=f, daemon=True).start()

    def read_stream(self, t, header, on_item):
        s, buf = self.peer.channels[t], b""
        s.settimeout(0.2)
        while not self.peer.stop.is_set():
            try:
                b = s.recv(65536)
            except socket.timeout:
                continue
            except OSError:
                return
            if not b:
                return
            buf += b
            while True:
                n = header(buf)
                if n is None or len(buf) < n:
                    break
                on_item(buf[:n])
                buf = buf[n:]

    def read_ci(self):
        def length(buf):
            return 20 + struct.unpack(">H", buf[2:4])[0] if len(buf) >= 20 else None

        def item(b):
            with self.lock:
                self.commands.append((struct.unpack(">H", b[16:18])[0], b))
        self.read_stream("CI", length, item)

    def add_records(self, b):
        now = time.monotonic()
        while len(b) >= 8:
            _, n, handle = struct.unpack(">HHI", b[:8])
            if len(b) < 8 + n:
                break
            with self.lock:
                self.records.append((now, handle, b[8:8 + n]))
            b = b[8 + n:]

    def read_dk(self):
        def length(buf):
            return 8 + struct.unpack(">H", buf[2:4])[0] if len(buf) >= 8 else None
        self.read_stream("DK", length, self.add_records)

    def read_udp(self):
        while not self.peer.stop.is_set():
            try:
                b, src = self.udp.recvfrom(65536)
            except socket.timeout:
                continue
            if src[0] == peer_unit.UNIT_ADDR:
                self.add_records(b)

    def take(self, code):
        with self.lock:
            out = [b for c, b in self.commands if c == code]
            self.commands = [(c, b) for c, b in self.commands if c != code]
        return out

    def slots(self, handle, since=0.0):
        with self.lock:
            return [s for t, h, s in self.records if h == handle and t >= since]


def collect(wire, code, n, what):
    """The first n messages of code, by their requester handle (offset 12)."""
    got = {}

    def more():
        for r in wire.take(code):
            got[struct.unpack(">I", r[12:16])[0]] = r
        return len(got) >= n
    wait_for(more, what, LIMIT)
    return got


def answer(wire, code, what):
    return next(iter(collect(wire, code, 1, what).values()))


def decode_reply(r, names):
    """The 0x0511 by the Part's rules → (server handle, slot size, [(name, offset, type, scale, offset, mask)])."""
    server, count, size, type_bits, raster = struct.unpack(">IHHHH", r[20:32])
    n = (struct.unpack(">H", r[2:4])[0] - 16) // 20
    entries = []
    for k in range(n):
        off, idx, lat, t, zero, scale, offs, mask = struct.unpack(">HHHBBffI", r[32 + 20 * k:52 + 20 * k])
        entries.append((names[idx], off, t, scale, offs, mask))
    return server, size, entries


def check_entries(entries, names):
    asked = [n for n in names if n.split("[")[0] in LABELS or n in VARIABLES]
    check(sorted(e[0] for e in entries) == sorted(asked), "channels %s for %s" % ([e[0] for e in entries], asked))
    expect_off, order = 4, sorted(entries, key=lambda e: -SIZES[e[2]])
    check([e[1] for e in entries] == sorted(e[1] for e in entries), "entries not in slot order")
    for name, off, t, scale, offs, mask in order:
        addr, typ, count, fact, lab_off = describe(name)
        check(t == typ, "%s: type %d, the label's is %d" % (name, t, typ))
        check(off == expect_off, "%s at slot offset %d, expected %d" % (name, off, expect_off))
        check(abs(scale - 1.0 / fact) < 1e-6 and abs(offs + lab_off / fact) < 1e-6, "%s: conversion %r %r" %
              (name, scale, offs))
        expect_off += SIZES[t]


def values(slot, entries):
    return {name: struct.unpack(FMT[t], slot[off:off + SIZES[t]])[0] for name, off, t, _, _, _ in entries}


def stamps(slots):
    return [struct.unpack(">I", s[:4])[0] for s in slots]


def passes_between(listed, every):
    """For each two consecutive slots of a list, the passes of its raster between them that it
    skipped, counted in a divisor-1 list of the same raster (a pass stamps all its lists alike,
    so a loaded host that runs passes late or skips them changes nothing here)."""
    ts, ref = stamps(listed), stamps(every)
    # A pass that runs late can fall into the same 100 us unit as the one before it.
    check(all(b >= a for a, b in zip(ts, ts[1:])), "offline timestamps running back: %s" % ts[:20])
    inside = [t for t in ts if ref[0] <= t <= ref[-1]]
    check(len(inside) >= 5 and all(t in ref for t in inside), "stamps outside the raster's passes: %s" % inside[:10])
    # A slot whose stamp two passes share could be either pass: only the pairs of slots whose
    # stamps name one pass each are counted.
    shared = {t for t, n in collections.Counter(ref).items() if n > 1}
    pairs = [(a, b) for a, b in zip(inside, inside[1:]) if a not in shared and b not in shared]
    check(len(pairs) >= 4, "too few slots of the list name a pass of their own: %s" % inside[:10])
    return sorted({sum(1 for r in ref if a < r < b) for a, b in pairs})


def run():
    peer_unit.UNIT_ADDR, peer_unit.UNIT_PID = "127.0.0.2", UNIT_PID
    peer = peer_unit.Peer(PEER_ADDR, PEER_PID, 0x0205, 0, 0)
    peer.start()
    unit_dir = peer_unit.make_unit(0)
    with open(os.path.join(unit_dir, "unit.conf"), "a") as f:
        f.write("tsyn.full_sync = 1\nwatchdog_action = record\narchive_password_file = archive.pw\n")
    plant_variables(unit_dir)
    plant_archive(unit_dir)
    env = dict(os.environ, LOGGER_UNIT_DIR=unit_dir)
    logger = subprocess.Popen([os.path.join(os.environ["LOGGER_BINARY_DIR"], "app/logger"), "0"], env=env,
                              stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        wait_for(lambda: peer.last() is not None and peer.last()["detect"] & (1 << PEER_PID), "the unit hearing the peer",
                 LIMIT)
        for t in ("CI", "DK"):
            peer.connect(t)
        bit = 1 << PEER_PID
        wait_for(lambda: peer.last()["ci"] & bit and peer.last()["dk"] & bit, "both channels announced", LIMIT)
        wire = Wire(peer)
        c = peer.channels["CI"]

        off_fifo, on_fifo, every_fifo = 0x02010011, 0x02010012, 0x02010013
        c.sendall(create2(OFFLINE_NAMES, 3, 2, 64, 3, 0x501, off_fifo))
        c.sendall(create2(ONLINE_NAMES, 6, 1, 8, 0, 0x502, on_fifo))
        c.sendall(create2(["RtpIndex"], 3, 1, 64, 3, 0x503, every_fifo))  # every pass of R10ms
        replies = collect(wire, 0x0511, 3, "the three 0x0511")
        off_server, off_size, off_entries = decode_reply(replies[0x501], OFFLINE_NAMES)
        on_server, on_size, on_entries = decode_reply(replies[0x502], ONLINE_NAMES)
        check(struct.unpack(">I", replies[0x501][8:12])[0] == off_fifo, "0x0511 names another FIFO")
        check(off_server != 0 and on_server != 0, "a list refused")
        check_entries(off_entries, OFFLINE_NAMES)
        check_entries(on_entries, ONLINE_NAMES)

        wait_for(lambda: len(wire.slots(off_fifo)) >= 40 and len(wire.slots(on_fifo)) >= 5, "records of both lists",
                 LIMIT)
        for fifo, size, entries in ((off_fifo, off_size, off_entries), (on_fifo, on_size, on_entries)):
            for s in wire.slots(fifo):
                check(len(s) == size, "slot of %d bytes, the reply said %d" % (len(s), size))
                for name, v in values(s, entries).items():
                    want = EXPECTED.get(name)
                    if want is not None:
                        check(v == want, "%s reads %r, expected %r" % (name, v, want))
        skipped = passes_between(wire.slots(off_fifo), wire.slots(every_fifo))
        check(skipped == [1], "divisor 2 skips %s passes between its slots" % skipped)
        # Online slots are the newest at each send: none is sent twice.
        on_ts = [struct.unpack(">I", x[:4])[0] for x in wire.slots(on_fifo)]
        check(all(b > a for a, b in zip(on_ts, on_ts[1:])), "online timestamps %s" % on_ts[:10])

        # Speed: divisor 1 from now on.
        c.sendall(ci(0x0514, struct.pack(">H", 1), req=0x601, reply=off_server))
        r = answer(wire, 0x0515, "0x0515")
        check(struct.unpack(">I", r[20:24])[0] == 1, "speed refused")
        since = time.monotonic() + 0.5
        wait_for(lambda: len(wire.slots(off_fifo, since)) >= 30, "records after the speed change", LIMIT)
        skipped = passes_between(wire.slots(off_fifo, since), wire.slots(every_fifo, since - 0.2))
        check(skipped == [0], "divisor 1 skips %s passes between its slots" % skipped)

        # A table of bad requests: each answered with the failure reply, the good list runs on.
        bad = [
            ("raster 20", create2(["RtpIndex"], 20, 1, 8, 0, 0x701, 0x02010021)),
            ("only unknown names", create2(["nope", "rtpindex"], 3, 1, 8, 0, 0x702, 0x02010022)),
            ("24 channels", create2(["EPKID[%d]" % (i % 13) for i in range(24)], 3, 1, 8, 0, 0x703, 0x02010023)),
            ("index at the count", create2(["EPKID[13]"], 3, 1, 8, 0, 0x704, 0x02010024)),
            ("slot count 3", create2(["RtpIndex"], 3, 1, 3, 0, 0x705, 0x02010025)),
            ("names announced past the payload", create2(["nope"], 3, 1, 8, 0, 0x706, 0x02010026, names_len=480, count=4)),
        ]
        before = len(wire.slots(off_fifo))
        for what, m in bad:
            c.sendall(m)
        got = collect(wire, 0x0511, len(bad), "answers to the bad requests")
        for k, (what, _) in enumerate(bad):
            r = got[0x701 + k]
            check(struct.unpack(">H", r[2:4])[0] == 12 and r[20:32] == bytes(12), "%s: not the failure reply" % what)
        wait_for(lambda: len(wire.slots(off_fifo)) >= before + 30, "the good list after the bad table", LIMIT)
        check(logger.poll() is None, "the unit ended")

        # The state request: 1 while lists are served for the peer.
        c.sendall(ci(0x0516, b"", req=0x801, reply=PEER_PID))
        r = answer(wire, 0x0517, "0x0517")
        check(struct.unpack(">I", r[20:24])[0] == 1, "state 0 with lists served")
        # Stop both: answered with the FIFO handle and 1; no record follows.
        every_server = struct.unpack(">I", replies[0x503][20:24])[0]
        for server, fifo, req in ((off_server, off_fifo, 0x901), (on_server, on_fifo, 0x902),
                                  (every_server, every_fifo, 0x903)):
            c.sendall(ci(0x0512, b"", req=req, reply=server))
            r = answer(wire, 0x0513, "0x0513")
            check(struct.unpack(">II", r[8:16]) == (fifo, req) and struct.unpack(">I", r[20:24])[0] == 1,
                  "0x0513 %s" % r[8:24].hex())
        # Records sent before the stop may still be on their way; then none come (a list running
        # on would bring some within any second).
        def quiet():
            n = len(wire.slots(off_fifo)), len(wire.slots(on_fifo))
            time.sleep(1.0)
            return n == (len(wire.slots(off_fifo)), len(wire.slots(on_fifo)))
        wait_for(quiet, "no records after the stop", LIMIT)
        c.sendall(ci(0x0516, b"", req=0x802, reply=PEER_PID))
        r = answer(wire, 0x0517, "0x0517 after the stop")
        check(struct.unpack(">I", r[20:24])[0] == 0, "state 1 without lists")
        for root, _, files in os.walk(os.path.join(unit_dir, "log")):
            for n in files:
                with open(os.path.join(root, n), "rb") as f:
                    check(ARCHIVE_PASSWORD.encode() not in f.read(), "the archive password in log/%s" % n)
        print("by name: %d offline and %d online records, %d bad requests refused"
              % (len(wire.slots(off_fifo)), len(wire.slots(on_fifo)), len(bad)))
        return 0
    except Fail as e:
        print("FAIL:", e)
        return 1
    finally:
        peer.stop.set()
        logger.send_signal(signal.SIGTERM)
        try:
            logger.wait(10)
        except subprocess.TimeoutExpired:
            logger.kill()
        if os.environ.get("KEEP_UNIT"):
            print("unit kept in", unit_dir)
        else:
            shutil.rmtree(unit_dir, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(run())
