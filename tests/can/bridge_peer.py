#!/usr/bin/python3
"""Tools on a unit's CAN buses through its bridge: python-can sends while a second python-can client logs.

Usage: bridge_peer.py HOST PORT. Prints every frame the logging client got on can0 as
"ID HEXDATA" lines, then "done". Exit status 1 with a reason on anything unexpected.
"""
import socket
import sys
import threading
import time

import can

HOST, PORT = sys.argv[1], int(sys.argv[2])
SLOW = [can.Message(arbitration_id=0x100, data=[i, 0x10 + i, 0x80 | i, 0xFF - i], is_extended_id=False)
        for i in range(10)]
EXTENDED = can.Message(arbitration_id=0x18FF0001, data=[0x5A, 0xA5], is_extended_id=True)
BURST = [can.Message(arbitration_id=0x101, data=[i & 0xFF, i >> 8, 0, 0, 0, 0, 0, 0], is_extended_id=False)
         for i in range(200)]
EXPECTED = 1 + len(SLOW) + 1 + len(BURST)  # the raw client's frame first


def fail(why):
    print("FAIL " + why, flush=True)
    sys.exit(1)


def bus(channel):
    return can.Bus(interface="socketcand", host=HOST, port=PORT, channel=channel)


def raw_client():
    """A client of its own making: a malformed command is refused and the connection stays."""
    s = socket.create_connection((HOST, PORT), timeout=5)
    for send, want in ((None, "< hi >"), ("< open can0 >", "< ok >"), ("< rawmode >", "< ok >")):
        if send:
            s.sendall(send.encode())
        got = s.recv(256).decode()
        if got != want:
            fail("handshake: %r for %r" % (got, want))
    s.sendall(b"< send 12G 1 00 >")
    reply = s.recv(256).decode()
    if not reply.startswith("< error "):
        fail("malformed send answered %r" % reply)
    s.sendall(b"< send 7FF 1 AA >")
    return s


logged = []
log_bus = bus("can0")
other_bus = bus("can1")


def log():
    deadline = time.time() + 60
    while len(logged) < EXPECTED and time.time() < deadline:
        m = log_bus.recv(0.5)
        if m is not None:
            logged.append(m)


logger = threading.Thread(target=log)
logger.start()
raw = raw_client()
sender = bus("can0")
for m in SLOW:
    sender.send(m)
    time.sleep(0.005)
sender.send(EXTENDED)
for m in BURST:  # far faster than the bus takes them
    sender.send(m)
other_bus.send(can.Message(arbitration_id=0x200, data=[0x42], is_extended_id=False))
logger.join()
time.sleep(0.2)
stray = other_bus.recv(0.2)
if stray is not None:
    fail("a frame of can0 reached can1: %r" % stray)
for m in logged:
    print("%X %s" % (m.arbitration_id, bytes(m.data).hex()), flush=True)
print("done", flush=True)
for b in (log_bus, other_bus, sender):
    b.shutdown()
raw.close()
