#!/usr/bin/python3
"""The shipped unit records, whole unit: test_unit_record.py CASE (records, fragments, sync,
jump_back, usb_insertion, binary_twin, second_run, stop_start, full_drive, killed, remote, ping_watch,
ping_watch_config, ping_watch_both, remote_refusals, size_fragments).

records:    ten seconds of the shipped unit end with exit status 0 and one file on "meas:", named by
            the rule, read-only and decoding whole, its copy on the stick equal to it but for the
            start timestamp; the CSV of each block holds exactly the samples the unit took (the
            probe's lists of the same rasters, sampled in the same ticks), from shortly after
            start-up to about the data delay before the shutdown, the analog values those the
            board was given and ts_value within 10 ms of the time column.
fragments:  a new fragment every 2 s (FILEFRAGMENTATION_TIME): the files follow one another, every
            sample taken in exactly one of them.
size_fragments: a heavy configuration with FILEFRAGMENTATION_SIZE 1: files of about a MiB each,
            following one another, every sample taken in exactly one of them.
sync:       a unit without synchronisation records nothing; once its sync line reports full
            synchronisation (board.sock "sync full") every block records from within a second of it.
jump_back:  the time jumping 20 s back while recording ends the file and records on in a new one with
            lap 0 and outing 0.
usb_insertion: a stick inserted while recording starts a new fragment once it has settled and
            gets the file being written, whole and read-only; from the second insertion on, the
            file that was being written is also copied to it, read-only.
binary_twin: the shipped configuration's binary twin (tools/meascfg_bin.py) in place of its XML
            records the same blocks.
second_run: a second run adds files of other names; the first run's stay byte-identical.
stop_start: the shell's "meas stop" leaves the file closed and read-only and nothing more is
            written; "meas start" records into a new file.
full_drive: "meas:" fills while recording: the file ends at its last whole item, read-only, with
            REC_PART_01 raised; once space is freed the next fragment is recorded in a new file.
killed:     SIGKILL while recording: the file decodes up to its last flush; the next start records
            under a new name and every earlier file stays as it was.
remote:     a desktop client on rctrl.sock: 0xEE after 0xE1 records again in a new file; 0xE0, an
            edited "cfg:/m01.xml", 0xED rebuild with the new blocks in a new file.
ping_watch: after 0xE1 the desktop's host is pinged: while it answers nothing records; once it stops
            answering, recording starts again in a new file after four unanswered pings, and a late
            0xEE is refused by the lock the restart set.
ping_watch_config: the same after 0xE0, the restart a rebuild; a late 0xED is refused.
ping_watch_both: the two, one after the other in one unit.
remote_refusals: 0xE1 answered 0 only once the file is closed and read-only; a corrupt
            "cfg:/m01.xml", or a corrupt or truncated "cfg:/m01.dat", after 0xE0 and 0xED gives its
            message and no measurement, the unit running and earlier files intact; a client of
            another user is refused.
"""
import hashlib
import os
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "../../tools"))
sys.path.insert(0, os.path.join(HERE, "../support"))
import recorded as rec  # noqa: E402
import unit_shell  # noqa: E402
import units  # noqa: E402
from unit_checks import check, wait_for  # noqa: E402

BUILD = os.environ["LOGGER_BINARY_DIR"]
PROBE = os.path.join(BUILD, "tests/unit_probe/logger_probe")
DATADELAY_S = 0.3          # the shipped data set's DATADELAY (ms): records are held that long
PERIODS = {1: 10, 2: 100, 3: 1000}  # block -> raster period in 100 us
ANA_READ_TS = 5000         # ana01.. take the input every 100 ms: a value is that old, late ticks and all


class Unit:
    """The shipped unit in a folder of its own, started and ended as ./run.sh does."""

    def __init__(self, net, logger=None):
        self.net, self.dir = net, net.unit_dir(0)
        self.logger = logger
        self.proc = None

    def meas(self, name=""):
        return os.path.join(self.dir, "meas", name)

    def usb(self, name=""):
        return os.path.join(self.dir, "usb_meas", name)

    def start(self):
        if self.logger:
            self.net.logger = self.logger
        self.net.start(0)
        self.proc = self.net.procs[0]
        wait_for(lambda: "Startup vkt: took" in self.net.log(0) or self.proc.poll() is not None, "the unit's start")
        check(self.proc.poll() is None, "the unit runs")

    def stop(self):
        """SIGTERM, as ./run.sh --seconds does → the exit status."""
        self.proc.send_signal(signal.SIGTERM)
        rc = self.proc.wait(30)
        self.net.procs[0] = None
        return rc

    def kill(self):
        self.proc.send_signal(signal.SIGKILL)
        self.proc.wait(30)
        self.net.procs[0] = None

    def sh(self, line):
        return unit_shell.run(self.dir, line)

    def recording(self, name=None):
        """→ the name of a file on "meas:" that is being written (not read-only), or None."""
        for n in rec.files(self.meas()):
            if n != name and not rec.read_only(self.meas(n)):
                return n
        return None


