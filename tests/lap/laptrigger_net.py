#!/usr/bin/python3
"""Lap-trigger commands between a unit and a lap-trigger master scripted here, over the network.

Run inside a network namespace of its own (tests/support/in_netns.sh). The unit (127.0.0.2,
PID 1) runs fully synchronised (tsyn.full_sync = 1); the scripted peer (127.0.0.4, PID 7) speaks
discovery, holds a command channel and sends on the command multicast group as a unit does.

Life 1, the peer is the master DEVICE_CONFIG names: the unit's counter query is answered by the
master only (a stranger's answer and one with another word are refused), and the answer starts
the recording position. The master's lap events (0x1200, kind -1, broadcast) move the position
(the unit records: a file of each position on "meas:", its header read by tools/measfile_read.py),
release the lap raster (a slot of the probe's list on it, a record of the lap block in the files)
and add a lap-stack entry (element 2, read by the independent decoder); events from another PID, from another address claiming the
master's PID, and with 12 payload bytes do none of it. Life 2, test-bench mode (OUTINGCTR_MODE
1): the master's event is logged and ignored. Life 3, the unit is its own master with a lap
function: a counter query is answered with the handles exchanged and the query's word. Its own
refresh (kind -2 on the multicast group) goes out about every 6 s after the start-up lap update;
a peer's 0x1203 within 5.9 s of the last refresh gives none, and one at least 5.9 s after it, while
a lap update holds the unit's own requests back, is answered at once; refreshes are never closer
than 5.9 s. Waits are for states (the refreshes heard), with a limit only against hanging.
"""
import os
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SRC = os.environ.get("LOGGER_SOURCE_DIR", os.path.join(HERE, "../.."))
BUILD = os.environ.get("LOGGER_BINARY_DIR", os.path.join(SRC, "build"))
sys.path.insert(0, os.path.join(SRC, "tests/kfxcom"))
sys.path.insert(0, os.path.join(SRC, "tools"))
sys.path.insert(0, os.path.join(SRC, "tests/support"))
import measfile_read  # noqa: E402
import peer_unit  # noqa: E402
from probe_unit import Checks, poll, start, stop  # noqa: E402

UNIT_ADDR, UNIT_PID = "127.0.0.2", 1
PEER_ADDR, PEER_PID = "127.0.0.4", 7
STRANGER = "127.0.0.9"
OTHER_PID = 12
CMD_GROUP, CMD_PORT = "239.239.239.201", 9870
BROADCAST = 0xFFFE
SIGNAL, GET_INFO, GET_INFO_REPLY, MEAS = 0x1200, 0x1201, 0x1202, 0x1203
LIMIT = 30.0
SO_TIMESTAMPNS = getattr(socket, "SO_TIMESTAMPNS", 35)  # Linux's value, where Python does not name it
TOL = 0.3  # how much later than the unit sent it a refresh may reach the kernel, under load
check = Checks()
peer_unit.UNIT_ADDR, peer_unit.UNIT_PID = UNIT_ADDR, UNIT_PID


def ci(cmd, src, dst, payload=b"", req=0, reply=0):
    return struct.pack(">HHHHIIHH", 0, len(payload), src, dst, req, reply, cmd, 0) + payload


def event(kind, ts, laptime, lap, outing):
    return struct.pack(">iIIHH", kind, ts, laptime, lap, outing)


def lapfunc_record():
    """A lap function on the board's trigger input: what makes a unit its own lap-trigger master."""
    r = bytearray(1196)
    struct.pack_into("<HHHHH", r, 0, 0x4453, 1196, 0x08, 0, 6)
    struct.pack_into("<6f", r, 16, 0, 1, 0, 0, 0, 1)
    struct.pack_into("<5H", r, 1108, 1, 1, 1, 0, 0)
    struct.pack_into("<H", r, 1180, 1)
    struct.pack_into("<H", r, 1194, 0x4542)
    return bytes(r)


