#!/usr/bin/python3
"""GPS laps of a whole unit in real time: trigger points, the lap function, track detection, teaching.

The unit's data set (written here from the byte layouts of the records) holds a lap function in
GPS mode with track detection, and two GPS channels with a fixed point on the start/finish line,
one fed with the unit's own position, speed and heading, one with the position alone; the first
also has a teach input on a working-page cell. All sources are the unit's own gps_* variables.
tools/nmea_gen.py drives five laps of the circuit at T = 100 ms into the unit's pseudo-terminal,
logging each fix's send time; the probe consumer takes the channels' outputs in a 10 ms list that
keeps every slot, and
the unit, fully synchronised, records both flags in a 10 ms block of its measurement files.

Oracle: python3-nmea2 reads the sentences sent; a crossing of the line through the point across the
course is interpolated between fixes at their send times. Every crossing after the first must
give one flag edge of each channel and one lap of the lap function, none missed or doubled; the
lap times of the edges must equal the computed ones within T (with speed and heading) and 2 T
(without: the fix after closest approach fires) on the slots' stamps (this host's clock at each
step), bounds of a loaded host's real time, the spread seen being printed. The flags' edges in the files (read by tools/measfile_read.py) must give the
edges the measurement gives on the unit's clock (each rose after the step before and by the step
that shows it, in the files and in the probe's list, and those spans share a moment), with none
missed or doubled; the
unit's clock falls behind a loaded host's, so against the crossings they are printed only, as
are the lap function's, which counts its model's steps: its lap times must be the first channel's
within 2 T on that clock (its running lap time, recorded beside the flags, read at each edge), its
lap counter changing once at each later crossing in the files, and the taught point's edges are
counted there. Track detection with cfg/rtracks.xml (xmllint-clean: the circuit, one on its
start point 500 m longer, ten more within 15 km): the first lap decides the circuit with a change
(element 18 holds its id); life 2 knows it at once, with no change, and shows the point taught in
life 1 (element 19); life 3 with a section announcing 10^9 tracks names line and column and
knows no track; life 4 without the file logs its absence once.

    gps_laps_unit.py      (in a network namespace of its own; LOGGER_BINARY_DIR, LOGGER_SOURCE_DIR)
"""
import math
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import time

import pynmea2

HERE = os.path.dirname(os.path.abspath(__file__))
SRC = os.environ.get("LOGGER_SOURCE_DIR", os.path.join(HERE, "../.."))
BUILD = os.environ.get("LOGGER_BINARY_DIR", os.path.join(SRC, "build"))
sys.path.insert(0, os.path.join(SRC, "tools"))
sys.path.insert(0, os.path.join(SRC, "tests/support"))
import measfile_read  # noqa: E402
import nmea_gen  # noqa: E402
from probe_unit import Checks, poll, start, stop  # noqa: E402
import gps_unit  # noqa: E402  (beside this script)
from xcp_udp import Tool  # noqa: E402

# The unit runs as ./run.sh runs it: where the host grants real-time priorities its urgent tasks run as host
# real-time threads, so that a loaded host drops few of its steps. The lap distance counts them, and track
# detection matches a lap to a track within 100 m of its length.
os.environ.setdefault("LOGGER_RT_PRIO", "1")
PID, PORT = 1, 5555
T = 0.1
LAPS = 5
LEAD = 400.0  # metres driven before the line: the position, speed and heading are judged by then
CAR = dict(vmax=600.0, lat_acc=150.0, brake=120.0, accel=100.0)  # a quick car: five laps in about three minutes
OWN = PID << 24
GPS_LAT, GPS_LONG, GPS_SPEED, GPS_DIR = 0x41524, 0x41528, 0x41530, 0x41534
WORK, SIMU8_1 = 0x20000, 0x1A306
VC = 31 << 18
LAPFUNC, GPS_FULL, GPS_POS = 0, 1, 2     # channel numbers in the data set
CIRCUIT_ID, LONGER_ID = 7, 8
R_EARTH = 6378137.0
check = Checks()


def vc(chan, sub):
    return VC | chan << 8 | sub


def source(addr, data_type=6, b=1.0, f=1.0):
    """A 36-byte source descriptor: address, conversion value × b / f, data type."""
    return struct.pack("<II6fHH", addr, 0, 0, b, 0, 0, 0, f, data_type, 0)


