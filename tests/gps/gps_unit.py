#!/usr/bin/python3
"""A running unit's GPS receiver fed from outside, read back by an XCP tool.

Three roads into "/tyCo/1": the unit's own pseudo-terminal (named in tyCo1.pty) written by the
generator tools/nmea_gen.py; python3-gps's FakePTY, whose end unit.conf names; a FIFO whose
writer closes and comes back. The gps_* variables read with SHORT_UPLOAD must equal
python3-nmea2's reading of the last sentences within one float32 step; 2.5 s of silence must
show fix 1 and dilutions 100.0. Run inside a network namespace of its own.
"""
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time

import numpy as np
import pynmea2
from gps import fake

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "../../tools"))
sys.path.insert(0, os.path.join(HERE, "../support"))
import nmea_gen  # noqa: E402
import xcp_udp  # noqa: E402

BUILD = os.environ.get("LOGGER_BINARY_DIR", os.path.join(HERE, "../../build"))
PID, PORT = 1, 5555
ADDR = {"gps_hour": (0x41502, "<h"), "gps_min": (0x41504, "<h"), "gps_sec": (0x41506, "<h"),
        "gps_hsec": (0x41508, "<h"), "gps_fix": (0x41514, "<i"), "gps_sig": (0x41510, "<i"),
        "gps_PDOP": (0x41518, "<f"), "gps_HDOP": (0x4151C, "<f"), "gps_VDOP": (0x41520, "<f"),
        "gps_lat": (0x41524, "<f"), "gps_long": (0x41528, "<f"), "gps_alt": (0x4152C, "<f"),
        "gps_speed": (0x41530, "<f"), "gps_direction": (0x41534, "<f"), "gps_msg_cnt": (0x414FA, "<H"),
        "gps_info_satid": (0x41144, "<i")}
failures = []


def check(what, cond, detail=""):
    print(("ok   " if cond else "FAIL ") + what + ("" if cond else f": {detail}"))
    if not cond:
        failures.append(what)


