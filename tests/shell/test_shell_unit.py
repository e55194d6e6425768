#!/usr/bin/python3
"""The shell of a running unit (the probe build, which adds a command printing what it is asked to).

Through shell.sock (tools/unit_shell.py) and standard input: the common commands and the error
memory's answer as they print, variables stored in the non-volatile memory read and written (a
refused text leaves the value, a written one outlives a restart); a reply is cut to 4091 bytes and the next one is clean; the socket
is the unit's user's alone, by its mode and by the peer's credentials; "reset_vkt" ends the unit by
the watchdog, and with watchdog_action = record by the orderly shutdown with status 0.
"""
import os
import select
import socket
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "../../tools"))
import units  # noqa: E402
import unit_shell  # noqa: E402
sys.path.insert(0, os.path.join(HERE, "../gateway"))
from name_peer import plant_variables  # noqa: E402  (oil_temp 87.5 and fuel_bias -2.25 in element 21)

PROBE = os.path.join(os.environ["LOGGER_BINARY_DIR"], "tests/unit_probe/logger_probe")
NOBODY = 65534


def check(cond, what):
    if not cond:
        raise SystemExit("FAIL: " + what)


def wait_for(pred, what, limit=30.0):
    end = time.monotonic() + limit
    while not pred():
        if time.monotonic() > end:
            raise SystemExit("FAIL: waiting for " + what)
        time.sleep(0.05)


def started(net, nth=1):
    wait_for(lambda: net.log(0).count("Startup vkt: took") >= nth, "the unit's start")


def as_nobody(path):
    """What a client of another user gets from the socket at path."""
    code = ("import socket,sys\ns=socket.socket(socket.AF_UNIX)\n"
            "try:\n s.connect(sys.argv[1])\nexcept OSError as e:\n print('connect:', e.strerror); sys.exit()\n"
            "s.sendall(b'getvar x\\n'); s.settimeout(5); print(s.recv(4096).decode(), end='')\n")
    r = subprocess.run(["/usr/bin/python3", "-c", code, path], user=NOBODY, group=NOBODY,
                       capture_output=True, text=True, timeout=20)
    return r.stdout


def commands(net):
    d = net.unit_dir(0)
    sh = lambda line: unit_shell.run(d, line)  # noqa: E731
    usage = ("usage meas <commands>\n    <start> and <stop> starts and stops measurement respectively;\n"
             "    <state> shows current measurement state;\n"
             "    <create> and <destroy> creates or detroys measurement;\n"
             "    <pidstate> prints pid specific status and error information.\n")
    for line in ("meas", "meas start now", "meas nonsense"):
        check(sh(line) == usage + "value = 0 = 0x0\n", line + ": the usage text")
    check(sh("meas pidstate").endswith("value = 0 = 0x0\n"), "meas pidstate answers")
    check(sh("getvar") == "usage: getvar <variable>\nvalue = 0 = 0x0\n", "getvar usage")
    check(sh("getvar no_such") == "variable no_such not found\nvalue = 0 = 0x0\n", "getvar of an unknown name")
    check(sh("setvar no_such 1") == "variable no_such not found\nvalue = 0 = 0x0\n", "setvar of an unknown name")
    check(sh("getvar oil_temp") == "value:    87.500000\nvalue = 0 = 0x0\n", "getvar of a stored variable")
    check(sh("setvar oil_temp 90.25") == "ok\nvalue = 0 = 0x0\n", "setvar of a decimal number")
    check(sh("setvar oil_temp abc") == "error: 'abc' is not a finite decimal number, oil_temp unchanged\n"
          "value = 0 = 0x0\n", "setvar refuses a text that is no number")
    check(sh("setvar fuel_bias 1e999").startswith("error: '1e999'"), "setvar refuses a value beyond a float")
    check(sh("getvar oil_temp") == "value:    90.250000\nvalue = 0 = 0x0\n", "the written value, the refused ones not")
    check("Source PID:0x1" in sh("err_mgr_vkt"), "err_mgr_vkt prints the error memory")
    check(sh("lof_get").endswith("value = 0 = 0x0\n"), "lof_get answers")

    big = sh("probe_print 10240")
    check(big == "x" * 4091 + "\nvalue = 10240 = 0x2800\n", "10 KiB printed: the first 4091 bytes (%d)" % len(big))
    check(sh("probe_print 3 y") == "yyy\nvalue = 3 = 0x3\n", "the next reply is clean")

    # Owner-only: the mode keeps other users from connecting; with the mode opened, the peer's
    # credentials still refuse them, and the unit serves its own user on.
    path = os.path.join(d, "shell.sock")
    check(os.stat(path).st_mode & 0o777 == 0o600, "shell.sock has mode 0600")
    os.chmod(d, 0o755)
    os.chmod(os.path.dirname(d), 0o755)
    got = as_nobody(path)
    check(got.startswith("connect:"), "another user cannot connect through the mode (%r)" % got)
    os.chmod(path, 0o666)
    got = as_nobody(path)
    check(got == "shell: refused: user %d is not the unit's user\n" % NOBODY, "peer credentials refuse: %r" % got)
    with open(os.path.join(d, "log/kernel.log")) as f:
        check("client of user %d" % NOBODY in f.read(), "the refusal is in the kernel log")
    check(sh("getvar no_such").startswith("variable no_such not found"), "the own user is still served")