def make_unit(device_config, extra=()):
    d = tempfile.mkdtemp(prefix="logger_laptrg_")
    os.makedirs(os.path.join(d, "nv"))
    os.makedirs(os.path.join(d, "cfg"))
    subprocess.run([os.path.join(BUILD, "tools/vc_dataset/vc_dataset_writer"), "--out", os.path.join(d, "nv/dataset.bin"),
                    "--set", f"DEVICE_CONFIG={device_config:#x}", *extra], check=True)
    with open(os.path.join(d, "unit.conf"), "w") as f:
        f.write(f"pid = {UNIT_PID}\nip = {UNIT_ADDR}\nnetmask = 255.0.0.0\nxcp_port = 5555\n"
                "watchdog_action = record\ntsyn.full_sync = 1\n")
    # The first logging: a lap block (one record per release of the lap raster) and a 100 ms block.
    with open(os.path.join(d, "cfg/m01.xml"), "w") as f:
        f.write('<?xml version="1.0" encoding="utf-8"?>\n'
                '<AcqInfo ident="laps" num_blocks="2" num_conditions="0" version="1" protocol="0">\n'
                '  <AsapName name="laps"/>\n  <PstName name="laps"/>\n  <UserInfo name="lap block"/>\n'
                '  <Block name="lap" idx="0" num_seqs="1" true_div="1" false_div="1" Raster="RLAP">\n'
                '    <CopySeq idx="0" align="4" size="4" num="1">\n      <adr idx="0" adr="01041524"/>\n'
                '    </CopySeq>\n  </Block>\n'
                '  <Block name="slow" idx="1" num_seqs="1" true_div="1" false_div="1" Raster="R100ms">\n'
                '    <CopySeq idx="0" align="4" size="4" num="1">\n      <adr idx="0" adr="01041524"/>\n'
                '    </CopySeq>\n  </Block>\n</AcqInfo>\n')
    with open(os.path.join(d, "probe.lists"), "w") as f:
        f.write(f"{UNIT_PID} RLAP online 1 -4 0x41524\n")  # one slot per release of the lap raster
    return d


def syslog(d):
    try:
        return open(os.path.join(d, "log/syslog.log"), errors="replace").read()
    except OSError:
        return ""


def lap_slots(d):
    try:
        lines = open(os.path.join(d, "log/probe.csv")).read().splitlines()
    except OSError:
        return 0
    return sum(1 for ln in lines if ln.split(",")[1:4] == ["1", "0", "0"])


def recording(d):
    """{(lap, outing): records of the lap block} of the files on "meas:", as the independent decoder reads them."""
    out = {}
    for root, _, files in os.walk(os.path.join(d, "meas")):
        for name in sorted(files):
            data = open(os.path.join(root, name), "rb").read()
            dec = measfile_read.Decoder(data, keep_records=True)
            dec.run()
            check(f"meas/{name} decodes without a problem", not dec.problems, dec.problems[:3])
            if len(data) >= 30:
                key = struct.unpack(">HH", data[26:30])
                out[key] = out.get(key, 0) + len(dec.records.get(1, []))
    return out


def positions(d):
    """(lap, outing) of the headers of the files on "meas:" so far."""
    out = set()
    for root, _, files in os.walk(os.path.join(d, "meas")):
        for name in files:
            with open(os.path.join(root, name), "rb") as f:
                head = f.read(30)
            if len(head) == 30:
                out.add(struct.unpack(">HH", head[26:30]))
    return out


def lapstack(d):
    """Element 1 (started, completed) and element 2's records of the decoded persistent memory."""
    out = subprocess.run(["/usr/bin/python3", os.path.join(SRC, "tests/nvram/nvdecode.py"),
                          os.path.join(d, "nv/nvram.bin")], capture_output=True, text=True).stdout
    counts, entries = None, {}
    for line in out.splitlines():
        p = line.split()
        if p and p[0] == "rec" and p[1] == "1":
            counts = struct.unpack("<HH", bytes.fromhex(p[5])[:4])
        elif p and p[0] == "rec" and p[1] == "2":
            entries[int(p[2])] = bytes.fromhex(p[5])
    return counts, entries


class Channel:
    """The peer's command channel to the unit: messages as (code, header and payload bytes)."""

    def __init__(self, s):
        self.s, self.buf = s, b""

    def read(self, seconds):
        out, end = [], time.monotonic() + seconds
        while time.monotonic() < end:
            self.s.settimeout(max(0.01, end - time.monotonic()))
            try:
                b = self.s.recv(65536)
            except socket.timeout:
                break
            if not b:
                break
            self.buf += b
            while len(self.buf) >= 20:
                n, = struct.unpack(">H", self.buf[2:4])
                if len(self.buf) < 20 + n:
                    break
                out.append((struct.unpack(">H", self.buf[16:18])[0], self.buf[:20 + n]))
                self.buf = self.buf[20 + n:]
        return out

    def wait(self, code, seconds=LIMIT):
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            for c, m in self.read(0.2):
                if c == code:
                    return m
        return None


