#!/usr/bin/python3
"""Decodes a measurement file of the logger from its byte layout alone and lists every problem.

Run with Debian's /usr/bin/python3 (needs python3-crcmod):
    measfile_read.py FILE [--rom-id HEX] [--records] [--subsamples B:N:C4:C2:C1 ...]
    measfile_read.py FILE --frames B:LEN[:N:C4:C2:C1] [--frames ...] [--records]

Prints one line per item (header, block descriptors, metadata records, frame heads), the size
of the head, and one "problem:" line per fault with the item and its byte offset. A file that
ends inside its last item, whose head is sound (what a power loss leaves of a file being
written), has a cut tail: one "cut tail:" line, not a problem. Exit status 0 when the file has
no problem, 1 when it has one (damage inside), 2 when it cannot be read, 3 when it is whole up
to a cut tail.
--rom-id checks the logger id of the type-7 record against the board's 8-byte 1-wire ROM id.
Every data frame is unpacked; --records prints its records ("record block B: HEX", timestamps
made absolute again). A high-speed block needs --subsamples: its sub-sample count and how many
4-, 2- and 1-byte channels it has (none of that is in the file). --frames reads a file of data
frames alone, with the record length (and high-speed layout) of each block given.

Layout (multi-byte fields big-endian):
  header, 42 bytes: 00 2A "MeasData v6.0" 00 00 00, version 6 (u16), CRC-16 (u16), ~PCODE,
    PCODE, lap, outing, fragment (u16 each), blocks (u8), measType (u8), creation time in six
    BCD bytes (yy mm dd hh mm ss), absolute lap (u16). The CRC is the reflected CRC-16 of
    polynomial 0x1021 from 0xFFFF without final XOR over the 42 bytes with offsets 0-1, 20-21
    and 34-39 zeroed.
  block descriptors, 9 bytes each, as many as byte 32 counts: block number (u8), record
    length (u32), four zero bytes.
  metadata records: FF, type (1..7), data length (u32), data. The head is the records of
    types 1 (channel description), 4 (start timestamp, u32), 3 (car id: 00 01 00 01, 31 bytes,
    00) and, optionally, 7 (first master id, second master id, logger id, u32 each).
    Later records: 5 the close timestamp (u32); 6 an event: 00 01 00 01, id, start, duration
    (u32 each), kind, severity (u8), source PID (u16), name 00 text 00, application name 00;
    2 the status block: "StateData V" 00, FF x 4, 0002, 0000, L (u16, bytes from offset 20),
    device id, reserved word, 6 x 00, PCODE, ~PCODE, offsets of the lap stack (68, 90) and of
    PAGE_01 (86) counted from offset 20, "PAGE_01" 00 and the 1056-byte page at 116 (times at
    0 and 6, ten 32-byte version texts of the connected units at 32, unit name at 416, file, project, log and user texts of 80 bytes at 448, 528, 608,
    688, program identifier at 1024), "PAGE_03" 00 at 1180, "LAP_STK" 00 at 1188, u16 n and n
    six-byte entries at 1196, "LAP_END" 00.
  then data frames and records in queue order; a frame: block number (u8, never FF),
    sample count (u8), packed length L (u16), L packed bytes. The sample count is the number
    of records R, or R x n for a high-speed block of n sub-samples.
  packed payload: header byte h, 0..127: h + 1 literal bytes follow; 0x80..0xFF: the next byte
    stands for 258 - h repetitions (3..130). It unpacks to R x record length bytes of planes.
  planes, n = 1: byte j of record i at i + j x R. High speed, e = (record length - 4) / n: the
    timestamps as above, then byte k of sub-sample row l of record i at 4R + k x nR + i x n + l;
    row l holds sample l of every 4-byte channel, then of every 2-byte, then of every 1-byte
    channel; in the record, each channel's n samples follow one another.
  timestamps in a frame: the first record's absolute, every later one the difference to the
    record before it (u32, modulo 2^32).
"""
import argparse
import struct
import sys

