"""The lap function (0x08) and fuel consumption (0x0A) records of whole-unit tests, written from their byte
layout (little-endian; head, identity conversion, closing tag), and the set-up those tests share."""
import os
import struct
import subprocess
import time


def source(addr, data_type=6):
    """A 36-byte source descriptor: address, reserved word, identity conversion, data type."""
    return struct.pack("<II6fHH", addr, 0, 0, 1, 0, 0, 0, 1, data_type, 0)


def framed(type_code, length, body_at):
    """A record of length bytes: head, identity conversion, then body_at(bytes) fills it; its footer."""
    b = bytearray(length)
    b[0:12] = struct.pack("<HHHHHH", 0x4453, length, type_code, 0, 6, 0)
    b[16:40] = struct.pack("<6f", 0, 1, 0, 0, 0, 1)
    body_at(b)
    b[length - 2:length] = struct.pack("<H", 0x4542)
    return bytes(b)


def lapfunc_record(countdown_s=0.0, countdown_mode=0, im_trig_ms=0.0, segtime_mode=0):
    """Trigger on the record's board input, no speed source: no minimum distance or speed. A countdown mode
    other than 0 and 1 starts the countdown of countdown_s at each lap. An intermediate trigger time makes a
    press longer than it an intermediate trigger and a shorter one a lap at its release; segment mode 1 ends
    a segment at each intermediate trigger."""
    def body(b):
        b[272:288] = struct.pack("<4f", 50.0, im_trig_ms, 2000.0, 0.0)  # trigger times, re-trigger locks (ms)
        b[1092:1100] = struct.pack("<2f", 0.0, 100000.0)          # best lap above, best lap after a reset
        b[1104:1108] = struct.pack("<f", countdown_s)
        b[1108:1118] = struct.pack("<5H", 1, 1, 1, segtime_mode, countdown_mode)  # level, presets, modes
        b[1180:1182] = struct.pack("<H", 1)
    return framed(0x08, 1196, body)


FLOW_SOURCE = 0x01000000 | 0x105A8  # CAN_SAMPLEPOINT[0] of the unit of PID 1: 75.0


def fuelcons_record(adaption=1.0, reset_mode=0):
    """A flow of 75.0 x adaption x 0.001 per second from FLOW_SOURCE, a tank of 100."""
    def body(b):
        b[76:112] = source(FLOW_SOURCE)
        b[112:128] = struct.pack("<4f", adaption, 1.0, 100.0, 0.0)  # adaption, correction, tank, target
        b[132:140] = struct.pack("<4H", 1, 0, reset_mode, 1)        # active level, laprem, reset mode, flow
    return framed(0x0A, 148, body)


def write_dataset(build, unit, records, sets=()):
    """unit's nv/dataset.bin: the built-in defaults with records and NAME=VALUE settings (vc_dataset_writer)."""
    cmd = [os.path.join(build, "tools", "vc_dataset", "vc_dataset_writer"), "--out",
           os.path.join(unit, "nv", "dataset.bin")]
    for r in records:
        cmd += ["--record", r.hex()]
    for s in sets:
        cmd += ["--set", s]
    r = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if r.returncode != 0:
        raise SystemExit("FAIL: vc_dataset_writer ended with %d: %s" % (r.returncode, r.stdout))


def nv_records(source, unit):
    """{(element, record): (good copy, data)} of unit's nv/nvram.bin as tests/nvram/nvdecode.py reads it."""
    out = subprocess.run(["/usr/bin/python3", os.path.join(source, "tests", "nvram", "nvdecode.py"),
                          os.path.join(unit, "nv", "nvram.bin")], stdout=subprocess.PIPE, text=True).stdout
    got = {}
    for line in out.splitlines():
        p = line.split()
        if len(p) == 6 and p[0] == "rec":
            got[(int(p[1]), int(p[2]))] = (int(p[3]), bytes.fromhex(p[5]))
    return got


def wait_started(unit, seconds=30):
    """→ the unit's log once its start-up has ended, "" when it has not within seconds."""
    log = os.path.join(unit, "log", "syslog.log")
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        text = open(log, errors="replace").read() if os.path.exists(log) else ""
        if "Startup vkt: took" in text:
            return text
        time.sleep(0.05)
    return ""


def step_stamps(unit, drive="meas"):
    """The stamps (100 us) of the default measurement's 10 ms block (block 2) in unit's files on drive, in
    order: one per step the unit's 10 ms raster ran, the steps its lap function counts. A loaded host
    drops steps, so lap times go by these rather than by the host's clock. Needs tools/ on sys.path."""
    import measfile_read
    out = []
    folder = os.path.join(unit, drive)
    for name in sorted(os.listdir(folder)) if os.path.isdir(folder) else []:
        with open(os.path.join(folder, name), "rb") as f:
            dec = measfile_read.Decoder(f.read(), keep_records=True)
        dec.run()
        out += [struct.unpack(">I", r[:4])[0] for r in dec.records.get(2, []) if len(r) >= 4]
    return out


def steps_between(stamps, after, until):
    """Steps of stamps later than after, up to until (100 us units, modulo 2^32 as the unit counts them)."""
    after, span = int(after) % 2**32, (int(until) - int(after)) % 2**32
    return sum(1 for s in stamps if 0 < (s - after) % 2**32 <= span)


def unit_stamp(monotonic):
    """The unit's timestamp (100 us) at a moment of this host's monotonic clock, which is the unit's time source."""
    return int(monotonic * 10000) % 2**32
