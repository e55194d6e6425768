#!/usr/bin/python3
"""A simulated ECU for the unit's CCP and XCP masters, written from the CCP 2.1 and ASAM XCP standards.

CCP on CAN and XCP on CAN reach the unit's buses through its CAN bridge (python-can's socketcand
interface); XCP on UDP listens on an address of its own (the header LEN, CTR packed little-endian).
Packets are read with scapy's CCP and XCP layers. Values of 1, 2 and 4 bytes lie in the ECU's byte
order and move by their step every DAQ cycle; DAQ lists run by event period and prescaler.

  ecu_sim.py ccp --bridge 127.0.0.1:29536 --channel can0 --cro 0x600 --crm 0x601 [--station 0x1234]
  ecu_sim.py xcp-can --bridge 127.0.0.1:29536 --channel can1 --cmd 0x700 --rsp 0x701
  ecu_sim.py xcp-udp --bind 127.0.0.1:5555 [--key 0x40] [--clock-base T@WALL] [--clock-offset-us 2000000]
  common: [--little-endian] [--value ADDR:SIZE:START:STEP ...] [--event N:PERIOD_MS ...] [--fault NAME ...]

Faults (also switched while running by lines "fault NAME on|off" on standard input): silent,
negative (return code 0x33 / ERR 0x22), wrong-ctr, short, event (an event packet in place of each
answer), slow (answers 200 ms late), bad-pid (DTO identifiers out of range), foreign-port (XCP on UDP:
DTOs from another port), runt (XCP on UDP: a datagram ending inside a header after each DTO datagram).
Standard output: "RX <command> <hex>" for every command, "VALUE <addr> <size> <value>" for each value sent.
The XCP ECU's clock counts microseconds from the host's clock, or, with --clock-base T@WALL, from the
unit's time T (100 us units, as its XCP slave's GET_DAQ_CLOCK gives it) read at the host's time WALL;
--clock-offset-us puts it ahead by so much; --tick-us sets its tick (1 us by default).
"""
import argparse
import socket
import struct
import sys
import threading
import time

from scapy.contrib.automotive.ccp import CRO
from scapy.contrib.automotive.xcp.xcp import CTORequest

LOG_LOCK = threading.Lock()
FAULTS = {"silent", "negative", "wrong-ctr", "short", "event", "slow", "bad-pid", "foreign-port", "runt"}


class Memory:
    def __init__(self, big_endian, values):
        self.big = big_endian
        self.values = {}  # addr -> [size, value, step]
        for v in values:
            a, s, start, step = (int(x, 0) for x in v.split(":"))
            self.values[a] = [s, start, step]

    def read(self, addr, size):
        out = bytearray()
        for k in range(size):
            b = 0
            for a, (s, v, _) in self.values.items():
                if a <= addr + k < a + s:
                    raw = (v & ((1 << 8 * s) - 1)).to_bytes(s, "big" if self.big else "little")
                    b = raw[addr + k - a]
            out.append(b)
        return bytes(out)

    def step(self):
        for e in self.values.values():
            e[1] = (e[1] + e[2]) & 0xFFFFFFFF


