#!/usr/bin/python3
"""CAN output of a running logger, logged with python-can through its bridge and checked by canmatrix.

    canout_unit.py write UNIT_DIR        writes UNIT_DIR/cfg/CAN.xml of the layout below
    canout_unit.py check HOST XCP_PORT CAN_PORT UNIT_DIR
        logs both buses for a few seconds while it sets an analog input through board.sock and
        toggles the event byte over XCP; then decodes every frame with canmatrix from a DBC of the
        same layout and recomputes it: checksums, counters, rows, event frames, scaled values,
        the rate limit of can1. Exit status 0 when every check held.
    canout_unit.py bad UNIT_DIR          writes a CAN.xml whose one field lies outside its payload
"""
import os
import socket
import struct
import sys
import threading
import time

PID = 1
ANA01 = 0x40010                   # signal-page float of analog input 1
EVENT_BYTE = 0x20000 + 0x10510    # a working-page byte the tool toggles
CHECKSUMS = [1, 2, 10, 11, 12, 20, 21]
CAN1_RATE = 0.1                   # messages per ms on can1

# Messages: (mailbox, interface, id, raster word, fields); a field is
# (kind, start, length, big-endian, extra) with kind "ctr" (start, end), "chk" (type, mask),
# "ana" (factor), "const" (value), "mux", "row" (row value, constant).
MESSAGES = []
for i, t in enumerate(CHECKSUMS):
    MESSAGES.append((i, 0, 0x100 + i, "R10ms", [
        ("ctr", 0, 4, False, (2, 9)), ("const", 8, 12, i % 2 == 1, 0xA5C), ("ana", 24, 16, False, 100.0),
        ("chk", 56, 8, False, (t, 0x7F))]))
MESSAGES.append((7, 0, 0x180, "R20ms", [("mux", 0, 8, False, None), ("row", 8, 16, True, (1, 0x1111)),
                                        ("row", 8, 16, True, (2, 0x2222)), ("row", 24, 8, False, (3, 0x33))]))
MESSAGES.append((8, 0, 0x1FF, "EventBased", [("const", 0, 8, False, 0xEE)]))
MESSAGES.append((9, 1, 0x80012345, "R10ms", [("ctr", 0, 8, False, (0, 255)), ("chk", 8, 8, False, (20, 0x01))]))
MESSAGES.append((10, 1, 0x200, "R10ms", [("ctr", 0, 8, False, (0, 255)), ("chk", 8, 8, False, (21, 0x01))]))


def write_xml(unit_dir, bad=False):
    lines = ['<?xml version="1.0"?>', "<Can>", "<CanIn>",
             ' <CanMb idx="0" intf="0" canId="7A0" fdf="false"/>',
             ' <CanSignal chIdx="0" msgIdx="0" sBit="0" len="16" bigEndian="false" outType="UINT16" RCType="SIG"/>',
             "</CanIn>", "<CanOut>", ' <Intf idx="1" rateLimt="%g" startDelay="0"/>' % CAN1_RATE]
    ch = 0
    for mb, intf, can_id, raster, fields in MESSAGES:
        lines.append(' <CanMb idx="%d" intf="%d" canDlc="8" canId="%X" event="%s" fdf="false" brs="false">'
                     % (mb, intf, can_id, raster))
        if raster == "EventBased":
            lines.append('  <Chan pid="%d" adr="%X" mask="1" type="UINT8" a="0" b="1" c="0" d="0" e="0" f="1"/>'
                         % (PID, EVENT_BYTE))
        lines.append(" </CanMb>")
        for kind, start, length, big, extra in fields:
            common = 'chIdx="%d" msgIdx="%d" sBit="%d" len="%d" bigEndian="%s"' % (
                ch, mb, start, length, "true" if big else "false")
            if kind == "ctr":
                lines.append(' <CanCounter %s start="%d" end="%d"/>' % (common, extra[0], extra[1]))
            elif kind == "chk":
                lines.append(' <CanChecksum %s type="%d" chkSumByteMask="%X"/>' % (common, extra[0], extra[1]))
            elif kind == "const":
                lines.append(' <CanConstant %s RCType="SIG" value="%X"/>' % (common, extra))
            elif kind == "mux":
                lines.append(' <CanConstant %s RCType="MUX" value="0"/>' % common)
            elif kind == "row":
                lines.append(' <CanConstant %s RCType="MSIG" RCValue="%d" value="%X"/>' % (common, extra[0], extra[1]))
            elif kind == "ana":
                lines.append(' <CanSignal %s RCType="SIG" adrType="meas_by_address" pid="%d" adr="%X" mask="0" '
                             'data_type="FLOAT" fact="%g" offs="0" signed="false" float="false"/>'
                             % (common, PID, ANA01, extra))
            ch += 1
    if bad:
        lines.append(' <CanConstant chIdx="%d" msgIdx="0" sBit="60" len="8" bigEndian="false" RCType="SIG" '
                     'value="1"/>' % ch)
    lines += ["</CanOut>", "</Can>", ""]
    os.makedirs(os.path.join(unit_dir, "cfg"), exist_ok=True)
    with open(os.path.join(unit_dir, "cfg", "CAN.xml"), "w") as f:
        f.write("\n".join(lines))


