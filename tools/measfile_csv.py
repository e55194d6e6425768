#!/usr/bin/python3
"""Writes one CSV per block of a measurement file: the time in seconds, then a column per channel.

Run with Debian's /usr/bin/python3 (needs python3-crcmod):
    measfile_csv.py FILE [--xml M01.XML] [--out DIR]

The file is decoded by measfile_read.py. A file carries only each block's record length, so the
channels of a block come from the channel list the file carries as its channel description (its
type-1 record, a copy of "cfg:/m01.qmv"), or from the measurement configuration given with --xml,
which names no channels and no types: its columns are the addresses, the values unsigned integers
of the channel's size.

Channel list (one line per channel; the channels of a block in record order, which is the order
of the configuration's addresses; empty lines and lines starting with ';' or '#' are comments):
    BLOCK  NAME  TYPE  SIZE  [free text: address, raster, unit ...]
BLOCK is the block number of the file's descriptors (the configuration's idx + 1), NAME a column
name without commas, TYPE one of FLOAT, INT8, UINT8, INT16, UINT16, INT32, UINT32 and SIZE its
size in bytes (4, 1, 1, 2, 2, 4, 4). A block's record is a 4-byte timestamp and its channels
big-endian; the sizes must add up to the block's record length less 4 (high-speed blocks, whose
records hold several samples of each channel, are not exported).

Writes DIR/<file name>.<block>.csv (DIR default: the current folder) for every block with records,
its first column "time_s" the record timestamp (100 us units, made monotonic across a wrap of the
32-bit counter) in seconds. Exit status 0 when written, 1 when the file has a problem (nothing
written), 2 when the file or the layout cannot be read or does not fit (nothing written), 3 when
the file is whole up to a cut tail (what a power loss leaves; the whole records are written).
"""
import argparse
import os
import struct
import sys
import xml.etree.ElementTree as ET

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import measfile_read  # noqa: E402

TYPES = {"FLOAT": (4, ">f"), "INT8": (1, ">b"), "UINT8": (1, ">B"), "INT16": (2, ">h"), "UINT16": (2, ">H"),
         "INT32": (4, ">i"), "UINT32": (4, ">I")}
UNSIGNED = {1: "UINT8", 2: "UINT16", 4: "UINT32"}
TS_PER_S = 10000
TS_WRAP = 1 << 32


class LayoutError(Exception):
    pass


def channel_list(text):
    """The channel list → {block: [(name, type)]}; raises LayoutError naming the line."""
    blocks = {}
    for n, line in enumerate(text.splitlines(), 1):
        words = line.split()
        if not words or words[0][0] in ";#":
            continue
        if len(words) < 4:
            raise LayoutError("channel list line %d: %r has not BLOCK NAME TYPE SIZE" % (n, line))
        block, name, kind, size = words[:4]
        if not block.isdigit() or not 1 <= int(block) <= 254:
            raise LayoutError("channel list line %d: block %r is not a number from 1 to 254" % (n, block))
        if "," in name or '"' in name:
            raise LayoutError("channel list line %d: name %r holds a comma or a quote" % (n, name))
        if kind not in TYPES:
            raise LayoutError("channel list line %d: type %r is not one of %s" % (n, kind, ", ".join(TYPES)))
        if size != str(TYPES[kind][0]):
            raise LayoutError("channel list line %d: size %r, a %s has %d bytes" % (n, size, kind, TYPES[kind][0]))
        blocks.setdefault(int(block), []).append((name, kind))
    if not blocks:
        raise LayoutError("the channel list names no channel")
    return blocks


def xml_layout(path):
    """A measurement configuration (m01.xml) → {block: [(address, unsigned type)]}."""
    try:
        root = ET.parse(path).getroot()
        blocks = {}
        for b in root.iter("Block"):
            seqs = sorted(b.iter("CopySeq"), key=lambda s: int(s.get("idx")))
            chans = []
            for s in seqs:
                size = int(s.get("size"))
                if size not in UNSIGNED:
                    raise LayoutError("%s: block %s: copy sequence size %d is not 1, 2 or 4" % (path, b.get("idx"), size))
                for a in sorted(s.iter("adr"), key=lambda a: int(a.get("idx"))):
                    chans.append(("%08X" % int(a.get("adr"), 16), UNSIGNED[size]))
            blocks[int(b.get("idx")) + 1] = chans
    except (OSError, ET.ParseError, TypeError, ValueError) as e:
        raise LayoutError("%s: not a readable measurement configuration: %s" % (path, e))
    return blocks


def rows(records, channels):
    """The CSV rows of a block's records: time in seconds, then each channel's value."""
    fmt = ">I" + "".join(TYPES[kind][1][1] for _, kind in channels)
    offset, last = 0, None
    for r in records:
        values = struct.unpack(fmt, r)
        ts = values[0]
        if last is not None and ts < last and last - ts > TS_WRAP // 2:
            offset += TS_WRAP
        last = ts
        out = ["%.4f" % ((ts + offset) / TS_PER_S)]
        for (_, kind), v in zip(channels, values[1:]):
            out.append("%.9g" % v if kind == "FLOAT" else str(v))
        yield ",".join(out)


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("file")
    p.add_argument("--xml", help="take the channels from this measurement configuration (m01.xml)")
    p.add_argument("--out", default=".", help="folder of the CSV files")
    a = p.parse_args()
    data = measfile_read.load(a.file)
    if data is None:
        return 2
    dec = measfile_read.Decoder(data, keep_records=True)
    dec.run()
    if dec.problems:
        for line in dec.problems:
            print("%s: %s" % (a.file, line), file=sys.stderr)
        return 1
    try:
        if a.xml:
            layout = xml_layout(a.xml)
        elif dec.channel_description is None:
            raise LayoutError("the file carries no channel description; give the configuration with --xml")
        else:
            layout = channel_list(dec.channel_description.decode("latin-1"))
        for number, length in sorted(dec.blocks.items()):
            if number not in layout:
                raise LayoutError("block %d of the file has no channels in the layout" % number)
            size = sum(TYPES[kind][0] for _, kind in layout[number])
            if size + 4 != length:
                raise LayoutError("block %d: records of %d bytes, the layout's channels make %d + 4"
                                  % (number, length, size))
    except LayoutError as e:
        print("%s: %s" % (a.file, e), file=sys.stderr)
        return 2
    base = os.path.basename(a.file)
    for number in sorted(dec.blocks):
        recs = dec.records.get(number, [])
        if not recs:
            continue
        os.makedirs(a.out, exist_ok=True)
        path = os.path.join(a.out, "%s.%d.csv" % (base, number))
        with open(path, "w") as f:
            f.write(",".join(["time_s"] + [name for name, _ in layout[number]]) + "\n")
            for row in rows(recs, layout[number]):
                f.write(row + "\n")
        print("%s: block %d, %d rows" % (path, number, len(recs)))
    if dec.cut_tail:
        print("%s: %s" % (a.file, dec.cut_tail), file=sys.stderr)
        return measfile_read.EXIT_CUT_TAIL
    return 0


if __name__ == "__main__":
    sys.exit(main())
