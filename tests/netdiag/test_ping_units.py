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


LIMIT = 90.0  # seconds: only against hanging
ANSWER_S = 20.0  # an answer that comes later than this is taken for none


def wait_for(pred, what, limit=LIMIT):
    """→ pred()'s first true value."""
    end = time.monotonic() + limit
    while not (got := pred()):
        if time.monotonic() > end:
            raise SystemExit("FAIL: waiting for " + what)
        time.sleep(0.1)
    print("ok  ", what)
    return got


class A:
    def __init__(self, t):
        self.t = t

    def read(self, name):
        addr, typ = SIG[name]
        n = struct.calcsize(FMT[typ])
        got = self.t.ask(bytes([0xF4, n, 0, 0]) + struct.pack("<I", 1 << 24 | addr), timeout=ANSWER_S)
        if got is None or got[:1] != OK:
            raise SystemExit("FAIL: upload of %s: %r" % (name, got))
        return struct.unpack("<" + FMT[typ], got[1:1 + n])[0]

    def param(self, name, value):
        addr = WORK + PAR[name][0]
        got = self.t.ask(bytes([0xED, 1, 0, 0]) + struct.pack("<I", 1 << 24 | addr) + bytes([value]), timeout=ANSWER_S)
        check(got == OK, "download %s = %d" % (name, value))


def queue_refused(net):
    """→ a unit's logged refusal of a command by its full command queue, or None."""
    for k in range(2):
        for line in net.log(k).splitlines():
            if "to comint task failed" in line:
                return line
    return None


def hold_b(a, b):
    """Holds B by SIGSTOP while it answers A's pings, at least 2.5 s → False when B turned out to be
    offline for A before it was held (no pings open to lose), B running again either way."""
    wait_for(lambda: a.read("kfxcom_dbg_cmdState_1") == CONNECTED and a.read("kfxcom_dbg_dataState_1") == CONNECTED,
             "B's channels connected before the hold")
    cnt = a.read("kfxcom_dbg_ping_cnt")
    wait_for(lambda: a.read("kfxcom_dbg_ping_cnt") > cnt + 10, "answers counting before the hold")
    err0, missing0 = a.read("kfxcom_dbg_ping_error"), a.read("kfxcom_dbg_ping_missing")
    b.send_signal(signal.SIGSTOP)
    held = time.monotonic()
    try:
        # A counts its own passes: a round of them on unanswered pings loses them. Pings that A
        # did not send (B offline) are counted apart; three rounds of those and no losses mean
        # B was offline already.
        lost = wait_for(lambda: (a.read("kfxcom_dbg_ping_error") >= err0 + 100 and "lost")
                        or (a.read("kfxcom_dbg_ping_missing") >= missing0 + 300 and "offline"),
                        "B held: its pings lost, or none open")
        if lost == "offline" and a.read("kfxcom_dbg_ping_error") < err0 + 100:
            return False
        print("ok   pings lost while B is held")
        # Its passes late, A may run a round in a burst: the age shows once they keep time again.
        wait_for(lambda: a.read("kfxcom_dbg_ping_max") > 5000, "the open pings' age shown in the maximum")
        # Past the transport's 1 s time-out: B is taken offline meanwhile.
        time.sleep(max(0.0, 2.5 - (time.monotonic() - held)))
    finally:
        b.send_signal(signal.SIGCONT)
    # B gets its channels back.
    wait_for(lambda: a.read("kfxcom_dbg_cmdState_1") == CONNECTED, "B's command channel back")
    return True