import crcmod

HEADER_SIZE = 42
MAGIC = b"MeasData v6.0"
VERSION = 6
DESCRIPTOR_SIZE = 9
RECORD_MARK = 0xFF
RECORD_HEAD = 6
FRAME_HEAD = 4
HDR_TYPE_MAX = 7
HEAD_TYPES = (1, 4, 3)          # always, in this order, after the descriptors
MASTER_IDS = 7                  # optional, right after them
CAR_ID_LEN = 36
RECORD_LENGTHS = {4: 4, 3: CAR_ID_LEN, 7: 12, 5: 4}
# A record of free length longer than this is a damaged length field, not one a power loss cut.
FREE_LENGTH_MAX = 1 << 24
EXIT_CUT_TAIL = 3
SB_FIXED = 1206                 # a status block with an empty lap stack

crc16 = crcmod.mkCrcFun(0x11021, initCrc=0xFFFF, rev=True, xorOut=0)
crc32 = crcmod.mkCrcFun(0x104C11DB7, initCrc=0, rev=True, xorOut=0)


def unpack(packed):
    """The plane buffer of a packed payload, or raises ValueError naming the offset."""
    out = bytearray()
    i = 0
    while i < len(packed):
        h = packed[i]
        i += 1
        if h < 0x80:
            if i + h + 1 > len(packed):
                raise ValueError("literal of %d bytes at payload offset %d runs past the payload" % (h + 1, i - 1))
            out += packed[i:i + h + 1]
            i += h + 1
        else:
            if i >= len(packed):
                raise ValueError("repetition at payload offset %d has no byte" % (i - 1))
            out += bytes([packed[i]]) * (258 - h)
            i += 1
    return bytes(out)


def records_of(plane, count, length, layout=None):
    """The records of a plane buffer with absolute timestamps; layout (n, c4, c2, c1) for high speed."""
    recs = [bytearray(length) for _ in range(count)]
    for i in range(count):
        for j in range(4):
            recs[i][j] = plane[i + j * count]
    if layout is None:
        for i in range(count):
            for j in range(4, length):
                recs[i][j] = plane[i + j * count]
    else:
        n, c4, c2, c1 = layout
        e = (length - 4) // n
        # Source offset of row l, position k: each channel's samples follow one another.
        pos = [[0] * e for _ in range(n)]
        src = 4
        first = 0
        for cnt, size in ((c4, 4), (c2, 2), (c1, 1)):
            for c in range(cnt):
                for l in range(n):
                    for b in range(size):
                        pos[l][first + size * c + b] = src
                        src += 1
            first += cnt * size
        base = 4 * count
        for k in range(e):
            for i in range(count):
                for l in range(n):
                    recs[i][pos[l][k]] = plane[base + k * n * count + i * n + l]
    ts = 0
    for i, r in enumerate(recs):
        delta = struct.unpack_from(">I", r, 0)[0]
        ts = delta if i == 0 else (ts + delta) & 0xFFFFFFFF
        struct.pack_into(">I", r, 0, ts)
    return [bytes(r) for r in recs]