def framed(type_code, length):
    rec = bytearray(length)
    struct.pack_into("<HHHHH", rec, 0, 0x4453, length, type_code, 0, 6)
    struct.pack_into("<6f", rec, 16, 0, 1, 0, 0, 0, 1)
    struct.pack_into("<H", rec, length - 2, 0x4542)
    return rec


def lapfunc_record(sf):
    """Lap function, trigger from the GPS position, distance from the GPS speed, track detection on."""
    r = framed(0x08, 1196)
    r[40:76] = source(0xFFFFFFFF)
    r[76:112] = source(OWN | GPS_SPEED, f=3.6)   # m/s
    r[112:148] = source(OWN | GPS_LAT)
    r[148:184] = source(OWN | GPS_LONG)
    r[184:220] = source(OWN | GPS_SPEED)         # km/h
    r[220:256] = source(OWN | GPS_DIR)
    struct.pack_into("<4f", r, 256, 5000.0, 0.0, 50.0, 0.0)  # track length, min speed, min and max distance %
    struct.pack_into("<5H", r, 1108, 1, 1, 1, 0, 0)
    struct.pack_into("<3f", r, 1132, sf[1], sf[0], 30.0)     # trigger point longitude, latitude, radius
    struct.pack_into("<5H", r, 1180, 1, 0, 1, 0, 0)          # outing edge, segments %, track detection
    return bytes(r)


def writer_gps(sf, full):
    """The --gps text of a channel with fixed point 0 on the start/finish point."""
    spec = f"lat={OWN | GPS_LAT},lon={OWN | GPS_LONG},point={sf[0]!r}/{sf[1]!r}/30"
    if full:
        spec += f",speed={OWN | GPS_SPEED},heading={OWN | GPS_DIR},teach={WORK + SIMU8_1}/1/30"
    return spec


def tracks_file(sf, length):
    lines = ['<?xml version="1.0" encoding="UTF-8"?>', "<Tracks>", '  <BaseTracks version="1" num="2">']
    track = '    <track name="{}" trackId="{}" latitude="{:.6f}" longitude="{:.6f}" tracklen="{:.1f}"/>'
    lines.append(track.format("Longer", LONGER_ID, sf[0], sf[1], length + 500.0))
    lines.append(track.format("Circuit", CIRCUIT_ID, sf[0], sf[1], length))
    lines += ["  </BaseTracks>", '  <CustomTracks version="1" num="10">']
    for k in range(10):  # 2 .. 11 km east and north: in range, far from the line
        lines.append(track.format(f"Near{k}", 100 + k, sf[0] + 0.012 * (k + 1) / 1.33, sf[1] + 0.012 * (k + 1),
                                  2000.0 + 100 * k))
    lines += ["  </CustomTracks>", "</Tracks>", ""]
    return "\n".join(lines)


