#!/usr/bin/python3
"""Refused measurement configurations in a running unit (the probe build sets up and starts from its shell).

Each case writes the unit's "cfg:/m01.xml" or "cfg:/m02.xml", sets up and starts: the refusal is in
the system log with what and why, "meas state" shows no measurement (or telemetry not configured),
and the unit runs on to the next case.
"""
import os
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "../../tools"))
import units  # noqa: E402
import unit_shell  # noqa: E402

PROBE = os.path.join(os.environ["LOGGER_BINARY_DIR"], "tests/unit_probe/logger_probe")
OK = "value = 0 = 0x0\n"


def block(idx, raster, adrs, align=4, tele=None):
    a = "".join('<adr idx="%d" adr="%s"/>' % (i, x) for i, x in enumerate(adrs))
    t = ' tele_blk="%d"' % tele if tele is not None else ""
    return ('<Block name="b%d" idx="%d" num_seqs="1" true_div="1" false_div="1" Raster="%s"%s>'
            '<CopySeq idx="0" align="%d" size="%d" num="%d">%s</CopySeq></Block>\n'
            % (idx, idx, raster, t, align, align, len(adrs), a))


def acq(blocks, protocol=0, head=""):
    return ('<?xml version="1.0" encoding="utf-8"?>\n<AcqInfo ident="t" num_blocks="%d" num_conditions="0" '
            'version="1" protocol="%d">\n%s%s</AcqInfo>\n' % (len(blocks), protocol, head, "".join(blocks)))


TELE = '<TeleInfo baudrate="9600" pause="5" projectCode="1" SoftwareID="1" TeleIp="127.0.0.1" TelePort="9" ' \
       'TelemetrieMode="ETHERNET"/>\n'
CASES = [
    ("corrupt", "m01.xml", '<?xml version="1.0"?>\n<AcqInfo ident="x" num_blocks="1"><Block',
     "meas_app_xml_load(): parsing logging configuration failed, no measurement for M01", "MEASURE SG not found"),
    ("metadata only", "m01.xml", acq([block(0, "RLAP", ["01040010"]), block(1, "RLAP_SB", ["01040014"])]),
     "measurement contains only metadata(statusblock, lap), config ignored (M01)", "MEASURE SG not found"),
    ("PID 64", "m01.xml", acq([block(0, "R10ms", ["40040010"])]),
     "meas_app_blockinit(): found illegal pid: 64, block ignored", "MEASURE SG not found"),
    ("PID 0", "m01.xml", acq([block(0, "R10ms", ["00040010"]), block(1, "RLAP", ["01040014"])]),
     "meas_app_blockinit(): found illegal pid: 0, block ignored", "MEASURE SG not found"),
    ("oversized telemetry frame", "m02.xml",
     acq([block(0, "R100ms", ["010400%02X" % (0x10 + 4 * (i % 26)) for i in range(64)], tele=0)], 1, TELE),
     "tele_app_start(): telemetry refused, fast part too long for one frame (fast part 260, frame 266 bytes, at most 255)",
     " --> TELE configured      = NO\n"),
]


def check(cond, what):
    if not cond:
        raise SystemExit("FAIL: " + what)


def main():
    with units.Network(1, logger=PROBE) as net:
        d = net.unit_dir(0)
        os.remove(os.path.join(d, "cfg/m01.xml"))
        net.start(0)
        end = time.monotonic() + 30
        while "Startup vkt: took" not in net.log(0):
            check(time.monotonic() < end, "the unit's start")
            time.sleep(0.05)
        sh = lambda line: unit_shell.run(d, line)  # noqa: E731
        for what, name, text, message, state in CASES:
            path = os.path.join(d, "cfg", name)
            with open(path, "w") as f:
                f.write(text)
            check(sh("probe_meas init") == OK and sh("probe_meas start") == OK, what + ": set-up and start")
            end = time.monotonic() + 10
            while message not in net.log(0):
                check(time.monotonic() < end, what + ": the log says " + repr(message))
                time.sleep(0.05)
            got = sh("meas state")
            check(state in got, what + ": " + got)
            check(sh("probe_meas stop") == OK and sh("probe_meas destroy") == OK, what + ": stop and destroy")
            os.remove(path)
            check(net.running(0), what + ": the unit runs on")
        check("MEASURE SG not found" in sh("meas state"), "nothing left")
    print("ok")


if __name__ == "__main__":
    main()
