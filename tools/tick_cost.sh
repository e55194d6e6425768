#!/usr/bin/env bash
# Instructions (callgrind's Ir) of one 1 ms tick per component, for 0, 100 and 200 served lists
# of 20 values delivered to the unit's own gateway, then of the XCP slave's DAQ send step with a
# list of 1, 10 and 50 full ODTs on the 1 ms event (bench/tick).
#   tools/tick_cost.sh [BUILD_DIR]      LISTS="0 100 200", DAQ_ODTS="1 10 50" and TICKS=1000 may be set
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
ticks=${TICKS:-1000}
command -v valgrind >/dev/null || { echo "valgrind is missing (tools/deps.sh installs it)" >&2; exit 1; }
cmake --build "$build" --target tick_bench >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf '%6s %9s %9s %9s %9s %9s %9s %9s %8s %8s\n' lists sampling served vc_rest delivery r1ms_rest notifier tick \
  Ir/value Ir/list
for n in ${LISTS:-0 100 200}; do
  LOGGER_TICK_LISTS=$n LOGGER_TICK_CALLGRIND=$ticks valgrind --tool=callgrind \
    --callgrind-out-file="$work/cg.$n" "$build/bench/tick/tick_bench" >"$work/run.$n" 2>"$work/vg.$n" ||
    { cat "$work/run.$n" "$work/vg.$n" >&2; exit 1; }
  callgrind_annotate --inclusive=yes --threshold=100 --auto=no "$work/cg.$n.1" >"$work/ann.$n"
  /usr/bin/python3 - "$n" "$ticks" "$work/ann.$n" <<'PY'
import re, sys
lists, ticks, path = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
total, ir = 0, {}
names = ["adc_fifo_pass", "meas_man_copy", "softSched_pass", "gw_raster", "r1ms", "raster_notifyTick"]
for line in open(path):
    m = re.match(r"\s*([\d,]+) .*PROGRAM TOTALS", line)
    if m: total = int(m.group(1).replace(",", ""))
    m = re.match(r"\s*([\d,]+) \([^)]*\)\s+\S*?:(\w+)\(", line)
    if m and m.group(2) in names:
        ir[m.group(2)] = max(ir.get(m.group(2), 0), int(m.group(1).replace(",", "")))
t = {k: ir.get(k, 0) / ticks for k in names}
served, delivery = t["meas_man_copy"], t["gw_raster"]
row = [t["adc_fifo_pass"], served, t["softSched_pass"] - served, delivery, t["r1ms"] - delivery,
       t["raster_notifyTick"], total / ticks]
per_value = served / (lists * 20) if lists else 0
per_list = delivery / lists if lists else 0
print("%6d " % lists + " ".join("%9.0f" % v for v in row) + " %8.1f %8.1f" % (per_value, per_list))
PY
done
echo "(tick: every instruction of the process per tick, the sampling task's and the rasters' hand-overs included)"
printf '\n%6s %7s %11s %9s\n' odts values daq_Ir/tick Ir/value
for m in ${DAQ_ODTS:-1 10 50}; do
  LOGGER_TICK_LISTS=0 LOGGER_TICK_DAQ_ODTS=$m LOGGER_TICK_CALLGRIND=$ticks valgrind --tool=callgrind \
    --callgrind-out-file="$work/daq.$m" "$build/bench/tick/tick_bench" >"$work/drun.$m" 2>"$work/dvg.$m" ||
    { cat "$work/drun.$m" "$work/dvg.$m" >&2; exit 1; }
  callgrind_annotate --inclusive=yes --threshold=100 --auto=no "$work/daq.$m.1" >"$work/dann.$m"
  /usr/bin/python3 - "$m" "$ticks" "$work/dann.$m" "$work/drun.$m" <<'PY'
import re, sys
odts, ticks, path, run = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3], open(sys.argv[4]).read()
values = int(re.search(r"daq_values=(\d+)", run).group(1))
lost = int(re.search(r"dtos_lost=(\d+)", run).group(1))
ir = 0
for line in open(path):
    m = re.match(r"\s*([\d,]+) \([^)]*\)\s+\S*?:(\w+)\(", line)
    if m and m.group(2) == "xcpDaqSendStep":
        ir = max(ir, int(m.group(1).replace(",", "")))
per_tick = ir / ticks
print("%6d %7d %11.0f %9.1f" % (odts, values, per_tick, per_tick / values if values else 0) +
      ("  (%d packets lost)" % lost if lost else ""))
PY
done
echo "(daq: the send step of event 2 per tick, its mutex, timestamp and packet queueing included)"
LOGGER_TICK_LISTS=0 LOGGER_TICK_CANOUT=1 LOGGER_TICK_CALLGRIND=$ticks valgrind --tool=callgrind \
  --callgrind-out-file="$work/canout" "$build/bench/tick/tick_bench" >"$work/crun" 2>"$work/cvg" ||
  { cat "$work/crun" "$work/cvg" >&2; exit 1; }
callgrind_annotate --inclusive=yes --threshold=100 --auto=no "$work/canout.1" >"$work/cann"
/usr/bin/python3 - "$ticks" "$work/cann" <<'PY'
import re, sys
ticks, ir = int(sys.argv[1]), {}
for line in open(sys.argv[2]):
    m = re.match(r"\s*([\d,]+) \([^)]*\)\s+\S*?:(\w+)\(", line)
    if m and m.group(2) in ("CanOut_send_message", "CanOut_process_message"):
        ir[m.group(2)] = max(ir.get(m.group(2), 0), int(m.group(1).replace(",", "")))
send = ir.get("CanOut_send_message", 0) / ticks
print("\ncanout: 128 messages of 400 signals on the 1 ms raster: %.0f Ir per tick, %.0f per message, %.0f per signal"
      % (send, send / 128, send / 400))
PY