failures = []


def check(what, cond, detail=""):
    print(("ok   " if cond else "FAIL ") + what + ("" if cond else ": %s" % (detail,)), flush=True)
    if not cond:
        failures.append(what)


class Xcp:
    def __init__(self, host, port):
        self.to = (host, port)
        self.s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.s.bind((host, 0))
        self.s.settimeout(1.0)
        self.ctr = 0

    def ask(self, packet):
        self.ctr += 1
        self.s.sendto(struct.pack("<HH", len(packet), self.ctr) + packet, self.to)
        while True:
            try:
                data = self.s.recv(2048)
            except socket.timeout:
                return None
            if data[4] >= 0xFC:
                return data[4:]

    def upload(self, virt, n):
        a = self.ask(bytes([0xF4, n, 0, 0]) + struct.pack("<I", PID << 24 | virt))
        return a[1:] if a and a[0] == 0xFF else None

    def download(self, virt, data):
        return self.ask(bytes([0xED, len(data), 0, 0]) + struct.pack("<I", PID << 24 | virt) + data)


def board(unit_dir, line):
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.settimeout(5)
    s.connect(os.path.join(unit_dir, "board.sock"))
    s.sendall(line.encode() + b"\n")
    reply = s.recv(256).decode().strip()
    s.close()
    return reply


