#!/usr/bin/python3
"""Two units through tools/units.py, fully synchronised: unit A (PID 1, the default unit) is the lap-trigger
master and times laps from pulses on its lap-trigger pin (board.sock); unit B (PID 2) has no lap function, its
DEVICE_CONFIG (vc_dataset_writer --set) names A as lap-trigger and fuel master. B, started after A's first laps,
takes A's lap and outing through its counter query and A's answer; its recording files then follow A's laps.

    lap_two_units.py      (in a network namespace of its own; LOGGER_BINARY_DIR names the build)
"""
import os
import re
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "../../tools"))
sys.path.insert(0, os.path.join(HERE, "../support"))
import units  # noqa: E402
from board_ctl import Board  # noqa: E402
from unit_checks import check, wait_for  # noqa: E402

BUILD = os.environ["LOGGER_BINARY_DIR"]
LAP_PIN = 72
MASTER_PID = 1
# Beyond the re-trigger lock of 2 s, which counts the unit's steps: a loaded host drops some (a third seen).
APART = 3.5
EVENT = re.compile(r"Received Laptrigger Event\. Outing (\d+), Lap (\d+),")


def press(board):
    check(board.ask("pin %d 1" % LAP_PIN) == "ok", "pin up")
    time.sleep(0.2)
    check(board.ask("pin %d 0" % LAP_PIN) == "ok", "pin down")


def events(log):
    return [(int(o), int(l)) for o, l in EVENT.findall(log)]


def files(unit_dir):
    try:
        return sorted(os.listdir(os.path.join(unit_dir, "meas")))
    except OSError:
        return []


def main():
    with units.Network(2, conf={"tsyn.full_sync": "1"}) as net:
        dc = 0x01 | MASTER_PID << 8 | MASTER_PID << 16  # logging, time slave, lap-trigger and fuel master PID 1
        subprocess.run([os.path.join(BUILD, "tools/vc_dataset/vc_dataset_writer"), "--out",
                        os.path.join(net.unit_dir(1), "nv/dataset.bin"), "--set", "DEVICE_CONFIG=0x%08X" % dc],
                       check=True)
        net.start(0)
        wait_for(lambda: "Startup vkt: took" in net.log(0), "A's start")
        a = Board(net.unit_dir(0))
        for _ in range(2):
            press(a)
            time.sleep(APART)
        wait_for(lambda: len(events(net.log(0))) >= 2, "A's two lap events")
        outing, lap = events(net.log(0))[-1]

        net.start(1)
        wait_for(lambda: "Startup vkt: took" in net.log(1), "B's start")
        first = "LapOutFra_initLapOutCnt(): Starting with file: A%02x%02x" % (outing & 0xFF, lap & 0xFF)
        wait_for(lambda: first in net.log(1), "B starting at A's outing %d, lap %d" % (outing, lap), 30)
        check("ECU_TYPE: 0x0000, DEVICE_CONFIG: 0x%08X ltm_pid: 0x01, timeslave, logging active, fcm_pid: 0x01"
              % dc in net.log(1), "B names A as its masters")
        check("LapOutFra_queryLapOutCntTask() no laptrigger master found" not in net.log(1), "B found A")

        # A times three more laps: B follows each and records a file under each lap.
        wait_for(lambda: files(net.unit_dir(1)), "B's first recording file", 30)
        seen_before = len(events(net.log(1)))
        for _ in range(3):
            time.sleep(APART)
            press(a)
        wait_for(lambda: len(events(net.log(1))) >= seen_before + 3, "B hearing A's three laps", 20)
        b_laps = events(net.log(1))[seen_before:]
        a_laps = events(net.log(0))[-3:]
        check(b_laps[-3:] == a_laps, "B's laps are A's: %r %r" % (b_laps, a_laps))
        prefixes = ["A%02x%02x" % (o & 0xFF, l & 0xFF) for o, l in a_laps]
        # B opens each lap's file once it has closed the one before: a loaded host takes its time.
        wait_for(lambda: all(any(n.upper().startswith(p.upper()) for n in files(net.unit_dir(1))) for p in prefixes),
                 "B's file of each lap", 30)
        net.stop(1)
        net.stop(0)
        names = files(net.unit_dir(1))
        for o, l in a_laps:
            prefix = "A%02x%02x" % (o & 0xFF, l & 0xFF)
            check(any(n.upper().startswith(prefix.upper()) for n in names),
                  "B has a file of outing %d, lap %d (%s...): %r" % (o, l, prefix, names))
        check(any(n.upper().startswith(("A%02x%02x" % (outing & 0xFF, lap & 0xFF)).upper()) for n in names),
              "B's first file is under A's lap at its start: %r" % names)
    print("ok")


if __name__ == "__main__":
    main()
