#!/usr/bin/python3
"""Reference checksums of CAN output payloads; the CRC-8s from crcmod.

Input (file argument): one payload a line as "MASKHEX LENGTH HEXDATA".
Output: per payload the checksums of types 1 2 10 11 12 20 21 on one line, decimal.
"""
import sys

import crcmod

SAE_J1850 = crcmod.mkCrcFun(0x11D, initCrc=0x00, rev=False, xorOut=0xFF)  # register starts at 0xFF
AUTOSAR = crcmod.mkCrcFun(0x12F, initCrc=0x00, rev=False, xorOut=0xFF)


def covered(mask, length, data):
    return bytes(data[i] for i in range(length) if mask >> i & 1)


def end_around(s):
    while s > 0xFF:
        s = (s & 0xFF) + (s >> 8)
    return s


def main():
    for line in open(sys.argv[1]):
        w = line.split()
        if not w:
            continue
        b = covered(int(w[0], 16), int(w[1]), bytes.fromhex(w[2]))
        x = 0
        for v in b:
            x ^= v
        s = sum(b)
        print(x, x ^ 0xFF, s & 0xFF, (s & 0xFF) ^ 0xFF, end_around(s), SAE_J1850(b), AUTOSAR(b))


if __name__ == "__main__":
    main()
