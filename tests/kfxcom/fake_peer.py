#!/usr/bin/python3
"""A fake peer sends a table of bad inputs to a unit that reads a list of another unit; both units run on, the list loses nothing.

Run inside a network namespace of its own (tests/support/in_netns.sh). Units A (127.0.0.2, the
probe consumer) and B (127.0.0.3) run for real; A reads a 1 ms offline list of B. The fake peer
(127.0.0.4, PID 7) speaks discovery, connects its channels to A and to B and then sends each bad
input; every one must be logged or counted, and A's list must go on in order without gap or a
stranger's bytes. Waits are for states, with a generous limit only against hanging.
"""
import os
import signal
import socket
import struct
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "../../tools"))
import units  # noqa: E402
import peer_unit  # noqa: E402  (beside this script)
import test_units  # noqa: E402
from test_units import Fail  # noqa: E402
import test_lists  # noqa: E402
from test_lists import read_probe, stamps, check_offline, no_gap, OFFLINE  # noqa: E402

LIMIT = 60.0
FAKE_ADDR, FAKE_PID = "127.0.0.4", 7
STRANGER = "127.0.0.9"
A_PID, B_PID = 1, 2
MARK = 0xDEADBEEF  # what no slot of B's list can hold as its timestamp


class TwoUnitPeer(peer_unit.Peer):
    """Hears A and B and holds channels to both (it connects: its address is the higher)."""

    def unit_bit(self):
        return (1 << A_PID) | (1 << B_PID)

    def connect_to(self, addr, t):
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.bind((self.addr, 0))
        s.connect((addr, 9860 if t == "CI" else 9861))
        return s


def wait_for(pred, what):
    test_units.wait_for(pred, what, LIMIT)


def ci(cmd, src, dst, payload=b"", req=0, reply=0, length=None):
    n = len(payload) if length is None else length
    return struct.pack(">HHHHIIHH", 0, n, src, dst, req, reply, cmd, 0) + payload


def rec(dst, handle, payload):
    return struct.pack(">HHI", dst, len(payload), handle) + payload


def open_path(server, requester, raster, size, count, flags=1):
    body = struct.pack(">HHHHIHHI", server, requester, raster, size, 0x1234, count, flags, 0)
    return ci(0x0300, FAKE_PID, A_PID, body, req=0x7777, reply=0xC1A00001)


def guesses():
    """Handles A may have issued: boot byte 1, the first sequence numbers, the first indexes."""
    return [(1 << 24) | (seq << 16) | idx for seq in range(0, 3) for idx in range(1, 40)]


def read_commands(s, seconds):
    """Commands A sent on the channel within the time: (code, bytes)."""
    out, buf = [], b""
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        s.settimeout(max(0.01, end - time.monotonic()))
        try:
            b = s.recv(65536)
        except socket.timeout:
            break
        if not b:
            break
        buf += b
        while len(buf) >= 20:
            n, = struct.unpack(">H", buf[2:4])
            if len(buf) < 20 + n:
                break
            out.append((struct.unpack(">H", buf[16:18])[0], buf[:20 + n]))
            buf = buf[20 + n:]
    return out


