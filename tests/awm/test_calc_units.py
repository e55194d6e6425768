#!/usr/bin/python3
"""Calculation channels over values of two units, each in a network namespace of its own.

Unit B's data set has a math channel over a value of unit A and one of its own, and a condfunc
channel over A's value; an XCP tool writes the working-page cells they measure on each unit.
B's probe consumer subscribes both channels: they show what the independent evaluator
(upn_oracle.py) computes from the written inputs; the condfunc channel shows its default until
A's value first arrives, and once A is gone both compute on with the last raw value A sent.
The records are built here from their byte layout. Waits are for states, with a limit only
against hanging.
"""
import os
import signal
import struct
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "../../tools"))
sys.path.insert(0, os.path.join(HERE, "../kfxcom"))
import units  # noqa: E402
import test_units  # noqa: E402
from test_units import Fail  # noqa: E402
import upn_oracle  # noqa: E402

LIMIT = 40.0
XCP_PORT = 5555
CELL = 0x20000 + 0x48 + 60000  # a free cell of the working page, behind the channel records
VC = 31 << 18                  # class of the virtual channels' measurement addresses
A, B = 0, 1


def f32(v):
    return struct.unpack("<f", struct.pack("<f", v))[0]


def program(instrs):
    p = bytearray(b"\xff" * 100)
    for i, (op, operand) in enumerate(instrs):
        p[5 * i] = op
        p[5 * i + 1:5 * i + 5] = struct.pack("<I", operand)
    return bytes(p)


def source(addr):
    return struct.pack("<II6fHH", addr, 0, 0, 1, 0, 0, 0, 1, 6, 0)


def calc_record(type_code, length, sources, progs, default=0.0, raster=3):
    b = bytearray(length)
    struct.pack_into("<HHHHH", b, 0, 0x4453, length, type_code, 0, 6)
    struct.pack_into("<6f", b, 16, 0, 1, 0, 0, 0, 1)
    for i in range(4):
        b[40 + 36 * i:76 + 36 * i] = source(sources[i] if i < len(sources) else 0)
    struct.pack_into("<ff", b, 184, -1e30, 1e30)
    for k, p in enumerate(progs):
        b[192 + 100 * k:292 + 100 * k] = p
    if type_code == 0x10:
        struct.pack_into("<H", b, 292, raster)
    else:
        struct.pack_into("<fH", b, 492, default, raster)
    struct.pack_into("<H", b, length - 2, 0x4542)
    return bytes(b)


MATH = program([(16, 0), (0, struct.unpack("<I", struct.pack("<f", 2.0))[0]), (66, 0), (17, 0), (64, 0)])
COND = program([(16, 0), (1, 10), (114, 0)])   # x0 > 10
THEN = program([(16, 0)])                      # x0
ELSE = program([(16, 0), (69, 0)])             # -x0
DEFAULT = 42.0


def evaluate(prog, x):
    state = {"slots": [], "prev": 0.0}
    return upn_oracle.calc(upn_oracle.Machine(), prog, state, 0, 0, x + [0.0] * (4 - len(x)), 0)


def expected(a_value, b_value):
    x = [f32(a_value), f32(b_value)]
    math = f32(evaluate(MATH, x))
    holds = upn_oracle.round_away(evaluate(COND, x[:1])) >= 1
    cond = f32(evaluate(THEN if holds else ELSE, x[:1]))
    return math, cond


def read_probe(net):
    out = []
    try:
        with open(os.path.join(net.unit_dir(B), "log/probe.csv")) as f:
            for line in f:
                p = line.rstrip("\n").split(",")
                if len(p) == 6 and p[1] == "1" and p[2] == "0" and len(p[4]) == 24:
                    out.append(struct.unpack(">Iff", bytes.fromhex(p[4])))
    except OSError:
        pass
    return out


def xcp_write(net, k, value):
    cmd = ["ip", "netns", "exec", net.namespace(k), "/usr/bin/python3", os.path.join(HERE, "adapt_tool.py"),
           net.address(k), str(XCP_PORT), "--pid", str(net.pid(k)), "--addr", hex(CELL),
           "--write", struct.pack("<f", value).hex()]
    if subprocess.run(cmd, timeout=LIMIT).returncode != 0:
        raise Fail("XCP write on unit %d" % k)


def wait_values(net, math, cond, what):
    def seen():
        s = read_probe(net)
        return bool(s) and s[-1][1] == math and s[-1][2] == cond
    try:
        test_units.wait_for(seen, what, LIMIT)
    except Fail:
        s = read_probe(net)
        raise Fail("%s: last slot %r, expected math %r cond %r" % (what, s[-1:] or None, math, cond))
    print("ok   %s: math %r, condfunc %r" % (what, math, cond))


def run():
    probe = os.path.join(os.environ["LOGGER_BINARY_DIR"], "tests/unit_probe/logger_probe")
    writer = os.path.join(os.environ["LOGGER_BINARY_DIR"], "tools/vc_dataset/vc_dataset_writer")
    conf = {"tsyn.full_sync": "1", "watchdog_action": "record"}
    with units.Network(2, netns=True, logger=probe, conf=conf) as net:
        a_pid = net.pid(A)
        math = calc_record(0x10, 300, [a_pid << 24 | CELL, CELL], [MATH])
        cond = calc_record(0x11, 504, [a_pid << 24 | CELL], [COND, THEN, ELSE], default=DEFAULT)
        subprocess.run([writer, "--out", os.path.join(net.unit_dir(B), "nv/dataset.bin"), "--record", math.hex(),
                        "--record", cond.hex()], check=True)
        with open(os.path.join(net.unit_dir(B), "probe.lists"), "w") as f:
            f.write("%d R10ms online 1 -4 %#x %#x\n" % (net.pid(B), VC | 0 << 8, VC | 1 << 8))
        net.start(B)
        wait_values(net, 0.0, DEFAULT, "A not started: math at its fallback, condfunc at its default")
        net.start(A)
        xcp_write(net, A, 7.5)
        xcp_write(net, B, 1.25)
        wait_values(net, *expected(7.5, 1.25), "both inputs written")
        xcp_write(net, A, 12.0)
        wait_values(net, *expected(12.0, 1.25), "A's value above the condition")
        net.kill(A, signal.SIGKILL)
        xcp_write(net, B, 3.0)
        wait_values(net, *expected(12.0, 3.0), "A gone: the last raw value A sent stays in use")
        return 0


if __name__ == "__main__":
    try:
        sys.exit(run())
    except Fail as e:
        print("FAIL:", e)
        sys.exit(1)
