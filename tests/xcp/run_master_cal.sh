#!/bin/sh
# Runs a logger and the XCP calibration tool against it (in a network namespace of its own): the
# tool stores the working page, the logger ends by itself, a second logger on the same unit
# directory starts with the stored value.
#   tests/support/in_netns.sh sh run_master_cal.sh BUILD_DIR SOURCE_DIR
set -u
build=$1
src=$2
port=5555
dir=$(mktemp -d /tmp/logger_xcpcal_XXXXXX)
trap 'rm -rf "$dir"' EXIT
mkdir -p "$dir/nv"
cp "$build/units/default/nv/dataset.bin" "$dir/nv/" || exit 1
part="QRD8-4711-02"
serial="SN77 B"
printf 'pid = 1\nip = 127.0.0.1\nnetmask = 255.0.0.0\nxcp_port = %s\nwatchdog_action = record\n' "$port" >"$dir/unit.conf"
printf 'part_number = %s\nserial_number = %s\n' "$part" "$serial" >>"$dir/unit.conf"
tool() {
  /usr/bin/python3 "$src/tests/xcp/xcp_master_cal.py" 127.0.0.1 "$port" --epk Q47_BASE_0637 --part "$part" \
    --serial "$serial" --phase "$1"
}
rc=0
LOGGER_UNIT_DIR="$dir" "$build/app/logger" 0 </dev/null >/dev/null 2>&1 &
pid=$!
tool calibrate || rc=1
# The store ends the process by itself (no signal): status 0 within a few seconds.
i=0
while kill -0 "$pid" 2>/dev/null && [ "$i" -lt 200 ]; do
  sleep 0.1
  i=$((i + 1))
done
if kill -0 "$pid" 2>/dev/null; then
  echo "FAIL the first logger did not end by itself after the store"
  rc=1
  kill -TERM "$pid"
fi
wait "$pid"
status=$?
[ "$status" -eq 0 ] || { echo "FAIL first logger exit status $status"; rc=1; }
for text in "xcpStoreCalReqCallback called, result is 0x00000000" "Main: Shutdown ended, exiting smoothly"; do
  grep -q "$text" "$dir/log/syslog.log" || { echo "FAIL log lacks: $text"; rc=1; }
done
[ "$rc" -eq 0 ] || tail -40 "$dir/log/syslog.log"

LOGGER_UNIT_DIR="$dir" "$build/app/logger" 0 </dev/null >/dev/null 2>&1 &
pid=$!
tool verify || rc=1
kill -TERM "$pid"
wait "$pid"
status=$?
[ "$status" -eq 0 ] || { echo "FAIL second logger exit status $status"; rc=1; }
exit "$rc"
