#!/usr/bin/python3
"""A Python peer answers a running unit's pings with bad bounces: each is counted, none as an answer.

Run in a network namespace of its own (tests/support/in_netns.sh). Unit A (127.0.0.2, PID 1) is
set by an XCP tool to ping PID 7 every 10 ms; the peer (127.0.0.4, PID 7, the discovery and
channels of tests/kfxcom/peer_unit.py) answers every bounce first by the next row of a table of
bad returns and then by the true one, so no ping is lost by the table. With the ping switched off
A's counters must match the peer's tally: every short, index-less or out-of-table return an
error, a return of another round late, the true ones answers; A runs on.
"""
import os
import socket
import struct
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "../kfxcom"))
import peer_unit  # noqa: E402
from test_ping_units import A, OK, Tool, check, units, wait_for  # noqa: E402

PEER_ADDR, PEER_PID, A_PID = "127.0.0.4", 7, 1
BOUNCE, BOUNCE_RETURN = 0x0105, 0x0106
HEADER = ">HHHHIIHH"  # reserved, length, source, destination, request handle, reply handle, command, reserved


def frame(cmd, payload, req, reply):
    return struct.pack(HEADER, 0, len(payload), PEER_PID, A_PID, req, reply, cmd, 0) + payload


# Each row: what it is, the bad return's payload from the true one, and what A must count for it.
def with_index(p, index):
    return p[:4] + struct.pack(">H", index) + p[6:]


ROWS = [
    ("7 bytes", lambda p: p[:7], "error"),
    ("no payload", lambda p: b"", "error"),
    ("index 100, one past the table", lambda p: with_index(p, 100), "error"),
    ("index 0xFFFF", lambda p: with_index(p, 0xFFFF), "error"),
    # Half the rounds away: no round an entry takes while a return is on the way.
    ("another round", lambda p: p[:6] + struct.pack(">H", (struct.unpack(">H", p[6:8])[0] + 0x8000) & 0xFFFF), "over"),
]


class BouncingPeer(peer_unit.Peer):
    def __init__(self):
        super().__init__(PEER_ADDR, PEER_PID, 0x0205, 0, 0)
        self.tally = {"error": 0, "over": 0, "true": 0}
        self.bounces = 0

    def serve(self, s):
        """Answers A's bounces on the command channel s until the peer stops."""
        buf, row = b"", 0
        s.settimeout(0.2)
        while not self.stop.is_set():
            try:
                got = s.recv(65536)
            except socket.timeout:
                continue
            if not got:
                return
            buf += got
            while len(buf) >= 20:
                _, n, src, dst, req, reply, cmd, _ = struct.unpack(HEADER, buf[:20])
                if len(buf) < 20 + n:
                    break
                payload, buf = buf[20:20 + n], buf[20 + n:]
                if cmd != BOUNCE:
                    continue
                what, bad, counted = ROWS[row % len(ROWS)]
                row += 1
                # The return carries the bounce's handles swapped, as a unit's bounce does.
                s.sendall(frame(BOUNCE_RETURN, bad(payload), reply, req) + frame(BOUNCE_RETURN, payload, reply, req))
                with self.lock:
                    self.bounces += 1
                    self.tally[counted] += 1
                    self.tally["true"] += 1


def main():
    peer_unit.UNIT_ADDR, peer_unit.UNIT_PID = "127.0.0.2", A_PID
    with units.Network(1, conf={"watchdog_action": "record"}) as net:
        net.start_all()
        a = A(Tool(net.address(0), 5555))
        check(a.t.connect(30) is not None, "A's XCP slave answers")
        peer = BouncingPeer()
        peer.start()
        wait_for(lambda: peer.last() and peer.last()["detect"] & (1 << PEER_PID), "A hearing the peer")
        peer.connect("CI")
        peer.connect("DK")
        threading.Thread(target=peer.serve, args=(peer.channels["CI"],), daemon=True).start()
        bit = 1 << PEER_PID
        wait_for(lambda: peer.last() and peer.last()["ci"] & bit, "A announcing its command channel to the peer")

        check(a.t.ask(bytes([0xE4, 0, 0, 0, 1])) == OK, "copy A's reference page onto its working page")
        a.param("KFXCOM_DBG_PING_PID", PEER_PID)
        a.param("KFXCOM_DBG_PING_FREQ", 2)
        check(a.t.ask(bytes([0xEB, 1, 0, 1])) == OK, "A's working page active")
        wait_for(lambda: peer.bounces >= 10 * len(ROWS), "bounces of every row answered")
        a.param("KFXCOM_DBG_PING_PID", 0)
        # What is on the way is in once the peer has had nothing to answer for a while.
        last, quiet = -1, time.monotonic()
        while time.monotonic() - quiet < 1.0:
            if peer.bounces != last:
                last, quiet = peer.bounces, time.monotonic()
            time.sleep(0.1)
        with peer.lock:
            tally = dict(peer.tally)
        error, over, cnt = (a.read("kfxcom_dbg_ping_" + n) for n in ("error", "over", "cnt"))
        print("peer tally %s; A: error %d, over %d, cnt %d" % (tally, error, over, cnt))
        # A ping whose true return came more than a round late is lost (an error) and its return
        # late (over): the two excesses are equal, whatever the load.
        lost = error - tally["error"]
        check(lost >= 0 and over - tally["over"] == lost, "each bad return counted once as an error or late")
        check(cnt == tally["true"] + tally["over"], "only returns naming an entry of the table count as answers")
        check(a.read("kfxcom_dbg_ping_max") < 0xFFFF, "round trips of the true returns below 0xFFFF")
        check(net.running(0), "A runs on")
        peer.stop.set()
    print("ok")


if __name__ == "__main__":
    main()
