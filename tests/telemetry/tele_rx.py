#!/usr/bin/python3
"""Receives telemetry frames (UDP on loopback, or a serial line's peer end) and prints each decoded.

Usage: tele_rx.py udp COUNT          prints "port N", then one JSON line per frame
       tele_rx.py tty PATH COUNT     reads the byte stream, splits it by the L field
The decoder follows the frame layout alone: project code LE, software id, L, F, slow id,
timestamp BE, fast data, slow data, CRC-16/MCRF4XX over bytes 0..L-1, big-endian at L.
"""
import json
import os
import select
import socket
import sys

import crcmod.predefined

crc16 = crcmod.predefined.mkCrcFun("crc-16-mcrf4xx")


def decode(frame):
    L, F = frame[3], frame[4]
    return {
        "len": len(frame),
        "project": frame[0] | frame[1] << 8,
        "sw": frame[2],
        "L": L,
        "F": F,
        "slow": frame[5],
        "ts": int.from_bytes(frame[6:10], "big"),
        "fast": frame[10:6 + F].hex(),
        "slowdata": frame[6 + F:L].hex(),
        "crc_ok": len(frame) == L + 2 and int.from_bytes(frame[L:L + 2], "big") == crc16(bytes(frame[:L])),
    }


def emit(d):
    print(json.dumps(d), flush=True)


def main():
    if sys.argv[1] == "udp":
        count = int(sys.argv[2])
        s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        s.bind(("127.0.0.1", 0))
        s.settimeout(10)
        print("port %d" % s.getsockname()[1], flush=True)
        for _ in range(count):
            emit(decode(s.recv(2048)))
        return
    path, count = sys.argv[2], int(sys.argv[3])
    fd = os.open(path, os.O_RDONLY | os.O_NOCTTY)
    print("open", flush=True)
    buf = b""
    while count > 0:
        r, _, _ = select.select([fd], [], [], 10)
        if not r:
            emit({"timeout": True})
            return
        buf += os.read(fd, 4096)
        while len(buf) >= 4 and len(buf) >= buf[3] + 2:
            n = buf[3] + 2
            emit(decode(buf[:n]))
            buf = buf[n:]
            count -= 1


main()