class Unit:
    def __init__(self, extra_conf=""):
        self.dir = tempfile.mkdtemp(prefix="logger_gps_")
        os.makedirs(os.path.join(self.dir, "nv"))
        shutil.copy(os.path.join(BUILD, "units/default/nv/dataset.bin"), os.path.join(self.dir, "nv"))
        with open(os.path.join(self.dir, "unit.conf"), "w") as f:
            f.write(f"pid = {PID}\nip = 127.0.0.1\nnetmask = 255.0.0.0\nxcp_port = {PORT}\n"
                    f"watchdog_action = record\n{extra_conf}")
        env = dict(os.environ, LOGGER_UNIT_DIR=self.dir)
        self.proc = subprocess.Popen([os.path.join(BUILD, "app/logger"), "0"], env=env, stdin=subprocess.DEVNULL,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.xcp = xcp_udp.Tool("127.0.0.1", PORT)
        if self.xcp.connect(30) is None:
            raise RuntimeError("the unit's XCP slave does not answer")

    def read(self, name):
        virt, fmt = ADDR[name]
        n = struct.calcsize(fmt)
        r = self.xcp.ask(bytes([0xF4, n, 0, 0]) + struct.pack("<I", PID << 24 | virt))
        if not r or r[0] != 0xFF:
            raise RuntimeError(f"SHORT_UPLOAD of {name} answered {r!r}")
        return struct.unpack(fmt, r[1:1 + n])[0]

    def wait(self, name, ok, seconds):
        t0 = time.monotonic()
        v = None
        while time.monotonic() - t0 < seconds:
            v = self.read(name)
            if ok(v):
                return True, v
            time.sleep(0.05)
        return False, v

    def close(self):
        self.proc.terminate()
        try:
            self.proc.wait(timeout=20)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        if failures:
            try:
                print(open(os.path.join(self.dir, "log/syslog.log"), errors="replace").read()[-3000:])
            except OSError:
                pass
        shutil.rmtree(self.dir, ignore_errors=True)


def f32_close(got, want):
    """Equal to the float32 of want within one float32 step."""
    w = np.float32(want)
    return abs(np.float32(got) - w) <= np.spacing(abs(w)) * 1.0001


def expect_reading(unit, lines, label):
    """The unit shows what python3-nmea2 reads from the last GGA, RMC and VTG of lines."""
    msgs = {}
    for line in lines:
        m = pynmea2.parse(line.strip())
        msgs[m.sentence_type] = m
    gga, vtg = msgs["GGA"], msgs["VTG"]
    ok, got = unit.wait("gps_lat", lambda v: f32_close(v, gga.latitude), 5.0)
    check(f"{label}: gps_lat is python3-nmea2's latitude {gga.latitude:.6f}", ok, got)
    check(f"{label}: gps_long", f32_close(unit.read("gps_long"), gga.longitude), unit.read("gps_long"))
    check(f"{label}: gps_alt", f32_close(unit.read("gps_alt"), float(gga.altitude)))
    check(f"{label}: gps_speed (km/h, VTG)", f32_close(unit.read("gps_speed"), float(vtg.spd_over_grnd_kmph)),
          unit.read("gps_speed"))
    check(f"{label}: gps_direction", f32_close(unit.read("gps_direction"), float(vtg.true_track)))
    t = gga.timestamp
    got_t = (unit.read("gps_hour"), unit.read("gps_min"), unit.read("gps_sec"), unit.read("gps_hsec"))
    check(f"{label}: UTC time", got_t == (t.hour, t.minute, t.second, t.microsecond // 10000), got_t)


def fix_lines(circuit, period, n, start=0):
    out = []
    for k, fx in enumerate(circuit.fixes(period, 1)):
        if k >= start + n:
            break
        if k >= start:
            out.append(nmea_gen.sentences(fx))
    return out


def peer_path(unit_dir, seconds=10):
    """The peer end of the unit's own pseudo-terminal, as tyCo1.pty names it; None after seconds."""
    deadline = time.monotonic() + seconds
    path = os.path.join(unit_dir, "tyCo1.pty")
    while time.monotonic() < deadline:
        try:
            for line in open(path):
                if line.startswith("path "):
                    return line[5:].strip()
        except OSError:
            pass
        time.sleep(0.05)
    return None


def own_pty(circuit):
    unit = Unit()
    try:
        path = peer_path(unit.dir)
        check("the line's file names the unit's pseudo-terminal", path is not None)
        if path is None:
            return
        fd = os.open(path, os.O_WRONLY | os.O_NOCTTY)
        groups = fix_lines(circuit, 0.1, 10)
        for g in groups:
            os.write(fd, "".join(g).encode())
            time.sleep(0.1)
        expect_reading(unit, groups[-1], "own pseudo-terminal")
        ok, fix = unit.wait("gps_fix", lambda v: v == 3, 2.0)
        check("GSA's 3D fix is published", ok, fix)
        check("PDOP 1.6 published", f32_close(unit.read("gps_PDOP"), 1.6))
        check("the satellite table is published", unit.read("gps_info_satid") == 4, unit.read("gps_info_satid"))
        os.close(fd)
        t0 = time.monotonic()
        ok, fix = unit.wait("gps_fix", lambda v: v == 1, 6.0)
        took = time.monotonic() - t0
        check("2.5 s of silence: fix 1", ok and took >= 2.3, f"fix {fix} after {took:.2f} s")
        check("silence: dilutions 100.0",
              all(unit.read(n) == 100.0 for n in ("gps_PDOP", "gps_HDOP", "gps_VDOP")))
        check("silence: signal 0", unit.read("gps_sig") == 0)
    finally:
        unit.close()


class Load:
    """The test load FakePTY expects: sentences and no serial header."""
    def __init__(self, lines):
        self.sentences = [ln.encode() for ln in lines]
        self.serial = None
        self.legend = None
        self.name = "generated"


def fake_pty(circuit):
    groups = fix_lines(circuit, 0.1, 10, start=200)
    lines = [ln for g in groups for ln in g]
    pty_ = fake.FakePTY(Load(lines), speed=9600)
    unit = Unit(f"gps_device = {pty_.byname}\n")
    try:
        for ln in lines:
            os.write(pty_.fd, ln.encode())
            time.sleep(0.01)
        expect_reading(unit, groups[-1], "FakePTY")
    finally:
        unit.close()
        os.close(pty_.fd)
        os.close(pty_.slave_fd)


def fifo(circuit):
    tmp = tempfile.mkdtemp(prefix="logger_gps_fifo_")
    path = os.path.join(tmp, "gps.fifo")
    os.mkfifo(path)
    unit = Unit(f"gps_device = {path}\n")
    try:
        for round_, start in enumerate((300, 500)):
            groups = fix_lines(circuit, 0.1, 5, start=start)
            fd = os.open(path, os.O_WRONLY)
            for g in groups:
                os.write(fd, "".join(g).encode())
                time.sleep(0.05)
            os.close(fd)  # the writer goes away; the next round comes back
            expect_reading(unit, groups[-1], f"FIFO writer {round_ + 1}")
    finally:
        unit.close()
        shutil.rmtree(tmp, ignore_errors=True)


def main():
    circuit = nmea_gen.Circuit()
    # The generator's sentences as python3-nmea2 reads them: position, speed, course, time.
    for fx in list(circuit.fixes(0.5, 1))[::20]:
        gga, _, _, _, rmc, vtg = nmea_gen.sentences(fx)
        g, r, v = pynmea2.parse(gga.strip()), pynmea2.parse(rmc.strip()), pynmea2.parse(vtg.strip())
        if not (abs(g.latitude - fx.lat) < 2e-6 and abs(g.longitude - fx.lon) < 2e-6 and
                abs(float(v.spd_over_grnd_kmph) - fx.speed) < 1e-3 and abs(float(r.true_course) - fx.course) < 0.01
                and abs(float(r.spd_over_grnd) * 1.852 - fx.speed) < 2e-3):
            check(f"generator fix at {fx.t:.1f} s agrees with python3-nmea2", False, (g, r, v, fx))
            break
    else:
        check("the generator's sentences agree with python3-nmea2 on position, speed and course", True)
    own_pty(circuit)
    fake_pty(circuit)
    fifo(circuit)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
