#!/usr/bin/python3
"""Starts a small network of logger units on this host and removes all of it afterwards.

Each unit gets its own unit directory, PID, address and port offset. On loopback the units
take 127.0.0.2, 127.0.0.3, ...; with --netns each runs in a network namespace of its own,
joined to the others by a bridge (multicast snooping off) in a namespace of the network's own,
with addresses 10.77.0.1, 10.77.0.2, ... Everything made is removed at the end, also when
interrupted (Ctrl-C, SIGTERM).

  tools/units.py run 3                  three units on loopback until Ctrl-C
  tools/units.py run 3 --netns --seconds 10
  tools/units.py run 2 --dir /tmp/net   keeps the unit directories in /tmp/net

The network's own namespaces need root (CAP_NET_ADMIN); loopback needs nothing, but run two
networks on loopback only in separate network namespaces (`unshare -n`): their units would
find each other. Standard library only; also used as a module by the tests.
"""
import argparse
import json
import os
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(HERE)
GROUP, DISC_PORT = "239.239.239.200", 9850
NETNS_NET = "10.77.0."
SNIFFER_ADDR = NETNS_NET + "254"


def _ip(*args):
    subprocess.run(["ip"] + list(args), check=True, stdout=subprocess.DEVNULL)


def parse_record(b):
    """The fields of a discovery record (60 bytes; 56 from senders before 0x0202)."""
    detect, ci, dk, period, counter = struct.unpack(">QQQII", b[24:56])
    version, offset = struct.unpack(">HH", b[56:60]) if len(b) >= 60 else (0x0200, 0)
    return dict(addr=socket.inet_ntoa(b[0:4]), pid=struct.unpack(">H", b[10:12])[0], detect=detect, ci=ci,
                dk=dk, period=period, counter=counter, version=version, offset=offset)


def sniff(iface_addr, out=sys.stdout):
    """Prints every discovery record seen on the interface of iface_addr as one JSON line."""
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEPORT, 1)
    s.bind((GROUP, DISC_PORT))
    s.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP, socket.inet_aton(GROUP) + socket.inet_aton(iface_addr))
    while True:
        b, src = s.recvfrom(1000)
        if len(b) >= 56:
            r = parse_record(b)
            r["src"] = src[0]
            r["t"] = time.monotonic()
            out.write(json.dumps(r) + "\n")
            out.flush()


class Sniffer:
    """The latest record of every PID, read by a sniffer process beside the units."""

    def __init__(self, cmd):
        self.latest, self.first = {}, {}
        self.lock = threading.Lock()
        self.proc = subprocess.Popen(cmd, stdout=subprocess.PIPE, stdin=subprocess.DEVNULL, text=True)
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.proc.stdout:
            r = json.loads(line)
            with self.lock:
                self.latest[r["pid"]] = r
                self.first.setdefault(r["pid"], r)

    def record(self, pid):
        with self.lock:
            return self.latest.get(pid)

    def forget(self, pid):
        with self.lock:
            self.latest.pop(pid, None)
            self.first.pop(pid, None)

    def close(self):
        self.proc.terminate()
        self.proc.wait()