class Ecu:
    def __init__(self, args):
        self.args = args
        self.big = not args.little_endian
        self.mem = Memory(self.big, args.value)
        self.faults = set(args.fault)
        self.events = {int(n): int(p) for n, p in (e.split(":") for e in args.event)}
        self.lists = {}
        self.ptr = (0, 0, 0)
        self.lock = threading.Lock()
        self.running = True

    def u32(self, b):
        return struct.unpack(">I" if self.big else "<I", bytes(b))[0]

    def u16(self, b):
        return struct.unpack(">H" if self.big else "<H", bytes(b))[0]

    def p32(self, v):
        return struct.pack(">I" if self.big else "<I", v & 0xFFFFFFFF)

    def p16(self, v):
        return struct.pack(">H" if self.big else "<H", v & 0xFFFF)

    def log(self, text):
        # One write per line under a lock of its own: print() from two threads can put one line's
        # end after another's text, and the checks read the log line by line.
        with LOG_LOCK:
            sys.stdout.write(text + "\n")
            sys.stdout.flush()

    def period(self, evt):
        return self.events.get(evt, 10) / 1000.0

    def controls(self):
        for line in sys.stdin:
            w = line.split()
            if len(w) == 3 and w[0] == "fault" and w[1] in FAULTS:
                (self.faults.add if w[2] == "on" else self.faults.discard)(w[1])
                self.log("FAULT %s %s" % (w[1], w[2]))

    def answer_later(self, send, packet):
        if "silent" in self.faults:
            return
        if "slow" in self.faults:
            threading.Timer(0.2, send, (packet,)).start()
        else:
            send(packet)

    def daq_loop(self, send_dto):
        """Each running list sends its ODTs every event period × prescaler."""
        due = {}
        while self.running:
            now = time.time()
            with self.lock:
                for n, l in self.lists.items():
                    if not l.get("running"):
                        continue
                    t = due.get(n, now)
                    if now >= t:
                        # An event that comes late comes once: the cycles missed meanwhile are
                        # skipped, not sent back to back.
                        p = self.period(l.get("evt", 0)) * max(1, l.get("presc", 1))
                        due[n] = t + p if t + p > now else now + p
                        send_dto(n, l)
                self.mem.step()
            time.sleep(0.001)

    def values_of(self, entries):
        out = b""
        for addr, size in entries:
            v = self.mem.read(addr, size)
            self.log("VALUE 0x%08X %d 0x%s" % (addr, size, v.hex()))
            out += v
        return out


class CcpEcu(Ecu):
    def __init__(self, args, bus):
        super().__init__(args)
        self.bus = bus

    def send(self, data, can_id=None):
        import can
        self.bus.send(can.Message(arbitration_id=can_id or self.args.crm, data=data, is_extended_id=(can_id or self.args.crm) > 0x7FF))

    def on_cro(self, c):
        cro = CRO(bytes(c))
        self.log("RX %s %s" % (cro.sprintf("%CRO.cmd%"), bytes(c).hex()))
        code = 0x33 if "negative" in self.faults else 0
        crm = bytearray([0xFF, code, (c[1] + (1 if "wrong-ctr" in self.faults else 0)) & 0xFF, 0, 0, 0, 0, 0])
        with self.lock:
            if c[0] == 0x01 and (c[2] | c[3] << 8) != self.args.station:
                return
            if c[0] == 0x14:
                self.lists[c[2]] = {"dto": self.u32(c[4:8]), "odts": {}, "running": False}
                crm[3], crm[4] = self.args.odts, 0x10 * (c[2] + 1)
            elif c[0] == 0x15:
                self.ptr = (c[2], c[3], c[4])
            elif c[0] == 0x16:
                n, o, e = self.ptr
                self.lists.setdefault(n, {"odts": {}})["odts"].setdefault(o, {})[e] = (self.u32(c[4:8]), c[2])
            elif c[0] == 0x06:
                l = self.lists.setdefault(c[3], {"odts": {}})
                l.update(running=c[2] == 1, last=c[4], evt=c[5], presc=self.u16(c[6:8]))
            elif c[0] == 0x07:
                for l in self.lists.values():
                    l["running"] = False
        if "event" in self.faults:
            crm = bytearray([0xFE, 0, 0, 0, 0, 0, 0, 0])
        self.answer_later(self.send, bytes(crm[:2] if "short" in self.faults else crm))

    def send_dto(self, n, l):
        first = 0x10 * (n + 1) + (l.get("last", 0) + 1 if "bad-pid" in self.faults else 0)
        for o in range(l.get("last", 0) + 1):
            entries = [l["odts"].get(o, {})[e] for e in sorted(l["odts"].get(o, {}))]
            data = bytes([first + o]) + self.values_of(entries)
            self.send(data.ljust(8, b"\0")[:8], l.get("dto"))

    def run(self):
        threading.Thread(target=self.daq_loop, args=(self.send_dto,), daemon=True).start()
        while True:
            m = self.bus.recv(0.5)
            if m is not None and m.arbitration_id == self.args.cro and len(m.data) >= 2:
                self.on_cro(bytearray(m.data).ljust(8, b"\0"))