def main():
    # A unit held by SIGSTOP misses its watchdog: recorded, not ended.
    with units.Network(2, conf={"watchdog_action": "record"}) as net:
        net.start_all()
        a = A(Tool(net.address(0), 5555))
        check(a.t.connect(LIMIT) is not None, "A's XCP slave answers")
        check(a.t.ask(bytes([0xE4, 0, 0, 0, 1])) == OK, "copy A's reference page onto its working page")
        a.param("KFXCOM_DBG_PID_1", 2)
        a.param("KFXCOM_DBG_PING_PID", 2)
        a.param("KFXCOM_DBG_PING_FREQ", 2)
        check(a.read("kfxcom_dbg_ping_cnt") == 0, "no ping before the page switch")
        check(a.t.ask(bytes([0xEB, 1, 0, 1])) == OK, "A's working page active")

        wait_for(lambda: a.read("kfxcom_dbg_cmdState_1") == CONNECTED and a.read("kfxcom_dbg_dataState_1") == CONNECTED,
                 "B's command and data channels connected")
        wait_for(lambda: a.read("kfxcom_dbg_ping_cnt") > 100, "answers counting")
        # The maximum is taken afresh each pass: a host that held A shows in it for a while.
        wait_for(lambda: a.read("kfxcom_dbg_ping_max") < 0xFFFF, "round trips below 0xFFFF")
        # A ping counts as lost once its entry comes round unanswered, and an answer that comes
        # later still counts as late as well: a host that holds either unit for a round makes
        # late answers, but every ping must be answered, each late one counted once. Only a
        # command queue that ran full (held that long, it refuses, and says so) loses pings.
        how = wait_for(lambda: (a.read("kfxcom_dbg_ping_error") == a.read("kfxcom_dbg_ping_over") and "answered")
                       or (queue_refused(net) and "refused"),
                       "every ping answered, late ones counted as lost and late alike")
        print("     late answers: %d, lost: %d, %s" % (a.read("kfxcom_dbg_ping_over"), a.read("kfxcom_dbg_ping_error"),
                                                      "all answered" if how == "answered" else
                                                      "a command queue ran full: " + queue_refused(net)))
        check(a.read("kfxcom_remote_ver_1") == a.read("kfxcom_version") != 0, "B's protocol version, A's own")
        for name in ("kfxcom_cmdTxCnt_1", "kfxcom_cmdRxCnt_1", "kfxcom_dbg_bcRemSeqCnt_1", "kfxcom_dbg_bcRxCnt",
                     "kfxcom_dbg_bcSeqCnt"):
            check(a.read(name) > 0, name + " counts")
        check(a.read("kfxcom_cmdRxErr_1") == 0 and a.read("kfxcom_cmdTxErr_1") == 0, "no command channel errors")
        check(a.read("kfxcom_gw_pid_state_2") == 0 and a.read("kfxcom_remote_ver_2") == 0, "observed PID 0 reads 0")

        # B held: its answers stop; once the table comes round the open pings are lost.
        b = net.procs[1]
        for _ in range(5):
            if hold_b(a, b):
                break
            print("     B was offline before it was held (a host that ran it late): again")
        else:
            raise SystemExit("FAIL: B never held while connected")
        cnt = a.read("kfxcom_dbg_ping_cnt")
        wait_for(lambda: a.read("kfxcom_dbg_ping_cnt") > cnt + 50, "answers counting again")

        # Switched off by a download into the active working page: answers to pings already sent
        # may still come, then none (a ping every 10 ms would answer within any second).
        a.param("KFXCOM_DBG_PING_PID", 0)

        def quiet():
            cnt = a.read("kfxcom_dbg_ping_cnt")
            time.sleep(1.0)
            return a.read("kfxcom_dbg_ping_cnt") == cnt
        wait_for(quiet, "no answers once the ping is off")
        a.param("KFXCOM_DBG_PING_PID", 2)

        missing = a.read("kfxcom_dbg_ping_missing")
        net.kill(1)
        wait_for(lambda: a.read("kfxcom_dbg_cmdState_1") != CONNECTED, "B's command channel no longer connected")
        wait_for(lambda: a.read("kfxcom_dbg_ping_missing") > missing + 20, "pings to the gone unit not sent, counted")
    print("ok")


if __name__ == "__main__":
    main()