def make_unit(circuit):
    unit = tempfile.mkdtemp(prefix="logger_gpslaps_")
    os.makedirs(os.path.join(unit, "nv"))
    os.makedirs(os.path.join(unit, "cfg"))
    sf = circuit.sf
    subprocess.run([os.path.join(BUILD, "tools/vc_dataset/vc_dataset_writer"), "--out",
                    os.path.join(unit, "nv/dataset.bin"), "--record", lapfunc_record(sf).hex(),
                    "--gps", writer_gps(sf, True), "--gps", writer_gps(sf, False)], check=True)
    with open(os.path.join(unit, "unit.conf"), "w") as f:
        f.write(f"pid = {PID}\nip = 127.0.0.1\nnetmask = 255.0.0.0\nxcp_port = {PORT}\nwatchdog_action = record\n"
                "tsyn.full_sync = 1\n")  # synchronised: the unit records from its start
    with open(os.path.join(unit, "probe.lists"), "w") as f:
        # The flags in a list that keeps every slot: a one-step pulse is never skipped by a late delivery.
        f.write(f"{PID} R10ms every 1 -1 {vc(GPS_FULL, 80):#x} {vc(GPS_POS, 80):#x} {vc(GPS_FULL, 48):#x} "
                f"{vc(LAPFUNC, 4):#x}\n")
        f.write(f"{PID} R10ms online 1 -4 {vc(LAPFUNC, 63):#x} {vc(LAPFUNC, 94):#x} {vc(LAPFUNC, 93):#x} "
                f"{vc(GPS_FULL, 16):#x} {vc(GPS_FULL, 32):#x}\n")
    # The first logging records both channels' flags, the taught point's and the lap function's lap counter in a
    # 10 ms block (block 1 of the files): one record per step the unit ran, none lost, where the probe's list may
    # skip a slot.
    flags = [f"{OWN | vc(GPS_FULL, 80):08X}", f"{OWN | vc(GPS_POS, 80):08X}", f"{OWN | vc(GPS_FULL, 48):08X}",
             f"{OWN | vc(LAPFUNC, 4):08X}"]
    with open(os.path.join(unit, "cfg/m01.xml"), "w") as f:
        f.write('<?xml version="1.0" encoding="utf-8"?>\n'
                '<AcqInfo ident="gps_laps" num_blocks="1" num_conditions="0" version="1" protocol="0">\n'
                '  <AsapName name="gps"/>\n  <PstName name="gps_laps"/>\n  <UserInfo name="GPS trigger flags"/>\n'
                '  <Block name="flags_10ms" idx="0" num_seqs="2" true_div="1" false_div="1" Raster="R10ms">\n'
                '    <CopySeq idx="0" align="1" size="1" num="4">\n' +
                "".join(f'      <adr idx="{k}" adr="{a}"/>\n' for k, a in enumerate(flags)) +
                '    </CopySeq>\n    <CopySeq idx="1" align="4" size="4" num="1">\n'
                f'      <adr idx="0" adr="{OWN | vc(LAPFUNC, 60):08X}"/>\n'
                "    </CopySeq>\n  </Block>\n</AcqInfo>\n")
    with open(os.path.join(unit, "cfg/m01.qmv"), "w") as f:
        f.write("1 flag_speed_heading UINT8 1\n1 flag_position UINT8 1\n1 flag_taught UINT8 1\n1 lap_counter UINT8 1\n"
                "1 lap_time UINT32 1\n")
    path = os.path.join(unit, "cfg/rtracks.xml")
    with open(path, "w") as f:
        f.write(tracks_file(sf, circuit.length))
    lint = subprocess.run(["xmllint", "--noout", path], capture_output=True, text=True)
    check("the tracks file is xmllint-clean", lint.returncode == 0, lint.stderr)
    return unit


def samples(unit, list_no, fmt, host=False):
    """→ [(time s, values)] of a list's slots: a 4-byte stamp (100 us), then the values big-endian. The
    time is the slot's stamp (the unit's clock, which a loaded host holds back), or with host the
    probe's host clock at the callback."""
    out = []
    try:
        lines = open(os.path.join(unit, "log/probe.csv")).read().splitlines()
    except OSError:
        return out
    for line in lines:
        p = line.split(",")
        if len(p) >= 5 and p[1] == "1" and p[2] == "0" and p[3] == str(list_no) and len(p[4]) > 8:
            raw = bytes.fromhex(p[4])
            if len(raw) == 4 + struct.calcsize(">" + fmt):
                t = int(p[0]) * 1e-3 if host else struct.unpack(">I", raw[:4])[0] * 1e-4
                out.append((t, struct.unpack(">" + fmt, raw[4:])))
    return out


def drive(unit, laps, tee, log):
    """Runs the generator into the unit's line in real time; → its exit status."""
    path = gps_unit.peer_path(unit, 20)
    if path is None:
        return None
    args = ["/usr/bin/python3", os.path.join(SRC, "tools/nmea_gen.py"), "--out", path, "--period", str(T),
            "--laps", str(laps), "--lead", str(LEAD), "--tee", tee, "--log", log]
    for k, v in CAR.items():
        args += ["--" + k.replace("_", "-"), str(v)]
    return subprocess.Popen(args)


def crossings(tee, log, sf):
    """Times (send clock, s) at which the sentences sent cross the line through sf across the course."""
    fixes = []
    for line in open(tee, errors="replace"):
        if line.startswith("$GPRMC"):
            m = pynmea2.parse(line.strip())
            fixes.append((m.latitude, m.longitude, float(m.true_course)))
    sent = [float(row.split(",")[0]) for row in open(log)]
    lat0 = math.radians(sf[0])

    def along(fx, course):
        e = math.radians(fx[1] - sf[1]) * R_EARTH * math.cos(lat0)
        n = math.radians(fx[0] - sf[0]) * R_EARTH
        c = math.radians(course)
        return e * math.sin(c) + n * math.cos(c), math.hypot(e, n)

    out = []
    for i in range(min(len(fixes), len(sent)) - 1):
        a, near = along(fixes[i], fixes[i][2])
        b, _ = along(fixes[i + 1], fixes[i][2])
        if near < 200.0 and a < 0.0 <= b:
            out.append(sent[i] + (sent[i + 1] - sent[i]) * (-a) / (b - a))
    return out


