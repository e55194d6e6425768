#!/usr/bin/python3
"""A unit of another protocol version beside one logger: discovery and the two TCP channels, checked from the wire.

Run inside a network namespace of its own (tests/support/in_netns.sh): the logger is unit
127.0.0.2; this peer speaks discovery from its own loopback address and either accepts the
logger's connections or makes its own, by the rule both sides apply (the unit whose address,
read as a little-endian word, is higher connects). Standard library only.
"""
import argparse
import os
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time

GROUP, DISC_PORT = "239.239.239.200", 9850
UNIT_ADDR, UNIT_PID = "127.0.0.2", 1
STRANGER = "127.0.0.9"      # an address no unit announces
FORGED_PID = 33             # announced by the peer in the stranger's name
LIMIT = 10.0                # seconds: only a guard against hanging


def le_word(addr):
    return struct.unpack("<I", socket.inet_aton(addr))[0]


def record(addr, pid, counter, version, offset, detect=0, ci=0, dk=0):
    """A discovery record as a sender of this version writes it (shorter before 0x0202)."""
    r = socket.inet_aton(addr) + bytes(6) + struct.pack(">H", pid) + struct.pack(">I", 1000) + bytes(8)
    r += struct.pack(">QQQII", detect, ci, dk, 200, counter)
    if version < 0x0202:
        return r  # 56 bytes: no version, no port offset
    return r + struct.pack(">HH", version, offset)


def parse(b):
    addr = socket.inet_ntoa(b[0:4])
    pid, = struct.unpack(">H", b[10:12])
    timeout, = struct.unpack(">I", b[12:16])
    detect, ci, dk, period, counter = struct.unpack(">QQQII", b[24:56])
    version, offset = struct.unpack(">HH", b[56:60]) if len(b) >= 60 else (0x0200, 0)
    return dict(addr=addr, pid=pid, timeout=timeout, detect=detect, ci=ci, dk=dk, period=period,
                counter=counter, version=version, offset=offset, length=len(b))


class Fail(Exception):
    pass


def check(cond, what):
    if not cond:
        raise Fail(what)


def wait_for(pred, what, limit=LIMIT):
    end = time.monotonic() + limit
    while time.monotonic() < end:
        if pred():
            return
        time.sleep(0.02)
    raise Fail("timed out waiting for " + what)


