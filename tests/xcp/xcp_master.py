#!/usr/bin/python3
"""An XCP master on UDP against a running logger: session, identification, refusals, a second client.

Packet bodies are built and read with scapy's XCP layers; the 4-byte header (LEN, CTR) is
little-endian and packed by hand. Exit status 0 when every check held.
"""
import argparse
import os
import signal
import socket
import struct
import sys
import time

from scapy.config import conf

conf.contribs["XCP"] = {"byte_order": 0, "MAX_CTO": 255, "MAX_DTO": 255, "Address_Granularity_Byte": 1,
                        "allow_byte_order_change": True, "allow_ag_change": True,
                        "allow_cto_and_dto_change": True, "timestamp_size": 0}
from scapy.contrib.automotive.xcp.xcp import CTORequest, CTOResponse  # noqa: E402
from scapy.contrib.automotive.xcp.cto_commands_master import (  # noqa: E402
    Connect, Disconnect, GetCommModeInfo, GetId, GetStatus, Synch)

failures = []


def check(what, cond, detail=""):
    if not cond:
        failures.append(f"{what}: {detail}")
        print(f"FAIL {what}: {detail}")
    else:
        print(f"ok   {what}")


def frame(packet, ctr=0):
    return struct.pack("<HH", len(packet), ctr) + packet


class Client:
    def __init__(self, host, port):
        self.to = (host, port)
        self.s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.s.bind((host, 0))
        self.ctr = 0

    def send(self, packet):
        self.ctr += 1
        self.s.sendto(frame(bytes(packet), self.ctr), self.to)

    def send_raw(self, data):
        self.s.sendto(data, self.to)

    def recv(self, timeout=3.0):
        """→ (CTR, packet bytes) of the next datagram, or None."""
        self.s.settimeout(timeout)
        try:
            data, _ = self.s.recvfrom(2048)
        except socket.timeout:
            return None
        length, ctr = struct.unpack_from("<HH", data)
        if length != len(data) - 4:
            failures.append(f"datagram LEN {length} but {len(data) - 4} packet bytes")
        return ctr, data[4:]

    def pending(self):
        """→ whatever already waits on the socket, without waiting."""
        self.s.setblocking(False)
        out = []
        while True:
            try:
                out.append(self.s.recv(2048))
            except BlockingIOError:
                return out

    def ask(self, request):
        """Sends a request and gives (CTR, packet bytes, the answer decoded by scapy)."""
        self.send(request)
        got = self.recv()
        if got is None:
            return None, None, None
        ctr, body = got
        resp = CTOResponse(body)
        resp.answers(request)  # lets scapy pick the payload class of this request's answer
        return ctr, body, resp