def recorded(unit, checked=True):
    """[(unit time s, (flag with speed and heading, flag of the position, flag of the taught point, the lap
    function's lap counter, its running lap time in 10 ms))] of block 1
    of every measurement file, as the independent decoder reads them, in time order: one record per step of
    the unit's 10 ms raster (a file on both drives counted once)."""
    out, seen = [], set()
    for drive in ("meas", "meas2"):
        for root, _, files in os.walk(os.path.join(unit, drive)):
            for name in sorted(files):
                dec = measfile_read.Decoder(open(os.path.join(root, name), "rb").read(), keep_records=True)
                dec.run()
                if checked:
                    check(f"{drive}/{name} decodes without a problem", not dec.problems, dec.problems[:3])
                if name in seen:
                    continue
                seen.add(name)
                out += [(struct.unpack(">I", r[:4])[0] * 1e-4, struct.unpack(">4BI", r[4:]))
                        for r in dec.records.get(1, []) if len(r) == 12]
    return sorted(out, key=lambda rec: rec[0])


def rising_at(series, index):
    """Indexes of the records in which a flag rises."""
    at, last = [], 0
    for k, (_, v) in enumerate(series):
        if v[index] and not last:
            at.append(k)
        last = v[index]
    return at


def changed_at(series, index):
    """Indexes of the records in which a value differs from the record before."""
    return [k for k in range(1, len(series)) if series[k][1][index] != series[k - 1][1][index]]


def edge_spans(series, index):
    """(time of the step before, time of the step) of each rising edge of a flag: the flag rose between them."""
    return [(series[k - 1][0], series[k][0]) for k in rising_at(series, index) if k > 0]


def edges(series, index):
    """Unit times of the rising edges of a flag."""
    out, last = [], 0
    for t, v in series:
        if v[index] and not last:
            out.append(t)
        last = v[index]
    return out


def lap_times(times):
    return [b - a for a, b in zip(times, times[1:])]


def compare(label, got, want, bound):
    check(f"{label}: one lap per crossing ({len(want)} laps)", len(got) == len(want), f"{got} against {want}")
    if len(got) != len(want) or not want:
        return
    err = [g - w for g, w in zip(got, want)]
    worst = max(abs(e) for e in err)
    print(f"  {label}: lap time errors {', '.join(f'{1000 * e:+.1f}' for e in err)} ms (spread seen {1000 * worst:.1f} ms)")
    check(f"{label}: lap times within {1000 * bound:.0f} ms of the crossings", worst <= bound, err)


def press(tool, value):
    return tool.ask(bytes([0xED, 1, 0, 0]) + struct.pack("<I", PID << 24 | (WORK + SIMU8_1)) + bytes([value])) == b"\xff"


def syslog(unit):
    try:
        return open(os.path.join(unit, "log/syslog.log"), errors="replace").read()
    except OSError:
        return ""


def element(unit, elem):
    out = subprocess.run(["/usr/bin/python3", os.path.join(SRC, "tests/nvram/nvdecode.py"),
                          os.path.join(unit, "nv/nvram.bin")], capture_output=True, text=True).stdout
    recs = {}
    for line in out.splitlines():
        p = line.split()
        if p and p[0] == "rec" and int(p[1]) == elem:
            recs[int(p[2])] = bytes.fromhex(p[5])
    return recs


