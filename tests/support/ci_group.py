"""An independent receiver of the units' command multicast group for whole-unit tests: every command seen on
an interface, decoded from the byte layout of the command header (big-endian: reserved, payload length,
source PID, destination PID, request and reply handle, command code, reserved)."""
import socket
import struct
import threading

CI_GROUP, CI_PORT = "239.239.239.201", 9870
PID_BROADCAST = 0xFFFE
HEADER = ">HHHHIIHH"


def command(src, dst, cmd, payload=b""):
    """The bytes of a command as a unit sends it."""
    return struct.pack(HEADER, 0, len(payload), src, dst, 0, 0, cmd, 0) + payload


class CommandGroup:
    """Collects every command arriving on the group on the interface of iface: dicts of src_addr, src, dst,
    cmd and payload."""

    def __init__(self, iface):
        self.got, self.lock = [], threading.Lock()
        self.s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEPORT, 1)
        self.s.bind((CI_GROUP, CI_PORT))
        self.s.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP,
                          socket.inet_aton(CI_GROUP) + socket.inet_aton(iface))
        self.s.settimeout(0.2)
        self.stopped = threading.Event()
        threading.Thread(target=self._loop, daemon=True).start()

    def _loop(self):
        while not self.stopped.is_set():
            try:
                b, src = self.s.recvfrom(2048)
            except socket.timeout:
                continue
            if len(b) < 20:
                continue
            _, length, s, d, _, _, cmd, _ = struct.unpack(HEADER, b[:20])
            with self.lock:
                self.got.append(dict(src_addr=src[0], src=s, dst=d, cmd=cmd, payload=b[20:20 + length]))

    def commands(self, cmd):
        with self.lock:
            return [m for m in self.got if m["cmd"] == cmd]

    def stop(self):
        self.stopped.set()