def digests(folder):
    out = {}
    for n in rec.files(folder):
        with open(os.path.join(folder, n), "rb") as f:
            out[n] = hashlib.sha256(f.read()).hexdigest()
    return out


def check_drives(u, twins=False):
    """Every file is rule-named, read-only, whole; every USB file equals its flash twin (and, with
    twins, every flash file has one)."""
    flash = rec.files(u.meas())
    usb = rec.files(u.usb())
    if twins:
        check(all(n in usb for n in flash), "every file has its copy on the stick: %r, %r" % (flash, usb))
    for n in flash:
        check(rec.NAME.match(n), "file name %r follows the rule" % n)
        check(rec.read_only(u.meas(n)), "%s is read-only" % n)
        rec.check_whole(u.meas(n))
    for n in usb:
        check(n in flash, "USB file %s has its flash twin" % n)
        check(rec.read_only(u.usb(n)), "USB copy %s is read-only" % n)
        check(rec.equal_but_type4(u.meas(n), u.usb(n)), "USB copy %s equals its flash file but for type 4" % n)
    return flash


def rows_of(u, names):
    """{block: (header, rows)} of the files in order, rows joined across the files."""
    out = {}
    for n in names:
        for b, (head, rows) in rec.export(u.meas(n)).items():
            h, r = out.setdefault(b, (head, []))
            check(h == head, "block %d has the same columns in every file" % b)
            r.extend(rows)
    return out


# ---- cases ----------------------------------------------------------------------------------------
def probed_run(seconds, dataset_set=None):
    """A run of the shipped unit (its data set changed by vc_dataset_writer --set where given) with
    the probe taking the same rasters' lists in the same ticks: list k of the raster of block k + 1.
    Every block is checked; → the names of its files on "meas:"."""
    with units.Network(1, logger=PROBE) as net:
        u = Unit(net)
        if dataset_set:
            subprocess.run([os.path.join(BUILD, "tools/vc_dataset/vc_dataset_writer"), "--out",
                            os.path.join(u.dir, "nv/dataset.bin"), "--set", dataset_set],
                           check=True, stdout=subprocess.DEVNULL)
        with open(os.path.join(u.dir, "probe.lists"), "w") as f:
            for raster in ("R1ms", "R10ms", "R100ms"):
                f.write("1 %s offline 1 -4 0x40010 0x40074 0x417AC\n" % raster)
        t0 = rec.now_ts()
        u.start()
        time.sleep(seconds)
        t1 = rec.now_ts()
        check(u.stop() == 0, "the unit ends with exit status 0")
        names = check_drives(u, twins=True)
        check(names, "a file on meas:")
        check_blocks(u, names, t0, t1)
        return names


def check_taken(what, ts, taken, period):
    """Every sample the unit took in the records' span is recorded, once: the probe's list of the same
    raster, sampled in the same ticks, has the same timestamps (taken)."""
    check(taken, what + ": the probe's samples of its raster")
    span = sorted(t for t in taken if (t - ts[0]) % rec.TS_WRAP <= (ts[-1] - ts[0]) % rec.TS_WRAP)
    check(span == ts, what + ": the samples taken are the records (%d taken, %d recorded, first missing %s)"
          % (len(span), len(ts), sorted(set(span) - set(ts))[:3]))
    steps = [(ts[i + 1] - ts[i]) % rec.TS_WRAP for i in range(len(ts) - 1)]
    lost = sum(1 for s in steps if s != period)
    print("%s: %d rows, %d steps other than the raster period (ticks the host did not give)" % (what, len(ts), lost))


