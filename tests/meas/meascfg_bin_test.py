#!/usr/bin/python3
"""The binary twin of an XML configuration loads into the same records; spoiled twins are refused.

usage: meascfg_bin_test.py MEASCFG_CHECK GENERATOR FIXTURE_DIR SHIPPED_CFG_DIR

The generator (tools/meascfg_bin.py, checksum by python3-crcmod) writes each XML source in the
layouts 2, 3 and mixed; meascfg_check must print for the .dat what it prints for the .xml, but
for what the binary form does not carry or carries otherwise (below). Then a twin is spoiled:
every truncation, a flipped header byte, hostile counts and offsets; each must be refused with
status 1, never crash or hang.
"""
import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile

check, generator, fixtures, shipped = sys.argv[1:5]
sys.path.insert(0, os.path.dirname(generator))
import meascfg_bin  # noqa: E402

SOURCES = [os.path.join(shipped, "m01.xml"), os.path.join(fixtures, "good_base.xml"),
           os.path.join(fixtures, "good_start_bit3.xml"), os.path.join(fixtures, "good_teleinfo_noip.xml")]
failures = []


def run(folder):
    p = subprocess.run([check, folder], capture_output=True, text=True, timeout=30)
    return p.returncode, p.stdout, p.stderr


def load(folder, name):
    rc, out, err = run(folder)
    if rc != 0:
        raise AssertionError(f"{name}: meascfg_check failed: {err}")
    return json.loads(out)


def expected_from_xml(x, layout):
    """What the binary form of x reads as."""
    x = dict(x)
    x["project"] = ""
    x["pretrigger_time"] = 0
    if x["tele"] is not None:
        t = x["tele"]
        x["tele"] = {"size": t["size"], "baudrate": t["baudrate"], "DataRate": 0, "projectCode": t["projectCode"],
                     "TeleIp": "0.0.0.0", "TelePort": 0, "TelemetrieMode": 0, "pause": t["pause"],
                     "SoftwareID": t["SoftwareID"], "lapdist": None, "GPSLat": None, "GPSLong": None,
                     "StartCond": None}
    blocks = []
    for b in x["blocks"]:
        b = dict(b)
        b["tele_blk"] = -1 if layout == "2" else 0
        if layout == "mixed":
            b["cond_mask"] = (b["cond_mask"] & 0xFFFF) << 48
        # The PID is that of the last entry; the sources keep one PID per block.
        blocks.append(b)
    x["blocks"] = blocks
    conds = []
    for j, c in enumerate(x["conditions"]):
        c = dict(c)
        c["name"] = f"CondBlk #{j}"
        c["pretrigger"] = 0
        conds.append(c)
    x["conditions"] = conds
    return x


tmp = tempfile.mkdtemp()
try:
    for src in SOURCES:
        xdir = os.path.join(tmp, "x")
        os.makedirs(xdir, exist_ok=True)
        shutil.copy(src, os.path.join(xdir, "m01.xml"))
        xml = load(xdir, src)["m01.xml"]
        for layout in ("2", "3", "mixed"):
            ddir = os.path.join(tmp, "d" + layout)
            os.makedirs(ddir, exist_ok=True)
            image = meascfg_bin.build(meascfg_bin.from_xml(src), layout)
            with open(os.path.join(ddir, "m01.dat"), "wb") as f:
                f.write(image)
            got = load(ddir, src)["m01.dat"]
            want = expected_from_xml(xml, layout)
            for key in sorted(set(want) | set(got)):
                if want.get(key) != got.get(key):
                    failures.append(f"{os.path.basename(src)} layout {layout}: {key}: want {want.get(key)} got {got.get(key)}")

    # Spoiled twins of the shipped configuration, version 3.
    good = meascfg_bin.build(meascfg_bin.from_xml(SOURCES[1]), "3")
    ddir = os.path.join(tmp, "bad")
    os.makedirs(ddir, exist_ok=True)

    def refused(image, what):
        with open(os.path.join(ddir, "m01.dat"), "wb") as f:
            f.write(image)
        rc, out, err = run(ddir)
        if rc != 1:
            failures.append(f"{what}: status {rc} ({err.strip()})")

    def patched(offset, fmt, value, fix_crc=True):
        b = bytearray(good)
        struct.pack_into(fmt, b, offset, value)
        if fix_crc:
            struct.pack_into(">H", b, 18, meascfg_bin.header_crc(b, 72))
        return bytes(b)

    # Every cut of the header and texts, then a sampling of longer cuts.
    for n in list(range(0, 120)) + list(range(120, len(good), 7)):
        refused(good[:n], f"truncated to {n} bytes")
    refused(patched(0, ">B", good[0] ^ 1, fix_crc=False), "flipped identification byte")
    refused(patched(16, ">H", 4), "version 4")
    refused(patched(52, ">H", 255), "num_blocks 255")
    refused(patched(52, ">H", 0xFFFF), "num_blocks 65535")
    refused(patched(54, ">H", 63), "num_conditions 63")
    for field in (20, 24, 28, 32, 40, 44, 48):
        refused(patched(field, ">I", 0xFFFFFFF0), f"offset at {field} beyond the file")
    blocks_off = struct.unpack_from(">I", good, 44)[0]
    b = bytearray(good)
    struct.pack_into(">H", b, blocks_off + 24, 0)
    refused(bytes(b), "block number 0")
    struct.pack_into(">H", b, blocks_off + 24, 1)
    struct.pack_into(">H", b, blocks_off + 30 + 24, 1)
    refused(bytes(b), "block number 1 twice")
    b = bytearray(good)
    seq_off = struct.unpack_from(">I", good, blocks_off)[0]
    struct.pack_into(">H", b, seq_off, 0xFFFF)
    refused(bytes(b), "65535 addresses in a copy sequence")
finally:
    shutil.rmtree(tmp)

for f in failures:
    print(f)
sys.exit(1 if failures else 0)
