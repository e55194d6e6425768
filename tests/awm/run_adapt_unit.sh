#!/bin/sh
# A whole unit whose math channel has adjustment index 3 (in a network namespace of its own): an
# XCP tool downloads 28 bytes into record 3 of the adapt page, the unit restarts and the record
# reads back the same; a record downloaded with a NaN reads back as the default after a restart.
#   tests/support/in_netns.sh sh run_adapt_unit.sh BUILD_DIR SOURCE_DIR
set -u
build=$1
src=$2
port=5555
dir=$(mktemp -d /tmp/logger_adapt_XXXXXX)
trap 'rm -rf "$dir"' EXIT
mkdir -p "$dir/nv"
"$build/tools/vc_dataset/vc_dataset_writer" --out "$dir/nv/dataset.bin" --channel 0x10,300,0 \
  --set "CfgMat_AdjIndex[0]=3" || exit 1
printf 'pid = 1\nip = 127.0.0.1\nnetmask = 255.0.0.0\nxcp_port = %s\nwatchdog_action = record\n' "$port" >"$dir/unit.conf"
rc=0
run() {  # run TOOL-ARGUMENTS: one logger life with one tool exchange
  LOGGER_UNIT_DIR="$dir" "$build/app/logger" 0 </dev/null >/dev/null 2>&1 &
  pid=$!
  /usr/bin/python3 "$src/tests/awm/adapt_tool.py" 127.0.0.1 "$port" --pid 1 --record 3 "$@" || rc=1
  kill -TERM "$pid"
  wait "$pid"
  status=$?
  [ "$status" -eq 0 ] || { echo "FAIL logger exit status $status"; rc=1; }
}
# offset 2.5, setpoints 10..60 mV; then the same with setpoint 3 NaN
record=$(/usr/bin/python3 -c 'import struct; print(struct.pack("<7f", 2.5, 10, 20, 30, 40, 50, 60).hex())')
damaged=$(/usr/bin/python3 -c 'import struct; print(struct.pack("<7f", 2.5, 10, 20, 30, float("nan"), 50, 60).hex())')
default=$(/usr/bin/python3 -c 'import struct; print(struct.pack("<7f", 0, 0, 1000, 2000, 3000, 4000, 5000).hex())')
run --expect "$default"
run --write "$record"
run --expect "$record"
run --write "$damaged"
run --expect "$default"
[ "$rc" -eq 0 ] || tail -40 "$dir/log/syslog.log"
exit "$rc"