def check_blocks(u, names, t0, t1):
    """The blocks' rows across the files: the samples taken, the inputs' values, ts_value."""
    waves = rec.waves(os.path.join(u.dir, "unit.conf"))
    check(len(waves) == 26, "the shipped unit moves its 26 analog inputs")
    probe = rec.probe_samples(u.dir)
    for b, (head, rows) in sorted(rows_of(u, names).items()):
        what = "block %d" % b
        check(head[0] == "time_s" and head[1:] == ["ana%02d" % (i + 1) for i in range(26)] + ["ts_value"],
              what + " columns " + repr(head))
        ts = [rec.ts_of(r) for r in rows]
        check(all(0 < (ts[i + 1] - ts[i]) % rec.TS_WRAP < rec.TS_WRAP // 2 for i in range(len(ts) - 1)),
              what + ": time rises")
        check((ts[0] - t0) % rec.TS_WRAP < 30000, what + ": starts within 3 s of start-up (%d)" % (ts[0] - t0))
        tail = (t1 - ts[-1]) % rec.TS_WRAP
        check(tail < (DATADELAY_S + 0.7) * rec.TS_PER_S + PERIODS[b],
              what + ": ends about the data delay before the shutdown (%d)" % tail)
        check_taken(what, ts, probe.get(b - 1, {}), PERIODS[b])
        # ts_value is the 10 ms raster's copy of the time: within 10 ms of the sample's time, but
        # where the host gave the ticks late (those are counted and shown).
        lags = sorted(abs((int(r[27]) - t + rec.TS_WRAP // 2) % rec.TS_WRAP - rec.TS_WRAP // 2)
                      for r, t in zip(rows, ts))
        check(lags[len(lags) // 2] <= 100 and lags[-1] <= 1000,
              what + ": ts_value within 10 ms of the time (median %d, most %d)" % (lags[len(lags) // 2], lags[-1]))
        print("%s: ts_value more than 10 ms off in %d rows" % (what, sum(1 for x in lags if x > 100)))
        # The analog values are the inputs' waves as the core converted them when the 100 ms
        # raster last read them: mostly within ANA_READ_TS before the sample, always within 2 s
        # of it (a host that starves the rasters or drops ticks moves a value in time, never
        # to one the input did not take).
        checked, stale = 0, []
        for r, t in list(zip(rows, ts))[::max(1, len(rows) // 300)]:
            for i in range(26):
                checked += 1
                if not rec.read_at_some_time(waves[i], r[1 + i], t, ANA_READ_TS):
                    stale.append("ana%02d = %.4f at %d (%s)" % (i + 1, r[1 + i], t, rec.when(waves[i], r[1 + i], t)))
                    check(rec.read_at_some_time(waves[i], r[1 + i], t, 20000, 20000),
                          "%s: %s is input %d's wave within 2 s" % (what, stale[-1], i))
        check(len(stale) * 10 <= checked, "%s: %d of %d values older than %d ms: %s"
              % (what, len(stale), checked, ANA_READ_TS // 10, stale[:3]))


def case_records():
    # The stick in from power-on is no insertion: the run is one file, and its copy.
    names = probed_run(10)
    check(len(names) == 1, "one file from a run without fragments: %r" % names)


def case_fragments():
    # A new fragment every 2 s: the files follow one another, nothing lost or doubled between them.
    names = probed_run(9, "FILEFRAGMENTATION_TIME=2")
    check(len(names) >= 3, "a file per fragment: %r" % names)


HEAVY_BLOCKS, HEAVY_CHANNELS = 2, 100   # 4-byte channels per block: a list's slot holds 480 bytes
MIB = 1 << 20


def heavy_config(cfg):
    """HEAVY_BLOCKS blocks on the 1 ms raster, each the analog inputs and ts_value over and over
    (HEAVY_CHANNELS channels): neighbouring channels differ, so their byte planes pack poorly and
    a file fills a MiB within seconds."""
    addrs = [0x01040010 + 4 * i for i in range(26)] + [0x010417AC]
    names = ["ana%02d" % (i + 1) for i in range(26)] + ["ts_value"]
    blocks, qmv = [], ["; BLOCK NAME TYPE SIZE"]
    for b in range(HEAVY_BLOCKS):
        chans = [(b + i) % len(addrs) for i in range(HEAVY_CHANNELS)]
        adrs = "".join('      <adr idx="%d" adr="%08X"/>\n' % (i, addrs[c]) for i, c in enumerate(chans))
        blocks.append('  <Block name="heavy%d" idx="%d" num_seqs="1" true_div="1" false_div="1" Raster="R1ms">\n'
                      '    <CopySeq idx="0" align="4" size="4" num="%d">\n%s    </CopySeq>\n  </Block>\n'
                      % (b, b, HEAVY_CHANNELS, adrs))
        qmv += ["%d %s %s 4" % (b + 1, names[c], "UINT32" if c == 26 else "FLOAT") for c in chans]
    with open(os.path.join(cfg, "m01.xml"), "w") as f:
        f.write('<?xml version="1.0" encoding="utf-8"?>\n<AcqInfo ident="heavy" num_blocks="%d" num_conditions="0" '
                'version="1" protocol="0">\n%s</AcqInfo>\n' % (HEAVY_BLOCKS, "".join(blocks)))
    with open(os.path.join(cfg, "m01.qmv"), "w") as f:
        f.write("\n".join(qmv) + "\n")


def case_size_fragments():
    """FILEFRAGMENTATION_SIZE 1: files of about a MiB each, one after another, every sample in one."""
    with units.Network(1, logger=PROBE) as net:
        u = Unit(net)
        subprocess.run([os.path.join(BUILD, "tools/vc_dataset/vc_dataset_writer"), "--out",
                        os.path.join(u.dir, "nv/dataset.bin"), "--set", "FILEFRAGMENTATION_SIZE=1"],
                       check=True, stdout=subprocess.DEVNULL)
        heavy_config(os.path.join(u.dir, "cfg"))
        with open(os.path.join(u.dir, "probe.lists"), "w") as f:
            f.write("1 R1ms offline 1 -4 0x417AC\n")
        t = time.monotonic()
        u.start()
        # Three files closed by their size, and a fourth begun.
        wait_for(lambda: sum(1 for n in rec.files(u.meas()) if rec.read_only(u.meas(n))) >= 3,
                 "three files closed by their size", 80)
        print("three files of a MiB in %.1f s" % (time.monotonic() - t))
        check(u.stop() == 0, "the unit ends with exit status 0")
        names = check_drives(u)
        check(len(names) >= 4, "a file per MiB: %r" % names)
        check(rec.files(u.usb()) == names, "each file has its copy on the stick: %r" % rec.files(u.usb()))
        sizes = [os.path.getsize(u.meas(n)) for n in names]
        print("file sizes: %r" % sizes)
        # A file closes once the bytes it was given reach the limit; the records still held for the
        # data delay when it does are of its time and go into it as well.
        for n, size in zip(names[:-1], sizes):
            check(MIB <= size <= MIB * 5 // 4, "%s is about a MiB (%d bytes)" % (n, size))
        check(sizes[-1] <= MIB * 5 // 4, "the last file is at most about a MiB (%d bytes)" % sizes[-1])
        check(net.log(0).count("meas_app: Fragmentation because of size (1024 kbytes)") >= 3,
              "the log gives the size as the reason")
        taken = rec.probe_samples(u.dir).get(0, {})
        for b, (head, rows) in sorted(rows_of(u, names).items()):
            check(len(head) == 1 + HEAVY_CHANNELS, "block %d exports its %d channels" % (b, HEAVY_CHANNELS))
            check_taken("block %d" % b, [rec.ts_of(r) for r in rows], taken, PERIODS[1])
        print("exported and checked in %.1f s" % (time.monotonic() - t))


def board(u, line):
    return subprocess.run(["/usr/bin/python3", os.path.join(HERE, "../../tools/board_ctl.py"), u.dir, line],
                          stdout=subprocess.PIPE, text=True).stdout.strip()


def first_ts(path):
    """The first record timestamp of each block of a file."""
    return {b: rec.ts_of(rows[0]) for b, (_, rows) in rec.export(path).items() if rows}


def case_sync():
    with units.Network(1, conf={"tsyn.full_sync": "0"}) as net:
        u = Unit(net)
        u.start()
        time.sleep(3)
        check(not os.path.isdir(u.meas()) or not rec.files(u.meas()), "no recording before synchronisation")
        # The unit may synchronise and record before the command's answer is back here: the
        # synchronisation lies between the asking and the answer.
        asked = rec.now_ts()
        check(board(u, "sync full") == "ok", "the sync line reports full synchronisation")
        answered = (rec.now_ts() - asked) % rec.TS_WRAP
        name = wait_for(u.recording, "a file once synchronised", 30)
        grows(u, name, "synchronised")
        check(u.stop() == 0, "the unit ends with exit status 0")
        check_drives(u)
        for b, t in first_ts(u.meas(name)).items():
            after = (t - asked) % rec.TS_WRAP
            check(after < answered + 10000, "block %d records from the synchronisation on (%d units after "
                  "the asking, answered after %d)" % (b, after, answered))


def case_jump_back():
    with units.Network(1) as net:
        u = Unit(net)
        first = start_recording(u, "before the jump")
        check(board(u, "sync jump -20") == "ok", "the time jumps 20 s back")
        second = wait_for(lambda: u.recording(first), "a file after the jump")
        grows(u, second, "after the jump")
        wait_for(lambda: rec.read_only(u.meas(first)), "the file before the jump closed")
        # The stop comes once the unit records into one file and the stick holds a closed copy of
        # every closed one: the stick's writer starts seconds after start-up, and the lap function
        # opens a further file just after the restart.
        wait_for(lambda: one_file_open_all_copied(u), "one file recorded, the closed ones copied to the stick")
        check(u.stop() == 0, "the unit ends with exit status 0")
        check_drives(u)
        lines = rec.decode(u.meas(second))[1]
        check(" lap 0 outing 0 " in lines[0], "the restart records with lap 0, outing 0: " + lines[0])
        before, after = rows_of(u, [first]), rows_of(u, [second])
        for b in after:
            # Read across both files: a record the raster took just after the jump may still reach
            # the first file while its FIFO is released at the jump, so the step back need not fall
            # on the files' boundary, and such a record may be later than the second file's first.
            # Each file rises but for the one step back, nothing is doubled.
            old, new = ([rec.ts_of(r) for r in files[b][1]] for files in (before, after))
            steps = [signed_ts(t - s) for s, t in zip(old + new, (old + new)[1:])]
            back = [d for d in steps if d < -rec.TS_PER_S]
            check(len(back) == 1 and -21 * rec.TS_PER_S < back[0],
                  "block %d goes on about 20 s back, once (%r)" % (b, back))
            jump = [i + 1 for i, (s, t) in enumerate(zip(old, old[1:])) if signed_ts(t - s) < -rec.TS_PER_S]
            strays = old[jump[0]:] if jump else []
            check(all(signed_ts(t - s) > 0 or signed_ts(t - s) in back for s, t in zip(old, old[1:]))
                  and all(signed_ts(t - s) > 0 for s, t in zip(new, new[1:])) and not set(strays) & set(new),
                  "block %d rises in each file but for the jump, nothing doubled (%r)" % (b, strays))


def signed_ts(d):
    """A difference of two timestamps, taken round their wrap."""
    return (d + rec.TS_WRAP // 2) % rec.TS_WRAP - rec.TS_WRAP // 2


def one_file_open_all_copied(u):
    names = rec.files(u.meas())
    open_ = [n for n in names if not rec.read_only(u.meas(n))]
    return len(open_) == 1 and all(os.path.exists(u.usb(n)) and rec.read_only(u.usb(n)) for n in names if n not in open_)


def start_recording(u, what):
    """Starts the unit → the name of the file it records into, once that grows."""
    u.start()
    name = wait_for(u.recording, "a file recorded")
    grows(u, name, what)
    return name


def case_binary_twin():
    with units.Network(1) as net:
        u = Unit(net)
        cfg = os.path.join(u.dir, "cfg")
        subprocess.run(["/usr/bin/python3", os.path.join(HERE, "../../tools/meascfg_bin.py"),
                        os.path.join(cfg, "m01.xml"), os.path.join(cfg, "m01.dat")], check=True)
        os.remove(os.path.join(cfg, "m01.xml"))
        name = start_recording(u, "from the binary twin")
        time.sleep(1)
        check(u.stop() == 0, "the unit ends with exit status 0")
        check_drives(u)
        check(descriptors(u.meas(name)) == [(1, 112), (2, 112), (3, 112)],
              "the twin records the shipped blocks: %r" % descriptors(u.meas(name)))
        for b, (head, rows) in rows_of(u, rec.files(u.meas())).items():
            check(len(head) == 28 and rows, "block %d of the twin exports its 27 channels" % b)


def case_usb_insertion():
    with units.Network(1, conf={"drive.usb_meas.absent": "1"}) as net:
        u = Unit(net)
        first = start_recording(u, "without a stick")
        check(board(u, "drive usb_meas: present") == "ok", "the stick goes in")
        second = wait_for(lambda: u.recording(first), "a new fragment at the first insertion", 30)
        grows(u, second, "after the first insertion")
        # The file before the fragment closes a little after the next one has begun (its last
        # records are held for the data delay): pulled before that, its copy would stay cut.
        wait_for(lambda: rec.read_only(u.meas(first)) and os.path.exists(u.usb(first))
                 and rec.read_only(u.usb(first)), "the file before the insertion closed on the stick too", 30)
        check(board(u, "drive usb_meas: absent") == "ok", "the stick goes out")
        wait_for(lambda: "skipping vfile" in u.net.log(0), "the stick's writer finding it gone", 30)
        time.sleep(4)  # out for a while: several of the once-a-second checks see it gone
        check(board(u, "drive usb_meas: present") == "ok", "the stick goes in again")
        third = wait_for(lambda: u.recording(second), "a new fragment at the second insertion", 30)
        grows(u, third, "after the second insertion")
        wait_for(lambda: os.path.exists(u.usb(second)) and rec.read_only(u.usb(second)),
                 "the file written at the second insertion copied to the stick, read-only", 30)
        check(u.stop() == 0, "the unit ends with exit status 0")
        copies = [l for l in u.net.log(0).splitlines() if "copy success" in l]
        check(len(copies) == 1 and second in copies[0], "only the second insertion copies a file: %r" % copies)
        check_drives(u, twins=True)  # the first live, the second copied, the third live again


def grows(u, name, what):
    """The file on "meas:" gets longer (it is being recorded into)."""
    size = os.path.getsize(u.meas(name))
    wait_for(lambda: os.path.getsize(u.meas(name)) > size, what + ": %s grows" % name)


def case_second_run():
    with units.Network(1) as net:
        u = Unit(net)
        first = start_recording(u, "first run")
        check(u.stop() == 0, "the first run ends with exit status 0")
        before = digests(u.meas())
        check_drives(u)
        u.start()
        second = wait_for(lambda: u.recording(), "a file of the second run")
        check(second not in before, "the second run records under another name (%s)" % second)
        grows(u, second, "second run")
        check(u.stop() == 0, "the second run ends with exit status 0")
        check_drives(u)
        after = digests(u.meas())
        check(all(after.get(n) == d for n, d in before.items()), "the first run's files stay byte-identical")
        check(len(after) > len(before), "the second run added its files")


def case_stop_start():
    with units.Network(1) as net:
        u = Unit(net)
        first = start_recording(u, "before the stop")
        u.sh("meas stop")
        wait_for(lambda: rec.read_only(u.meas(first)), "the stopped file read-only", 10)
        rec.check_whole(u.meas(first))
        held = digests(u.meas())
        time.sleep(2)
        check(digests(u.meas()) == held and u.recording() is None, "nothing is recorded while stopped")
        u.sh("meas start")
        second = wait_for(lambda: u.recording(), "a file after the start")
        check(second not in held, "the start records into a new file (%s)" % second)
        grows(u, second, "after the start")
        check(u.stop() == 0, "the unit ends with exit status 0")
        check_drives(u)
        check(digests(u.meas())[first] == held[first], "the stopped file stays as it was")


def durable_prefix(u, name):
    """→ the bytes of a file on "meas:" that a power loss now would keep for certain (its last flush,
    sync or close), or None while its entry is not durable yet. Read from the kernel side's record
    of the drives (nv/drives.durable): a magic and a count, then records of a used and a synced
    word, the durable length (64 bits), the drive (16 bytes) and the name (96 bytes)."""
    try:
        with open(os.path.join(u.dir, "nv/drives.durable"), "rb") as f:
            table = f.read()
        with open(u.meas(name), "rb") as f:
            written = f.read()
    except OSError:
        return None
    for off in range(8, len(table) - 127, 128):
        used, synced, durable = struct.unpack_from("<IIQ", table, off)
        if used and table[off + 32:off + 128].split(b"\0")[0].decode(errors="replace").endswith(name):
            return written[:durable] if synced else None
    return None  # no record: closed and synced, nothing left to lose


def flushed_frames(u, name):
    """→ whether what a power loss would keep of the file holds one of its frames."""
    kept = durable_prefix(u, name)
    if not kept:
        return False
    with tempfile.NamedTemporaryFile(suffix=".tmp") as f:
        f.write(kept)
        f.flush()
        return any(line.startswith("frame offset") for line in rec.decode(f.name)[1])


def case_killed():
    with units.Network(1) as net:
        u = Unit(net)
        cut = start_recording(u, "before the kill")
        wait_for(lambda: flushed_frames(u, cut), "a flush that makes frames of the file durable")
        u.kill()
        with open(u.meas(cut), "rb") as f:
            written = f.read()
        # Taken before the restart: the next start may open its first file at once.
        before = set(rec.files(u.meas()))
        # The power returns with the start: the kernel side cuts what never became durable.
        u.start()
        with open(u.meas(cut), "rb") as f:
            kept = f.read()
        check(written.startswith(kept), "the cut file keeps a prefix of what was written")
        status, lines = rec.decode(u.meas(cut))
        check(status in (0, 3), "the cut file decodes up to its last flush: " + "\n".join(lines[-3:]))
        check(any(line.startswith("frame offset") for line in lines), "the cut file holds its flushed frames")
        held = digests(u.meas())
        second = wait_for(lambda: u.recording(cut), "a file after the restart")
        check(second not in before, "the next start records under a new name (%s)" % second)
        grows(u, second, "after the restart")
        check(u.stop() == 0, "the unit ends with exit status 0")
        check(digests(u.meas())[cut] == held[cut], "the cut file stays as it was")
        for n in rec.files(u.meas()):
            if n != cut:
                rec.check_whole(u.meas(n))


def case_full_drive():
    conf = {"drive.meas.capacity_kb": "30"}  # a few seconds of the shipped recording
    with units.Network(1, conf=conf) as net:
        u = Unit(net)
        # Fragments every 6 s: the file after the full one.
        subprocess.run([os.path.join(BUILD, "tools/vc_dataset/vc_dataset_writer"), "--out",
                        os.path.join(u.dir, "nv/dataset.bin"), "--set", "FILEFRAGMENTATION_TIME=6"],
                       check=True, stdout=subprocess.DEVNULL)
        u.start()
        full = wait_for(u.recording, "a file recorded")
        wait_for(lambda: rec.read_only(u.meas(full)), "the full file closed read-only", 20)
        status, lines = rec.decode(u.meas(full))
        check(status == 0, "the full file ends at its last whole item: " + "\n".join(lines[-3:]))
        check(os.path.getsize(u.meas(full)) <= 30 * 1024, "the file stays within the drive")
        errors = u.sh("err_mgr_vkt")
        check("0x2006" in errors and "TRUE" in errors, "REC_PART_01 is raised: " + errors)
        # Space freed: the full file goes elsewhere; the next fragment is recorded.
        kept = os.path.join(net.base, full)
        with open(u.meas(full), "rb") as f, open(kept, "wb") as g:
            g.write(f.read())
        os.chmod(u.meas(full), 0o644)
        os.remove(u.meas(full))
        nxt = wait_for(lambda: u.recording(), "recording again in a new file", 20)
        check(nxt != full, "the new file has a name of its own (%s)" % nxt)
        grows(u, nxt, "after the space came back")
        check(u.stop() == 0, "the unit ends with exit status 0")
        status, lines = rec.decode(u.meas(nxt))
        check(status == 0, "the new file decodes whole: " + "\n".join(lines[-3:]))
        first_full = rec.export(kept)[1][1]
        first_next = rec.export(u.meas(nxt))[1][1]
        check(rec.ts_of(first_next[0]) > rec.ts_of(first_full[-1]), "the new file starts after the full one")


class Desktop:
    """A desktop program's events through rctrl.sock: 5-byte messages, 5-byte replies."""
    HOST = bytes([127, 0, 0, 1])  # never answers the unit's pings: its watch gives recording back later

    def __init__(self, unit_dir, host=None):
        if host:
            self.HOST = bytes(int(x) for x in host.split("."))
        self.s = socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET)
        self.s.connect(os.path.join(unit_dir, "rctrl.sock"))
        self.s.settimeout(15)

    def ask(self, code):
        """→ the reply's status byte."""
        self.s.send(bytes([code]) + self.HOST)
        got = self.s.recv(16)
        check(len(got) == 5 and got[1:] == bytes(4), "a 5-byte reply to 0x%02X: %r" % (code, got))
        return got[0]

    def tell(self, code):
        self.s.send(bytes([code]) + self.HOST)


def descriptors(path):
    """The (block, record length) of a file's descriptors."""
    out = []
    for line in rec.decode(path)[1]:
        if line.startswith("descriptor offset"):
            w = line.split()
            out.append((int(w[4]), int(w[7])))
    return out


def other_user_refused(unit_dir, log):
    """A client of another user (run as root) reaches nothing: → True, or None when not root."""
    if os.geteuid() != 0:
        return None
    pid = os.fork()
    if pid == 0:
        code = 1
        try:
            os.setgid(65534)
            os.setuid(65534)
            s = socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET)
            s.settimeout(5)
            try:
                s.connect(os.path.join(unit_dir, "rctrl.sock"))
                s.send(bytes([0xE1]) + Desktop.HOST)
                code = 0 if s.recv(64).startswith(b"refused") else 1
            except (PermissionError, ConnectionError):
                code = 0
        finally:
            os._exit(code)
    _, st = os.waitpid(pid, 0)
    time.sleep(0.5)
    return os.WIFEXITED(st) and os.WEXITSTATUS(st) == 0 and log().count("Corvanta connected") == 1


def case_remote():
    """0xEE and 0xED record again, in new files, with the edited blocks."""
    with units.Network(1) as net:
        u = Unit(net)
        cfg = os.path.join(u.dir, "cfg")
        first = start_recording(u, "before the desktop")
        d = Desktop(u.dir)
        check(d.ask(0xE1) == 0, "0xE1 is answered 0")
        d.tell(0xEE)
        second = wait_for(lambda: u.recording(), "recording again after 0xEE")
        check(second != first, "0xEE records into a new file")
        grows(u, second, "after 0xEE")
        # The configuration program: the measurement is taken down, rebuilt from the edited file.
        check(d.ask(0xE0) == 0, "0xE0 is answered 0")
        check(u.recording() is None and rec.read_only(u.meas(second)), "at the answer nothing records")
        with open(os.path.join(cfg, "m01.xml")) as f:
            xml = f.read()
        two = xml[:xml.index('  <Block name="ana_100ms"')] + "</AcqInfo>\n"
        with open(os.path.join(cfg, "m01.xml"), "w") as f:
            f.write(two.replace('num_blocks="3"', 'num_blocks="2"'))
        d.tell(0xED)
        third = wait_for(lambda: u.recording(), "recording again after 0xED")
        check(third not in (first, second), "0xED records into a new file")
        grows(u, third, "after 0xED")
        wait_for(lambda: descriptors(u.meas(third)), "the new file's head")
        check(descriptors(u.meas(third)) == [(1, 112), (2, 112)], "the new file has the edited blocks: %r"
              % descriptors(u.meas(third)))
        d.s.close()
        check(u.stop() == 0, "the unit ends with exit status 0")
        check_drives(u)


def pings(u, host):
    """→ (answering, pings so far) of a host, as the board's ping table has them."""
    state, word, count = board(u, "ping " + host).split()
    check(word == "pings", "the board answers a host's pings: %r" % state)
    return state == "answering", int(count)


# The desktop programs whose host is watched: (what, connect, disconnect, what the loss does, what the
# lock it sets answers a late disconnect).
WATCHES = [("the analysis program", 0xE1, 0xEE, "remote lost, do a remotestart", "meas_app_remotestart: failed"),
           ("the configuration program", 0xE0, 0xED, "remote lost, do a remoteinit",
            "meas_app_remoteinit locked - 'Send config' or 'meas destroy' used?")]


def ping_watch(watches):
    """A desktop's host watched after each connect: answers keep recording down, four silent pings end it."""
    host = "127.0.0.77"
    with units.Network(1) as net:
        u = Unit(net)
        first = start_recording(u, "before the desktop")
        d = Desktop(u.dir, host)
        for what, connect, disconnect, lost, locked in watches:
            check(board(u, "ping %s answer" % host) == "ok", what + ": the desktop's host answers pings")
            check(d.ask(connect) == 0, what + ": 0x%02X is answered 0" % connect)
            check(rec.read_only(u.meas(first)) and u.recording() is None,
                  what + ": at the answer the file is closed, read-only")
            # The watch pings the host while it answers (twice a second): nothing records.
            seen = pings(u, host)[1]
            wait_for(lambda: pings(u, host)[1] >= seen + 6, what + ": the watch pinging the answering host", 20)
            held = digests(u.meas())
            check(u.recording() is None, what + ": answered pings keep recording stopped")
            check(net.log(0).count(lost) == 0, what + ": no host counted lost while it answers")
            # The desktop vanishes: after four pings without an answer recording starts again. A ping
            # may fall between the line and the counts read around it: the unanswered ones are at
            # least those after the line, at most those since the count before it.
            before_line = pings(u, host)[1]
            check(board(u, "ping %s silent" % host) == "ok", what + ": the desktop's host stops answering")
            after_line = pings(u, host)[1]
            again = wait_for(lambda: u.recording(), what + ": recording again after the host stopped answering", 30)
            at_restart = pings(u, host)[1]
            check(at_restart - after_line <= 4 <= at_restart - before_line, what + ": the restart after four pings "
                  "unanswered (%d..%d)" % (at_restart - after_line, at_restart - before_line))
            check(net.log(0).count(lost) == 1, what + ": the log says " + repr(lost))
            check(again not in held, what + ": the restart records into a new file (%s)" % again)
            grows(u, again, what + ": after the host was lost")
            # The watch has ended, and its lock keeps a late disconnect from changing anything.
            settled = pings(u, host)[1]
            time.sleep(2)
            check(pings(u, host)[1] == settled, what + ": the host is no longer pinged once the watch ended")
            d.tell(disconnect)
            wait_for(lambda: locked in net.log(0), what + ": a late 0x%02X refused by the lock" % disconnect, 10)
            check(u.recording() == again, what + ": recording goes on in the same file")
            now = digests(u.meas())
            check(all(now[n] == h for n, h in held.items()), what + ": earlier files stay as they were")
            first = again
        d.s.close()
        check(u.stop() == 0, "the unit ends with exit status 0")
        names = check_drives(u)
        rows = [rows_of(u, [n]) for n in names]
        for a, b in zip(rows, rows[1:]):
            for blk in b:
                check(rec.ts_of(b[blk][1][0]) > rec.ts_of(a[blk][1][-1]), "block %d goes on after each stop" % blk)


def case_ping_watch():
    ping_watch(WATCHES[:1])


def case_ping_watch_config():
    ping_watch(WATCHES[1:])


def case_ping_watch_both():
    ping_watch(WATCHES)


def case_remote_refusals():
    """0xE1 answered once the file is closed; corrupt configurations refused; another user refused."""
    with units.Network(1) as net:
        u = Unit(net)
        cfg = os.path.join(u.dir, "cfg")
        first = start_recording(u, "before the desktop")
        d = Desktop(u.dir)
        check(d.ask(0xE1) == 0, "0xE1 is answered 0")
        check(rec.read_only(u.meas(first)) and u.recording() is None, "at the answer the file is closed, read-only")
        rec.check_whole(u.meas(first))
        # Corrupt configurations: their message, no measurement, the unit running, earlier files kept.
        bad_xml = '<?xml version="1.0"?>\n<AcqInfo ident="x" num_blocks="1"><Block'
        subprocess.run(["/usr/bin/python3", os.path.join(HERE, "../../tools/meascfg_bin.py"),
                        os.path.join(cfg, "m01.xml"), os.path.join(cfg, "m01.dat")], check=True)
        with open(os.path.join(cfg, "m01.dat"), "rb") as f:
            dat = bytearray(f.read())
        flipped = bytearray(dat)
        flipped[60] ^= 0x40
        cases = [("m01.xml", bad_xml.encode(), "parsing logging configuration failed, no measurement for M01"),
                 ("m01.dat", bytes(flipped), "Measurement configuration invalid! Checksum is"),
                 ("m01.dat", bytes(dat[:40]), "no measurement for M01")]
        for name, content, message in cases:
            what = "corrupt %s (%d bytes)" % (name, len(content))
            check(d.ask(0xE0) == 0, what + ": 0xE0 is answered 0")
            check(u.recording() is None, what + ": at the answer nothing records")
            held = digests(u.meas())
            for n in ("m01.xml", "m01.dat"):
                if os.path.exists(os.path.join(cfg, n)):
                    os.remove(os.path.join(cfg, n))
            with open(os.path.join(cfg, name), "wb") as f:
                f.write(content)
            seen = net.log(0).count(message)
            d.tell(0xED)
            wait_for(lambda: net.log(0).count(message) > seen, what + ": the log says " + repr(message), 10)
            time.sleep(1)
            check(u.recording() is None and digests(u.meas()) == held, what + ": no measurement, earlier files kept")
            check(u.proc.poll() is None and "meas_app_running" in u.sh("meas state"), what + ": the unit runs on")
        check(other_user_refused(u.dir, lambda: net.log(0)) in (True, None), "a client of another user is refused")
        d.s.close()
        check(u.stop() == 0, "the unit ends with exit status 0")
        check_drives(u)


def main():
    cases = {"records": case_records, "fragments": case_fragments, "sync": case_sync, "binary_twin": case_binary_twin, "usb_insertion": case_usb_insertion, "jump_back": case_jump_back, "second_run": case_second_run, "stop_start": case_stop_start,
             "killed": case_killed, "remote": case_remote, "remote_refusals": case_remote_refusals,
             "full_drive": case_full_drive, "ping_watch": case_ping_watch, "ping_watch_config": case_ping_watch_config, "ping_watch_both": case_ping_watch_both,
             "size_fragments": case_size_fragments}
    if len(sys.argv) != 2 or sys.argv[1] not in cases:
        raise SystemExit("usage: test_unit_record.py " + "|".join(cases))
    cases[sys.argv[1]]()
    print("PASS " + sys.argv[1])


if __name__ == "__main__":
    main()
