#!/usr/bin/python3
"""Telemetry of two running units (the probe build, whose shell sets up and starts the measurements).

Unit A's "cfg:/m02.xml" in ETHERNET mode: frames to a loopback receiver decoded from the byte layout
(CRC-16/MCRF4XX by python3-crcmod): the fast block with A's own variable, the slow entries in turn,
one of them served by unit B. B killed: its block is
reported offline by "meas pidstate", its data are zeros and the status light's bit 0x40000
(statectrl_ok 0x04, read by an XCP tool) goes out; B back: the block heals and the bit is lit again.
The JSON status decoded by Python's json with the CRC-32 of "cfg:/qmv.ini"; a modem's status sent to
port 10002 read back by the XCP tool; "meas state" of the running measurement. Then KW62: the frames
on the radio line, read from the peer end that the unit's "tyCo0.pty" names with raw mode and baud rate.
"""
import json
import os
import socket
import struct
import sys
import time

import crcmod
import crcmod.predefined

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "../../tools"))
sys.path.insert(0, os.path.join(HERE, "../support"))
import units  # noqa: E402
import unit_shell  # noqa: E402
from xcp_udp import Tool  # noqa: E402
from unit_checks import check, status_light_all_answered, upload, wait_for  # noqa: E402

PROBE = os.path.join(os.environ["LOGGER_BINARY_DIR"], "tests/unit_probe/logger_probe")
crc16 = crcmod.predefined.mkCrcFun("crc-16-mcrf4xx")
crc32_from_zero = crcmod.mkCrcFun(0x104C11DB7, initCrc=0, rev=True, xorOut=0)
QMV = b"[qmv]\nchannels=3\n"
XCP_PORT = 5555
OWN = 1

M02 = """<?xml version="1.0" encoding="utf-8"?>
<AcqInfo ident="tele" num_blocks="3" num_conditions="0" version="1" protocol="1">
  <TeleInfo baudrate="9600" pause="5" projectCode="1234" SoftwareID="7" TeleIp="127.0.0.1" TelePort="%d"
            DataRate="1" TelemetrieMode="ETHERNET"/>
  <Block name="fast" idx="0" num_seqs="1" true_div="1" false_div="1" Raster="R100ms" tele_blk="0">
    <CopySeq idx="0" align="2" size="2" num="1"><adr idx="0" adr="010417D0"/></CopySeq>
  </Block>
  <Block name="power" idx="1" num_seqs="1" true_div="1" false_div="1" Raster="R100ms" tele_blk="1">
    <CopySeq idx="0" align="1" size="1" num="1"><adr idx="0" adr="0104154C"/></CopySeq>
  </Block>
  <Block name="b" idx="2" num_seqs="1" true_div="1" false_div="1" Raster="R100ms" tele_blk="2">
    <CopySeq idx="0" align="2" size="2" num="1"><adr idx="0" adr="020417D0"/></CopySeq>
  </Block>
</AcqInfo>
"""



def decode(frame):
    L, F = frame[3], frame[4]
    return {"project": frame[0] | frame[1] << 8, "sw": frame[2], "L": L, "F": F, "slow": frame[5],
            "fast": frame[10:6 + F].hex(), "slowdata": frame[6 + F:L].hex(),
            "crc_ok": len(frame) == L + 2 and int.from_bytes(frame[L:L + 2], "big") == crc16(bytes(frame[:L]))}


def collect(sock, n, first):
    """n decoded frames, from the first one that satisfies first(frame) on."""
    got = []
    end = time.monotonic() + 30
    while len(got) < n and time.monotonic() < end:
        f = decode(sock.recv(2048))
        check(f["crc_ok"], "CRC of every frame: %r" % f)
        if got or first(f):
            got.append(f)
    check(len(got) == n, "%d frames: %r" % (n, got))
    return got


def serial(net, sh):
    """KW62: the same blocks on the radio line, read from the peer end of the unit's "/tyCo/0"."""
    d = net.unit_dir(0)
    with open(os.path.join(d, "cfg/m02.xml"), "w") as f:
        f.write((M02 % 9).replace('TelemetrieMode="ETHERNET"', 'TelemetrieMode="KW62"'))
    check(sh("probe_meas init").endswith("value = 0 = 0x0\n"), "serial set-up")
    check(sh("probe_meas start").endswith("value = 0 = 0x0\n"), "serial start")
    line = os.path.join(d, "tyCo0.pty")
    wait_for(lambda: os.path.exists(line), "the line's file")
    with open(line) as f:
        fields = dict(l.split(" ", 1) for l in f.read().splitlines())
    check(fields.get("raw") == "1" and fields.get("baud") == "9600", "raw mode and baud rate recorded: %r" % fields)
    fd = os.open(fields["path"], os.O_RDONLY | os.O_NOCTTY | os.O_NONBLOCK)
    buf, frames, end = b"", [], time.monotonic() + 20
    while len(frames) < 4 and time.monotonic() < end:
        try:
            buf += os.read(fd, 4096)
        except BlockingIOError:
            time.sleep(0.02)
        while len(buf) >= 4 and len(buf) >= buf[3] + 2:
            f, buf = decode(buf[:buf[3] + 2]), buf[buf[3] + 2:]
            if frames or f["fast"] == "0001":
                frames.append(f)
    os.close(fd)
    check(len(frames) == 4 and all(f["crc_ok"] and f["fast"] == "0001" for f in frames), "serial frames %r" % frames)
    check(sh("probe_meas stop").endswith("value = 0 = 0x0\n"), "serial stop")
    check(sh("probe_meas destroy").endswith("value = 0 = 0x0\n"), "serial destroy")


