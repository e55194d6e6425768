#!/usr/bin/python3
"""An XCP calibration tool on UDP against a running logger: memory, pages, checksum, diagnostic
services and the store of the working page.

  xcp_master_cal.py HOST PORT --epk EPK --part PART --phase calibrate   (ends with the store)
  xcp_master_cal.py HOST PORT --epk EPK --part PART --phase verify      (after the restart)

The 4-byte header (LEN, CTR) is little-endian and packed by hand; bodies are plain bytes, the
checksum is compared with crcmod's CRC-16/CCITT-FALSE. Exit status 0 when every check held.
"""
import argparse
import os
import struct
import sys
import time

import crcmod.predefined

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from xcp_udp import Tool  # noqa: E402

PID = 1                    # the unit's PID, the high byte of a tool address
PARAM = 0x10510            # a data-page parameter, built-in value INT32_MAX
PARTNUM = 0x417E2          # signal-page variable: the part number
WORK = 0x20000             # the working page
VALUE = struct.pack("<I", 0x11223344)

failures = []


def check(what, cond, detail=""):
    if not cond:
        failures.append(what)
        print(f"FAIL {what}: {detail}")
    else:
        print(f"ok   {what}")


def addr(virt, pid=PID):
    return pid << 24 | virt


def short_upload(n, a):
    return bytes([0xF4, n, 0, 0]) + struct.pack("<I", a)


def short_download(a, data):
    return bytes([0xED, len(data), 0, 0]) + struct.pack("<I", a) + data


def set_mta(a):
    return bytes([0xF6, 0, 0, 0]) + struct.pack("<I", a)


def user_cmd(service):
    return bytes([0xF1, 0x20]) + struct.pack("<H", service)


OK = bytes([0xFF])


def calibrate(t, a):
    check("read a data-page parameter", t.ask(short_upload(4, addr(PARAM))) == OK + struct.pack("<i", 2**31 - 1))
    got = t.ask(short_upload(16, addr(PARTNUM)))
    check("read a signal-page variable", got is not None and got[1:].rstrip(b"\0") == a.part.encode(), got)
    check("COPY_CAL_PAGE reference onto working", t.ask(bytes([0xE4, 0, 0, 0, 1])) == OK)
    check("COPY_CAL_PAGE onto the reference page refused", t.ask(bytes([0xE4, 0, 1, 0, 0])) == bytes([0xFE, 0x23]))
    check("SET_MTA working page", t.ask(set_mta(addr(WORK + PARAM))) == OK)
    check("DOWNLOAD", t.ask(bytes([0xF0, 4]) + VALUE) == OK)
    check("read back", t.ask(short_upload(4, addr(WORK + PARAM))) == OK + VALUE)
    check("download at a reference-page address refused", t.ask(short_download(addr(PARAM), b"\0")) ==
          bytes([0xFE, 0x24]))
    check("reference page before the switch", t.ask(short_upload(4, addr(PARAM, 10))) ==
          OK + struct.pack("<i", 2**31 - 1))
    check("SET_CAL_PAGE working page for the unit", t.ask(bytes([0xEB, 1, 0, 1])) == OK)
    check("the parameter follows the page at once", t.ask(short_upload(4, addr(PARAM))) == OK + VALUE)
    check("GET_CAL_PAGE", t.ask(bytes([0xEA, 1, 0])) == bytes([0xFF, 0, 0, 1]))
    check("SET_CAL_PAGE reference page", t.ask(bytes([0xEB, 0x83, 0, 0])) == OK)

    base = WORK + 0x10400
    t.ask(set_mta(addr(base)))
    block = b""
    for n in (254, 254, 254, 254, 8):
        got = t.ask(bytes([0xF5, n]))
        block += got[1:] if got and got[0] == 0xFF else b""
    check("UPLOAD 1024 bytes", len(block) == 1024, len(block))
    t.ask(set_mta(addr(base)))
    got = t.ask(bytes([0xF3, 0, 0, 0]) + struct.pack("<I", 1024))
    crc = crcmod.predefined.mkCrcFun("crc-ccitt-false")(block)
    check("BUILD_CHECKSUM is CRC-16/CCITT-FALSE of the bytes read", got == bytes([0xFF, 8, 0, 0]) +
          struct.pack("<I", crc), got and got.hex())
    t.ask(set_mta(addr(0x100)))
    check("BUILD_CHECKSUM that wraps refused", t.ask(bytes([0xF3, 0, 0, 0]) + struct.pack("<I", 0xFFFFFFFF)) ==
          bytes([0xFE, 0x22]))

    epk = a.epk.encode()
    car = b"QRD8_" + a.serial.split(" ")[0].encode()
    for service, answer in ((0x8000, b"1.8\0"), (0x8001, b"QRD8\0"), (0x8002, a.part.encode().ljust(16, b"\0")),
                            (0x8003, a.serial.encode().ljust(16, b"\0")), (0x8004, epk),
                            (0x8008, epk + b"\n" + car), (0x800C, b"\1")):
        got = t.ask(user_cmd(service))
        check(f"service {service:#x}", got == bytes([0xFF, len(answer), 0]), got and got.hex())
        got = t.ask(bytes([0xF5, len(answer)]))
        check(f"service {service:#x} uploaded", got == OK + answer, got)
    got = t.ask(user_cmd(0x808B))
    clock = t.ask(bytes([0xF5, 4]))
    check("service 0x808b", got == bytes([0xFF, 4, 0]) and clock is not None and len(clock) == 5 and
          abs(struct.unpack(">I", clock[1:])[0] - time.time()) < 5, clock)
    check("service 0x8100 not supported", t.ask(user_cmd(0x8100)) == bytes([0xFE, 0x21]))

    check("SET_SEGMENT_MODE FREEZE", t.ask(bytes([0xE6, 1, 0])) == OK)
    start = time.monotonic()
    got = t.ask(bytes([0xF9, 1, 0, 0]))
    check("SET_REQUEST STORE_CAL_REQ answered at once", got == OK and time.monotonic() - start < 0.5, got)


def verify(t):
    check("the stored value is the reference page now", t.ask(short_upload(4, addr(PARAM))) == OK + VALUE)
    check("and the working page holds it too", t.ask(short_upload(4, addr(WORK + PARAM))) == OK + VALUE)
    check("no store pending", t.ask(bytes([0xFD])) == bytes([0xFF, 0, 0, 0, 0, 0]))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("host")
    ap.add_argument("port", type=int)
    ap.add_argument("--epk", required=True)
    ap.add_argument("--part", required=True)
    ap.add_argument("--serial", required=True)
    ap.add_argument("--phase", choices=("calibrate", "verify"), required=True)
    a = ap.parse_args()
    t = Tool(a.host, a.port)
    got = t.connect(30)
    check("CONNECT offers calibration, paging and DAQ", got is not None and got[:2] == bytes([0xFF, 0x05]), got)
    if got is None:
        return 1
    calibrate(t, a) if a.phase == "calibrate" else verify(t)
    print(f"{len(failures)} failure(s)")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
