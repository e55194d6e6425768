#!/usr/bin/python3
"""The shipped unit recording a heavy configuration: 200 channels on the 1 ms raster.

Reports, as medians of repeated windows: the bytes per second the file on "meas:" grows by, beside
a raw sequential write of as many bytes to the same drive folder in the writers' 16 KiB steps,
each made durable (their ratio is the share of the drive the recording takes); fifo_full_ctr
(data FIFO overflows, which must stay 0); the recording raster's tick times (median and 99th
percentile of the last 4096 ticks, the unit's "meas_ticks"); and the shutdown's flush time (the
unit's "LoggerShutdown(): shutdown finished, took N ms") against its 950 ms limit. Runs through
tests/support/in_netns.sh (a network namespace of its own). With --benchmark_out=FILE (as
./test.sh --bench passes) the figures also go to FILE in Google Benchmark's JSON form.
"""
import json
import os
import re
import signal
import statistics
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "../../tools"))
sys.path.insert(0, os.path.join(HERE, "../../tests/support"))
import unit_shell  # noqa: E402
import units  # noqa: E402
from unit_checks import wait_for  # noqa: E402

CHANNELS = 200
BLOCK_CHANNELS = 100
WINDOWS = int(os.environ.get("BENCH_WINDOWS", "5"))
WINDOW_S = 2.0
CHUNK = 16384  # the drive writers make their data durable every 16 KiB
FLUSH_LIMIT_MS = 950


def heavy_config(cfg):
    """CHANNELS 4-byte channels on the 1 ms raster, in blocks of BLOCK_CHANNELS (a list's slot holds 480 bytes)."""
    blocks, qmv = [], ["; BLOCK NAME TYPE SIZE"]
    for b in range(CHANNELS // BLOCK_CHANNELS):
        adrs = "".join('      <adr idx="%d" adr="%08X"/>\n' % (i, 0x01040010 + 4 * (b * BLOCK_CHANNELS + i))
                       for i in range(BLOCK_CHANNELS))
        blocks.append('  <Block name="heavy%d" idx="%d" num_seqs="1" true_div="1" false_div="1" Raster="R1ms">\n'
                      '    <CopySeq idx="0" align="4" size="4" num="%d">\n%s    </CopySeq>\n  </Block>\n'
                      % (b, b, BLOCK_CHANNELS, adrs))
        qmv += ["%d c%03d UINT32 4" % (b + 1, b * BLOCK_CHANNELS + i) for i in range(BLOCK_CHANNELS)]
    with open(os.path.join(cfg, "m01.xml"), "w") as f:
        f.write('<?xml version="1.0" encoding="utf-8"?>\n<AcqInfo ident="heavy" num_blocks="%d" num_conditions="0" '
                'version="1" protocol="0">\n%s</AcqInfo>\n' % (len(blocks), "".join(blocks)))
    with open(os.path.join(cfg, "m01.qmv"), "w") as f:
        f.write("\n".join(qmv) + "\n")


def recording(meas):
    for n in sorted(os.listdir(meas)) if os.path.isdir(meas) else []:
        if os.stat(os.path.join(meas, n)).st_mode & 0o222:
            return os.path.join(meas, n)
    return None


def raw_rate(folder, nbytes):
    """Bytes per second of a sequential write of nbytes to a new file in folder, durable every CHUNK."""
    path = os.path.join(folder, ".raw_write")
    block = os.urandom(CHUNK)
    t = time.monotonic()
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
    done = 0
    while done < nbytes:
        done += os.write(fd, block[:min(CHUNK, nbytes - done)])
        os.fdatasync(fd)
    os.close(fd)
    rate = nbytes / (time.monotonic() - t)
    os.remove(path)
    return rate


def main():
    out = next((a.split("=", 1)[1] for a in sys.argv[1:] if a.startswith("--benchmark_out=")), None)
    with units.Network(1, conf={"watchdog_action": "record"}) as net:
        d = net.unit_dir(0)
        heavy_config(os.path.join(d, "cfg"))
        net.start(0)
        meas = os.path.join(d, "meas")
        path = wait_for(lambda: recording(meas), "the heavy recording's file", 60)
        time.sleep(2.0)
        file_rates, raw_rates = [], []
        for _ in range(WINDOWS):
            s0, t0 = os.path.getsize(path), time.monotonic()
            time.sleep(WINDOW_S)
            s1, t1 = os.path.getsize(path), time.monotonic()
            file_rates.append((s1 - s0) / (t1 - t0))
            raw_rates.append(raw_rate(meas, s1 - s0))
        ticks = unit_shell.run(d, "meas_ticks")
        fifo = unit_shell.run(d, "getvar fifo_full_ctr")
        p = net.procs[0]
        p.send_signal(signal.SIGTERM)
        p.wait(30)
        net.procs[0] = None
        took = re.findall(r"LoggerShutdown\(\): shutdown finished, took (\d+)ms", net.log(0))
    m = re.search(r"rMeas ticks (\d+): p50 (\d+) us, p99 (\d+) us, max (\d+) us", ticks)
    f = re.search(r"value = (\d+)", fifo)
    file_rate, raw = statistics.median(file_rates), statistics.median(raw_rates)
    print("file bytes/s on meas: (%d channels at 1 ms)   median %10.0f  (min %.0f, max %.0f, %d windows of %.0f s)"
          % (CHANNELS, file_rate, min(file_rates), max(file_rates), WINDOWS, WINDOW_S))
    print("record bytes/s packed into it               %10.0f  (%d blocks of %d-byte records every ms)"
          % (CHANNELS // BLOCK_CHANNELS * (4 + 4 * BLOCK_CHANNELS) * 1000, CHANNELS // BLOCK_CHANNELS,
             4 + 4 * BLOCK_CHANNELS))
    print("raw sequential write of as many bytes       median %10.0f  (the recording takes %.1f %% of it)"
          % (raw, 100.0 * file_rate / raw))
    print("fifo_full_ctr                               %s" % (f.group(1) if f else "unread: " + fifo.strip()))
    print("rMeas tick                                  %s" % (
        "p50 %s us, p99 %s us, max %s us (%s ticks)" % (m.group(2), m.group(3), m.group(4), m.group(1)) if m
        else "unread: " + ticks.strip()))
    print("shutdown flush                              %s ms (limit %d ms)" % (took[-1] if took else "?", FLUSH_LIMIT_MS))
    if out:
        counters = {"file_bytes_per_s": file_rate, "raw_bytes_per_s": raw, "share_of_raw": file_rate / raw}
        if f:
            counters["fifo_full_ctr"] = int(f.group(1))
        if m:
            counters.update(tick_p50_us=int(m.group(2)), tick_p99_us=int(m.group(3)))
        if took:
            counters["shutdown_flush_ms"] = int(took[-1])
        with open(out, "w") as o:
            json.dump({"benchmarks": [dict(name="meas_unit/200ch_1ms", real_time=0, cpu_time=0, time_unit="ms",
                                           **counters)]}, o)


if __name__ == "__main__":
    main()
