#!/usr/bin/python3
"""Network diagnostics between two running units, read by an XCP tool.

A (PID 1) gets, by downloads into its working page and a page switch, B (PID 2) as observed unit
and as pinged unit every 10 ms. The tool then reads A's signal page: answers counting, round trips
below 0xFFFF, B's channel states, version and counters. B held by SIGSTOP: pings are lost once
their entries come round; after SIGCONT (B having gone offline for the transport meanwhile) the
channels come back and the answers count again. The ping switched off by a
download stops the answers. B killed: its channel states leave "connected" and the pings that can
no longer be sent are counted.
"""
import os
import re
import signal
import struct
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SRC = os.path.join(HERE, "../..")
sys.path.insert(0, os.path.join(SRC, "tools"))
sys.path.insert(0, os.path.join(SRC, "tests/support"))
import units  # noqa: E402
from xcp_udp import Tool  # noqa: E402

WORK = 0x20000
OK = bytes([0xFF])
CONNECTED = 3
FMT = {"uint8_t": "B", "uint16_t": "H", "uint32_t": "I"}


def check(cond, what):
    if not cond:
        raise SystemExit("FAIL: " + what)
    print("ok  ", what)


def rows(name):
    out = {}
    with open(os.path.join(SRC, "modules/seram", name)) as f:
        for m in re.finditer(r"X\((\w+), (0x[0-9A-Fa-f]+), (\w+), 1,", f.read()):
            out[m.group(1)] = (int(m.group(2), 16), m.group(3))
    return out


SIG, PAR = rows("seram_rows_signal.h"), rows("seram_rows_data.h")


def wait_for(pred, what, limit=30.0):
    end = time.monotonic() + limit
    while not pred():
        if time.monotonic() > end:
            raise SystemExit("FAIL: waiting for " + what)
        time.sleep(0.1)
    print("ok  ", what)


class A:
    def __init__(self, t):
        self.t = t

    def read(self, name):
        addr, typ = SIG[name]
        n = struct.calcsize(FMT[typ])
        got = self.t.ask(bytes([0xF4, n, 0, 0]) + struct.pack("<I", 1 << 24 | addr))
        if got is None or got[:1] != OK:
            raise SystemExit("FAIL: upload of %s: %r" % (name, got))
        return struct.unpack("<" + FMT[typ], got[1:1 + n])[0]

    def param(self, name, value):
        addr = WORK + PAR[name][0]
        got = self.t.ask(bytes([0xED, 1, 0, 0]) + struct.pack("<I", 1 << 24 | addr) + bytes([value]))
        check(got == OK, "download %s = %d" % (name, value))


def main():
    # A unit held by SIGSTOP misses its watchdog: recorded, not ended.
    with units.Network(2, conf={"watchdog_action": "record"}) as net:
        net.start_all()
        a = A(Tool(net.address(0), 5555))
        check(a.t.connect(30) is not None, "A's XCP slave answers")
        check(a.t.ask(bytes([0xE4, 0, 0, 0, 1])) == OK, "copy A's reference page onto its working page")
        a.param("KFXCOM_DBG_PID_1", 2)
        a.param("KFXCOM_DBG_PING_PID", 2)
        a.param("KFXCOM_DBG_PING_FREQ", 2)
        check(a.read("kfxcom_dbg_ping_cnt") == 0, "no ping before the page switch")
        check(a.t.ask(bytes([0xEB, 1, 0, 1])) == OK, "A's working page active")

        wait_for(lambda: a.read("kfxcom_dbg_cmdState_1") == CONNECTED and a.read("kfxcom_dbg_dataState_1") == CONNECTED,
                 "B's command and data channels connected")
        wait_for(lambda: a.read("kfxcom_dbg_ping_cnt") > 100, "answers counting")
        check(a.read("kfxcom_dbg_ping_max") < 0xFFFF, "round trips below 0xFFFF")
        check(a.read("kfxcom_dbg_ping_error") == 0 and a.read("kfxcom_dbg_ping_over") == 0, "nothing lost or late")
        check(a.read("kfxcom_remote_ver_1") == a.read("kfxcom_version") != 0, "B's protocol version, A's own")
        for name in ("kfxcom_cmdTxCnt_1", "kfxcom_cmdRxCnt_1", "kfxcom_dbg_bcRemSeqCnt_1", "kfxcom_dbg_bcRxCnt",
                     "kfxcom_dbg_bcSeqCnt"):
            check(a.read(name) > 0, name + " counts")
        check(a.read("kfxcom_cmdRxErr_1") == 0 and a.read("kfxcom_cmdTxErr_1") == 0, "no command channel errors")
        check(a.read("kfxcom_gw_pid_state_2") == 0 and a.read("kfxcom_remote_ver_2") == 0, "observed PID 0 reads 0")

        # B held: its answers stop; once the table comes round the open pings are lost.
        b = net.procs[1]
        err0 = a.read("kfxcom_dbg_ping_error")
        b.send_signal(signal.SIGSTOP)
        time.sleep(2.5)
        check(a.read("kfxcom_dbg_ping_error") >= err0 + 100, "pings lost while B is held")
        check(a.read("kfxcom_dbg_ping_max") > 5000, "the open pings' age shows in the maximum")
        b.send_signal(signal.SIGCONT)
        # Held beyond the transport's 1 s time-out, B was taken offline: its channels come back.
        wait_for(lambda: a.read("kfxcom_dbg_cmdState_1") == CONNECTED, "B's command channel back")
        cnt = a.read("kfxcom_dbg_ping_cnt")
        wait_for(lambda: a.read("kfxcom_dbg_ping_cnt") > cnt + 50, "answers counting again")

        # Switched off by a download into the active working page.
        a.param("KFXCOM_DBG_PING_PID", 0)
        time.sleep(0.3)
        cnt = a.read("kfxcom_dbg_ping_cnt")
        time.sleep(0.5)
        check(a.read("kfxcom_dbg_ping_cnt") == cnt, "no answers once the ping is off")
        a.param("KFXCOM_DBG_PING_PID", 2)

        missing = a.read("kfxcom_dbg_ping_missing")
        net.kill(1)
        wait_for(lambda: a.read("kfxcom_dbg_cmdState_1") != CONNECTED, "B's command channel no longer connected")
        wait_for(lambda: a.read("kfxcom_dbg_ping_missing") > missing + 20, "pings to the gone unit not sent, counted")
    print("ok")


if __name__ == "__main__":
    main()