def life1(unit, circuit, work):
    """Five laps; the point taught in lap 2. → the taught position (lat, lon) the unit shows."""
    p = start(BUILD, unit)
    taught = None
    try:
        tool = Tool("127.0.0.1", PORT)
        check("life 1: XCP answers", (tool.connect(30) or b"")[:1] == b"\xff")
        check("life 1: SET_CAL_PAGE working page", tool.ask(bytes([0xEB, 1, 0, 1])) == b"\xff")
        press(tool, 0)
        time.sleep(2.5)  # past the channels' quiet start
        tee, log = os.path.join(work, "sent1.nmea"), os.path.join(work, "sent1.csv")
        gen = drive(unit, LAPS, tee, log)
        check("life 1: the unit names its line", gen is not None)
        if gen is None:
            return None
        fixes = list(circuit.fixes(T, LAPS, -LEAD))
        time.sleep(next(fx.t for fx in fixes if fx.s > 1.4 * circuit.length))  # in lap 2
        check("life 1: teach press", press(tool, 1))
        time.sleep(0.3)
        press(tool, 0)
        gen.wait(timeout=fixes[-1].t + 60)
        check("life 1: the generator ran its laps", gen.returncode == 0, gen.returncode)
        time.sleep(1.0)
        crossed = crossings(tee, log, circuit.sf)
        want = lap_times(crossed)

        # A loaded host hands the last sentences on, and the records past the data delay to the files, late.
        def caught_up():
            got, rec = samples(unit, 0, "BBBB"), recorded(unit, checked=False)
            return all(len(edges(series, k)) >= len(crossed) for series, k in ((got, 0), (got, 1), (rec, 0), (rec, 1)))
        poll(caught_up, 30)
        # On the steps' own stamps (this host's clock at each step): the list's callbacks come late in bursts.
        flags = samples(unit, 0, "BBBB")
        values = samples(unit, 1, "Iifff")
        stamped = samples(unit, 0, "BBBB")
        compare("speed and heading", lap_times(edges(flags, 0)), want, T)
        compare("position only", lap_times(edges(flags, 1)), want, 2 * T)
        # The lap function counts its steps, so its lap times go by the unit's clock, against the crossings
        # only as a figure.
        rec = recorded(unit)
        counted = [t1 for (_, v0), (t1, v1) in zip(stamped, stamped[1:]) if v1[3] != v0[3]]
        laps = [next((v[0] / 100 for t, v in values if t >= at + 0.03), None) for at in counted]
        laps = [x for x in laps if x is not None]
        print("  lap function's lap times:", ", ".join(f"{x:.2f}" for x in laps))
        # The first crossing comes before the lap's minimum distance: it starts no lap, and the first
        # lap time runs from the start.
        check("the lap function ends one lap at each later crossing", len(laps) == len(want), (laps, want))
        # The lap function counts the steps of its model, in a raster task of its own that drops steps apart
        # from the one that records the block: its lap times are compared with the channel's on the model's
        # own clock, its running lap time as each record shows it. At each channel edge that clock gives how
        # long after (or before) the edge the lap function fired; a lap's difference to the channel's is the
        # change of that lag from one crossing to the next.
        lags = []
        for k, e in enumerate(rising_at(rec, 0)[1:len(laps) + 1]):
            run = rec[e][1][4] * 0.01
            lags.append(-run if run < 2 * T else laps[k] - run)
        print("  lap function against the crossings:",
              ", ".join(f"{1000 * (a - b):+.0f}" for a, b in zip(laps[1:], want[1:])), "ms; fired after the "
              "channel's edges on its own clock:", ", ".join(f"{1000 * x:+.0f}" for x in lags), "ms")
        if len(laps) == len(want) == len(lags) and want:
            err = [b - a for a, b in zip(lags, lags[1:])]
            check("the lap function's lap times are the channel's within 2 T on its own clock",
                  max(abs(e) for e in err) <= 2 * T, err)
            check("its first lap runs from the start", laps[0] > want[0], (laps[0], want[0]))
        changes = changed_at(rec, 3)
        check("the files hold one change of its lap counter at each later crossing", len(changes) == len(want),
              (changes, len(want)))
        # The files: the same edges as the measurement on the unit's clock, none missed or doubled;
        # against the crossings the unit's clock shows as a figure.
        for k, label in ((0, "speed and heading"), (1, "position only")):
            in_file, measured = lap_times(edges(rec, k)), lap_times(edges(stamped, k))
            check(f"recorded, {label}: one lap per crossing", len(in_file) == len(want), (in_file, want))
            if len(in_file) == len(want) == len(measured) and want:
                print(f"  recorded, {label}: against the crossings",
                      ", ".join(f"{1000 * (a - b):+.0f}" for a, b in zip(in_file, want)), "ms")
                # Each edge is seen by the block and by the probe's list in a step of its own, of two raster
                # tasks that a loaded host runs late apart: the flag rose after the step before and by the
                # step that shows it, in both, so the two spans share a moment.
                spans = list(zip(edge_spans(rec, k), edge_spans(stamped, k)))
                slack = [min(a[1], b[1]) - max(a[0], b[0]) for a, b in spans]
                print(f"  recorded, {label}: the measured lap times", ", ".join(f"{1000 * (a - b):+.0f}" for a, b in
                      zip(in_file, measured)), "ms off; the spans of each edge share",
                      ", ".join(f"{1000 * x:.0f}" for x in slack), "ms")
                check(f"recorded, {label}: each edge in the files and in the measurement at a common moment",
                      len(spans) == len(want) + 1 and min(slack) >= 0, spans)
        taught_edges = edges(rec, 2)
        check("the taught point fires once a lap after its teaching (laps 3..5)",
              len(taught_edges) in (LAPS - 2, LAPS - 1), len(taught_edges))
        ids = [v[1] for _, v in values]
        check("track detection first takes the nearest (the longer track), then the lap decides the circuit",
              ids and ids[-1] == CIRCUIT_ID and LONGER_ID in ids, sorted(set(ids)))
        check("the circuit's length is the lap function's", values and abs(values[-1][1][2] - circuit.length) < 1.0,
              values[-1][1] if values else None)
        log_text = syslog(unit)
        check("a change of track resets the best lap", "Best laptime reset, bc detected track has changed." in log_text)
        check("the lap decided by a match", "detected bc match found" in log_text)
        taught = values[-1][1][3:5] if values else None
        check("the taught point lies on the circuit's lap 2",
              taught is not None and taught[0] != 0.0 and abs(taught[0] - circuit.sf[0]) < 0.05, taught)
    finally:
        check("life 1 ends in order", stop(p) == 0)
    return taught


