#!/usr/bin/python3
"""Independent decoder of a unit's non-volatile memory file (nv/nvram.bin).

Run with Debian's /usr/bin/python3 and python3-crcmod. Knows the element layout
on its own (id, record size, count, offset) and prints, sorted by id and index,
one line per record that has a good copy:
  rec <id> <index> <copy> <sequence> <data hex>
and one line per non-zero byte outside every element (a write out of place):
  stray <offset hex>
"""
import struct
import sys

import crcmod.predefined

crc16 = crcmod.predefined.mkPredefinedCrcFun("crc-ccitt-false")

# id, record size, record count, byte offset in the non-volatile memory
ELEMENTS = [
    (0, 6, 2, 0x10000), (1, 4, 1, 0x10030), (2, 6, 256, 0x10040), (3, 20, 1, 0x11840),
    (4, 4, 1, 0x11870), (5, 8, 100, 0x11880), (6, 8, 1, 0x121E0), (7, 32, 256, 0x121F8),
    (8, 1, 1, 0x169F8), (9, 1, 1, 0x16A08), (10, 256, 1, 0x16A18), (11, 32, 1, 0x16C20),
    (12, 1, 1, 0x16C68), (13, 1, 1, 0x16C78), (14, 1, 4, 0x16C88), (15, 4, 1, 0x16CC8),
    (16, 4, 1, 0x16CD8), (17, 1, 16, 0x16CE8), (18, 4, 1, 0x16DE8), (19, 8, 10, 0x16DF8),
    (20, 0, 0, 0x16EE8), (21, 40, 32, 0x16EE8), (22, 4, 1, 0x179E8),
    (256, 20, 20, 0x7EC00), (257, 64, 1, 0x7EFC0), (258, 4, 1, 0x7F048), (259, 1, 2, 0x7F058),
    (260, 4, 1, 0x7F078), (261, 2, 1, 0x7F088), (262, 20, 10, 0x7F098),
]


def slot_len(size):
    return 4 + (size + 3) // 4 * 4


def copy_state(mem, at, size):
    """(good, sequence, data) of the slot at offset at."""
    crc, seq = struct.unpack_from("<HH", mem, at)
    data = mem[at + 4:at + 4 + size]
    return crc16(data) == crc, seq, data


def main():
    mem = open(sys.argv[1], "rb").read()
    covered = bytearray(len(mem))
    out = []
    for ident, size, count, base in ELEMENTS:
        slot = slot_len(size)
        covered[base:base + 2 * count * slot] = b"\1" * (2 * count * slot)
        for idx in range(count):
            at = base + 2 * idx * slot
            good = [copy_state(mem, at + c * slot, size) for c in (0, 1)]
            if good[0][0] and good[1][0]:
                newer = 1 if (good[0][1] - good[1][1]) & 0x8000 else 0
            elif good[0][0] or good[1][0]:
                newer = 0 if good[0][0] else 1
            else:
                continue
            out.append("rec %d %d %d %d %s" % (ident, idx, newer, good[newer][1], good[newer][2].hex()))
    for at, byte in enumerate(mem):
        if byte and not covered[at]:
            out.append("stray %x" % at)
    print("\n".join(out))


main()
