#!/usr/bin/python3
"""An XCP calibration tool on UDP that writes and reads one adjustment record of the adapt page.

  adapt_tool.py HOST PORT --pid PID --record N --write HEX   download the 28 bytes into record N
  adapt_tool.py HOST PORT --pid PID --record N --expect HEX  upload record N and compare
  adapt_tool.py HOST PORT --pid PID --addr A --write HEX      download the bytes at virtual address A

The 4-byte header (LEN, CTR) is little-endian; the adapt page's records are 28 bytes each from
virtual address 0x50014. Exit status 0 when the exchange held.
"""
import argparse
import socket
import struct
import sys
import time

RECORD0 = 0x50014
RECORD_SIZE = 28
OK = 0xFF


def ask(s, to, ctr, packet, timeout=3.0):
    s.sendto(struct.pack("<HH", len(packet), ctr) + bytes(packet), to)
    s.settimeout(timeout)
    try:
        data, _ = s.recvfrom(2048)
    except socket.timeout:
        return None
    return data[4:]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("host")
    ap.add_argument("port", type=int)
    ap.add_argument("--pid", type=int, required=True)
    ap.add_argument("--record", type=int, default=0)
    ap.add_argument("--addr", type=lambda v: int(v, 0))
    ap.add_argument("--write")
    ap.add_argument("--expect")
    a = ap.parse_args()
    to = (a.host, a.port)
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind((a.host, 0))
    deadline = time.monotonic() + 30
    got = None
    ctr = 0
    while got is None and time.monotonic() < deadline:
        ctr += 1
        got = ask(s, to, ctr, bytes([0xFF, 0]), timeout=0.2)
    if got is None or got[0] != OK:
        print("FAIL no CONNECT answer")
        return 1
    time.sleep(0.2)
    s.setblocking(False)
    try:
        while True:
            s.recv(2048)
    except BlockingIOError:
        pass
    addr = a.pid << 24 | (a.addr if a.addr is not None else RECORD0 + RECORD_SIZE * a.record)
    if a.write:
        data = bytes.fromhex(a.write)
        assert a.addr is not None or len(data) == RECORD_SIZE
        got = ask(s, to, ctr + 1, bytes([0xED, len(data), 0, 0]) + struct.pack("<I", addr) + data)
        if got != bytes([OK]):
            print("FAIL SHORT_DOWNLOAD into the adapt page:", got and got.hex())
            return 1
        print("ok   %d bytes written at %#x" % (len(data), addr))
        return 0
    got = ask(s, to, ctr + 1, bytes([0xF4, RECORD_SIZE, 0, 0]) + struct.pack("<I", addr))
    want = bytes.fromhex(a.expect)
    if got is None or got[0] != OK or got[1:] != want:
        print("FAIL record %d reads %s, expected %s" % (a.record, got and got[1:].hex(), want.hex()))
        return 1
    print("ok   record %d reads back" % a.record)
    return 0


if __name__ == "__main__":
    sys.exit(main())
