#!/usr/bin/python3
"""A running logger configured by a "CAN.xml" made from a DBC: frames canmatrix encodes reach memory_canin.

  dbc_unit.py BUILD_DIR SOURCE_DIR          (inside a network namespace: tests/support/in_netns.sh)

The unit's data set says CfgMat_CanVersion 5 and its cfg/CAN.xml is tools/dbc2canxml.py's reading
of the DBC of dbc_roundtrip.py. python-can (socketcand, through the unit's bridge) sends frames
canmatrix encodes; an XCP tool (SHORT_UPLOAD over UDP, header packed by hand) reads memory_canin
and every signal holds canmatrix's raw value (low 32 bits; a float as its bits), multiplexed rows
their own. Then a copy of the file cut inside its third message: the unit logs the reader's
message, keeps running and decodes the messages read before the cut.
"""
import os
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time

import can
import canmatrix.formats

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import dbc_roundtrip  # noqa: E402

MEMORY_CANIN = 0x40160
XCP_PORT, BRIDGE_PORT = 5555, 29536
failures = []


def check(what, cond, detail=""):
    if not cond:
        failures.append(what)
        print("FAIL %s: %s" % (what, detail))


class Xcp:
    def __init__(self):
        self.s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.s.bind(("127.0.0.1", 0))
        self.ctr = 0

    def ask(self, packet, timeout=1.0):
        self.ctr += 1
        self.s.sendto(struct.pack("<HH", len(packet), self.ctr) + bytes(packet), ("127.0.0.1", XCP_PORT))
        self.s.settimeout(timeout)
        try:
            return self.s.recvfrom(2048)[0][4:]
        except socket.timeout:
            return None

    def connect(self, seconds=20.0):
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            if self.ask(bytes([0xFF, 0]), 0.3) is not None:
                return True
        return False

    def word(self, virt):
        got = self.ask(bytes([0xF4, 4, 0, 0]) + struct.pack("<I", 1 << 24 | virt))
        return struct.unpack("<I", got[1:5])[0] if got and got[0] == 0xFF else None


def raw_word(v):
    if isinstance(v, float):
        return struct.unpack("<I", struct.pack("<f", v))[0]
    return int(v) & 0xFFFFFFFF


def start(unit, log_text, seconds=20.0):
    p = subprocess.Popen([os.path.join(BUILD, "app/logger"), "0"], env=dict(os.environ, LOGGER_UNIT_DIR=unit),
                         stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        try:
            if log_text in open(os.path.join(unit, "log/syslog.log")).read():
                return p
        except OSError:
            pass
        time.sleep(0.1)
    check("the unit logging %r" % log_text, False)
    return p


def stop(p):
    p.send_signal(signal.SIGTERM)
    try:
        p.wait(10)
    except subprocess.TimeoutExpired:
        p.kill()


def send_and_read(db, frames):
    """Sends (frame name, {signal: value}) with python-can, then reads every signal's slot by XCP."""
    bus = can.Bus(interface="socketcand", host="127.0.0.1", port=BRIDGE_PORT, channel="can0")
    by_name = {f.name: f for f in db.frames}
    for name, values in frames:
        f = by_name[name]
        bus.send(can.Message(arbitration_id=f.arbitration_id.id, is_extended_id=f.arbitration_id.extended,
                             data=bytes(f.encode(values))))
        time.sleep(0.05)
    time.sleep(0.5)
    bus.shutdown()


def main():
    global BUILD
    BUILD, src = sys.argv[1], sys.argv[2]
    unit = tempfile.mkdtemp(prefix="logger_dbc_")
    try:
        shutil.copytree(os.path.join(src, "units/default"), unit, dirs_exist_ok=True)
        shutil.copytree(os.path.join(BUILD, "units/default"), unit, dirs_exist_ok=True)
        with open(os.path.join(unit, "unit.conf"), "a") as f:
            f.write("pid = 1\nip = 127.0.0.1\nxcp_port = %d\ncan_bridge_port = %d\nwatchdog_action = record\n"
                    % (XCP_PORT, BRIDGE_PORT))
        subprocess.run([os.path.join(BUILD, "tools/vc_dataset/vc_dataset_writer"), "--out",
                        os.path.join(unit, "nv/dataset.bin"), "--set", "CfgMat_CanVersion=5"], check=True)
        dbc = os.path.join(unit, "bus.dbc")
        with open(dbc, "w") as f:
            f.write(dbc_roundtrip.DBC)
        xml = os.path.join(unit, "cfg/CAN.xml")
        subprocess.run([sys.executable, os.path.join(src, "tools/dbc2canxml.py"), dbc, xml], check=True)
        db = canmatrix.formats.loads(dbc_roundtrip.DBC, import_type="dbc")[""]
        signals = [s.name for f in db.frames for s in f.signals]  # index = slot of memory_canin

        frames = [("Intel", {"u16": 0xBEEF, "s12": -1234, "f32": 3.75}),
                  ("Motorola", {"m16": 0x1234, "ms12": -7, "m4": 9}),
                  ("Muxed", {"sel": 1, "row1": 0x4321}),
                  ("Muxed", {"sel": 2, "row2": -300}),
                  ("Ext2", {"b24": 0xABCDEF})]
        expect = {}
        for name, values in frames:
            f = next(x for x in db.frames if x.name == name)
            for sig, d in f.decode(bytearray(f.encode(values))).items():
                expect[sig] = raw_word(d.raw_value)
        expect["row1"] = raw_word(0x4321)  # a row keeps its value while the other row is sent

        p = start(unit, "CanIn_Init: CanIn successfully started (4 messages)")
        try:
            xcp = Xcp()
            check("XCP connect", xcp.connect())
            send_and_read(db, frames)
            for i, sig in enumerate(signals):
                got = xcp.word(MEMORY_CANIN + 4 * i)
                check("memory_canin[%d] (%s)" % (i, sig), got == expect[sig],
                      "%s, canmatrix %s" % (got, expect[sig]))
        finally:
            stop(p)

        # The file cut inside its third message: the two before it are decoded, the unit runs on.
        text = open(xml).read()
        with open(xml, "w") as f:
            f.write(text[:text.index('<CanMb idx="2"') + 20])
        os.remove(os.path.join(unit, "log/syslog.log"))
        p = start(unit, "CanIn_Init: CanIn successfully started (2 messages)")
        try:
            log = open(os.path.join(unit, "log/syslog.log")).read()
            check("the reader's message logged", "XmlCanIOParse(): xml config parse error" in log)
            xcp = Xcp()
            check("XCP connect after the cut", xcp.connect())
            send_and_read(db, frames[:2])
            for i, sig in enumerate(signals[:6]):
                got = xcp.word(MEMORY_CANIN + 4 * i)
                check("cut file: memory_canin[%d] (%s)" % (i, sig), got == expect[sig], "%s" % got)
            check("the unit running after the cut file", p.poll() is None)
        finally:
            stop(p)
    finally:
        if os.environ.get("KEEP_UNIT"):
            print("unit kept in", unit)
        else:
            shutil.rmtree(unit, ignore_errors=True)
    print("ok" if not failures else "%d failures" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