def main():
    frames = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    frames.bind(("127.0.0.1", 0))
    frames.settimeout(5)
    status = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    status.bind(("127.0.0.1", 10001))
    status.settimeout(5)
    with units.Network(2, logger=PROBE, conf={"tsyn.full_sync": "1"}) as net:
        d = net.unit_dir(0)
        os.remove(os.path.join(d, "cfg/m01.xml"))  # telemetry alone: no first logging
        with open(os.path.join(d, "cfg/m02.xml"), "w") as f:
            f.write(M02 % frames.getsockname()[1])
        with open(os.path.join(d, "cfg/qmv.ini"), "wb") as f:
            f.write(QMV)
        net.start_all()
        for k in (0, 1):
            wait_for(lambda: "Startup vkt: took" in net.log(k), "unit %d's start" % k)
        sh = lambda line: unit_shell.run(d, line)  # noqa: E731
        check(sh("probe_meas init").endswith("value = 0 = 0x0\n"), "set-up")
        check(sh("probe_meas start").endswith("value = 0 = 0x0\n"), "start")
        t = Tool(net.address(0), XCP_PORT)
        check(t.connect(20) is not None, "XCP connect")

        # Once B's block runs: A's serial number #0001 in the fast part, B's #0002 in slow entry 2.
        slow = {1: "01", 2: "0002"}
        got = collect(frames, 6, lambda f: f["slow"] == 2 and f["slowdata"] == "0002")
        for f in got:
            check((f["project"], f["sw"], f["F"]) == (0x1234, 7, 6), "head of %r" % f)
            check(f["fast"] == "0001", "fast block: unit A's serial number %r" % f)
            check(f["slowdata"] == slow[f["slow"]], "slow entry %r" % f)
            check(f["L"] == 6 + 6 + len(f["slowdata"]) // 2, "L of %r" % f)
        check([f["slow"] for f in got] == [2, 1, 2, 1, 2, 1], "slow entries in turn: %r" % got)
        wait_for(lambda: status_light_all_answered(t, OWN), "bit 0x40000: every list answered")
        check(sh("meas pidstate").endswith("no error found ! \n\nvalue = 0 = 0x0\n"), "no block in error")

        state = sh("meas state")
        check("MEASURE TELE : loaded = YES, configured blks (incl. cond.) = 3, started = YES\n" in state, state)
        check(" --> TELE configured      = YES\n --> TELE condition valid = YES\n" in state, state)
        check(state.startswith("meas_app_startreq          = 0 \n") and "MEASURE SG not found \n\nMEASURE TELE" in state
              and state.endswith("MEASURE KQS not found \n\nvalue = 0 = 0x0\n"), state)

        # The JSON status: only members with a value, here the checksum group.
        js = json.loads(status.recv(2048).decode())
        check(js == {"qmv_ini_crc": crc32_from_zero(QMV), "prjcode": 0x1234, "sw_id": 7}, "JSON status %r" % js)

        # B goes away: its block is offline, its data zeros; B back: the block heals.
        net.kill(1)
        wait_for(lambda: "-->pid 2 [0x2] rate 100ms is offline!\n" in sh("meas pidstate"), "PID 2 offline", 20)
        wait_for(lambda: status_light_all_answered(t, OWN) is False, "bit 0x40000 out while B is offline")
        collect(frames, 1, lambda f: f["slow"] == 2 and f["slowdata"] == "0000")
        net.start(1)
        wait_for(lambda: "-->pid 2" not in sh("meas pidstate"), "PID 2 healed", 30)
        wait_for(lambda: status_light_all_answered(t, OWN), "bit 0x40000 again")
        collect(frames, 1, lambda f: f["slow"] == 2 and f["slowdata"] == "0002")

        # The modem's status, read back by the XCP tool.
        modem = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        modem.bind(("127.0.0.1", 0))
        modem.sendto(b'{"rsrp":-95,"cpu_load":12.5,"band":300,"plmn":"262-01"}', (net.address(0), 10002))
        want = {0x4167B: b"\x05", 0x41679: bytes([25]), 0x41678: b"\xff", 0x41670: struct.pack("<I", 262001)}
        for virt, value in want.items():
            wait_for(lambda: upload(t, OWN, virt, len(value)) == value, "modem variable 0x%X = %r" % (virt, value), 10)

        check(sh("probe_meas stop").endswith("value = 0 = 0x0\n"), "stop")
        check(sh("probe_meas destroy").endswith("value = 0 = 0x0\n"), "destroy")
        check("MEASURE TELE not found" in sh("meas state"), "destroyed")
        serial(net, sh)
        check(net.running(0), "unit A runs on")
    print("ok")


if __name__ == "__main__":
    main()
