"""An XCP tool's UDP transport for test scripts: one request, one answer, the 4-byte header (LEN, CTR) little-endian."""
import collections
import socket
import struct
import time

SYNCH = bytes([0xFC])
SYNCH_ANSWER = bytes([0xFE, 0x00])  # ERR_CMD_SYNCH: no other command is answered so


class Tool:
    def __init__(self, host, port):
        self.to = (host, port)
        self.s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.s.bind((host, 0))
        self.ctr = 0
        # The slave's CTR is its own, so an answer names no request. After an answer given up on,
        # the next request waits for the answer of a SYNCH first: what comes before it is late.
        self.behind = False
        self.synchs = 0  # SYNCHs sent whose answer has not come yet
        self.pending = collections.deque()  # packets of a datagram not looked at yet

    def send(self, packet):
        self.ctr += 1
        self.s.sendto(struct.pack("<HH", len(packet), self.ctr & 0xFFFF) + bytes(packet), self.to)

    def packets(self, timeout):
        """→ each packet that comes within timeout seconds, in turn (a datagram may hold several)."""
        deadline = time.monotonic() + timeout
        while True:
            while self.pending:
                yield self.pending.popleft()
            left = deadline - time.monotonic()
            if left <= 0:
                return
            self.s.settimeout(left)
            try:
                d = self.s.recvfrom(65535)[0]
            except socket.timeout:
                return
            at = 0
            while at + 4 <= len(d):
                n = struct.unpack_from("<H", d, at)[0]
                self.pending.append(d[at + 4:at + 4 + n])
                at += 4 + n

    def answer(self, timeout):
        """→ the next positive response or error packet (events, service requests and DAQ packets
        on the way are passed over), or None. While a SYNCH is unanswered, everything before its
        answer is late and passed over too."""
        for p in self.packets(timeout):
            if p == SYNCH_ANSWER and self.synchs > 0:
                self.synchs -= 1
            elif self.synchs == 0 and p and p[0] in (0xFE, 0xFF):
                return p
        return None

    def in_step(self, timeout):
        """SYNCH, and everything before the answer of the last SYNCH sent is passed over."""
        self.send(SYNCH)
        self.synchs += 1
        for p in self.packets(timeout):
            if p == SYNCH_ANSWER:
                self.synchs -= 1
                if self.synchs == 0:
                    break
        self.behind = False  # should the SYNCH's answer come later, answer() waits for it

    def ask(self, packet, timeout=3.0):
        """→ the answer's packet bytes, or None after timeout seconds."""
        if bytes(packet[:1]) == b"\xff":
            # A disconnected slave answers no SYNCH, only CONNECT: what is late is dropped as it is.
            self.drain()
            self.behind, self.synchs = False, 0
        elif self.behind:
            self.in_step(timeout)
        self.send(packet)
        got = self.answer(timeout)
        if got is None:
            self.behind = True
        return got

    def drain(self):
        """Drops whatever has come so far."""
        self.pending.clear()
        self.s.setblocking(False)
        try:
            while True:
                self.s.recv(65535)
        except BlockingIOError:
            pass

    def connect(self, seconds):
        """CONNECT until the unit answers (it may still be starting); late answers to the tries are
        drained, so the answer given is that of a CONNECT of its own. → the answer, or None."""
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            self.send(bytes([0xFF, 0]))
            if self.answer(0.2) is not None:
                time.sleep(0.2)
                return self.ask(bytes([0xFF, 0]))
        return None