def group_listener():
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEPORT, 1)
    s.bind((CMD_GROUP, CMD_PORT))
    s.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP, socket.inet_aton(CMD_GROUP) + socket.inet_aton(PEER_ADDR))
    return s


def group_sender(addr):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind((addr, 0))
    s.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_IF, socket.inet_aton(addr))
    s.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_TTL, 1)
    return s


def connected_peer(d):
    """Starts the unit of d and the peer; → (unit process, peer, command channel) once both channels are up."""
    peer = peer_unit.Peer(PEER_ADDR, PEER_PID, 0x0205, 0, 0)
    peer.start()
    p = start(BUILD, d)
    peer_unit.wait_for(lambda: peer.last() and peer.last()["detect"] & (1 << PEER_PID), "the unit hearing the peer",
                       LIMIT)
    peer.connect("CI")
    peer.connect("DK")
    bit = 1 << PEER_PID
    peer_unit.wait_for(lambda: peer.last()["ci"] & bit and peer.last()["dk"] & bit, "both channels announced", LIMIT)
    return p, peer, Channel(peer.channels["CI"])


def close_peer(peer):
    """Ends the peer's threads and gives its ports back for the next life's peer."""
    peer.stop.set()
    time.sleep(1.2)  # a round of the accept loop over its ten listeners
    for s in [peer.rx, peer.tx] + [ls for _, _, ls in peer.listeners] + list(peer.channels.values()):
        s.close()


def life_slave(d):
    p, peer, chan = connected_peer(d)
    mc, stranger = group_sender(PEER_ADDR), group_sender(STRANGER)
    try:
        q = chan.wait(GET_INFO)
        check("the unit asks its master for the counters", q is not None)
        if q is None:
            return
        _, _, _, _, q_req, q_reply, _, _ = struct.unpack(">HHHHIIHH", q[:20])
        word, = struct.unpack(">I", q[20:24])
        check("the query's word names the master", word == PEER_PID, word)
        answer = event(word, 0, 0, 33, 6)
        # A stranger's answer in the master's name by the group, and the master's with another word.
        stranger.sendto(ci(GET_INFO_REPLY, PEER_PID, UNIT_PID, answer, q_reply, q_req), (CMD_GROUP, CMD_PORT))
        peer.channels["CI"].sendall(ci(GET_INFO_REPLY, PEER_PID, UNIT_PID, event(word + 1, 0, 0, 33, 6), q_reply, q_req))
        check("an answer from another address in the master's name is refused",
              poll(lambda: f"command 0x1202 from {STRANGER} refused on the group" in syslog(d), 10))
        check("the master's answer with another word is refused",
              poll(lambda: "answer from PID 7 not taken" in syslog(d), 10))
        check("... and start no position", "Starting with file" not in syslog(d)[syslog(d).find("answer from PID 7"):])
        peer.channels["CI"].sendall(ci(GET_INFO_REPLY, PEER_PID, UNIT_PID, answer, q_reply, q_req))
        check("the master's answer starts the position at its counters",
              poll(lambda: "LapOutFra_initLapOutCnt(): Starting with file" in syslog(d), 10), syslog(d)[-2000:])

        peer.channels["CI"].sendall(ci(GET_INFO, PEER_PID, UNIT_PID, struct.pack(">I", 0xABCD) + bytes(12), 1, 2))
        check("a unit without a master state leaves a counter query unanswered", chan.wait(GET_INFO_REPLY, 2) is None)

        before = lap_slots(d)
        cases = [
            ("from another PID", mc, OTHER_PID, 16, "Ignoring received Laptrigger Event from non-LTM (12)"),
            ("from another address in the master's name", stranger, PEER_PID, 16,
             f"command 0x1200 from {STRANGER} refused on the group"),
            ("with 12 payload bytes", mc, PEER_PID, 12, "payload of 12 bytes from PID 7, 16 needed, ignored"),
        ]
        for what, sock, src, n, text in cases:
            sock.sendto(ci(SIGNAL, src, BROADCAST, event(-1, 1000, 4321, 33, 6)[:n]), (CMD_GROUP, CMD_PORT))
            check(f"an event {what} is logged", poll(lambda: text in syslog(d), 10), text)
        check("... and releases no lap raster", lap_slots(d) == before, (lap_slots(d), before))
        check("... and moves nothing", "Received Laptrigger Event" not in syslog(d))
        for k, (lap, laptime) in enumerate(((34, 9123), (35, 8877))):
            mc.sendto(ci(SIGNAL, PEER_PID, BROADCAST, event(-1, 1000 + k, laptime, lap, 6)), (CMD_GROUP, CMD_PORT))
            text = f"Received Laptrigger Event. Outing 6, Lap {lap}, Laptime {laptime // 100},{laptime % 100:02d}"
            check(f"the master's event of lap {lap} is taken", poll(lambda: text in syslog(d), 10), text)
            check(f"... and releases the lap raster", poll(lambda: lap_slots(d) == before + k + 1, 10),
                  (lap_slots(d), before))
            # Laps seconds apart, as on a track: the position's file is open before the next lap.
            check(f"... and its position gets its file", poll(lambda: (lap, 6) in positions(d), 10), positions(d))
        time.sleep(0.5)
        check("once per event", lap_slots(d) == before + 2, (lap_slots(d), before))
    finally:
        close_peer(peer)
        check("life 1 ends in order", stop(p) == 0)
    files = recording(d)
    print("  files (lap, outing): lap-block records", files)
    check("the master's answer and each event open the file of their position",
          {(33, 6), (34, 6), (35, 6)} <= set(files), sorted(files))
    check("each event's lap block is recorded once", sum(files.values()) == 2, files)
    counts, entries = lapstack(d)
    check("two laps entered the lap stack", counts is not None and counts[0] == counts[1] and counts[1] >= 2, counts)
    if counts and counts[1] >= 2:
        # Each entry: the lap that ended, minutes, seconds, hundredths, fuel x 100.
        got = [entries.get((counts[1] - 2 + k) % 256, b"")[:4] for k in range(2)]
        check("the entries hold the ended laps and their times", got == [bytes([33, 1, 31, 23]), bytes([34, 1, 28, 77])],
              got)