def dbc_text():
    out = ['VERSION ""', "", "NS_ :", "", "BS_:", "", "BU_: UNIT", ""]
    for mb, intf, can_id, raster, fields in MESSAGES:
        out.append("BO_ %d M%d: 8 UNIT" % (can_id, mb))  # bit 31 marks the extended ones in both
        for n, (kind, start, length, big, extra) in enumerate(fields):
            dbc_start = 8 * (start // 8) + 7 - start % 8 if big else start
            mux = " M" if kind == "mux" else (" m%d" % extra[0] if kind == "row" else "")
            out.append(' SG_ F%d%s : %d|%d@%d+ (1,0) [0|0] "" UNIT' % (n, mux, dbc_start, length, 0 if big else 1))
        out.append("")
    return "\n".join(out) + "\n"


def checksum(t, mask, data):
    import crcmod
    b = bytes(data[i] for i in range(8) if mask >> i & 1)
    if t in (1, 2):
        x = 0
        for v in b:
            x ^= v
        return x if t == 1 else x ^ 0xFF
    s = sum(b)
    if t == 10:
        return s & 0xFF
    if t == 11:
        return (s & 0xFF) ^ 0xFF
    if t == 12:
        while s > 0xFF:
            s = (s & 0xFF) + (s >> 8)
        return s
    poly = 0x11D if t == 20 else 0x12F
    return crcmod.mkCrcFun(poly, initCrc=0, rev=False, xorOut=0xFF)(b)


def run_check(host, xcp_port, can_port, unit_dir):
    import can
    import canmatrix.formats
    xcp = Xcp(host, xcp_port)
    deadline = time.time() + 30
    while xcp.ask(b"\xff\x00") is None and time.time() < deadline:
        pass
    check("board.sock sets analog input 1", board(unit_dir, "ana 0 2.5") == "ok")
    frames = {0: [], 1: []}
    stop = threading.Event()

    def log(channel):
        b = can.Bus(interface="socketcand", host=host, port=can_port, channel="can%d" % channel)
        while not stop.is_set():
            m = b.recv(0.2)
            if m is not None:
                # python-can 4.1's socketcand client marks every frame extended: the id's size tells
                frames[channel].append((m.timestamp, m.arbitration_id | (0x80000000 if m.arbitration_id > 0x7FF else 0),
                                        bytes(m.data)))
        b.shutdown()

    loggers = [threading.Thread(target=log, args=(c,)) for c in (0, 1)]
    for t in loggers:
        t.start()
    time.sleep(1.0)
    old = xcp.upload(EVENT_BYTE, 1)
    base = old[0] & 0xFE
    xcp.download(EVENT_BYTE, bytes([base]))
    time.sleep(0.3)
    edges = 0
    for _ in range(3):  # three rising edges
        xcp.download(EVENT_BYTE, bytes([base | 1]))
        edges += 1
        time.sleep(0.3)
        xcp.download(EVENT_BYTE, bytes([base]))
        time.sleep(0.3)
    time.sleep(0.3)
    ana = struct.unpack("<f", xcp.upload(ANA01, 4))[0]
    t_end = time.time()
    stop.set()
    for t in loggers:
        t.join()

    db = canmatrix.formats.loads(dbc_text(), import_type="dbc")[""]
    by_id = {}
    for f in db.frames:
        by_id[f.arbitration_id.id | (0x80000000 if f.arbitration_id.extended else 0)] = f
    layout = {can_id: (mb, intf, raster, fields) for mb, intf, can_id, raster, fields in MESSAGES}
    expect_ana = min(65535, max(0, int(ana * 100.0 + 0.5)))
    bad_sum, bad_ana, bad_const = [], [], []
    counters, rows, events = {}, [], 0
    for channel in (0, 1):
        for ts, can_id, data in frames[channel]:
            if can_id not in layout:
                failures.append("unknown frame 0x%X on can%d" % (can_id, channel))
                continue
            mb, intf, raster, fields = layout[can_id]
            if intf != channel:
                failures.append("0x%X on can%d" % (can_id, channel))
            decoded = {name: d.raw_value for name, d in by_id[can_id].decode(bytearray(data)).items()}
            for n, (kind, start, length, big, extra) in enumerate(fields):
                v = decoded.get("F%d" % n)
                if kind == "chk" and v != checksum(extra[0], extra[1] & ~(1 << (start // 8)), data):
                    bad_sum.append((hex(can_id), data.hex()))
                elif kind == "ctr":
                    counters.setdefault(can_id, []).append(v)
                elif kind == "const" and v != extra:
                    bad_const.append((hex(can_id), v))
                elif kind == "ana" and v != expect_ana and ts > t_end - 0.5:
                    bad_ana.append((hex(can_id), v))
                elif kind == "mux":
                    rows.append(v)
                elif kind == "row" and decoded.get("F0") == extra[0] and v != extra[1]:
                    bad_const.append((hex(can_id), "row", v))
            events += can_id == 0x1FF
    check("only the configured frames", not [f for f in failures if f.startswith(("unknown", "0x"))], failures[:3])
    check("frames on both buses", len(frames[0]) > 500 and len(frames[1]) > 50, (len(frames[0]), len(frames[1])))
    check("every checksum right", not bad_sum, bad_sum[:3])
    check("every constant and row value", not bad_const, bad_const[:3])
    check("analog input 1 scaled by 100 (%.3f → %d)" % (ana, expect_ana), not bad_ana, bad_ana[:3])
    for can_id, seq in counters.items():
        start, end = [f for f in layout[can_id][3] if f[0] == "ctr"][0][4]
        gaps = sum(1 for a, b in zip(seq, seq[1:]) if b != (a + 1 if a < end else start))
        if layout[can_id][1] == 0:
            check("counter of 0x%X from %d to %d without gap" % (can_id, start, end), gaps == 0 and max(seq) == end,
                  (gaps, seq[:12]))
    check("rows in turn", all(b == (a % 3) + 1 for a, b in zip(rows, rows[1:])) and len(rows) > 10, rows[:10])
    check("one event frame per rising edge", events == edges, (events, edges))
    span = frames[1][-1][0] - frames[1][0][0] if len(frames[1]) > 1 else 0
    rate = (len(frames[1]) - 1) / span if span else 0
    check("can1 within its rate limit (%.0f frames/s)" % rate, 0 < rate <= CAN1_RATE * 1000 * 1.1, rate)
    xcp.ask(b"\xfe")
    print("%d failure(s)" % len(failures))
    return 1 if failures else 0


def run_bad(host, xcp_port, can_port, unit_dir):
    """CAN output refused its layout: no frame of it; CAN input decodes and the unit answers."""
    import can
    xcp = Xcp(host, xcp_port)
    deadline = time.time() + 30
    while xcp.ask(b"\xff\x00") is None and time.time() < deadline:
        pass
    b = can.Bus(interface="socketcand", host=host, port=can_port, channel="can0")
    time.sleep(0.5)
    b.send(can.Message(arbitration_id=0x7A0, data=[0x34, 0x12], is_extended_id=False))
    seen = []
    end = time.time() + 1.0
    while time.time() < end:
        m = b.recv(0.2)
        if m is not None:
            seen.append(m.arbitration_id)
    b.shutdown()
    check("no CAN output frame", not seen, seen[:5])
    value = xcp.upload(0x40160, 4)  # memory_canin[0]
    check("CAN input decoded the frame", value == bytes([0x34, 0x12, 0, 0]), value and value.hex())
    xcp.ask(b"\xfe")
    print("%d failure(s)" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    if sys.argv[1] == "write":
        write_xml(sys.argv[2])
    elif sys.argv[1] == "bad":
        write_xml(sys.argv[2], bad=True)
    elif sys.argv[1] == "check":
        sys.exit(run_check(sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), sys.argv[5]))
    elif sys.argv[1] == "checkbad":
        sys.exit(run_bad(sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), sys.argv[5]))