def via_stdin(net):
    """Standard input reaches the same commands; the replies come on standard output."""
    for f in os.listdir(os.path.join(net.unit_dir(0), "log")):
        os.remove(os.path.join(net.unit_dir(0), "log", f))
    p = subprocess.Popen([PROBE, "0"], env=dict(os.environ, LOGGER_UNIT_DIR=net.unit_dir(0)),
                         stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    net.procs[0] = p
    started(net)
    p.stdin.write(b"getvar no_such\ngetvar oil_temp\n")
    p.stdin.flush()
    out, end = b"", time.monotonic() + 10
    while out.count(b"value = 0") < 2 and time.monotonic() < end:
        if select.select([p.stdout], [], [], 0.5)[0]:
            out += os.read(p.stdout.fileno(), 4096)
    check(b"variable no_such not found\nvalue = 0 = 0x0\n" in out, "stdin: %r" % out)
    check(b"value:    90.250000\nvalue = 0 = 0x0\n" in out, "a written variable kept over the restart: %r" % out)


def reset(action):
    with units.Network(1, logger=PROBE, conf={"watchdog_action": action}) as net:
        net.start(0)
        started(net)
        check(unit_shell.run(net.unit_dir(0), "reset_vkt") == "ask for reseting RTP\r\nvalue = 0 = 0x0\n",
              "reset_vkt answers before it acts")
        p = net.procs[0]
        p.wait(20)
        with open(os.path.join(net.unit_dir(0), "log/kernel.log")) as f:
            kernel = f.read()
        log = net.log(0)
        check("rtp shell(): reset RTP" in log and "Starve the RTP WDog" in log, "reset logged")
        check("watchdog expired" in kernel, action + ": the starved watchdog expires")
        if action == "kill":
            check(p.returncode == -9, "ended by the watchdog (%s)" % p.returncode)
        else:
            check(p.returncode == 0, "orderly end, status 0 (%s)" % p.returncode)
            check("No RTP WDog reaction (Debug mode?): ask for RTP shutdown" in log, "the shutdown was asked for")
            check("Main: Shutdown ended, exiting smoothly" in log or "Try 'exit(0)'" in log, "the shutdown ran")
        net.procs[0] = None


def main():
    with units.Network(1, logger=PROBE) as net:
        plant_variables(net.unit_dir(0))
        net.start(0)
        started(net)
        commands(net)
        net.stop(0)
        via_stdin(net)
    reset("kill")
    reset("record")
    print("ok")


if __name__ == "__main__":
    main()
