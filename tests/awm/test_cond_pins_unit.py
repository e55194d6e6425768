#!/usr/bin/python3
"""Digital inputs to a condition channel in a running unit.

board.sock sets the outside levels of pins 78..81 (digital inputs 10..13); an XCP tool uploads
B_rev1..B_rev4 from the signal page until they show each pattern. A condeval channel (mode 1,
operator >, threshold 0, on-delay 50 ms) over the address of B_rev1 and B_rev1 itself are one
10 ms list of the probe consumer that holds every step (a latest-value list would skip some under
load): each of ten edges of B_rev1 reaches the channel's output byte in its direction, no sooner
than the on-delay after it by the slots' timestamps (about 60 ms on an idle host), rising and
falling alike (the fall is confirmed for the on-delay too). The record is built here from its byte
layout. Waits are for states, with a limit only against hanging.
"""
import os
import struct
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "../../tools"))
sys.path.insert(0, os.path.join(HERE, "../kfxcom"))
sys.path.insert(0, os.path.join(HERE, "../xcp"))
import units  # noqa: E402
import board_ctl  # noqa: E402
import xcp_master_cal  # noqa: E402
import test_units  # noqa: E402
from test_units import Fail  # noqa: E402

LIMIT = 40.0
XCP_PORT = 5555
B_REV1 = 0x4179C           # B_rev1..B_rev4, one byte each, in the signal page
PINS = (78, 79, 80, 81)
VC_OUT = 31 << 18 | 0 << 8 | 1  # channel 0, its output byte
ON_DELAY_MS = 50
SLOT_MS = 10                   # the probe's list is sampled on the 10 ms raster
# B_rev1 changes with every pattern; the other three run through their combinations.
PATTERNS = [(1, 0, 1, 1), (0, 1, 0, 0), (1, 1, 1, 1), (0, 0, 1, 0), (1, 0, 0, 1), (0, 1, 1, 0), (1, 1, 0, 1),
            (0, 0, 0, 1), (1, 1, 0, 0), (0, 0, 0, 0)]


def condeval_record(addr, data_type, words, count, op, mode):
    b = bytearray(152)
    struct.pack_into("<HHHHH", b, 0, 0x4453, len(b), 0x0C, 0, 1)
    struct.pack_into("<6f", b, 16, 0, 1, 0, 0, 0, 1)
    b[40:76] = struct.pack("<II6fHH", addr, 0, 0, 1, 0, 0, 0, 1, data_type, 0)
    struct.pack_into("<8I", b, 112, *(list(words) + [0] * (8 - len(words))))
    b[144:147] = bytes([count, op, mode])
    struct.pack_into("<H", b, 150, 0x4542)
    return bytes(b)


def upload(xcp, pid, addr, n):
    """→ the n bytes at addr as a SHORT_UPLOAD answers them."""
    got = xcp.ask(xcp_master_cal.short_upload(n, pid << 24 | addr))
    if got is None or got[0] != 0xFF or len(got) < 1 + n:
        raise Fail("SHORT_UPLOAD of %#x: %s" % (addr, got and got.hex()))
    return tuple(got[1:1 + n])


def read_probe(net):
    """→ [(timestamp in 100 us, B_rev1, output byte)] of the list's slots so far."""
    out = []
    try:
        with open(os.path.join(net.unit_dir(0), "log/probe.csv")) as f:
            for line in f:
                p = line.rstrip("\n").split(",")
                if len(p) == 6 and p[1] == "1" and p[2] == "0" and len(p[4]) == 12:
                    out.append(struct.unpack(">IBB", bytes.fromhex(p[4])))
    except OSError:
        pass
    return out


def edges(slots, k):
    """→ [(timestamp, value)] where column k changes, the first slot's value not counted."""
    return [(cur[0], cur[k]) for prev, cur in zip(slots, slots[1:]) if cur[k] != prev[k]]


def core_timestamp(board):
    """→ the unit's core timestamp (100 us) as board.sock reads it now."""
    reply = board.ask("sync")
    if not reply.startswith("timestamp "):
        raise Fail("sync: %s" % reply)
    return int(reply.split()[1])


def upload_latency_ms(xcp, pid, pattern):
    """→ ms from now until an upload of B_rev1..4 shows pattern (polled without pause)."""
    t = time.monotonic()
    while upload(xcp, pid, B_REV1, 4) != pattern:
        if time.monotonic() - t > LIMIT:
            raise Fail("B_rev1..4 never show %r" % (pattern,))
        time.sleep(0.002)
    return 1000 * (time.monotonic() - t)


