#!/usr/bin/python3
"""Recording blocks of two units on full synchronisation (the probe build sets up and starts from its shell).

Unit A's "cfg:/m01.xml" has a block served by A and one served by B: both start answers arrive, the
data FIFOs are requested and the records reach them with the values the units' variables hold (read
through the probe's "probe_fifo"); B killed: "meas pidstate" names B's block offline and the status
light's bit 0x40000 (statectrl_ok 0x04, read by an XCP tool) goes out; B back: the block heals.
"""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "../../tools"))
sys.path.insert(0, os.path.join(HERE, "../support"))
import units  # noqa: E402
import unit_shell  # noqa: E402
from xcp_udp import Tool  # noqa: E402
from unit_checks import check, status_light_all_answered, wait_for  # noqa: E402

PROBE = os.path.join(os.environ["LOGGER_BINARY_DIR"], "tests/unit_probe/logger_probe")
OK = "value = 0 = 0x0\n"
M01 = """<?xml version="1.0" encoding="utf-8"?>
<AcqInfo ident="two" num_blocks="2" num_conditions="0" version="1" protocol="0">
  <Block name="a" idx="0" num_seqs="1" true_div="1" false_div="1" Raster="R100ms">
    <CopySeq idx="0" align="2" size="2" num="1"><adr idx="0" adr="010417D0"/></CopySeq>
  </Block>
  <Block name="b" idx="1" num_seqs="1" true_div="1" false_div="1" Raster="R100ms">
    <CopySeq idx="0" align="2" size="2" num="1"><adr idx="0" adr="020417D0"/></CopySeq>
  </Block>
</AcqInfo>
"""



def main():
    with units.Network(2, logger=PROBE, conf={"tsyn.full_sync": "1"}) as net:
        d = net.unit_dir(0)
        with open(os.path.join(d, "cfg/m01.xml"), "w") as f:
            f.write(M01)
        net.start_all()
        for k in (0, 1):
            wait_for(lambda: "Startup vkt: took" in net.log(k), "unit %d's start" % k)
        sh = lambda line: unit_shell.run(d, line)  # noqa: E731
        check(sh("probe_meas init") == OK and sh("probe_meas start") == OK, "set-up and start")
        t = Tool(net.address(0), 5555)
        check(t.connect(20) is not None, "XCP connect")

        def light():
            return status_light_all_answered(t, 1)

        def records(j):
            out = sh("probe_fifo 0 %d" % j).splitlines()
            return [r for r in out[:-1] if r]

        # Records: a 4-byte timestamp and the serial number of the serving unit (#0001, #0002).
        for j, value in ((0, "0001"), (1, "0002")):
            got = wait_for(lambda: records(j), "records of block %d" % j)
            check(all(len(r) == 12 and r.endswith(value) for r in got), "block %d: %r" % (j, got))
        state = sh("meas state")
        check(" --> start_cnt       = 2\n --> reply_cnt       = 2\n --> reply_errcnt    = 0\n" in state, state)
        wait_for(light, "bit 0x40000: every list answered")

        net.kill(1)
        wait_for(lambda: "-->pid 2 [0x2] rate 100ms is offline!\n" in sh("meas pidstate"), "B's block offline", 20)
        wait_for(lambda: light() is False, "bit 0x40000 out")
        net.start(1)
        wait_for(lambda: "no error found ! \n" in sh("meas pidstate"), "B's block healed", 30)
        wait_for(light, "bit 0x40000 again")
        records(1)
        got = wait_for(lambda: records(1), "records of B's block again")
        check(all(r.endswith("0002") for r in got), "B's values again: %r" % got)
        check(sh("probe_meas stop") == OK, "stop")
        check(net.running(0), "unit A runs on")
    print("ok")


if __name__ == "__main__":
    main()