class XcpEcu(Ecu):
    """XCP on UDP or on CAN: standard command set of a slave with dynamic DAQ lists."""

    def __init__(self, args, bus=None):
        super().__init__(args)
        self.bus, self.sock, self.other, self.peer, self.ctr, self.first_pid = bus, None, None, None, 0, 0
        if bus is None:
            host, port = args.bind.split(":")
            self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            self.sock.bind((host, int(port)))
            self.other = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            self.other.bind((host, 0))

    def ecu_time(self):
        """The ECU's clock in ticks of --tick-us microseconds."""
        us = time.time() * 1e6
        if self.args.clock_base:
            t, wall = self.args.clock_base.split("@")
            us = int(t) * 100 + (time.time() - float(wall)) * 1e6
        return int((us + self.args.clock_offset_us) / self.args.tick_us) & 0xFFFFFFFF

    def send_packets(self, packets, can_id=None, sock=None):
        if self.bus is not None:
            import can
            for p in packets:
                cid = can_id or self.args.rsp
                self.bus.send(can.Message(arbitration_id=cid, data=p, is_extended_id=cid > 0x7FF))
            return
        d = b""
        for p in packets:
            d += struct.pack("<HH", len(p), self.ctr & 0xFFFF) + p
            self.ctr += 1
        if self.peer:
            (sock or self.sock).sendto(d, self.peer)

    def on_cmd(self, c):
        try:
            name = CTORequest(bytes(c)).sprintf("%CTORequest.pid%")
        except Exception:  # a command scapy does not know is still logged
            name = "0x%02X" % c[0]
        self.log("RX %s %s" % (name, bytes(c).hex()))
        c = bytearray(c).ljust(8, b"\0")
        r = b"\xff"
        with self.lock:
            if c[0] == 0xFF:
                r += bytes([0x04, 1 if self.big else 0, 0xFF]) + struct.pack("<H", 0xFF) + b"\x01\x01"
            elif c[0] == 0xFE:
                for l in self.lists.values():
                    l["running"] = l["selected"] = False
            elif c[0] == 0xFD:
                r += b"\0" * 5
            elif c[0] == 0xFC:
                r = b"\xfe\x00"
            elif c[0] == 0xDA:
                r += b"\x11" + self.p16(32) + self.p16(8) + b"\0" + bytes([self.args.key])
            elif c[0] == 0xD6:
                self.lists, self.first_pid = {}, 0
            elif c[0] == 0xD5:
                self.lists = {n: {"odts": {}, "running": False} for n in range(self.u16(c[2:4]))}
            elif c[0] == 0xD4:
                self.lists[self.u16(c[2:4])]["n_odts"] = c[4]
            elif c[0] == 0xE2:
                self.ptr = (self.u16(c[2:4]), c[4], c[5])
            elif c[0] == 0xE1:
                n, o, e = self.ptr
                self.lists[n]["odts"].setdefault(o, {})[e] = (self.u32(c[4:8]), c[2])
                self.ptr = (n, o, e + 1)
            elif c[0] == 0xE0:
                self.lists[self.u16(c[2:4])].update(mode=c[1], evt=self.u16(c[4:6]), presc=c[6])
            elif c[0] == 0xDE:
                l = self.lists[self.u16(c[2:4])]
                l.update(selected=c[1] == 2, first=self.first_pid)
                r += bytes([self.first_pid])
                self.first_pid += l.get("n_odts", 0)
            elif c[0] == 0xDD:
                for l in self.lists.values():
                    l["running"] = c[1] == 1 and l.get("selected", False) or (c[1] != 0 and l["running"])
            elif c[0] == 0xDC:
                r += b"\0\0\0" + self.p32(self.ecu_time())
        if "event" in self.faults:
            r = b"\xfd\x01"
        elif "negative" in self.faults and c[0] != 0xFC:
            r = b"\xfe\x22"
        elif "short" in self.faults:
            r = r[:1]
        self.answer_later(lambda p: self.send_packets([p]), r)

    def send_dto(self, n, l):
        key = self.args.key >> 6
        packets = []
        for o in range(l.get("n_odts", 0)):
            if key == 0:
                head = bytes([(l.get("first", 0) + o + (l.get("n_odts", 0) if "bad-pid" in self.faults else 0)) & 0xFF])
            else:
                head = bytes([o]) + (bytes([n]) if key == 1 else self.p16(n) if key == 2 else b"\0" + self.p16(n))
            if o == 0 and l.get("mode", 0) & 0x10:
                s = self.args.ts_size
                head += (self.ecu_time() & ((1 << 8 * s) - 1)).to_bytes(s, "big" if self.big else "little")
            entries = [l["odts"].get(o, {})[e] for e in sorted(l["odts"].get(o, {}))]
            packets.append(head + self.values_of(entries))
        if self.bus is not None:
            self.send_packets(packets, self.args.dto)
            return
        self.send_packets(packets, sock=self.other if "foreign-port" in self.faults else None)
        if "runt" in self.faults and self.peer:
            self.sock.sendto(b"\x08\x00\x00", self.peer)

    def run(self):
        threading.Thread(target=self.daq_loop, args=(self.send_dto,), daemon=True).start()
        while True:
            if self.bus is not None:
                m = self.bus.recv(0.5)
                if m is not None and m.arbitration_id == self.args.cmd and len(m.data) >= 1:
                    self.on_cmd(bytes(m.data))
                continue
            d, self.peer = self.sock.recvfrom(65535)
            while len(d) >= 4:
                ln = struct.unpack("<H", d[:2])[0]
                if ln == 0 or len(d) < 4 + ln:
                    break
                self.on_cmd(d[4:4 + ln])
                d = d[4 + ln:]


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("mode", choices=["ccp", "xcp-can", "xcp-udp"])
    ap.add_argument("--bridge", default="127.0.0.1:29536")
    ap.add_argument("--channel", default="can0")
    ap.add_argument("--cro", type=lambda x: int(x, 0), default=0x600)
    ap.add_argument("--crm", type=lambda x: int(x, 0), default=0x601)
    ap.add_argument("--cmd", type=lambda x: int(x, 0), default=0x700)
    ap.add_argument("--rsp", type=lambda x: int(x, 0), default=0x701)
    ap.add_argument("--dto", type=lambda x: int(x, 0), default=0x710)
    ap.add_argument("--station", type=lambda x: int(x, 0), default=0x1234)
    ap.add_argument("--odts", type=int, default=4)
    ap.add_argument("--bind", default="127.0.0.1:5555")
    ap.add_argument("--key", type=lambda x: int(x, 0), default=0)
    ap.add_argument("--ts-size", type=int, default=4)
    ap.add_argument("--clock-offset-us", type=int, default=0)
    ap.add_argument("--clock-base", default="")
    ap.add_argument("--tick-us", type=int, default=1)
    ap.add_argument("--little-endian", action="store_true")
    ap.add_argument("--value", action="append", default=[])
    ap.add_argument("--event", action="append", default=[])
    ap.add_argument("--fault", action="append", default=[], choices=sorted(FAULTS))
    args = ap.parse_args()
    bus = None
    if args.mode != "xcp-udp":
        import can
        host, port = args.bridge.split(":")
        bus = can.Bus(interface="socketcand", host=host, port=int(port), channel=args.channel)
    ecu = CcpEcu(args, bus) if args.mode == "ccp" else XcpEcu(args, bus)
    threading.Thread(target=ecu.controls, daemon=True).start()
    print("READY", flush=True)
    ecu.run()


if __name__ == "__main__":
    main()
