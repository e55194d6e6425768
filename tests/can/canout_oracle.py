#!/usr/bin/python3
"""Encodes CAN output frames with canmatrix from a DBC of the given fields: the packing oracle.

Input (file argument), one item a line:
  msg MAILBOX ID EXT SIZE             a message (EXT 1: 29-bit id)
  sig INDEX MAILBOX START LEN BIG     an unsigned field (BIG 1: big-endian, its start the MSB in
                                      the MSB-first bit string of the payload)
  frame MAILBOX INDEX=VALUE ...       the raw values of one frame of that message
Output: the hex payload of each frame, a line each.
"""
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
            frames.append((int(w[1]), {int(k): int(v) for k, v in (p.split("=") for p in w[2:])}))
    dbc = ['VERSION ""', "", "NS_ :", "", "BS_:", "", "BU_: UNIT", ""]
    for mb, (can_id, ext, size) in sorted(msgs.items()):
        dbc.append("BO_ %d M%d: %d UNIT" % (can_id | (0x80000000 if ext else 0), mb, size))
        for index, smb, start, length, big in sigs:
            if smb == mb:
                dbc_start = 8 * (start // 8) + 7 - start % 8 if big else start
                dbc.append(' SG_ S%d : %d|%d@%d+ (1,0) [0|0] "" UNIT' % (index, dbc_start, length, 0 if big else 1))
        dbc.append("")
    db = canmatrix.formats.loads("\n".join(dbc) + "\n", import_type="dbc")[""]
    by_name = {f.name: f for f in db.frames}
    for mb, values in frames:
        f = by_name["M%d" % mb]
        data = f.encode({"S%d" % i: v for i, v in values.items()})
        print(bytes(data).hex())


if __name__ == "__main__":
    main()