def wait_for_slave(c, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        c.send(CTORequest() / Connect(connection_mode=0))
        if c.recv(timeout=0.2) is not None:
            return True
    return False


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("host")
    ap.add_argument("port", type=int)
    ap.add_argument("--epk", required=True)
    ap.add_argument("--pid", type=int, help="the logger process, asked to shut down at the end")
    a = ap.parse_args()

    first = Client(a.host, a.port)
    if not wait_for_slave(first, 30):
        print("FAIL the slave never answered CONNECT")
        return 1
    time.sleep(0.3)
    first.pending()

    # CONNECT: the exact answer, and the counters start again at 1.
    req = CTORequest() / Connect(connection_mode=0)
    ctr, body, resp = first.ask(req)
    check("CONNECT answer", body == bytes([0xFF, 0x05, 0x80, 0xFF, 0xFF, 0x00, 0x01, 0x01]), body and body.hex())
    check("CONNECT CTR", ctr == 1, ctr)
    check("CONNECT decoded", resp is not None and resp.max_cto == 255 and resp.max_dto_le == 255
          and int(resp.comm_mode_basic) == 0x80, resp and resp.summary())
    expect_ctr = 2

    def expect(what, request, answer, raw=None):
        nonlocal expect_ctr
        if raw is None:
            ctr, body, resp = first.ask(request)
        else:
            first.send_raw(raw)
            got = first.recv()
            ctr, body = got if got else (None, None)
            resp = None
        check(what, body == answer, body.hex() if body else "no answer")
        check(what + " CTR", ctr == expect_ctr, ctr)
        expect_ctr += 1
        return resp

    resp = expect("GET_STATUS", CTORequest() / GetStatus(), bytes([0xFF, 0, 0, 0, 0, 0]))
    check("GET_STATUS decoded", resp is not None and resp.session_configuration_id == 0)
    resp = expect("GET_COMM_MODE_INFO", CTORequest() / GetCommModeInfo(), bytes([0xFF, 0, 0, 0, 0, 0, 0, 0x10]))
    check("GET_COMM_MODE_INFO decoded", resp is not None and resp.xcp_driver_version_number == 0x10)

    def id_answer(text):
        return bytes([0xFF, 1, 0, 0]) + struct.pack("<I", len(text)) + text

    resp = expect("GET_ID 0", CTORequest() / GetId(identification_type=0), id_answer(b"VKT"))
    check("GET_ID 0 decoded", resp is not None and resp.element == b"VKT")
    resp = expect("GET_ID 1", CTORequest() / GetId(identification_type=1), id_answer(a.epk.encode()))
    check("GET_ID 1 decoded", resp is not None and resp.element == a.epk.encode())
    expect("GET_ID 2", CTORequest() / GetId(identification_type=2), id_answer(b""))
    expect("GET_ID 7", CTORequest() / GetId(identification_type=7), bytes([0xFE, 0x22]))
    expect("SYNCH", CTORequest() / Synch(), bytes([0xFE, 0x00]))
    expect("MODIFY_BITS unknown", None, bytes([0xFE, 0x20]), raw=frame(bytes([0xEC, 0, 0, 0, 0, 0])))
    expect("DOWNLOAD_MAX unknown", None, bytes([0xFE, 0x20]), raw=frame(bytes([0xEE, 4])))
    expect("GET_ID without its type", None, bytes([0xFE, 0x21]), raw=frame(bytes([0xFA])))
    expect("CONNECT without its mode", None, bytes([0xFE, 0x21]), raw=frame(bytes([0xFF])))

    # Runts, an empty message and a LEN beyond the datagram are dropped; two messages in one
    # datagram: only the first is executed. The SYNCH after them shows, by order, that nothing
    # else was answered.
    first.send_raw(b"\xfd\x00")
    first.send_raw(frame(b""))
    first.send_raw(struct.pack("<HH", 5, 0) + b"\xfd")
    first.send_raw(frame(bytes([0xFD])) + frame(bytes([0xFA, 0x00])))
    got = first.recv()
    check("two messages: the first answered", got is not None and got[1] == bytes([0xFF, 0, 0, 0, 0, 0]),
          got and got[1].hex())
    check("two messages: the first answered CTR", got is not None and got[0] == expect_ctr, got and got[0])
    expect_ctr += 1
    expect("two messages: the second not", CTORequest() / Synch(), bytes([0xFE, 0x00]))

    # A second client: its CONNECT gets no answer and the first keeps its session.
    second = Client(a.host, a.port)
    second.send(CTORequest() / Connect(connection_mode=0))
    second.send(CTORequest() / GetStatus())
    expect("first client after the second's CONNECT", CTORequest() / GetStatus(), bytes([0xFF, 0, 0, 0, 0, 0]))
    check("second client's socket holds nothing", second.pending() == [], second.pending())

    # DISCONNECT releases the session: now the second client connects.
    expect("DISCONNECT", CTORequest() / Disconnect(), bytes([0xFF]))
    ctr, body, _ = second.ask(CTORequest() / Connect(connection_mode=0))
    check("second client's CONNECT after DISCONNECT", body is not None and body[0] == 0xFF and ctr == 1, body)
    first.send(CTORequest() / GetStatus())
    ctr, body, _ = second.ask(CTORequest() / GetStatus())
    check("second client owns the session", body == bytes([0xFF, 0, 0, 0, 0, 0]) and ctr == 2, body)
    check("first client is not answered now", first.pending() == [])

    # The shutdown tells the connected tool that the session ends.
    if not a.pid:
        second.ask(CTORequest() / Disconnect())
    else:
        os.kill(a.pid, signal.SIGTERM)
        got = second.recv(timeout=10)
        check("shutdown event", got is not None and got[1] == bytes([0xFD, 0x07]) + b"RESET", got and got[1])

    print(f"{len(failures)} failure(s)")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
