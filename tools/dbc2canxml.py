#!/usr/bin/python3
"""Writes a "CAN.xml" whose CanIn section receives every message of a DBC file (read with canmatrix).

  tools/dbc2canxml.py IN.dbc OUT.xml [--intf N] [--timeout MS]

Each frame becomes a receive mailbox (index in file order, 29-bit identifiers with bit 31 set,
CAN FD frames with fdf="true") and each of its signals a signal (index in file order): the
multiplexer is MUX, a multiplexed signal MSIG at its multiplexer value, any other SIG. Start bits
are written in the logger's numbering: little-endian signals give the least significant bit
(as in the DBC); big-endian ones the most significant bit in the MSB-first bit string (bit 0 is
the most significant bit of byte 0), so a DBC Motorola start d becomes 8*(d/8) + 7 - d%8. Float
signals are read as FLOAT, signed ones as SINT*, the others as UINT*. At most 128 messages and
1000 signals fit; more is an error (status 1).
"""
import argparse
import sys

import canmatrix.formats

MAX_MAILBOXES = 128
MAX_SIGNALS = 1000


def out_type(sig):
    if sig.is_float:
        return "FLOAT"
    width = 8 if sig.size <= 8 else 16 if sig.size <= 16 else 32
    return ("SINT%d" if sig.is_signed else "UINT%d") % width


def start_bit(sig):
    if sig.is_little_endian:
        return sig.get_startbit(bit_numbering=1, start_little=True)
    d = sig.get_startbit(bit_numbering=1, start_little=False)  # the DBC's Motorola start: the MSB, sawtooth
    return 8 * (d // 8) + 7 - d % 8


def convert(db, intf, timeout):
    lines = ['<?xml version="1.0"?>', "<Can>", "<CanIn>"]
    frames = list(db.frames)
    if len(frames) > MAX_MAILBOXES:
        raise ValueError("%d messages, at most %d fit" % (len(frames), MAX_MAILBOXES))
    ch = 0
    for mb, f in enumerate(frames):
        can_id = f.arbitration_id.id | (0x80000000 if f.arbitration_id.extended else 0)
        lines.append(' <CanMb idx="%d" intf="%d" canId="%X" fdf="%s"/>' % (mb, intf, can_id,
                                                                           "true" if f.is_fd else "false"))
        for s in f.signals:
            if ch >= MAX_SIGNALS:
                raise ValueError("more than %d signals" % MAX_SIGNALS)
            if s.is_multiplexer:
                rc = 'RCType="MUX"'
            elif s.mux_val is not None:
                rc = 'RCType="MSIG" RCValue="%d"' % int(s.mux_val)
            else:
                rc = 'RCType="SIG"'
            extra = ' timeout="%d"' % timeout if timeout is not None else ""
            lines.append(' <CanSignal chIdx="%d" msgIdx="%d" sBit="%d" len="%d" bigEndian="%s" outType="%s" %s%s/>'
                         % (ch, mb, start_bit(s), s.size, "false" if s.is_little_endian else "true", out_type(s),
                            rc, extra))
            ch += 1
    lines += ["</CanIn>", "</Can>", ""]
    return "\n".join(lines)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("dbc")
    ap.add_argument("out")
    ap.add_argument("--intf", type=int, default=0, choices=(0, 1))
    ap.add_argument("--timeout", type=int, default=None, help="time-out of every signal in ms (default: none)")
    a = ap.parse_args()
    dbs = canmatrix.formats.loadp(a.dbc)
    db = dbs[next(iter(dbs))]
    try:
        text = convert(db, a.intf, a.timeout)
    except ValueError as e:
        sys.stderr.write("dbc2canxml: %s\n" % e)
        return 1
    with open(a.out, "w") as f:
        f.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main())
