#!/usr/bin/python3
"""NMEA 0183 receiver for tests: laps of a circuit as GGA, RMC, VTG, GSA and GSV at a fix period.

The circuit's centre line is a closed curve through approximate public coordinates of the track,
smoothed (periodic Catmull-Rom) and scaled to the circuit's length around its start/finish
point; the speed along it follows the curvature (lateral grip) with braking and acceleration
limits, so the car slows for corners as on the track. Each fix is one group of sentences.

Library use: Circuit(...).fixes(period, laps) yields Fix records; sentences(fix) gives its lines.
Command line: writes to a path (a pseudo-terminal's end, a FIFO, a file) or to a pseudo-terminal
of its own (--pty, its name printed on standard output), in real time, logging each fix's send
time (monotonic seconds) and position to --log as CSV.
"""
import argparse
import math
import os
import sys
import time
from dataclasses import dataclass

R_EARTH = 6378137.0
KNOT = 1.852  # km/h

# An approximate outline of a real circuit (degrees: latitude, longitude), start/finish first,
# in driving direction, and its length in metres. The coordinates are rough public ones; the
# generated centre line is scaled to the length.
CIRCUITS = {
    "monza": (5793.0, [
        (45.61856, 9.28120), (45.62442, 9.28460), (45.62960, 9.28855), (45.63230, 9.29130),
        (45.62950, 9.29050), (45.62270, 9.28880), (45.61690, 9.28690), (45.61300, 9.28585),
        (45.61160, 9.28430), (45.61210, 9.28110), (45.61150, 9.27710), (45.61080, 9.27520),
        (45.61320, 9.27600), (45.61590, 9.27880),
    ]),
}


@dataclass
class Fix:
    t: float        # seconds since the start of the run
    lat: float      # degrees
    lon: float
    speed: float    # km/h
    course: float   # degrees from north
    lap: int        # completed laps so far
    s: float        # metres along the lap


def _catmull(points, per_seg=40):
    n = len(points)
    out = []
    for i in range(n):
        p0, p1, p2, p3 = points[(i - 1) % n], points[i], points[(i + 1) % n], points[(i + 2) % n]
        for k in range(per_seg):
            u = k / per_seg
            u2, u3 = u * u, u * u * u
            out.append(tuple(0.5 * (2 * p1[j] + (-p0[j] + p2[j]) * u + (2 * p0[j] - 5 * p1[j] + 4 * p2[j] - p3[j]) * u2
                                    + (-p0[j] + 3 * p1[j] - 3 * p2[j] + p3[j]) * u3) for j in range(2)))
    return out