def run():
    conf = {"tsyn.full_sync": "1", "watchdog_action": "record"}
    probe = os.path.join(os.environ["LOGGER_BINARY_DIR"], "tests/unit_probe/logger_probe")
    peer_unit.UNIT_ADDR, peer_unit.UNIT_PID = "127.0.0.2", A_PID
    with units.Network(2, logger=probe, conf=conf) as net:
        with open(os.path.join(net.unit_dir(0), "probe.lists"), "w") as f:
            f.write("%d R1ms offline 1 -4 0x100\n" % B_PID)
        net.start_all()
        fake = TwoUnitPeer(FAKE_ADDR, FAKE_PID, 0x0205, 0, 0)
        fake.start()
        # A knows a connection by the records it has heard: the peer connects once A has heard it.
        wait_for(lambda: fake.last() and fake.last()["detect"] & (1 << FAKE_PID), "A hearing the fake peer")
        fake.connect("CI")
        fake.connect("DK")
        bit = 1 << FAKE_PID
        wait_for(lambda: fake.last() and fake.last()["ci"] & bit and fake.last()["dk"] & bit,
                 "A announcing both channels to the fake peer")
        wait_for(lambda: len(stamps(read_probe(net, 0), OFFLINE)) >= 300, "A's list of B running")
        c, d = fake.channels["CI"], fake.channels["DK"]
        wait_for(lambda: "BC2_UDP_listen add remote_pid 7" in net.log(1), "B hearing the fake peer")
        b_ci = fake.connect_to("127.0.0.3", "CI")
        b_dk = fake.connect_to("127.0.0.3", "DK")
        wait_for(lambda: "CI channel to PID 0x7 established" in net.log(1), "B's channel to the fake peer")
        udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        udp.bind((FAKE_ADDR, 0))
        stranger = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        stranger.bind((STRANGER, 0))
        mc = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        mc.bind((FAKE_ADDR, 0))
        mc.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_IF, socket.inet_aton(FAKE_ADDR))
        mc.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_TTL, 1)
        slot = struct.pack(">II", MARK, MARK)
        before = read_probe(net, 0)[-1][0]

        # Each row: what it is, how it is sent.
        table = [
            ("command header announcing 600 bytes", lambda: c.sendall(ci(0x0516, FAKE_PID, A_PID, bytes(600)))),
            ("data records for guessed handles", lambda: d.sendall(b"".join(rec(A_PID, h, slot) for h in guesses()))),
            ("records shorter than the slot", lambda: d.sendall(b"".join(rec(A_PID, h, slot[:4]) for h in guesses()))),
            ("a record for an unknown handle", lambda: d.sendall(rec(A_PID, 0x7F00FFFF, bytes(12)))),
            ("datagrams with records for guessed handles",
             lambda: [udp.sendto(b"".join(rec(A_PID, h, slot) for h in guesses()[i:i + 60]), ("127.0.0.2", 9852))
                      for i in range(0, len(guesses()), 60)]),
            ("a truncated datagram record", lambda: udp.sendto(rec(A_PID, guesses()[0], slot)[:-3], ("127.0.0.2", 9852))),
            ("datagrams from a non-peer address",
             lambda: stranger.sendto(b"".join(rec(A_PID, h, slot) for h in guesses()[:60]), ("127.0.0.2", 9852))),
            ("open path with slot count 0", lambda: c.sendall(open_path(FAKE_PID, A_PID, 0, 8, 0))),
            ("open path with slot count 3", lambda: c.sendall(open_path(FAKE_PID, A_PID, 0, 8, 3))),
            ("open path with slot size 1468", lambda: c.sendall(open_path(FAKE_PID, A_PID, 0, 1468, 4))),
            ("open path in B's name", lambda: c.sendall(open_path(B_PID, A_PID, 0, 8, 4))),
            ("close path of guessed handles",
             lambda: c.sendall(b"".join(ci(0x0301, FAKE_PID, A_PID, struct.pack(">IHH", h, A_PID, A_PID))
                                        for h in guesses()))),
            ("0x0504 and 0x0100 by multicast",
             lambda: [mc.sendto(ci(code, FAKE_PID, 0xFFFE, bytes(12)), ("239.239.239.201", 9870))
                      for code in (0x0504, 0x0100)]),
            ("0x0504 in B's name", lambda: c.sendall(ci(0x0504, B_PID, A_PID))),
            ("path replies to B from a third unit",
             lambda: b_ci.sendall(b"".join(ci(0x0107, FAKE_PID, B_PID, struct.pack(">IIIHH", 1, 0x1234, 0x1234, FAKE_PID, 0),
                                              req=h, reply=op)
                                           for h in guesses() for op in (0xC1A00001, 0xC1A00002)))),
        ]
        for what, send in table:
            send()
            time.sleep(0.1)
        # A loaded host may answer late: read until the three refusals are in, or the limit.
        refusals, end = [], time.monotonic() + LIMIT
        while len(refusals) < 3 and time.monotonic() < end:
            refusals += [b for code, b in read_commands(c, 1.5)
                         if code == 0x0107 and struct.unpack(">I", b[24:28])[0] == 0]
        if len(refusals) < 3:
            raise Fail("A answered %d of the three bad open requests with handle 0" % len(refusals))

        wait_for(lambda: len(stamps([x for x in read_probe(net, 0) if x[0] > before + 3000], OFFLINE)) >= 300,
                 "A's list after the bad inputs")
        for k in (0, 1):
            if not net.running(k):
                raise Fail("unit %d ended" % k)
        ts = stamps([x for x in read_probe(net, 0) if x[0] >= before - 1000], OFFLINE)
        if any(t == MARK for t in ts):
            raise Fail("a stranger's bytes reached A's list")
        check_offline(ts, "around the bad inputs")
        no_gap(ts, "around the bad inputs")
        log = net.log(0)
        for text in ("bc_ci_receive recv. bytes : 600", "refused on the group", "does not match its channel",
                     "SerNet_man_openpath"):
            if text not in log:
                raise Fail("A did not log: %s" % text)
        if "from PID 0x07 refused, it does not come from 0x01" not in net.log(1) or \
                "meas_man_openreply: path reply from 0x07 refused" not in net.log(1):
            raise Fail("B did not log the path replies of a third unit")
        b_dk.close()
        fake.stop.set()
        print("%d bad inputs: both units run on, the list kept %d slots in order" % (len(table), len(ts)))
        return 0


if __name__ == "__main__":
    signal.signal(signal.SIGTERM, lambda *a: sys.exit(1))
    test_lists.main(run)
