#!/bin/sh
# Runs a logger and the XCP master script against it (in a network namespace of its own).
#   tests/support/in_netns.sh sh run_master.sh BUILD_DIR SOURCE_DIR
set -u
build=$1
src=$2
port=5555
dir=$(mktemp -d /tmp/logger_xcp_XXXXXX)
trap 'rm -rf "$dir"' EXIT
mkdir -p "$dir/nv"
cp "$build/units/default/nv/dataset.bin" "$dir/nv/" || exit 1
printf 'pid = 1\nip = 127.0.0.1\nnetmask = 255.0.0.0\nxcp_port = %s\nwatchdog_action = record\n' \
  "$port" >"$dir/unit.conf"
LOGGER_UNIT_DIR="$dir" "$build/app/logger" 0 </dev/null >/dev/null 2>&1 &
pid=$!
/usr/bin/python3 "$src/tests/xcp/xcp_master.py" 127.0.0.1 "$port" --epk Q47_BASE_0637 --pid "$pid"
rc=$?
wait "$pid"
status=$?
log="$dir/log/syslog.log"
for text in "XCP: CONNECTED" "XCP: DISCONNECTED" "ignored, the session belongs to 127.0.0.1:" \
  "Main: Shutdown ended, exiting smoothly"; do
  grep -q "$text" "$log" || { echo "FAIL log lacks: $text"; rc=1; }
done
[ "$status" -eq 0 ] || { echo "FAIL logger exit status $status"; rc=1; }
[ "$rc" -eq 0 ] || tail -40 "$log"
exit "$rc"
