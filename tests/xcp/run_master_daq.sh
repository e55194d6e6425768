#!/bin/sh
# Runs a logger and the DAQ measuring XCP master against it (in a network namespace of its own).
#   tests/support/in_netns.sh sh run_master_daq.sh BUILD_DIR SOURCE_DIR
set -u
build=$1
src=$2
port=5555
dir=$(mktemp -d /tmp/logger_xcpdaq_XXXXXX)
trap 'rm -rf "$dir"' EXIT
mkdir -p "$dir/nv"
cp "$build/units/default/nv/dataset.bin" "$dir/nv/" || exit 1
printf 'pid = 1\nip = 127.0.0.1\nnetmask = 255.0.0.0\nxcp_port = %s\nwatchdog_action = record\n' \
  "$port" >"$dir/unit.conf"
LOGGER_UNIT_DIR="$dir" "$build/app/logger" 0 </dev/null >/dev/null 2>&1 &
pid=$!
/usr/bin/python3 "$src/tests/xcp/xcp_master_daq.py" 127.0.0.1 "$port" --pid 1
rc=$?
kill -TERM "$pid"
wait "$pid"
status=$?
[ "$status" -eq 0 ] || { echo "FAIL logger exit status $status"; rc=1; }
grep -q "Main: Shutdown ended, exiting smoothly" "$dir/log/syslog.log" || { echo "FAIL no smooth shutdown"; rc=1; }
[ "$rc" -eq 0 ] || tail -40 "$dir/log/syslog.log"
exit "$rc"