class Decoder:
    def __init__(self, data, rom_id=None, layouts=None, show_records=False, keep_records=False):
        self.data = data
        self.rom_id = rom_id
        self.lines = []
        self.problems = []
        self.cut_tail = None
        self.blocks = {}
        self.layouts = layouts or {}
        self.show_records = show_records
        self.records = {} if keep_records else None  # block number -> records, timestamps absolute
        self.channel_description = None               # the type-1 record's bytes

    def say(self, text):
        self.lines.append(text)

    def problem(self, item, offset, text):
        self.problems.append("problem: %s at offset %d: %s" % (item, offset, text))

    def cut(self, item, offset, text):
        """The file ends inside item, whose head is sound: what a power loss leaves."""
        self.cut_tail = "cut tail: %s at offset %d: %s (%d bytes of it present)" % (
            item, offset, text, len(self.data) - offset)

    def u16(self, at):
        return struct.unpack_from(">H", self.data, at)[0]

    def u32(self, at):
        return struct.unpack_from(">I", self.data, at)[0]

    # ---- header ---------------------------------------------------------------------
    def header(self):
        d = self.data
        if len(d) < HEADER_SIZE:
            self.cut("header", 0, "file of %d bytes ends inside the 42-byte header" % len(d))
            return None
        h = d[:HEADER_SIZE]
        if h[0] != 0x00:
            self.problem("header", 0, "first byte 0x%02X, not 0x00" % h[0])
        if h[1] != HEADER_SIZE:
            self.problem("header", 1, "header length %d, not 42" % h[1])
        if h[2:15] != MAGIC:
            self.problem("header", 2, "magic %r, not %r" % (bytes(h[2:15]), MAGIC))
        if h[15:18] != b"\0\0\0":
            self.problem("header", 15, "bytes after the magic are not zero")
        version = self.u16(18)
        if version != VERSION:
            self.problem("header", 18, "format version %d, not 6" % version)
        stored = self.u16(20)
        zeroed = bytearray(h)
        for i in (0, 1, 20, 21, 34, 35, 36, 37, 38, 39):
            zeroed[i] = 0
        computed = crc16(bytes(zeroed))
        if stored != computed:
            self.problem("header", 20, "CRC 0x%04X stored, 0x%04X computed" % (stored, computed))
        pcode_inv, pcode = self.u16(22), self.u16(24)
        if pcode_inv != (~pcode & 0xFFFF):
            self.problem("header", 22, "project code 0x%04X and its complement 0x%04X disagree" % (pcode, pcode_inv))
        bcd = h[34:40]
        fields = []
        for i, b in enumerate(bcd):
            if (b >> 4) > 9 or (b & 0xF) > 9:
                self.problem("header", 34 + i, "creation time byte 0x%02X is not BCD" % b)
                fields.append(-1)
            else:
                fields.append((b >> 4) * 10 + (b & 0xF))
        limits = [(0, 99), (1, 12), (1, 31), (0, 23), (0, 59), (0, 59)]
        for i, (v, (lo, hi)) in enumerate(zip(fields, limits)):
            if v >= 0 and not lo <= v <= hi:
                self.problem("header", 34 + i, "creation time field %d out of range" % v)
        blocks = h[32]
        self.say("header offset 0: version %d crc 0x%04X pcode 0x%04X lap %d outing %d fragment %d abslap %d "
                 "blocks %d measType %d created %02d-%02d-%02d %02d:%02d:%02d"
                 % (version, stored, pcode, self.u16(26), self.u16(28), self.u16(30), self.u16(40), blocks, h[33],
                    *fields))
        if h[33] > 2:
            self.problem("header", 33, "measurement index %d above 2" % h[33])
        return blocks

    # ---- descriptors ------------------------------------------------------------------
    def descriptors(self, count):
        at = HEADER_SIZE
        for i in range(count):
            item = "descriptor %d" % (i + 1)
            if at + DESCRIPTOR_SIZE > len(self.data):
                self.cut(item, at, "runs past the end of the file")
                return len(self.data)
            number, length = self.data[at], self.u32(at + 1)
            if number in (0, RECORD_MARK):
                self.problem(item, at, "block number %d is not a usable block number" % number)
            elif number in self.blocks:
                self.problem(item, at, "block number %d described twice" % number)
            if self.data[at + 5:at + 9] != b"\0\0\0\0":
                self.problem(item, at + 5, "reserved bytes are not zero")
            if length < 4:
                self.problem(item, at + 1, "record length %d is shorter than its timestamp" % length)
            self.blocks[number] = length
            self.say("descriptor offset %d: block %d record length %d" % (at, number, length))
            at += DESCRIPTOR_SIZE
        return at

    # ---- records and frames -------------------------------------------------------------
    def record(self, at):
        """Decodes the record at `at` → (type, offset after it), or (None, end) when it cannot."""
        d = self.data
        if at + RECORD_HEAD > len(d):
            self.cut("record", at, "head runs past the end of the file")
            return None, len(d)
        kind, length = d[at + 1], self.u32(at + 2)
        item = "record type %d" % kind
        if not 1 <= kind <= HDR_TYPE_MAX:
            self.problem("record", at + 1, "type %d is not a metadata type" % kind)
            return None, len(d)
        body = at + RECORD_HEAD
        want = RECORD_LENGTHS.get(kind)
        if body + length > len(d):
            text = "length %d runs past the end of the file (%d bytes left)" % (length, len(d) - body)
            if (length == want) if want is not None else length < FREE_LENGTH_MAX:
                self.cut(item, at, text)
            else:
                self.problem(item, at + 2, text)
            return None, len(d)
        if want is not None and length != want:
            self.problem(item, at + 2, "length %d, not %d" % (length, want))
            return kind, body + length
        content = d[body:body + length]
        text = "record offset %d: type %d length %d" % (at, kind, length)
        if kind == 1:
            self.channel_description = bytes(content)
            text += " channel description %r" % bytes(content[:32]).decode("latin-1")
        elif kind == 4:
            text += " start %d" % self.u32(body)
        elif kind == 5:
            text += " end %d" % self.u32(body)
        elif kind == 2:
            text += self.status_block(item, body, bytes(content))
        elif kind == 6:
            text += self.event(item, body, bytes(content))
        elif kind == 3:
            if content[:4] != b"\0\1\0\1" or content[-1] != 0:
                self.problem(item, body, "car id record does not read 00 01 00 01 .. 00")
            text += " car id %r" % bytes(content[4:35]).rstrip(b"\0").decode("latin-1")
        elif kind == 7:
            first, second, logger = struct.unpack(">III", content)
            text += " master id 0x%08X boot count 0x%08X logger id 0x%08X" % (first, second, logger)
            if self.rom_id is not None and logger != crc32(self.rom_id):
                self.problem(item, body + 8, "logger id 0x%08X, CRC-32 of the ROM id is 0x%08X"
                             % (logger, crc32(self.rom_id)))
        self.say(text)
        return kind, body + length

    def status_block(self, item, body, c):
        """The fields of a status block ("StateData V") as text; its layout faults as problems."""
        if len(c) < SB_FIXED:  # not a "StateData V" record: test producers write short stand-ins
            return " status block of %d bytes, shorter than its %d fixed bytes: not decoded" % (len(c), SB_FIXED)
        u16 = lambda o: struct.unpack_from(">H", c, o)[0]
        text = lambda o, n: c[o:o + n].split(b"\0")[0].decode("latin-1")
        for off, want in ((0, b"StateData V\0"), (16, b"\0\2"), (116, b"PAGE_01\0"), (1180, b"PAGE_03\0"),
                          (1188, b"LAP_STK\0")):
            if c[off:off + len(want)] != want:
                self.problem(item, body + off, "reads %r, not %r" % (c[off:off + len(want)], want))
        n = u16(1196)
        end = 1198 + 6 * n
        if len(c) != end + 8 or c[end:end + 8] != b"LAP_END\0":
            self.problem(item, body + end, "LAP_END of a lap stack of %d entries missing" % n)
        if u16(20) != len(c) - 20:
            self.problem(item, body + 20, "L %d, the record holds %d bytes from offset 20" % (u16(20), len(c) - 20))
        if (u16(32) + u16(34)) != 0xFFFF:
            self.problem(item, body + 32, "project code 0x%04X and complement 0x%04X do not add to 0xFFFF"
                         % (u16(32), u16(34)))
        if u16(86) != 104 or u16(68) != 1176 or u16(90) != 1176:
            self.problem(item, body + 68, "offsets PAGE_01 %d, lap stack %d and %d, not 104 and 1176"
                         % (u16(86), u16(68), u16(90)))
        p1 = 124
        versions = [text(p1 + 32 + 32 * k, 32) for k in range(10)]
        return (" status block L %d device 0x%04X pcode 0x%04X complement 0x%04X page01 %d lapstack %d laps %d "
                "created %s requested %s file %r project %r log %r user %r ecu %r epk %r versions %r"
                % (u16(20), u16(22), u16(32), u16(34), u16(86), u16(68), n, c[p1:p1 + 6].hex(), c[p1 + 6:p1 + 12].hex(),
                   text(p1 + 448, 80), text(p1 + 528, 80), text(p1 + 608, 80), text(p1 + 688, 80), text(p1 + 416, 32),
                   text(p1 + 1024, 32), [v for v in versions if v]))

    def event(self, item, body, c):
        """The fields of an event record as text; a record that does not parse is a problem."""
        if len(c) < 4 + 16 + 2 + 1 or c[:4] != b"\0\1\0\1":
            self.problem(item, body, "event record does not start 00 01 00 01 with a 16-byte head")
            return " event (bad)"
        ident, start, duration, kind, severity, pid = struct.unpack_from(">IIIBBH", c, 4)
        parts = c[20:].split(b"\0")
        if len(parts) < 4 or parts[3] != b"":
            self.problem(item, body + 20, "name, text and application name do not end with their NULs")
            return " event (bad)"
        name, txt, app = (x.decode("latin-1") for x in parts[:3])
        return (" event id 0x%08X start %d duration %d kind %d severity %d pid 0x%X name %r text %r app %r"
                % (ident, start, duration, kind, severity, pid, name, txt, app))

    def frame(self, at):
        d = self.data
        if at + FRAME_HEAD > len(d):
            self.cut("frame", at, "head runs past the end of the file")
            return len(d)
        number, samples, length = d[at], d[at + 1], self.u16(at + 2)
        sound = number in self.blocks and samples > 0
        if number not in self.blocks:
            self.problem("frame", at, "block number %d has no descriptor" % number)
        if samples == 0:
            self.problem("frame", at + 1, "sample count 0")
        if at + FRAME_HEAD + length > len(d):
            text = "packed length %d runs past the end of the file" % length
            if sound and length <= self.packed_max(number, samples):
                self.cut("frame", at, text)
            else:
                self.problem("frame", at + 2, text)
            return len(d)
        self.say("frame offset %d: block %d samples %d packed length %d" % (at, number, samples, length))
        if number in self.blocks:
            self.frame_records(at, number, samples, self.data[at + FRAME_HEAD:at + FRAME_HEAD + length])
        return at + FRAME_HEAD + length

    def packed_max(self, number, samples):
        """The longest payload a frame of that block and sample count packs to (all literals)."""
        layout = self.layouts.get(number)
        plane = samples // (layout[0] if layout else 1) * self.blocks[number]
        return plane + (plane + 127) // 128

    def frame_records(self, at, number, samples, packed):
        record_len = self.blocks[number]
        layout = self.layouts.get(number)
        n = layout[0] if layout else 1
        if layout and (n * (4 * layout[1] + 2 * layout[2] + layout[3]) + 4 != record_len):
            self.problem("frame", at, "block %d: sub-sample layout %r does not make up record length %d"
                         % (number, layout, record_len))
            return
        if samples % n != 0:
            self.problem("frame", at + 1, "sample count %d is not a multiple of %d sub-samples" % (samples, n))
            return
        count = samples // n
        try:
            plane = unpack(packed)
        except ValueError as e:
            self.problem("frame", at + FRAME_HEAD, str(e))
            return
        if len(plane) != count * record_len:
            self.problem("frame", at + FRAME_HEAD, "unpacks to %d bytes, not %d records of %d"
                         % (len(plane), count, record_len))
            return
        if self.show_records or self.records is not None:
            recs = records_of(plane, count, record_len, layout)
            if self.records is not None:
                self.records.setdefault(number, []).extend(recs)
            if self.show_records:
                for r in recs:
                    self.say("record block %d: %s" % (number, r.hex()))

    def frames_only(self):
        at = 0
        while at < len(self.data):
            at = self.frame(at)

    def run(self):
        count = self.header()
        if count is None:
            return
        at = self.descriptors(count)
        # The head: types 1, 4, 3 in order, then 7 when present.
        for want in HEAD_TYPES:
            if at >= len(self.data):
                self.cut("record type %d" % want, at, "the file ends before it")
                return
            if self.data[at] != RECORD_MARK:
                self.problem("record type %d" % want, at, "missing: the head ends early or byte 32 miscounts "
                             "the descriptors")
                return
            kind, nxt = self.record(at)
            if kind is None:
                return
            if kind != want:
                self.problem("record type %d" % kind, at, "type %d found where the head has type %d" % (kind, want))
            at = nxt
        if at + 1 < len(self.data) and self.data[at] == RECORD_MARK and self.data[at + 1] == MASTER_IDS:
            kind, at = self.record(at)
            if kind is None:
                return
        self.say("head size %d" % at)
        while at < len(self.data):
            if self.data[at] == RECORD_MARK:
                kind, at = self.record(at)
                if kind is None:
                    return
            else:
                at = self.frame(at)


