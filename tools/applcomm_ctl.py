#!/usr/bin/python3
"""Reads and writes a running unit's shared page UNIT_DIR/shm/ApplComm as the platform process would.

    applcomm_ctl.py UNIT_DIR                      every field and the blink word
    applcomm_ctl.py UNIT_DIR FIELD=VALUE ...      writes fields (numbers in C notation, floats,
                                                  the serial as text); e.g. can0_state=2 ftp_err=1
    applcomm_ctl.py UNIT_DIR FIELD ...            reads fields

A field of several elements takes its values separated by commas (cpu_load=41.5,12.25). The exit
status is 1 when a field or value is refused, 2 when the page is not there (the unit is not
running, or unit.conf has applcomm.absent = 1)."""
import mmap
import os
import struct
import sys

# The page's fields (little-endian): name -> (offset, struct format of the field).
FIELDS = {
    "usb_portsc1": (0x00, "<I"),
    "usb_intr_status": (0x04, "<I"),
    "usb_counters": (0x08, "<16H"),  # endpoint reset errors .. reset mask
    "usb_phy_linestate": (0x28, "<B"),
    "usb_serial": (0x2C, "<20s"),
    "usb_mediastate": (0x40, "<I"),
    "usb_errcnt": (0x44, "<H"),
    "sys_media_err": (0x46, "<B"),
    "usb_media_err": (0x47, "<B"),
    "usb_hw_incompatible": (0x48, "<B"),
    "can0_state": (0x49, "<B"),
    "can1_state": (0x4A, "<B"),
    "ftp_err": (0x4B, "<B"),
    "cpu_load": (0x4C, "<2f"),
    "cpu_load_10ms": (0x54, "<2f"),
    "cpu_load_100ms": (0x5C, "<2f"),
    "prf_timestamp": (0x64, "<I"),
    "prf_baserate": (0x68, "<I"),
    "prf_mon_meas_tid": (0x6C, "<4I"),
    "cpu_task_load": (0x7C, "<4f"),
    "ftp_UserLoggedIn": (0x8C, "<I"),
    "card_size": (0x90, "<I"),
    "card_part1_size": (0x94, "<I"),
    "card_part2_size": (0x98, "<I"),
    "laptrig_pid": (0x9C, "<B"),
    "fuelcons_pid": (0x9D, "<B"),
    "blink": (0xA0, "<I"),  # written by the application
}
PAGE_SIZE = 4096


def open_page(unit_dir):
    """→ the page mapped for reading and writing; OSError when it is not there."""
    with open(os.path.join(unit_dir, "shm", "ApplComm"), "r+b") as f:
        if os.fstat(f.fileno()).st_size < PAGE_SIZE:
            raise OSError("the page is shorter than 4096 bytes (still being made?)")
        return mmap.mmap(f.fileno(), PAGE_SIZE)


def get(page, name):
    off, fmt = FIELDS[name]
    v = struct.unpack_from(fmt, page, off)
    return v[0] if len(v) == 1 else v


def put(page, name, value):
    """Writes a field: a number, a tuple for several elements, bytes for the serial."""
    off, fmt = FIELDS[name]
    struct.pack_into(fmt, page, off, *(value if isinstance(value, tuple) else (value,)))


def parse(name, text):
    """→ the value of a FIELD=VALUE argument; ValueError when it does not fit the field."""
    fmt = FIELDS[name][1]
    if fmt.endswith("s"):
        return text.encode()
    kind = float if fmt.endswith("f") else lambda t: int(t, 0)
    values = tuple(kind(t) for t in text.split(","))
    if len(values) != len(struct.unpack(fmt, bytes(struct.calcsize(fmt)))):
        raise ValueError(f"{name} takes {fmt[1:-1] or 1} values")
    struct.pack(fmt, *values)  # range check
    return values if len(values) > 1 else values[0]


def show(name, value):
    if isinstance(value, bytes):
        value = value.rstrip(b"\0").decode(errors="replace")
    print(f"{name} = {value}")


def main(argv):
    if len(argv) < 2 or argv[1] in ("-h", "--help"):
        print(__doc__)
        return 2
    try:
        page = open_page(argv[1])
    except OSError as e:
        print(f"no shared page in {argv[1]}: {e}", file=sys.stderr)
        return 2
    status = 0
    for arg in argv[2:] or list(FIELDS):
        name, eq, text = arg.partition("=")
        if name not in FIELDS:
            print(f"error: \"{arg}\": no such field (fields: {', '.join(FIELDS)})", file=sys.stderr)
            status = 1
            continue
        if not eq:
            show(name, get(page, name))
            continue
        if name == "blink":
            print(f"error: \"{arg}\": the blink word is the application's", file=sys.stderr)
            status = 1
            continue
        try:
            put(page, name, parse(name, text))
        except (ValueError, struct.error) as e:
            print(f"error: \"{arg}\": {e}", file=sys.stderr)
            status = 1
    return status


if __name__ == "__main__":
    sys.exit(main(sys.argv))
