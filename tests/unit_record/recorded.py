"""What a unit recorded, read back by the independent decoder and the CSV exporter: its files on the
drives, the blocks' rows across files, the moving inputs it was given, and the probe's own samples."""
import csv
import math
import os
import re
import stat
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
TOOLS = os.path.join(HERE, "../../tools")
sys.path.insert(0, TOOLS)
sys.path.insert(0, os.path.join(HERE, "../support"))
import measfile_read  # noqa: E402
from unit_checks import check  # noqa: E402

NAME = re.compile(r"^[AB][0-9a-f]{7}\.[0-9a-f]{3}$")
TS_PER_S = 10000
TS_WRAP = 1 << 32


def now_ts():
    """The timestamp a fully synchronised unit of this host shows now (its core runs on CLOCK_MONOTONIC)."""
    return time.clock_gettime_ns(time.CLOCK_MONOTONIC) // 100000 % TS_WRAP


def files(drive_dir):
    """The names on a drive folder, sorted."""
    return sorted(n for n in os.listdir(drive_dir) if not n.startswith("."))


def read_only(path):
    return os.stat(path).st_mode & (stat.S_IWUSR | stat.S_IWGRP | stat.S_IWOTH) == 0


def decode(path):
    """→ the decoder's (status, lines) of a file."""
    p = subprocess.run(["/usr/bin/python3", os.path.join(TOOLS, "measfile_read.py"), path],
                       stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    return p.returncode, p.stdout.splitlines()


def check_whole(path):
    """The file decodes whole: no problem, no cut tail, its status block the last item."""
    rc, lines = decode(path)
    check(rc == 0, "%s decodes whole: %s" % (path, "\n".join(lines[-5:])))
    check(lines and " type 2 length " in lines[-1], "%s ends with its status block: %s" % (path, lines[-1:]))
    return lines


def equal_but_type4(flash, usb):
    """The USB copy holds the same bytes as the flash file but for the start timestamp (type 4)."""
    with open(flash, "rb") as f:
        a = bytearray(f.read())
    with open(usb, "rb") as f:
        b = bytearray(f.read())
    if len(a) != len(b):
        return False
    for line in decode(flash)[1]:
        m = re.match(r"record offset (\d+): type 4 length 4", line)
        if m:
            at = int(m.group(1)) + 6
            a[at:at + 4] = b[at:at + 4] = b"\0\0\0\0"
    return a == b


def export(path):
    """→ {block: (header, [rows])} of a file through the CSV exporter, each row a list of floats."""
    with tempfile.TemporaryDirectory() as out:
        p = subprocess.run(["/usr/bin/python3", os.path.join(TOOLS, "measfile_csv.py"), path, "--out", out],
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        check(p.returncode == 0, "export of %s: %s" % (path, p.stdout))
        blocks = {}
        for name in os.listdir(out):
            block = int(name.rsplit(".", 2)[-2])
            with open(os.path.join(out, name)) as f:
                r = list(csv.reader(f))
            blocks[block] = (r[0], [[float(x) for x in row] for row in r[1:]])
        return blocks


def ts_of(row):
    return round(row[0] * TS_PER_S) % TS_WRAP


# ---- moving inputs --------------------------------------------------------------------------
def waves(unit_conf):
    """The moving analog inputs a unit.conf gives: {input: (kind, a, b, period_s)}."""
    out = {}
    with open(unit_conf) as f:
        for line in f:
            m = re.match(r"\s*board\.ana\.(\d+)\s*=\s*(sine|triangle)\s+(\S+)\s+(\S+)\s+(\S+)", line)
            if m:
                out[int(m.group(1))] = (m.group(2), float(m.group(3)), float(m.group(4)), float(m.group(5)))
    return out


def wave_volts(w, ts):
    kind, a, b, period = w
    phase = math.fmod(ts / TS_PER_S, period) / period
    if kind == "sine":
        return a + b * math.sin(2 * math.pi * phase)
    return a + (b - a) * 2 * phase if phase < 0.5 else b - (b - a) * (2 * phase - 1)


def read_at_some_time(w, v, ts, before_ts, after_ts=0, tolerance=0.003):
    """v is the wave as the core converted it at some time from before_ts before ts to after_ts after it (100 us)."""
    step = 5  # 0.5 ms: the wave moves at most 1 mV in it
    return any(abs(wave_volts(w, (ts - k) % TS_WRAP) - v) <= tolerance for k in range(-after_ts, before_ts + 1, step))


def when(w, v, ts, tolerance=0.003):
    """When, within 2 s of ts (100 us), the wave read v: for messages."""
    for k in sorted(range(-20000, 20001, 5), key=abs):
        if abs(wave_volts(w, (ts - k) % TS_WRAP) - v) <= tolerance:
            return "%d before" % k
    return "never within 2 s"


# ---- the probe's samples ----------------------------------------------------------------------
def probe_samples(unit_dir):
    """{list number: {slot timestamp: slot bytes after it}} of the probe's data callbacks."""
    out = {}
    with open(os.path.join(unit_dir, "log/probe.csv")) as f:
        for line in f:
            parts = line.strip().split(",")
            if len(parts) != 6 or parts[1] != "1" or parts[2] != "0" or not parts[4]:
                continue
            slot = bytes.fromhex(parts[4])
            out.setdefault(int(parts[3]), {})[int.from_bytes(slot[:4], "big")] = slot[4:]
    return out