def load(path):
    """The bytes of a file, or None when it cannot be read (said on standard error)."""
    try:
        with open(path, "rb") as f:
            return f.read()
    except OSError as e:
        print("cannot read %s: %s" % (path, e), file=sys.stderr)
        return None


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("file")
    p.add_argument("--rom-id", help="the board's 1-wire ROM id, 16 hex digits")
    p.add_argument("--records", action="store_true", help="print the records of every data frame")
    p.add_argument("--subsamples", action="append", default=[], metavar="B:N:C4:C2:C1",
                   help="high-speed layout of block B")
    p.add_argument("--frames", action="append", default=[], metavar="B:LEN[:N:C4:C2:C1]",
                   help="the file holds data frames alone; block B has records of LEN bytes")
    a = p.parse_args()
    layouts, lengths = {}, {}
    try:
        for arg in a.subsamples:
            b, n, c4, c2, c1 = (int(x, 0) for x in arg.split(":"))
            layouts[b] = (n, c4, c2, c1)
        for arg in a.frames:
            f = [int(x, 0) for x in arg.split(":")]
            if len(f) not in (2, 6):
                raise ValueError(arg)
            lengths[f[0]] = f[1]
            if len(f) == 6:
                layouts[f[0]] = tuple(f[2:])
    except ValueError:
        print("--subsamples takes B:N:C4:C2:C1 and --frames B:LEN[:N:C4:C2:C1], numbers", file=sys.stderr)
        return 2
    if any(v[0] < 2 for v in layouts.values()):
        print("a high-speed layout has 2 or more sub-samples", file=sys.stderr)
        return 2
    rom = None
    if a.rom_id is not None:
        try:
            rom = bytes.fromhex(a.rom_id)
        except ValueError:
            rom = b""
        if len(rom) != 8:
            print("--rom-id takes 16 hex digits", file=sys.stderr)
            return 2
    data = load(a.file)
    if data is None:
        return 2
    dec = Decoder(data, rom, layouts, a.records)
    if a.frames:
        dec.blocks = lengths
        dec.frames_only()
    else:
        dec.run()
    for line in dec.lines + dec.problems + ([dec.cut_tail] if dec.cut_tail else []):
        print(line)
    return 1 if dec.problems else EXIT_CUT_TAIL if dec.cut_tail else 0


if __name__ == "__main__":
    sys.exit(main())
