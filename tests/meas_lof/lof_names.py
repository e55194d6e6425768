#!/usr/bin/python3
"""Measurement file names from the naming rule, independent of the logger's code.

Reads lines "measType outing lap fragment abslap" (decimal or 0x hex) on standard input and
prints one name per line: a letter ("A" for measType 0, "B" for 2), two hex digits of the
outing's low byte, two of the lap's low byte, three of the absolute lap without its last hex
digit, a dot, that last digit and two hex digits of the fragment's low byte. MeasType 1 (no
file) prints "-".
"""
import sys


def name(meas_type, outing, lap, fragment, abslap):
    if meas_type == 1:
        return "-"
    letter = "A" if meas_type == 0 else chr(meas_type + 64)
    return "%s%02x%02x%03x.%x%02x" % (letter, outing & 0xFF, lap & 0xFF, abslap >> 4, abslap & 0xF, fragment & 0xFF)


for line in sys.stdin:
    if line.strip():
        print(name(*(int(v, 0) for v in line.split())))