class Network:
    """N logger units; unit k has PID first_pid + k."""

    def __init__(self, n, base=None, netns=False, first_pid=1, offsets=None, logger=None, build=None, conf=None):
        self.n, self.netns, self.first_pid = n, netns, first_pid
        self.conf = dict(conf or {})  # further unit.conf keys of every unit
        self.offsets = offsets or [0] * n
        self.build = build or os.environ.get("LOGGER_BINARY_DIR", os.path.join(SOURCE, "build"))
        self.logger = logger or os.path.join(self.build, "app/logger")
        self.own_base = base is None
        self.base = base or tempfile.mkdtemp(prefix="units_")
        self.prefix = "lu%d" % os.getpid()
        self.procs = [None] * n
        self.made_ns = []
        self.sniffers = []

    # ---- what each unit is -------------------------------------------------------------------
    def pid(self, k):
        return self.first_pid + k

    def address(self, k):
        return (NETNS_NET + str(k + 1)) if self.netns else "127.0.0.%d" % (k + 2)

    def namespace(self, k):
        return "%s-u%d" % (self.prefix, k)

    def unit_dir(self, k):
        return os.path.join(self.base, "unit%d" % k)

    def log(self, k):
        try:
            with open(os.path.join(self.unit_dir(k), "log/syslog.log"), errors="replace") as f:
                return f.read()
        except OSError:
            return ""

    # ---- set-up and removal ----------------------------------------------------------------------
    def _make_unit_dir(self, k):
        d = self.unit_dir(k)
        shutil.copytree(os.path.join(SOURCE, "units/default"), d, dirs_exist_ok=True)
        made = os.path.join(self.build, "units/default")
        if os.path.isdir(made):
            shutil.copytree(made, d, dirs_exist_ok=True)
        values = {"pid": str(self.pid(k)), "pid_list": str(self.pid(k)), "ip": self.address(k),
                  "netmask": "255.255.255.0" if self.netns else "255.0.0.0",
                  "port_offset": str(self.offsets[k]), "serial_number": "#%04d" % (k + 1),
                  "onewire_rom_id": "28 00 00 00 00 00 %02X %02X" % (k + 1, self.pid(k))}
        values.update(self.conf)
        conf = os.path.join(d, "unit.conf")
        lines = []
        with open(conf) as f:
            for line in f:
                key = line.split("=")[0].strip()
                if key in values and not line.lstrip().startswith("#"):
                    line = "%s = %s\n" % (key, values.pop(key))
                lines.append(line)
        lines += ["%s = %s\n" % kv for kv in values.items()]
        with open(conf, "w") as f:
            f.writelines(lines)

    def _make_namespaces(self):
        hub = self.prefix + "-hub"
        _ip("netns", "add", hub)
        self.made_ns.append(hub)
        _ip("-n", hub, "link", "set", "lo", "up")
        _ip("-n", hub, "link", "add", "br0", "type", "bridge", "mcast_snooping", "0")
        _ip("-n", hub, "addr", "add", SNIFFER_ADDR + "/24", "dev", "br0")
        _ip("-n", hub, "link", "set", "br0", "up")
        for k in range(self.n):
            ns = self.namespace(k)
            _ip("netns", "add", ns)
            self.made_ns.append(ns)
            _ip("-n", ns, "link", "set", "lo", "up")
            _ip("-n", hub, "link", "add", "h%d" % k, "type", "veth", "peer", "name", "eth0", "netns", ns)
            _ip("-n", hub, "link", "set", "h%d" % k, "master", "br0", "up")
            _ip("-n", ns, "addr", "add", self.address(k) + "/24", "dev", "eth0")
            _ip("-n", ns, "link", "set", "eth0", "up")

    def setup(self):
        os.makedirs(self.base, exist_ok=True)
        for k in range(self.n):
            self._make_unit_dir(k)
        if self.netns:
            self._make_namespaces()
        return self

    def close(self):
        for s in self.sniffers:
            s.close()
        self.sniffers = []
        for k in range(self.n):
            self.stop(k)
        for ns in reversed(self.made_ns):
            subprocess.run(["ip", "netns", "del", ns], stderr=subprocess.DEVNULL)
        self.made_ns = []
        if self.own_base:
            shutil.rmtree(self.base, ignore_errors=True)

    def __enter__(self):
        try:
            return self.setup()
        except BaseException:
            self.close()
            raise

    def __exit__(self, *exc):
        self.close()

    # ---- running units ---------------------------------------------------------------------------
    def _in_ns(self, ns, cmd):
        return ["ip", "netns", "exec", ns] + cmd if ns else cmd

    def start(self, k):
        env = dict(os.environ, LOGGER_UNIT_DIR=self.unit_dir(k))
        cmd = self._in_ns(self.namespace(k) if self.netns else None, [self.logger, "0"])
        self.procs[k] = subprocess.Popen(cmd, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                         stderr=subprocess.DEVNULL)

    def start_all(self):
        for k in range(self.n):
            self.start(k)

    def kill(self, k, sig=signal.SIGKILL):
        p = self.procs[k]
        if p and p.poll() is None:
            p.send_signal(sig)
            p.wait()
        self.procs[k] = None

    def stop(self, k):
        p = self.procs[k]
        if p is None:
            return
        if p.poll() is None:
            p.send_signal(signal.SIGTERM)
            try:
                p.wait(10)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()
        self.procs[k] = None

    def running(self, k):
        return self.procs[k] is not None and self.procs[k].poll() is None

    def sniffer(self):
        """A sniffer of every unit's records (on loopback, or on the bridge)."""
        cmd = [sys.executable, os.path.abspath(__file__), "sniff",
               "--on", SNIFFER_ADDR if self.netns else "127.0.0.1"]
        s = Sniffer(self._in_ns(self.prefix + "-hub" if self.netns else None, cmd))
        self.sniffers.append(s)
        return s


def _stop_on_signal(signum, frame):
    raise KeyboardInterrupt


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = ap.add_subparsers(dest="cmd", required=True)
    r = sub.add_parser("run", help="start N units, wait, remove everything")
    r.add_argument("n", type=int)
    r.add_argument("--netns", action="store_true", help="one network namespace per unit, joined by a bridge")
    r.add_argument("--dir", help="unit directories here (kept afterwards)")
    r.add_argument("--seconds", type=float, help="stop after this long (default: until Ctrl-C)")
    r.add_argument("--offsets", help="port offsets, comma-separated (default 0 for all)")
    s = sub.add_parser("sniff", help="print every discovery record as a JSON line")
    s.add_argument("--on", default="127.0.0.1", help="address of the interface to listen on")
    a = ap.parse_args()
    if a.cmd == "sniff":
        try:
            sniff(a.on)
        except (KeyboardInterrupt, BrokenPipeError):
            pass
        return 0
    if not 1 <= a.n <= 60:
        ap.error("between 1 and 60 units")
    offsets = [int(x) for x in a.offsets.split(",")] if a.offsets else None
    if offsets and len(offsets) != a.n:
        ap.error("one port offset per unit")
    signal.signal(signal.SIGTERM, _stop_on_signal)
    signal.signal(signal.SIGHUP, _stop_on_signal)
    net = Network(a.n, base=a.dir, netns=a.netns, offsets=offsets)
    try:
        with net:
            net.start_all()
            for k in range(a.n):
                where = ("namespace %s, " % net.namespace(k)) if a.netns else ""
                print("unit %d: PID %d, %s%s, port offset %d, directory %s" %
                      (k, net.pid(k), where, net.address(k), net.offsets[k], net.unit_dir(k)))
            print("running; Ctrl-C ends the network" if a.seconds is None else "running for %gs" % a.seconds)
            end = None if a.seconds is None else time.monotonic() + a.seconds
            while end is None or time.monotonic() < end:
                time.sleep(0.2)
                for k in range(a.n):
                    if net.procs[k] is not None and not net.running(k):
                        print("unit %d ended with status %d" % (k, net.procs[k].returncode))
                        net.procs[k] = None
    except KeyboardInterrupt:
        pass
    print("network removed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
