"""Receives one time export packet on the unit's interface and prints its fields; independent of the logger's code."""
import socket
import struct
import sys

GROUP, PORT = "239.239.239.15", 9830
iface = sys.argv[1]
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind((GROUP, PORT))
s.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP, socket.inet_aton(GROUP) + socket.inet_aton(iface))
s.settimeout(20)
print("ready", flush=True)
# Other units on this machine (tests running beside this one) export to the same group:
# only the packet of the unit under test counts.
while True:
    data, src = s.recvfrom(64)
    if src[0] == iface:
        break
if len(data) != 20:
    print("length %d" % len(data))
    sys.exit(1)
(mark,) = struct.unpack_from("<I", data, 0)
gap, y, mo, d, h, mi, sec = struct.unpack_from(">IHHHHHH", data, 4)
print("mark=%d next_gap=%d date=%04d-%02d-%02d %02d:%02d:%02d" % (mark, gap, y, mo, d, h, mi, sec), flush=True)