def life_testbench(d):
    p, peer, chan = connected_peer(d)
    mc = group_sender(PEER_ADDR)
    try:
        time.sleep(0.5)
        mc.sendto(ci(SIGNAL, PEER_PID, BROADCAST, event(-1, 2000, 5000, 50, 9)), (CMD_GROUP, CMD_PORT))
        check("test-bench mode logs the master's event and ignores it",
              poll(lambda: "Testbenchmode! Ignoring received Laptrigger Event. Outing: 9, Lap: 50" in syslog(d), 10))
        check("... moving nothing", "Received Laptrigger Event" not in syslog(d))
    finally:
        close_peer(peer)
        check("life 2 ends in order", stop(p) == 0)


class Refreshes:
    """The refreshes (0x1200 kind -2) the unit sends on the group, each with the time the kernel received it
    (time.time()), so that one read late under load keeps its own time."""

    def __init__(self, s):
        self.s, self.times = s, []
        s.setsockopt(socket.SOL_SOCKET, SO_TIMESTAMPNS, 1)

    def listen(self, seconds):
        end = time.monotonic() + seconds
        while True:
            self.s.settimeout(max(0.0, end - time.monotonic()))
            try:
                b, anc, _, src = self.s.recvmsg(2048, socket.CMSG_SPACE(16))
            except (socket.timeout, BlockingIOError):
                return
            if src[0] != UNIT_ADDR or len(b) < 36 or struct.unpack(">H", b[16:18])[0] != SIGNAL:
                continue
            if struct.unpack(">i", b[20:24])[0] != -2:
                continue
            stamp = time.time()
            for level, kind, data in anc:
                if level == socket.SOL_SOCKET and kind == SO_TIMESTAMPNS:
                    sec, nsec = struct.unpack("qq", data[:16])
                    stamp = sec + nsec / 1e9
            self.times.append(stamp)

    def next_after(self, t, seconds=LIMIT):
        """→ the time of the first refresh after t, waiting at most the given seconds."""
        end = time.monotonic() + seconds
        while True:
            later = [x for x in self.times if x > t]
            if later:
                return later[0]
            if time.monotonic() >= end:
                return None
            self.listen(min(0.1, end - time.monotonic()))