def life2(unit, circuit, work, taught):
    p = start(BUILD, unit)
    try:
        time.sleep(2.5)
        gen = drive(unit, 0.02, os.path.join(work, "sent2.nmea"), os.path.join(work, "sent2.csv"))
        if gen is not None:
            gen.wait(timeout=60)
        ok = poll(lambda: [v for _, v in samples(unit, 1, "Iifff") if v[1] == CIRCUIT_ID], 30)
        check("life 2: the stored track is known at once", ok)
        ids = {v[1] for _, v in samples(unit, 1, "Iifff")}
        check("life 2: no other track on the way", ids <= {-1, CIRCUIT_ID}, ids)
        log_text = syslog(unit)
        check("life 2: taken from the stored id", "detected, nvram was taken" in log_text)
        check("life 2: no change of track", "detected track has changed" not in log_text)
        vals = samples(unit, 1, "Iifff")
        check("life 2: the taught point is back", vals and taught is not None and vals[0][1][3:5] == taught,
              (vals[0][1] if vals else None, taught))
    finally:
        check("life 2 ends in order", stop(p) == 0)


def life3(unit, circuit):
    """A section announcing 10^9 tracks: the file is refused where it says so, and no track is known."""
    text = tracks_file(circuit.sf, circuit.length).replace('num="2"', 'num="1000000000"')
    with open(os.path.join(unit, "cfg/rtracks.xml"), "w") as f:
        f.write(text)
    p = start(BUILD, unit)
    try:
        log_text = poll(lambda: "does not contain any tracks" in syslog(unit) and syslog(unit), 30) or ""
        check("life 3: a refused file names line and column",
              re.search(r"xml_load_tracks\(\): value 1000000000 out of range 0\.\.10000 \(num\) in line 3 column \d+",
                        log_text), log_text[-1500:])
        check("life 3: ... and gives no tracks", "does not contain any tracks" in log_text)
    finally:
        check("life 3 ends in order", stop(p) == 0)


def life4(unit):
    os.remove(os.path.join(unit, "cfg/rtracks.xml"))
    p = start(BUILD, unit)
    try:
        text = "gps_trackdet_task: could not find cfg:rtracks.xml, no track detection active"
        # Logged by a task that a loaded host starts late; once there, three seconds show it stays one line.
        poll(lambda: text in syslog(unit), 30)
        time.sleep(3.0)
        n = syslog(unit).count(text)
        check("life 4: the missing file is logged once", n == 1, n)
    finally:
        check("life 4 ends in order", stop(p) == 0)


def main():
    circuit = nmea_gen.Circuit(**CAR)
    unit = make_unit(circuit)
    work = tempfile.mkdtemp(prefix="logger_gpslaps_sent_")
    try:
        taught = life1(unit, circuit, work)
        stored = element(unit, 18).get(0)
        check("element 18 holds the circuit", stored == struct.pack("<i", CIRCUIT_ID), stored)
        e19 = element(unit, 19).get(0)
        check("element 19 holds the taught point", taught is not None and e19 == struct.pack("<ff", *taught),
              (e19, taught))
        life2(unit, circuit, work, taught)
        life3(unit, circuit)
        life4(unit)
    finally:
        if check.failures:
            print(syslog(unit)[-4000:])
        shutil.rmtree(unit, ignore_errors=True)
        shutil.rmtree(work, ignore_errors=True)
    return 1 if check.failures else 0


if __name__ == "__main__":
    sys.exit(main())
