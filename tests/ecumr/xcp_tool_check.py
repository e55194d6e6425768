#!/usr/bin/python3
"""Checks of the test scripts' XCP tool against a scripted slave on loopback: an answer later than
its request's time-out is never taken for a later request's, whether the SYNCH the tool sends then
is answered at once or only after the next request. Exit status 0 when every check held."""
import os
import socket
import struct
import sys
import threading

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from xcp_udp import Tool  # noqa: E402

failures = []


def check(what, cond, detail=""):
    print(("ok   " if cond else "FAIL ") + what + ("" if cond else ": " + detail), flush=True)
    if not cond:
        failures.append(what)


class Slave:
    """Answers each command in order with 0xFF and the command's bytes after the first (SYNCH with
    ERR_CMD_SYNCH), an event packet before some. Commands named in hold keep their answer, and every
    answer after it, back until a command of the code hold names comes."""

    def __init__(self):
        self.s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.s.bind(("127.0.0.1", 0))
        self.port = self.s.getsockname()[1]
        self.hold = {}  # command code → the code whose arrival lets the answers go
        self.held, self.release_on, self.ctr = [], None, 0
        threading.Thread(target=self.run, daemon=True).start()

    def run(self):
        while True:
            d, peer = self.s.recvfrom(2048)
            c = d[4:4 + struct.unpack_from("<H", d)[0]]
            if not c:
                continue
            answer = bytes([0xFE, 0x00]) if c[0] == 0xFC else bytes([0xFF]) + c[1:]
            if c[0] == self.release_on:
                self.release_on = None
            if c[0] in self.hold:
                self.release_on = self.hold.pop(c[0])
            for p in (bytes([0xFD, 0x01]), answer):  # an event first: no answer
                self.held.append(struct.pack("<HH", len(p), self.ctr & 0xFFFF) + p)
                self.ctr += 1
            while self.release_on is None and self.held:
                self.s.sendto(self.held.pop(0), peer)


slave = Slave()
tool = Tool("127.0.0.1", slave.port)
check("an answer of its own", tool.ask(bytes([0xF4, 1])) == bytes([0xFF, 1]))
# A's answer comes only once the tool sends something else: the tool's SYNCH.
slave.hold = {0xF4: 0xFC}
check("A: no answer within its time-out", tool.ask(bytes([0xF4, 2]), timeout=0.2) is None)
got = tool.ask(bytes([0xF4, 3]), timeout=5)
check("B gets B's answer, not A's late one", got == bytes([0xFF, 3]), repr(got))
# C's answer and the SYNCH's come only once the next request is sent: the SYNCH's wait ends first.
slave.hold = {0xF4: 0xF5}
check("C: no answer within its time-out", tool.ask(bytes([0xF4, 4]), timeout=0.2) is None)
got = tool.ask(bytes([0xF5, 5]), timeout=3)
check("D gets D's answer after the SYNCH answered late", got == bytes([0xFF, 5]), repr(got))
check("and the next request its own", tool.ask(bytes([0xF4, 6])) == bytes([0xFF, 6]))
sys.exit(1 if failures else 0)
