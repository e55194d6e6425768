#!/usr/bin/python3
"""An XCP master measuring a running logger with dynamic DAQ lists on its three events.

Command packets are built with scapy's XCP layers; the 4-byte header (LEN, CTR) is little-endian
and packed by hand, and DAQ packets are decoded by hand (only ODT 0 carries a timestamp).
Exit status 0 when every check held.
"""
import argparse
import socket
import statistics
import struct
import sys
import time

from scapy.config import conf

conf.contribs["XCP"] = {"byte_order": 0, "MAX_CTO": 255, "MAX_DTO": 255, "Address_Granularity_Byte": 1,
                        "allow_byte_order_change": True, "allow_ag_change": True,
                        "allow_cto_and_dto_change": True, "timestamp_size": 0}
from scapy.contrib.automotive.xcp.xcp import CTORequest  # noqa: E402
from scapy.contrib.automotive.xcp.cto_commands_master import (  # noqa: E402
    AllocDaq, AllocOdt, AllocOdtEntry, Connect, Disconnect, Download, FreeDaq, GetDaqClock, GetStatus, SetDaqListMode,
    SetDaqPtr, SetMta, ShortUpload, StartStopDaqList, StartStopSynch, WriteDaq)

failures = []


def check(what, cond, detail=""):
    if not cond:
        failures.append(what)
        print(f"FAIL {what}: {detail}")
    else:
        print(f"ok   {what}")


class Master:
    """One socket; answers and DAQ packets arrive on it mixed, and are told apart by their first byte."""

    def __init__(self, host, port, pid):
        self.to = (host, port)
        self.pid = pid
        self.s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.s.bind((host, 0))
        self.ctr = 0
        self.dtos = []       # (CTR, packet, arrival order)
        self.datagram_sizes = []
        self.events = []     # ("cto", packet) / ("dto", packet) in arrival order

    def addr(self, virt, pid=None):
        return ((self.pid if pid is None else pid) << 24) | virt

    def send_bytes(self, packet):
        self.ctr += 1
        self.s.sendto(struct.pack("<HH", len(packet), self.ctr & 0xFFFF) + packet, self.to)

    def _take(self, data):
        """Splits a datagram; → the CTO packets in it."""
        self.datagram_sizes.append(len(data))
        ctos, at = [], 0
        while at + 4 <= len(data):
            length, ctr = struct.unpack_from("<HH", data, at)
            packet = data[at + 4:at + 4 + length]
            at += 4 + length
            if packet and packet[0] >= 0xFC:
                ctos.append(packet)
                self.events.append(("cto", packet))
            else:
                self.dtos.append((ctr, packet, len(self.events)))
                self.events.append(("dto", packet))
        if at != len(data):
            failures.append(f"datagram of {len(data)} bytes does not split into messages")
        return ctos

    def read(self, timeout):
        self.s.settimeout(timeout)
        try:
            data, _ = self.s.recvfrom(4096)
        except socket.timeout:
            return None
        return self._take(data)

    def drain(self, seconds):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            self.read(max(0.001, deadline - time.monotonic()))

    def ask(self, request):
        """→ the answer packet (bytes) to one request; DAQ packets read meanwhile are kept."""
        self.send_bytes(bytes(request) if not isinstance(request, bytes) else request)
        deadline = time.monotonic() + 3
        while time.monotonic() < deadline:
            ctos = self.read(deadline - time.monotonic())
            if ctos:
                return ctos[0]
        return None


def u32(b, at=0):
    return struct.unpack_from("<I", b, at)[0]


SIG_RTP_INDEX = 0x40000      # still variables of the signal page
SIG_SAMPLEPOINT = 0x40150    # 2 floats
SIG_ERROR_LOCATION = 0x4120C
SIG_ERRORS = 0x41206         # error_num_entries
SIG_ANA01, SIG_ANA02 = 0x40010, 0x40014
WORK_PARAM = 0x20000 + 0x10510  # a parameter in the working page