class Circuit:
    def __init__(self, name="monza", vmax=300.0, lat_acc=14.0, brake=12.0, accel=6.0):
        self.length, outline = CIRCUITS[name]
        self.sf = outline[0]
        lat0 = math.radians(self.sf[0])
        # Local plane (east, north) in metres around the start/finish point.
        enu = [((lo - self.sf[1]) * math.pi / 180 * R_EARTH * math.cos(lat0),
                (la - self.sf[0]) * math.pi / 180 * R_EARTH) for la, lo in outline]
        pts = _catmull(enu)
        raw = sum(math.dist(pts[i], pts[(i + 1) % len(pts)]) for i in range(len(pts)))
        k = self.length / raw
        self.pts = [(x * k, y * k) for x, y in pts]
        self.cum = [0.0]
        for i in range(len(self.pts)):
            self.cum.append(self.cum[-1] + math.dist(self.pts[i], self.pts[(i + 1) % len(self.pts)]))
        self.length = self.cum[-1]
        self.lat0 = lat0
        # Speed profile on the points: grip limit, then braking backwards and accelerating forwards.
        n = len(self.pts)
        v = []
        for i in range(n):
            a, b, c = self.pts[i - 1], self.pts[i], self.pts[(i + 1) % n]
            area2 = abs((b[0] - a[0]) * (c[1] - a[1]) - (b[1] - a[1]) * (c[0] - a[0]))
            d = math.dist(a, b) * math.dist(b, c) * math.dist(a, c)
            curv = 2 * area2 / d if d > 0 else 0.0
            v.append(min(vmax / 3.6, math.sqrt(lat_acc / curv) if curv > 1e-9 else vmax / 3.6))
        for _ in range(2):
            for i in range(2 * n, 0, -1):
                j, nx = i % n, (i + 1) % n
                seg = self.cum[j + 1] - self.cum[j] if j + 1 <= n else 0
                v[j] = min(v[j], math.sqrt(v[nx] ** 2 + 2 * brake * seg))
            for i in range(2 * n):
                j, nx = i % n, (i + 1) % n
                seg = self.cum[j + 1] - self.cum[j]
                v[nx] = min(v[nx], math.sqrt(v[j] ** 2 + 2 * accel * seg))
        self.v = v

    def at(self, s):
        """Position (lat, lon), speed m/s and course at s metres along the lap."""
        s %= self.length
        lo, hi = 0, len(self.pts)
        while hi - lo > 1:
            mid = (lo + hi) // 2
            if self.cum[mid] <= s:
                lo = mid
            else:
                hi = mid
        i, j = lo, (lo + 1) % len(self.pts)
        u = (s - self.cum[i]) / (self.cum[i + 1] - self.cum[i])
        x = self.pts[i][0] + u * (self.pts[j][0] - self.pts[i][0])
        y = self.pts[i][1] + u * (self.pts[j][1] - self.pts[i][1])
        speed = self.v[i] + u * (self.v[j] - self.v[i])
        course = math.degrees(math.atan2(self.pts[j][0] - self.pts[i][0], self.pts[j][1] - self.pts[i][1])) % 360
        lat = self.sf[0] + math.degrees(y / R_EARTH)
        lon = self.sf[1] + math.degrees(x / (R_EARTH * math.cos(self.lat0)))
        return lat, lon, speed, course

    def fixes(self, period, laps, start_s=-50.0):
        """Fixes every period seconds, starting start_s metres along (before the line), for laps laps."""
        s, t = start_s, 0.0
        total = laps * self.length
        while s < total + 50.0:
            lat, lon, v, course = self.at(s)
            yield Fix(t, lat, lon, v * 3.6, course, int(max(s, 0.0) // self.length), s)
            s += v * period
            t += period


def _ddmm(value, lat):
    a = abs(value)
    deg = int(a)
    minutes = (a - deg) * 60.0
    if lat:
        return f"{deg:02d}{minutes:07.4f}", "N" if value >= 0 else "S"
    return f"{deg:03d}{minutes:07.4f}", "E" if value >= 0 else "W"


def _line(body):
    cs = 0
    for ch in body:
        cs ^= ord(ch)
    return f"${body}*{cs:02X}\r\n"


def sentences(fix, utc0=(2026, 12, 26, 12, 0, 0.0), sats=(4, 9, 12, 17, 23, 28, 31)):
    """The lines of one fix: GGA, GSA, GSV (two messages), RMC, VTG."""
    y, mo, d, h, mi, s0 = utc0
    secs = h * 3600 + mi * 60 + s0 + fix.t
    hh, rem = divmod(secs, 3600)
    mm, ss = divmod(rem, 60)
    utc = f"{int(hh) % 24:02d}{int(mm):02d}{ss:05.2f}"
    la, ns = _ddmm(fix.lat, True)
    lo, ew = _ddmm(fix.lon, False)
    knots = fix.speed / KNOT
    out = [_line(f"GPGGA,{utc},{la},{ns},{lo},{ew},1,{len(sats):02d},0.9,120.5,M,47.0,M,,")]
    prn = ",".join(f"{p:02d}" for p in sats) + "," * (12 - len(sats))
    out.append(_line(f"GPGSA,A,3,{prn},1.6,0.9,1.3"))
    blocks = [f"{p:02d},{30 + 5 * i:02d},{(40 * i) % 360:03d},{35 + i:02d}" for i, p in enumerate(sats)]
    msgs = [blocks[i:i + 4] for i in range(0, len(blocks), 4)]
    for m, group in enumerate(msgs, 1):
        out.append(_line(f"GPGSV,{len(msgs)},{m},{len(sats):02d}," + ",".join(group)))
    out.append(_line(f"GPRMC,{utc},A,{la},{ns},{lo},{ew},{knots:.3f},{fix.course:.2f},{d:02d}{mo:02d}{y % 100:02d},,"))
    out.append(_line(f"GPVTG,{fix.course:.2f},T,,M,{knots:.3f},N,{fix.speed:.3f},K"))
    return out


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--circuit", default="monza", choices=sorted(CIRCUITS))
    ap.add_argument("--period", type=float, default=0.1, help="fix period T, s")
    ap.add_argument("--laps", type=float, default=1.0)
    ap.add_argument("--out", help="path to write to (a pseudo-terminal's end, a FIFO, a file)")
    ap.add_argument("--pty", action="store_true", help="make a pseudo-terminal and print its name")
    ap.add_argument("--log", help="CSV of send time (monotonic s), fix time, lat, lon, speed, course")
    ap.add_argument("--fast", action="store_true", help="do not wait between fixes")
    ap.add_argument("--tee", help="file that gets every byte sent as well")
    ap.add_argument("--lead", type=float, default=50.0, help="metres driven before the start/finish line")
    ap.add_argument("--vmax", type=float, default=300.0, help="top speed, km/h")
    ap.add_argument("--lat-acc", type=float, default=14.0, help="lateral grip, m/s²")
    ap.add_argument("--brake", type=float, default=12.0, help="braking, m/s²")
    ap.add_argument("--accel", type=float, default=6.0, help="acceleration, m/s²")
    a = ap.parse_args(argv)
    circuit = Circuit(a.circuit, vmax=a.vmax, lat_acc=a.lat_acc, brake=a.brake, accel=a.accel)
    if a.pty:
        import pty
        import tty
        master, slave = pty.openpty()
        tty.setraw(slave)
        print(os.ttyname(slave), flush=True)
        fd = master
    elif a.out:
        fd = os.open(a.out, os.O_WRONLY | os.O_NOCTTY)
    else:
        fd = sys.stdout.fileno()
    log = open(a.log, "w") if a.log else None
    tee = open(a.tee, "wb") if a.tee else None
    t0 = time.monotonic()
    for fix in circuit.fixes(a.period, a.laps, -a.lead):
        if not a.fast:
            delay = t0 + fix.t - time.monotonic()
            if delay > 0:
                time.sleep(delay)
        data = "".join(sentences(fix)).encode()
        sent = time.monotonic()
        os.write(fd, data)
        if tee:
            tee.write(data)
        if log:
            log.write(f"{sent:.6f},{fix.t:.3f},{fix.lat:.8f},{fix.lon:.8f},{fix.speed:.3f},{fix.course:.3f}\n")
    for f in (log, tee):
        if f:
            f.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
