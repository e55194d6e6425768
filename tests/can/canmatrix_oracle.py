#!/usr/bin/python3
"""Decodes CAN frames with canmatrix from a DBC of the given signals: the independent layout oracle of CAN input.

Input (file argument), one item a line:
  msg MAILBOX ID EXT SIZE                                   a message (EXT 1: 29-bit id)
  sig INDEX MAILBOX START LEN BIG FORMAT RC ROW             a signal (FORMAT 0 signed, 1 unsigned, 2 float;
                                                            RC 0 plain, 1 row counter, 2 multiplexed at ROW)
  frame MAILBOX HEXDATA                                     a frame of that message (SIZE bytes)
Big-endian start bits count from the most significant bit of byte 0 (the MSB-first bit string),
so the DBC's Motorola start bit (the MSB in the LSB-first sawtooth numbering) is 8*(s/8) + 7 - s%8.
Output: "FRAME SIGNAL VALUE" a line for every signal canmatrix decodes from a frame, VALUE the
signal's raw value as the unsigned 32-bit word the logger stores (low 32 bits; a float as its bits).
"""
import struct
import sys

import canmatrix.formats


def main():
    msgs, sigs, frames = {}, [], []
    for line in open(sys.argv[1]):
        w = line.split()
        if not w:
            continue
        if w[0] == "msg":
            msgs[int(w[1])] = (int(w[2]), int(w[3]), int(w[4]))
        elif w[0] == "sig":
            sigs.append(tuple(int(x) for x in w[1:]))
        elif w[0] == "frame":
            frames.append((int(w[1]), bytes.fromhex(w[2])))

    dbc = ['VERSION ""', "", "NS_ :", "", "BS_:", "", "BU_: UNIT", ""]
    valtypes = []
    for mb, (can_id, ext, size) in sorted(msgs.items()):
        dbc_id = can_id | (0x80000000 if ext else 0)
        dbc.append("BO_ %d M%d: %d UNIT" % (dbc_id, mb, size))
        for index, smb, start, length, big, fmt, rc, row in sigs:
            if smb != mb:
                continue
            mux = " M" if rc == 1 else (" m%d" % row if rc == 2 else "")
            dbc_start = 8 * (start // 8) + 7 - start % 8 if big else start
            sign = "+" if fmt == 1 else "-"
            dbc.append(' SG_ S%d%s : %d|%d@%d%s (1,0) [0|0] "" UNIT' % (index, mux, dbc_start, length,
                                                                       0 if big else 1, sign))
            if fmt == 2:
                valtypes.append("SIG_VALTYPE_ %d S%d : 1;" % (dbc_id, index))
        dbc.append("")
    text = "\n".join(dbc + valtypes) + "\n"

    db = canmatrix.formats.loads(text, import_type="dbc")[""]
    by_name = {f.name: f for f in db.frames}
    out = []
    for k, (mb, data) in enumerate(frames):
        decoded = by_name["M%d" % mb].decode(bytearray(data))
        for name, d in decoded.items():
            v = d.raw_value
            if isinstance(v, float):
                word = struct.unpack("<I", struct.pack("<f", v))[0]
            else:
                word = int(v) & 0xFFFFFFFF
            out.append("%d %s %d" % (k, name[1:], word))
    sys.stdout.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
