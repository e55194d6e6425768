#!/usr/bin/python3
"""Writes the binary form ("m01.dat") of a measurement configuration given as XML ("m01.xml").

usage: meascfg_bin.py [--layout 2|3|mixed] [--project NAME] IN.xml OUT.dat

The file is big-endian; texts, block records, copy sequences, condition records and the
telemetry record follow the header, each reached by its 32-bit offset from the file start.
Layout 2 has 24-byte block records and a 16-bit start mask, layout 3 30-byte block records and
64-bit masks; "mixed" says version 2 but carries the version-3 header (its checksum covers the
longer header) over version-2 blocks, whose 16-bit condition mask the logger reads as bits 63..48.
The header checksum is the reflected CRC-16 0x8408 from 0xFFFF without final inversion over
bytes 0..17 and 20..65 (version 2) or 20..71, computed with python3-crcmod.
Each copy sequence is written with element width = its size and count 1. Only what the binary
form carries is written: no pretrigger time, no telemetry channels.
"""
import argparse
import struct
import sys
import xml.etree.ElementTree as ET

import crcmod

RASTER_CODES = {"R1ms": 257, "R2ms": 258, "R5ms": 259, "R10ms": 260, "R20ms": 261, "R50ms": 262,
                "R100ms": 263, "R200ms": 264, "R500ms": 265, "R1s": 266, "R5us": 267, "R10us": 268,
                "R50us": 269, "R100us": 270, "R500us": 271, "RSYNC": 768, "RLAP": 1024, "RLAP_SB": 1025}
# CRC-16/MCRF4XX: reflected 0x1021 (0x8408), start 0xFFFF, no final XOR.
_crc = crcmod.mkCrcFun(0x11021, initCrc=0xFFFF, rev=True, xorOut=0)


def header_crc(head, covered):
    return _crc(head[0:18] + head[20:covered])


def from_xml(path):
    """The fields of the binary form, read from an XML configuration."""
    acq = ET.parse(path).getroot()
    if acq.tag != "AcqInfo":
        acq = acq.find(".//AcqInfo")
    cfg = {"ident": acq.get("ident"), "protocol": int(acq.get("protocol")), "texts": {},
           "start_mask": 0, "start_flag": 0, "blocks": [], "conditions": [], "tele": None}
    for tag in ("AsapName", "PstName", "UserInfo"):
        e = acq.find(tag)
        cfg["texts"][tag] = e.get("name") if e is not None else ""
    g = acq.find("GlobStartCond")
    if g is not None:
        cfg["start_flag"] = 1
        idx = int(g.get("idx"))
        cfg["start_mask"] = 0 if idx == -1 else 1 << idx
    for b in sorted(acq.findall("Block"), key=lambda e: int(e.get("idx"))):
        cond = int(b.get("cond_id", "-1"))
        seqs = []
        for s in sorted(b.findall("CopySeq"), key=lambda e: int(e.get("idx"))):
            adrs = [int(a.get("adr"), 16) for a in sorted(s.findall("adr"), key=lambda e: int(e.get("idx")))]
            seqs.append((int(s.get("size")), 1, adrs))
        cfg["blocks"].append({"name": b.get("name"), "raster": RASTER_CODES[b.get("Raster")],
                              "cond_mask": 0 if cond < 0 else 1 << cond, "mode": 1,
                              "true_div": int(b.get("true_div")), "false_div": int(b.get("false_div")),
                              "number": int(b.get("idx")) + 1, "reserved": 0, "seqs": seqs})
    for c in sorted(acq.findall("Condition"), key=lambda e: int(e.get("idx"))):
        cfg["conditions"].append({"adr": int(c.get("adr"), 16), "size": int(c.get("size"))})
    t = acq.find("TeleInfo")
    if t is not None:
        cfg["tele"] = {"baudrate": int(t.get("baudrate")), "projectCode": int(t.get("projectCode"), 16),
                       "pause": int(t.get("pause")), "SoftwareID": int(t.get("SoftwareID"), 16)}
    return cfg


def build(cfg, layout="3", project=""):
    """The file image of cfg in layout "2", "3" or "mixed"."""
    wide_header = layout != "2"
    wide_blocks = layout == "3"
    head_len = 72 if wide_header else 66
    body = bytearray()

    def place(data):
        off = head_len + len(body)
        body.extend(data)
        return off

    def text(s):
        return place(s.encode() + b"\0")

    offs = [text(project)] + [text(cfg["texts"][k]) for k in ("AsapName", "PstName", "UserInfo")]
    names = [text(b["name"]) for b in cfg["blocks"]]
    seq_offs = []
    for b in cfg["blocks"]:
        seq = bytearray()
        for width, count, adrs in b["seqs"]:
            seq += struct.pack(">HBB", len(adrs), width, count)
            for a in adrs:
                seq += struct.pack(">I", a)
            seq += struct.pack(">I", 0)
        seq_offs.append(place(bytes(seq)))
    recs = bytearray()
    for b, name, so in zip(cfg["blocks"], names, seq_offs):
        recs += struct.pack(">IIH", so, name, b["raster"])
        if wide_blocks:
            recs += struct.pack(">Q", b["cond_mask"])
        else:
            recs += struct.pack(">H", b["cond_mask"] & 0xFFFF)
        recs += struct.pack(">HHHHHH", b["mode"], b["true_div"], b["false_div"], b["number"], b["reserved"],
                            len(b["seqs"]))
    blocks_off = place(bytes(recs))
    conds = bytearray()
    for c in cfg["conditions"]:
        # Value size is byte 5 x byte 4 in version 2, byte 4 x byte 5 otherwise: width first.
        size = c["size"]
        b4, b5 = (1, size) if layout == "2" else (size, 1)
        conds += struct.pack(">IBBH", c["adr"], b4, b5, 0) + bytes(2 * size)
    conds_off = place(bytes(conds))
    tele_off = 0
    if cfg["tele"] is not None:
        t = cfg["tele"]
        tele_off = place(struct.pack(">II6xBB", t["baudrate"], t["projectCode"], t["pause"], t["SoftwareID"]))

    head = bytearray(head_len)
    head[0:16] = cfg["ident"].encode()[:16].ljust(16, b"\0")
    struct.pack_into(">H", head, 16, 2 if layout in ("2", "mixed") else 3)
    struct.pack_into(">IIII", head, 20, *offs)
    struct.pack_into(">HHIIIH", head, 36, 0, cfg["protocol"], tele_off, blocks_off, conds_off,
                     len(cfg["blocks"]))
    struct.pack_into(">H", head, 54, len(cfg["conditions"]))
    if wide_header:
        struct.pack_into(">QH", head, 56, cfg["start_mask"], cfg["start_flag"])
    else:
        struct.pack_into(">HH", head, 56, cfg["start_mask"], cfg["start_flag"])
    struct.pack_into(">H", head, 18, header_crc(head, head_len))
    return bytes(head) + bytes(body)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--layout", choices=("2", "3", "mixed"), default="3")
    ap.add_argument("--project", default="")
    ap.add_argument("xml")
    ap.add_argument("dat")
    a = ap.parse_args()
    with open(a.dat, "wb") as f:
        f.write(build(from_xml(a.xml), a.layout, a.project))
    return 0


if __name__ == "__main__":
    sys.exit(main())
