#!/bin/sh
# Runs a logger with the platform side's shared page and the page script against it, then one without
# the page (in a network namespace of its own).
#   tests/support/in_netns.sh sh run_applcomm_page.sh BUILD_DIR SOURCE_DIR
set -u
build=$1
src=$2
port=5555
dir=$(mktemp -d /tmp/logger_applcomm_XXXXXX)
trap 'rm -rf "$dir"' EXIT
mkdir -p "$dir/nv"
cp "$build/units/default/nv/dataset.bin" "$dir/nv/" || exit 1
conf='pid = 1\nip = 127.0.0.1\nnetmask = 255.0.0.0\nxcp_port = %s\nwatchdog_action = record\n'
rc=0
run() {
  LOGGER_UNIT_DIR="$dir" "$build/app/logger" 0 </dev/null >/dev/null 2>&1 &
  pid=$!
  /usr/bin/python3 "$src/tests/frame/applcomm_page.py" "$dir" 127.0.0.1 "$port" --pid "$pid" "$@" || rc=1
  wait "$pid"
  status=$?
  [ "$status" -eq 0 ] || { echo "FAIL logger exit status $status"; rc=1; }
  grep -q "Main: Shutdown ended, exiting smoothly" "$dir/log/syslog.log" || { echo "FAIL no orderly shutdown"; rc=1; }
}

printf "$conf" "$port" >"$dir/unit.conf"
run
if grep -q "applComm\|Failed to initialize applcomm" "$dir/log/syslog.log"; then
  echo "FAIL the exchange complained with its page there:"
  grep "applComm\|applcomm" "$dir/log/syslog.log"
  rc=1
fi
[ "$rc" -eq 0 ] || tail -30 "$dir/log/syslog.log"

printf "$conf" "$port" >"$dir/unit.conf"
printf 'applcomm.absent = 1\n' >>"$dir/unit.conf"
run --no-page
for text in "applComm: could not open shared memory (No such file or directory)" "Failed to initialize applcomm"; do
  grep -q "$text" "$dir/log/syslog.log" || { echo "FAIL log lacks: $text"; rc=1; }
done
[ "$rc" -eq 0 ] || tail -30 "$dir/log/syslog.log"
exit "$rc"
