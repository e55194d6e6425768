"""An XCP tool's UDP transport for test scripts: one request, one answer, the 4-byte header (LEN, CTR) little-endian."""
import socket
import struct
import time


class Tool:
    def __init__(self, host, port):
        self.to = (host, port)
        self.s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.s.bind((host, 0))
        self.ctr = 0

    def ask(self, packet, timeout=3.0):
        """→ the answer's packet bytes, or None after timeout seconds."""
        self.ctr += 1
        self.s.sendto(struct.pack("<HH", len(packet), self.ctr) + bytes(packet), self.to)
        self.s.settimeout(timeout)
        try:
            data, _ = self.s.recvfrom(2048)
        except socket.timeout:
            return None
        return data[4:]

    def connect(self, seconds):
        """CONNECT until the unit answers (it may still be starting); late answers to the tries are
        drained, so the answer given is that of a CONNECT of its own. → the answer, or None."""
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            got = self.ask(bytes([0xFF, 0]), timeout=0.2)
            if got is not None:
                time.sleep(0.2)
                self.s.setblocking(False)
                try:
                    while True:
                        self.s.recv(2048)
                except BlockingIOError:
                    pass
                return self.ask(bytes([0xFF, 0]))
        return None