def ok(b):
    return b == b"\xff"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("host")
    ap.add_argument("port", type=int)
    ap.add_argument("--pid", type=int, default=1, help="the unit's PID")
    a = ap.parse_args()
    m = Master(a.host, a.port, a.pid)
    deadline = time.monotonic() + 30
    while time.monotonic() < deadline and m.ask(CTORequest() / Connect(connection_mode=0)) is None:
        pass
    body = m.ask(CTORequest() / Connect(connection_mode=0))
    check("CONNECT offers DAQ", body is not None and body[1] == 0x05, body and body.hex())

    def upload(virt, n):
        b = m.ask(CTORequest() / ShortUpload(nr_of_data_elements=n, address=m.addr(virt)))
        return b[1:] if b and b[0] == 0xFF else None

    def expect(what, request, answer):
        got = m.ask(request)
        check(what, got == answer, got.hex() if got else "no answer")

    E = lambda code: bytes([0xFE, code])  # noqa: E731
    expect("ALLOC_ODT before ALLOC_DAQ", CTORequest() / AllocOdt(daq_list_num=0, odt_count=1), E(0x29))
    expect("ALLOC_DAQ 5", CTORequest() / AllocDaq(daq_count=5), E(0x22))
    expect("ALLOC_DAQ 3", CTORequest() / AllocDaq(daq_count=3), b"\xff")
    expect("ALLOC_ODT_ENTRY before ALLOC_ODT", CTORequest() / AllocOdtEntry(daq_list_num=0, odt_num=0,
                                                                            odt_entries_count=1), E(0x29))
    old_param = upload(WORK_PARAM, 4)
    still = {v: upload(v, n) for v, n in ((SIG_RTP_INDEX, 4), (SIG_SAMPLEPOINT, 8), (SIG_ERROR_LOCATION, 8))}
    check("uploads", old_param is not None and all(still.values()))

    # list 0: three ODTs on event 0; list 1: one ODT on event 1; list 2: one ODT on event 2, prescaler 3
    layout = {
        (0, 0): [(SIG_RTP_INDEX, 4), (SIG_ANA01, 4)],
        (0, 1): [(SIG_SAMPLEPOINT, 8)],
        (0, 2): [(WORK_PARAM, 4)],
        (1, 0): [(SIG_ERROR_LOCATION, 8), (WORK_PARAM, 4)],
        (2, 0): [(SIG_ANA02, 4), (SIG_RTP_INDEX, 4), (WORK_PARAM, 4)],
    }
    for lst, n in ((0, 3), (1, 1), (2, 1)):
        expect(f"ALLOC_ODT list {lst}", CTORequest() / AllocOdt(daq_list_num=lst, odt_count=n), b"\xff")
    for (lst, odt), entries in layout.items():
        expect(f"ALLOC_ODT_ENTRY {lst}/{odt}",
               CTORequest() / AllocOdtEntry(daq_list_num=lst, odt_num=odt, odt_entries_count=len(entries)), b"\xff")
    for (lst, odt), entries in layout.items():
        expect(f"SET_DAQ_PTR {lst}/{odt}", CTORequest() / SetDaqPtr(daq_list_num=lst, odt_num=odt, odt_entry_num=0),
               b"\xff")
        for virt, size in entries:
            expect(f"WRITE_DAQ {lst}/{odt} 0x{virt:x}", CTORequest() / WriteDaq(
                bit_offset=0xFF, size_of_daq_element=size, address_extension=0, address=m.addr(virt)), b"\xff")
    for lst, event, prescaler in ((0, 0, 1), (1, 1, 1), (2, 2, 3)):
        expect(f"SET_DAQ_LIST_MODE {lst}", CTORequest() / SetDaqListMode(
            mode=0x10, daq_list_num=lst, event_channel_num=event, transmission_rate_prescaler=prescaler,
            daq_list_prio=0), b"\xff")
        expect(f"select {lst}", CTORequest() / StartStopDaqList(mode=2, daq_list_number=lst), b"\xff\x00")
    errors_before = upload(SIG_ERRORS, 1) + upload(SIG_ERROR_LOCATION, 40)
    expect("START_STOP_SYNCH start selected", CTORequest() / StartStopSynch(mode=1), b"\xff")
    st = m.ask(CTORequest() / GetStatus())
    check("GET_STATUS shows DAQ_RUNNING", st is not None and st[1] & 0x40, st and st.hex())
    m.drain(0.6)

    # The bad table while the lists run: each refusal with its code, nothing changed.
    bad = [
        ("ALLOC_DAQ again", CTORequest() / AllocDaq(daq_count=1), 0x29),
        ("ALLOC_ODT list 4", CTORequest() / AllocOdt(daq_list_num=4, odt_count=1), 0x22),
        ("SET_DAQ_LIST_MODE event 4", CTORequest() / SetDaqListMode(mode=0x10, daq_list_num=0, event_channel_num=4,
                                                                    transmission_rate_prescaler=1), 0x22),
        ("SET_DAQ_LIST_MODE list 4", CTORequest() / SetDaqListMode(mode=0x10, daq_list_num=4, event_channel_num=0,
                                                                   transmission_rate_prescaler=1), 0x22),
        ("START_STOP_DAQ_LIST mode 3", CTORequest() / StartStopDaqList(mode=3, daq_list_number=0), 0x27),
        ("START_STOP_SYNCH mode 3", CTORequest() / StartStopSynch(mode=3), 0x22),
        ("SET_DAQ_PTR list 4", CTORequest() / SetDaqPtr(daq_list_num=4, odt_num=0, odt_entry_num=0), 0x22),
    ]
    for what, req, code in bad:
        expect(what, req, E(code))
    expect("pointer on list 2", CTORequest() / SetDaqPtr(daq_list_num=2, odt_num=0, odt_entry_num=0), b"\xff")
    vc = 31 << 18

    def wd(size, virt, bit=0xFF, ext=0, pid=None):
        return CTORequest() / WriteDaq(bit_offset=bit, size_of_daq_element=size, address_extension=ext,
                                       address=m.addr(virt, pid))
    for what, req, code in [
        ("0x5FFFE size 4", wd(4, 0x5FFFE), 0x22),
        ("0x60000", wd(1, 0x60000), 0x22),
        ("extension 1", wd(1, SIG_RTP_INDEX, ext=1), 0x22),
        ("foreign PID", wd(1, SIG_RTP_INDEX, pid=9), 0x22),
        ("size 8 on class 31", wd(8, vc | 0x100), 0x22),
        ("bit offset 3", wd(1, SIG_RTP_INDEX, bit=3), 0x22),
        ("249 bytes in ODT 0", wd(249, 0x1000), 0x30),
    ]:
        expect(what, req, E(code))
    errors_after = upload(SIG_ERRORS, 1) + upload(SIG_ERROR_LOCATION, 40)
    check("error memory unchanged by the refusals", errors_before == errors_after)
    m.drain(0.4)

    # A new value of the parameter: every packet stamped after the clock reading carries it.
    new_param = bytes((b ^ 0x5A) for b in old_param)
    expect("SET_MTA working page", CTORequest() / SetMta(address_extension=0, address=m.addr(WORK_PARAM)), b"\xff")
    expect("DOWNLOAD", CTORequest() / Download(nr_of_data_elements=4, data_elements=new_param), b"\xff")
    clk = m.ask(CTORequest() / GetDaqClock())
    clock = u32(clk, 4) if clk and len(clk) == 8 else None
    check("GET_DAQ_CLOCK", clock is not None, clk and clk.hex())
    m.drain(0.8)

    # Stop: the answer comes once the waiting packets are out, and nothing follows it.
    stop_at = len(m.events)
    stop = m.ask(CTORequest() / StartStopSynch(mode=0))
    st = m.ask(CTORequest() / GetStatus())
    check("stop answered", ok(stop), stop and stop.hex())
    check("DAQ_RUNNING cleared", st is not None and not st[1] & 0x40, st and st.hex())
    m.drain(0.4)
    after = m.events[stop_at:]
    first_cto = next((i for i, e in enumerate(after) if e[0] == "cto"), None)
    check("no packet after the stop's answer",
          first_cto is not None and all(e[0] == "cto" for e in after[first_cto:]), after[first_cto:first_cto + 4])

    # The packets: counters, datagrams, numbers, timestamps, values.
    ctrs = [c for c, _, _ in m.dtos]
    check("DTO counters from 1 without gap", ctrs == list(range(1, len(ctrs) + 1)), ctrs[:5])
    check("datagrams of at most 255 bytes", max(m.datagram_sizes) <= 255, max(m.datagram_sizes))
    per_list = {0: [], 1: [], 2: []}
    shape_ok = True
    current = {}
    after_clock = 0
    wrong = []  # values that differ from what they must be
    for _, p, _ in m.dtos:
        odt, lst = p[0], struct.unpack_from("<H", p, 1)[0]
        if (lst, odt) not in layout:
            shape_ok = False
            continue
        head = 7 if odt == 0 else 3
        size = sum(s for _, s in layout[(lst, odt)])
        if len(p) != head + size:
            shape_ok = False
            continue
        if odt == 0:
            current[lst] = u32(p, 3)
            per_list[lst].append(current[lst])
        values, at = {}, head
        for virt, s in layout[(lst, odt)]:
            values[virt] = p[at:at + s]
            at += s
        for virt, want in still.items():
            if virt in values and values[virt] != want[:len(values[virt])]:
                wrong.append(f"list {lst} ODT {odt}: 0x{virt:x} is {values[virt].hex()}, uploaded {want.hex()}")
        if WORK_PARAM in values and lst in current and clock is not None:
            if (current[lst] - clock) % 2**32 < 2**31 and current[lst] != clock:
                after_clock += 1
                if values[WORK_PARAM] != new_param:
                    wrong.append(f"list {lst} stamped {current[lst]} after the clock {clock} carries the old value")
    check("list and ODT numbers and lengths as allocated", shape_ok)
    check("packets of the parameter stamped after the clock", after_clock >= 100, after_clock)
    for lst, step in ((0, 1000), (1, 100), (2, 30)):
        ts = per_list[lst]
        steps = [(b - a) % 2**32 for a, b in zip(ts, ts[1:])]
        med = statistics.median(steps) if steps else None
        check(f"list {lst}: timestamps non-decreasing", steps and all(s < 2**31 for s in steps))
        # Never faster than the event's cycle; a loaded host delays raster passes (up to half of
        # them on a host with ten times as many threads running as cores), never by a cycle more.
        check(f"list {lst}: median step {step}", med is not None and step - 2 <= med < 2 * step, med)
    check("values as uploaded, the new parameter after the clock", not wrong, wrong[:3])

    # A new session starts without lists.
    expect("DISCONNECT", CTORequest() / Disconnect(), b"\xff")
    m.ask(CTORequest() / Connect(connection_mode=0))
    st = m.ask(CTORequest() / GetStatus())
    check("no DAQ_RUNNING after reconnecting", st is not None and not st[1] & 0x40, st and st.hex())
    expect("ALLOC_ODT after reconnecting", CTORequest() / AllocOdt(daq_list_num=0, odt_count=1), E(0x29))
    expect("FREE_DAQ", CTORequest() / FreeDaq(), b"\xff")
    m.ask(CTORequest() / Disconnect())
    print(f"{len(failures)} failure(s)")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
