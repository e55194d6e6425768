#!/bin/sh
# A logger whose cfg:/CAN.xml puts every checksum type, counters, rows, constants, a scaled analog
# input and an event message on both buses, can1 rate-limited; python-can logs them through the
# bridge and canout_unit.py checks every frame. Then a layout outside its payload: no CAN output,
# CAN input and the unit run on. In a network namespace of its own.
#   tests/support/in_netns.sh sh run_canout_unit.sh BUILD_DIR SOURCE_DIR
set -u
build=$1
src=$2
dir=$(mktemp -d /tmp/logger_canout_XXXXXX)
trap 'rm -rf "$dir"' EXIT
mkdir -p "$dir/nv"
"$build/tools/vc_dataset/vc_dataset_writer" --out "$dir/nv/dataset.bin" --set CfgMat_CanVersion=5 >/dev/null || exit 1
printf 'pid = 1\nip = 127.0.0.1\nnetmask = 255.0.0.0\nxcp_port = 5555\ncan_bridge_port = 29536\nwatchdog_action = record\n' \
  >"$dir/unit.conf"
py() { /usr/bin/python3 "$src/tests/can/canout_unit.py" "$@"; }
rc=0
run() { # run MODE WRITE: one logger with the written CAN.xml, the check against it
  py "$2" "$dir" || return 1
  LOGGER_UNIT_DIR="$dir" "$build/app/logger" 0 </dev/null >/dev/null 2>&1 &
  pid=$!
  py "$1" 127.0.0.1 5555 29536 "$dir"
  r=$?
  kill -TERM "$pid"
  wait "$pid" || { echo "FAIL logger exit status"; r=1; }
  return $r
}
run check write || rc=1
grep -q "CanOut_Init: CanOut configured" "$dir/log/syslog.log" || { echo "FAIL CAN output did not start"; rc=1; }
[ "$rc" -eq 0 ] || tail -30 "$dir/log/syslog.log"
rm -f "$dir/log/syslog.log"
run checkbad bad || rc=1
for text in "outside the 8 payload bytes" "CanOut_init() error" "Main: Shutdown ended, exiting smoothly"; do
  grep -q "$text" "$dir/log/syslog.log" || { echo "FAIL log lacks: $text"; rc=1; }
done
[ "$rc" -eq 0 ] || tail -30 "$dir/log/syslog.log"
exit "$rc"
