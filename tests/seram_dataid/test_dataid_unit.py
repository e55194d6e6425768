#!/usr/bin/python3
"""The data ID of a running unit, checked from outside.

"scrutInfo_RTP0" through shell.sock prints the ID and writes c/wmtx/upload/scrutineering.xml, which
parses; the ID is hashlib's SHA-1 over the covered bytes of nv/dataset.bin less ENGID, CARID and the
four comments (offsets read from the layout's row file), shown as five little-endian words. With the
working page active (an XCP tool copies and switches it), a download into CARID keeps the ID and one
into any other covered byte changes it to hashlib's over the changed page; back on the reference
page the ID is the first one. Without the folder: the message and -1.
"""
import hashlib
import os
import re
import shutil
import struct
import sys
import time
import xml.etree.ElementTree as ET

HERE = os.path.dirname(os.path.abspath(__file__))
SRC = os.path.join(HERE, "../..")
sys.path.insert(0, os.path.join(SRC, "tools"))
sys.path.insert(0, os.path.join(SRC, "tests/support"))
import units  # noqa: E402
import unit_shell  # noqa: E402
from xcp_udp import Tool  # noqa: E402

COVERED = 0x1E110
WORK = 0x20000
OK = bytes([0xFF])
EXCLUDED = ("ENGID", "CARID", "DATASET_COMMENT1", "DATASET_COMMENT2", "DATASET_COMMENT3", "DATASET_COMMENT4")


def check(cond, what):
    if not cond:
        raise SystemExit("FAIL: " + what)


def layout():
    """name → (offset, length) of the text rows of the data page."""
    rows = {}
    with open(os.path.join(SRC, "modules/seram/seram_rows_data.h")) as f:
        for m in re.finditer(r"X\((\w+), (0x[0-9A-Fa-f]+), char, (\d+),", f.read()):
            rows[m.group(1)] = (int(m.group(2), 16), int(m.group(3)))
    return rows


def data_id(page, rows):
    keep = bytearray(page[:COVERED])
    for name in sorted(EXCLUDED, key=lambda n: rows[n][0], reverse=True):
        off, n = rows[name]
        del keep[off:off + n]
    d = hashlib.sha1(bytes(keep)).digest()
    return "-".join("%08X" % struct.unpack("<I", d[4 * k:4 * k + 4]) for k in range(5))


def scrut(d):
    out = unit_shell.run(d, "scrutInfo_RTP0")
    m = re.search(r"DataID: ([0-9A-F-]{44})\n", out)
    check(m is not None, "the ID printed: %r" % out)
    check(out.startswith("\nScrutineering data:\n" + "-" * 19 + "\nDataID: ") and
          out.endswith("-" * 19 + "\nScrutineering information written successfully\nvalue = 0 = 0x0\n"),
          "printed as the command prints: %r" % out)
    root = ET.parse(os.path.join(d, "c/wmtx/upload/scrutineering.xml")).getroot()
    check(root.tag == "Scrutineering" and root.get("Version") == "1.0" and root.get("Comment") == "",
          "the file's root")
    check(root.find("Values/DataID").text == m.group(1), "the file holds the printed ID")
    return m.group(1)


def main():
    rows = layout()
    with units.Network(1) as net:
        d = net.unit_dir(0)
        with open(os.path.join(d, "nv/dataset.bin"), "rb") as f:
            page = bytearray(f.read())
        net.start(0)
        t = Tool(net.address(0), 5555)
        check(t.connect(30) is not None, "the XCP slave answers")
        first = scrut(d)
        check(first == data_id(page, rows), "hashlib's ID %s, the unit's %s" % (data_id(page, rows), first))

        def download(virt, data):
            got = t.ask(bytes([0xED, len(data), 0, 0]) + struct.pack("<I", 1 << 24 | virt) + data)
            check(got == OK, "download at 0x%X: %r" % (virt, got))
            page[virt - WORK:virt - WORK + len(data)] = data

        check(t.ask(bytes([0xE4, 0, 0, 0, 1])) == OK, "copy the reference page onto the working page")
        check(t.ask(bytes([0xEB, 1, 0, 1])) == OK, "the working page active")
        check(scrut(d) == first, "the working page as copied")
        download(WORK + rows["CARID"][0], b"CAR-42\0")
        download(WORK + rows["DATASET_COMMENT4"][0] + 100, b"note")
        check(scrut(d) == first, "CARID and a comment leave the ID")
        download(WORK + 0x10510, b"\x01\x02\x03\x04")
        changed = scrut(d)
        check(changed != first and changed == data_id(page, rows), "another byte changes the ID to hashlib's")
        download(WORK + rows["EPK"][0] + 30, b"\x7F")
        check(scrut(d) not in (first, changed), "the program identifier's area counts")
        check(t.ask(bytes([0xEB, 0x83, 0, 0])) == OK, "the reference page active")
        check(scrut(d) == first, "the reference page's ID again")

        shutil.rmtree(os.path.join(d, "c/wmtx"))
        check(unit_shell.run(d, "scrutInfo_RTP0") == "Couldn't create scrutineering file\nvalue = -1 = 0xffffffff\n",
              "without the folder")
        # The unit's log is written by a task of its own, which a loaded host runs late.
        end = time.monotonic() + 30
        while "ScrutInfo: Couldn't create scrutineering file" not in net.log(0) and time.monotonic() < end:
            time.sleep(0.05)
        check("ScrutInfo: Couldn't create scrutineering file" in net.log(0), "logged")
    print("ok")


if __name__ == "__main__":
    main()