class Peer:
    def __init__(self, addr, pid, version, offset, unit_offset):
        self.addr, self.pid, self.version, self.offset = addr, pid, version, offset
        self.unit_offset = unit_offset
        self.records = []            # (time, parsed) of the unit's records
        self.lock = threading.Lock()
        self.stop = threading.Event()
        self.silent = threading.Event()
        self.heard_unit = False
        self.channels = {}           # "CI"/"DK" -> socket
        self.incoming = []           # (type, listen port, unit's source port)
        self.rx = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.rx.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.rx.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEPORT, 1)
        self.rx.bind((GROUP, DISC_PORT))
        mreq = socket.inet_aton(GROUP) + socket.inet_aton(addr)
        self.rx.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP, mreq)
        self.rx.settimeout(0.2)
        self.tx = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.tx.bind((addr, 9851 + offset))
        # Only on the interface this peer chose, never by the default route.
        self.tx.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_IF, socket.inet_aton(addr))
        self.tx.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_TTL, 1)
        self.listeners = []
        for t, base in (("CI", 9860), ("DK", 9861)):
            for k in range(5):
                s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
                s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
                s.bind((addr, base + offset + 20 * k))
                s.listen(4)
                s.settimeout(0.1)
                self.listeners.append((t, base + offset + 20 * k, s))

    def unit_bit(self):
        return 1 << UNIT_PID

    def own_masks(self):
        ci = (1 << self.pid) | (self.unit_bit() if "CI" in self.channels else 0)
        dk = (1 << self.pid) | (self.unit_bit() if "DK" in self.channels else 0)
        return ci, dk

    def receive_loop(self):
        while not self.stop.is_set():
            try:
                b, src = self.rx.recvfrom(1000)
            except socket.timeout:
                continue
            if src[0] != UNIT_ADDR:
                continue
            with self.lock:
                self.records.append((time.monotonic(), parse(b)))
                self.heard_unit = True

    def send_loop(self):
        counter = 0
        while not self.stop.is_set():
            if self.silent.is_set():
                time.sleep(0.05)
                continue
            counter += 1
            ci, dk = self.own_masks()
            detect = self.unit_bit() if self.heard_unit else 0
            self.tx.sendto(record(self.addr, self.pid, counter, self.version, self.offset, detect, ci, dk),
                           (GROUP, DISC_PORT))
            time.sleep(0.2)

    def accept_loop(self):
        while not self.stop.is_set():
            for t, port, s in self.listeners:
                try:
                    c, src = s.accept()
                except socket.timeout:
                    continue
                with self.lock:
                    self.incoming.append((t, port, src))
                    self.channels[t] = c

    def start(self):
        for f in (self.receive_loop, self.send_loop, self.accept_loop):
            threading.Thread(target=f, daemon=True).start()

    def last(self):
        with self.lock:
            return self.records[-1][1] if self.records else None

    def connect(self, t):
        """Connects to the unit as a peer of this version does."""
        base = 9860 if t == "CI" else 9861
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        if self.version >= 0x0205:
            s.bind((self.addr, 0))
            port = base + self.unit_offset + (self.offset // 100) * 20
        else:
            s.bind((self.addr, (base + 2 + self.offset) if self.version >= 0x0202 else 0))
            port = base + self.unit_offset
        s.connect((UNIT_ADDR, port))
        self.channels[t] = s
        return port


def closed_by_unit(s, limit=LIMIT):
    # The unit talks on its channels (state requests): what it sends is read past until its end.
    end = time.monotonic() + limit
    while True:
        left = end - time.monotonic()
        if left <= 0:
            return False
        s.settimeout(left)
        try:
            if s.recv(4096) == b"":
                return True
        except ConnectionResetError:
            return True
        except socket.timeout:
            return False


def make_unit(unit_offset):
    src = os.environ["LOGGER_SOURCE_DIR"]
    build = os.environ["LOGGER_BINARY_DIR"]
    d = tempfile.mkdtemp(prefix="peer_unit_")
    shutil.copytree(os.path.join(src, "units/default"), d, dirs_exist_ok=True)
    shutil.copytree(os.path.join(build, "units/default"), d, dirs_exist_ok=True)
    conf = os.path.join(d, "unit.conf")
    lines = []
    for line in open(conf):
        key = line.split("=")[0].strip()
        if key == "ip":
            line = "ip = %s\n" % UNIT_ADDR
        elif key == "pid":
            line = "pid = %d\n" % UNIT_PID
        elif key == "port_offset":
            line = "port_offset = %d\n" % unit_offset
        lines.append(line)
    open(conf, "w").writelines(lines)
    return d


def run(args):
    peer = Peer(args.peer, args.pid, args.version, args.offset, args.unit_offset)
    peer.start()
    unit_dir = make_unit(args.unit_offset)
    env = dict(os.environ, LOGGER_UNIT_DIR=unit_dir)
    logger = subprocess.Popen([os.path.join(os.environ["LOGGER_BINARY_DIR"], "app/logger"), "0"], env=env,
                              stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        peer_connects = le_word(args.peer) > le_word(UNIT_ADDR)
        wait_for(lambda: peer.last() is not None, "the unit's first record")
        if peer_connects:
            wait_for(lambda: peer.last()["detect"] & (1 << args.pid), "the unit hearing the peer")
            ports = {t: peer.connect(t) for t in ("CI", "DK")}
            print("peer connected to the unit on", ports)
        else:
            wait_for(lambda: len(peer.incoming) >= 2, "the unit's two connections")
            for t, port, src in peer.incoming:
                base = 9860 if t == "CI" else 9861
                want = base + args.offset + ((args.unit_offset // 100) * 20 if args.version >= 0x0205 else 0)
                check(port == want, "%s connected to port %d, expected %d" % (t, port, want))
                check(src[0] == UNIT_ADDR, "%s came from %s" % (t, src[0]))
                if args.version < 0x0205:
                    check(src[1] == base + 2 + args.unit_offset,
                          "%s from local port %d, expected %d" % (t, src[1], base + 2 + args.unit_offset))
                print("unit connected %s to port %d from %s:%d" % (t, port, src[0], src[1]))
        both = 1 << args.pid
        wait_for(lambda: (peer.last()["ci"] & both) and (peer.last()["dk"] & both),
                 "both channels in the unit's record")
        if peer_connects:
            check(not peer.incoming, "the unit connected too: %s" % peer.incoming)
        else:
            check(len(peer.incoming) == 2, "connections beyond the two: %s" % peer.incoming)
        for t, s in peer.channels.items():
            check(not closed_by_unit(s, 0.6), "the unit closed the %s channel" % t)

        # Forged records: the stranger's address in the record, sent from the peer's address.
        for n in range(5):
            peer.tx.sendto(record(STRANGER, FORGED_PID, 1 + n, 0x0205, 0, detect=1 << UNIT_PID),
                           (GROUP, DISC_PORT))
            time.sleep(0.05)
        time.sleep(0.6)
        check(not peer.last()["detect"] & (1 << FORGED_PID), "a forged record changed the detect mask")

        # A connection from an address no unit announces is closed.
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.bind((STRANGER, 0))
        s.connect((UNIT_ADDR, 9860 + args.unit_offset))
        check(closed_by_unit(s), "a connection from an unknown address stayed open")
        s.close()

        # Silence with the connections open: the unit declares the peer offline and closes both.
        peer.silent.set()
        for t, s in peer.channels.items():
            check(closed_by_unit(s), "the %s channel stayed open to a silent peer" % t)
        wait_for(lambda: not (peer.last()["detect"] | peer.last()["ci"] | peer.last()["dk"]) & (1 << args.pid),
                 "the silent peer gone from the unit's masks")

        with peer.lock:
            recs = list(peer.records)
        counters = [r["counter"] for _, r in recs]
        check(counters[0] == 1, "first counter %d" % counters[0])
        check(counters == list(range(1, len(counters) + 1)), "counters not rising by one: %s" % counters[:20])
        for _, r in recs:
            check(r["length"] == 60 and r["version"] == 0x0205 and r["offset"] == args.unit_offset
                  and r["pid"] == UNIT_PID and r["timeout"] == 1000 and r["period"] == 200
                  and r["addr"] == UNIT_ADDR, "record fields: %s" % r)
            check(r["ci"] & (1 << UNIT_PID) and r["dk"] & (1 << UNIT_PID), "own bit missing: %s" % r)
        gaps = sorted(b[0] - a[0] for a, b in zip(recs, recs[1:]))
        print("records: %d, period median %.1f ms" % (len(recs), 1000 * gaps[len(gaps) // 2]))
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
        shutil.rmtree(unit_dir, ignore_errors=True)


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("--peer", required=True, help="the peer's loopback address")
    ap.add_argument("--pid", type=int, default=7)
    ap.add_argument("--version", type=lambda v: int(v, 0), required=True)
    ap.add_argument("--offset", type=int, default=0, help="the peer's port offset")
    ap.add_argument("--unit-offset", type=int, default=0, help="the logger's port offset")
    sys.exit(run(ap.parse_args()))


if __name__ == "__main__":
    main()