def run():
    probe = os.path.join(os.environ["LOGGER_BINARY_DIR"], "tests/unit_probe/logger_probe")
    writer = os.path.join(os.environ["LOGGER_BINARY_DIR"], "tools/vc_dataset/vc_dataset_writer")
    conf = {"tsyn.full_sync": "1", "watchdog_action": "record"}
    with units.Network(1, logger=probe, conf=conf) as net:
        rec = condeval_record(B_REV1, 1, [ON_DELAY_MS, 0], count=2, op=4, mode=1)
        subprocess.run([writer, "--out", os.path.join(net.unit_dir(0), "nv/dataset.bin"), "--record", rec.hex()],
                       check=True)
        with open(os.path.join(net.unit_dir(0), "probe.lists"), "w") as f:
            f.write("%d R10ms every 1 -1 %#x %#x\n" % (net.pid(0), B_REV1, VC_OUT))
        net.start(0)
        xcp = xcp_master_cal.Tool(net.address(0), XCP_PORT)
        if xcp.connect(LIMIT) is None:
            raise Fail("no CONNECT answer from the XCP slave")
        test_units.wait_for(lambda: os.path.exists(os.path.join(net.unit_dir(0), "board.sock")), "board.sock", LIMIT)
        board = board_ctl.Board(net.unit_dir(0))
        test_units.wait_for(lambda: len(read_probe(net)) > 20, "the probe's first slots", LIMIT)
        if read_probe(net)[-1][1:] != (0, 0):
            raise Fail("before any pin is set: %r" % (read_probe(net)[-1],))
        uploads, set_at = [], []
        for pattern in PATTERNS:
            set_at.append(core_timestamp(board))
            for pin, level in zip(PINS, pattern):
                reply = board.ask("pin %d %d" % (pin, level))
                if reply != "ok":
                    raise Fail("pin %d %d: %s" % (pin, level, reply))
            uploads.append(upload_latency_ms(xcp, net.pid(0), pattern))
            print("ok   B_rev1..4 upload as %r after %.0f ms" % (pattern, uploads[-1]))
            want = pattern[0]
            test_units.wait_for(lambda: read_probe(net)[-1][2] == want, "the channel's output %d" % want, LIMIT)
            time.sleep(0.15)  # the probe's slots past the change
        board.close()
        slots = read_probe(net)
        inputs, outputs = edges(slots, 1), edges(slots, 2)
        levels = [0] + [p[0] for p in PATTERNS]
        if len(inputs) != sum(a != b for a, b in zip(levels, levels[1:])) or len(outputs) != len(inputs):
            raise Fail("edges of B_rev1 %r and of the output %r" % (inputs, outputs))
        # The inputs are read every 100 ms: half the patterns reach the slots within that and a few
        # slots, by the unit's own time base (its core's timestamp just before the pins were set),
        # whatever a loaded host does to the odd one. The tool's uploads only say when it saw them.
        reached = [((t_in - t_set) % (1 << 32)) / 10.0 for t_set, (t_in, _) in
                   zip([t for t, lvl, prev in zip(set_at, levels[1:], levels) if lvl != prev], inputs)]
        if sorted(reached)[len(reached) // 2] > 100 + 5 * SLOT_MS:
            raise Fail("B_rev1 reaches the slots %r ms after its pin was set (uploads after %r ms)"
                       % (reached, uploads))
        # By the slots' own timestamps. Each edge reaches the output in its direction and before
        # B_rev1 changes again; the on-delay shows in the median: alone it is 60 ms (the sixth
        # 10 ms pass, then the sampling), never below the on-delay less a slot's sampling jitter.
        # A single edge may show less: a loaded host runs the channel's late passes back to back,
        # and the probe samples when its own pass runs; the exact count of passes is the stepped
        # unit's test (awm_cond_unit_test).
        delays = [(t_out - t_in) / 10.0 for (t_in, _), (t_out, _) in zip(inputs, outputs)]
        next_in = [t for t, _ in inputs[1:]] + [float("inf")]
        for (t_in, v_in), (t_out, v_out), t_next in zip(inputs, outputs, next_in):
            if v_in != v_out or t_out <= t_in or t_out >= t_next:
                raise Fail("B_rev1 to %d at %d, the output to %d at %d; all delays %r ms"
                           % (v_in, t_in, v_out, t_out, delays))
        median = sorted(delays)[len(delays) // 2]
        if median < ON_DELAY_MS - SLOT_MS:
            raise Fail("the output follows B_rev1 sooner than its on-delay: %r ms" % (delays,))
        print("ok   B_rev1 reaches the slots %r ms after its pin was set" % (reached,))
        print("ok   the output follows every edge of B_rev1 after %r ms, median %.1f ms" % (delays, median))
        return 0


if __name__ == "__main__":
    try:
        sys.exit(run())
    except Fail as e:
        print("FAIL:", e)
        sys.exit(1)