def life_master(d):
    heard = Refreshes(group_listener())
    p, peer, chan = connected_peer(d)
    meas = ci(MEAS, PEER_PID, UNIT_PID, bytes(16))
    try:
        peer.channels["CI"].sendall(ci(GET_INFO, PEER_PID, UNIT_PID, struct.pack(">I", 0xABCD) + bytes(12),
                                       req=0x1111, reply=0x2222))
        a = chan.wait(GET_INFO_REPLY, 10)
        check("a master with its counters answers the query", a is not None)
        if a is not None:
            _, n, src, dst, req, reply, _, _ = struct.unpack(">HHHHIIHH", a[:20])
            kind, _, _, lap, outing = struct.unpack(">iIIHH", a[20:36])
            check("... to the asker, the handles exchanged, with the query's word",
                  (n, src, dst, req, reply, kind) == (16, UNIT_PID, PEER_PID, 0x2222, 0x1111, 0xABCD),
                  (n, src, dst, hex(req), hex(reply), hex(kind)))
            check("... and the counters of its lap function", (lap, outing) == (1, 2), (lap, outing))
        # Its start-up lap update began no status block: the unit still asks for its own refresh.
        r1 = heard.next_after(0)
        r2 = heard.next_after(r1) if r1 is not None else None
        check("the unit's own refresh goes out about every 6 s", r2 is not None and 5.9 - TOL <= r2 - r1 <= 6 + 2.5,
              (r1, r2))
        if r2 is None:
            return
        while r2 is not None and time.time() - r2 > 1.0:  # heard late (read after the query): the next one
            r2 = heard.next_after(r2)
        if r2 is None:
            check("the unit's own refreshes go on", False, heard.times)
            return
        # A peer's 0x1203 within 5.9 s of the last refresh (the unit's own) gives none.
        peer.channels["CI"].sendall(meas)
        heard.listen(1.0)
        peer.channels["CI"].sendall(meas)
        heard.listen(r2 + 4.5 - time.time())
        check("0x1203 within 5.9 s of the last refresh: none", heard.next_after(r2, 0) is None, heard.times)
        # A lap update that closes no file holds the unit's own requests back while a status block may
        # still begin; a peer's 0x1203 at least 5.9 s after the last refresh is answered at once.
        r3 = heard.next_after(r2)
        check("the unit's own refresh follows", r3 is not None and 5.9 - TOL <= r3 - r2 <= 6 + 2.5, (r2, r3))
        if r3 is None:
            return
        heard.listen(r3 + 3.0 - time.time())
        update = "Received Laptrigger Update. Outing 2, Lap 1"
        updates = syslog(d).count(update)
        peer.channels["CI"].sendall(ci(0x1205, PEER_PID, BROADCAST))
        check("a lap reset of the same lap is a lap update",
              poll(lambda: syslog(d).count(update) > updates, 2.5), syslog(d)[-3000:])
        heard.listen(r3 + 6.2 - time.time())
        check("... with no refresh meanwhile", heard.next_after(r3, 0) is None, heard.times)
        sent = time.time()
        peer.channels["CI"].sendall(meas)
        r4 = heard.next_after(r3, 2.0)
        check("0x1203 at least 5.9 s after the last refresh is answered at once", r4 is not None and r4 - sent < 1.0,
              (r3, sent, r4))
        r5 = heard.next_after(r4 if r4 is not None else sent)
        check("... and the unit's own refresh goes out again, 5.9 s on", r5 is not None and r4 is not None
              and r5 - r4 >= 5.9 - TOL, (r4, r5))
        gaps = [b - a for a, b in zip(heard.times, heard.times[1:])]
        check("refreshes on the group are never closer than 5.9 s, whoever asked", min(gaps, default=6) >= 5.9 - TOL,
              gaps)
    finally:
        close_peer(peer)
        check("life 3 ends in order", stop(p) == 0)


def main():
    dirs = [make_unit(0x0701), make_unit(0x0701, ["--set", "OUTINGCTR_MODE=1"]),
            make_unit(0x0101, ["--record", lapfunc_record().hex(), "--set", "CfgMat_Board_Channel[0]=0x0301"])]
    try:
        for life, d in zip((life_slave, life_testbench, life_master), dirs):
            try:
                life(d)
            except peer_unit.Fail as e:
                check(str(e), False)
            if check.failures:
                print(syslog(d)[-4000:])
                break
    finally:
        for d in dirs:
            shutil.rmtree(d, ignore_errors=True)
    return 1 if check.failures else 0


if __name__ == "__main__":
    sys.exit(main())
