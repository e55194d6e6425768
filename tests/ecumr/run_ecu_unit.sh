#!/bin/sh
# A whole unit measuring two simulated ECUs at once (in a network namespace of its own): a CCP ECU
# on can0 through the CAN bridge and an XCP ECU on UDP, configured by a data set. The probe's 10 ms
# lists of class-29 and class-28 addresses show the values the ECUs sent (each size, both orders),
# an offline list of a CCP channel is timed by its DAQ; an XCP tool reads both masters' status.
# Then the CCP ECU goes silent and answers again: status 6, then measured again, the unit running.
#   tests/support/in_netns.sh sh run_ecu_unit.sh BUILD_DIR SOURCE_DIR
set -u
build=$1
src=$2
dir=$(mktemp -d /tmp/logger_ecu_XXXXXX)
pids=""
trap 'for p in $pids; do kill "$p" 2>/dev/null; done; rm -rf "$dir"' EXIT
mkdir -p "$dir/nv"
set_ccp="--set CfgMat_CcpMr_CANINT[0]=0 --set CfgMat_CcpMr_STARTDELAY[0]=0 --set CfgMat_CcpMr_STATIONADDRESS[0]=0x1234
  --set CfgMat_CcpMr_CMD_CANID[0]=0x600 --set CfgMat_CcpMr_CMDRET_CANID[0]=0x601 --set CfgMat_CcpMr_DAQ_MRID[0]=0
  --set CfgMat_CcpMr_DAQ_ODT_NUM[0]=2 --set CfgMat_CcpMr_DAQ_EVT_CHAN[0]=1 --set CfgMat_CcpMr_DAQ_CANID[0]=0x610
  --set CfgMat_CcpMr_CHAN_SIZE[0]=1 --set CfgMat_CcpMr_CHAN_ADR[0]=0x1000 --set CfgMat_CcpMr_CHAN_DAQ[0]=0
  --set CfgMat_CcpMr_CHAN_SIZE[1]=2 --set CfgMat_CcpMr_CHAN_ADR[1]=0x2000 --set CfgMat_CcpMr_CHAN_DAQ[1]=0
  --set CfgMat_CcpMr_CHAN_SIZE[2]=4 --set CfgMat_CcpMr_CHAN_ADR[2]=0x3000 --set CfgMat_CcpMr_CHAN_DAQ[2]=0"
set_xcp="--set CfgMat_XcpMr_ACTIVE[0]=1 --set CfgMat_XcpMr_STARTDELAY[0]=0 --set CfgMat_XcpMr_UDP_ADDRESS[0]=2130706433
  --set CfgMat_XcpMr_UDP_PORT[0]=5600 --set CfgMat_XcpMr_TIMESTAMP_SIZE[0]=4 --set CfgMat_XcpMr_TIMESTAMP_RESOLUTION[0]=3
  --set CfgMat_XcpMr_DAQ_MRID[0]=0 --set CfgMat_XcpMr_DAQ_ODT_NUM[0]=1 --set CfgMat_XcpMr_DAQ_EVT_CHAN[0]=2
  --set CfgMat_XcpMr_CHAN_SIZE[0]=1 --set CfgMat_XcpMr_CHAN_ADR[0]=0x100 --set CfgMat_XcpMr_CHAN_DAQ[0]=0
  --set CfgMat_XcpMr_CHAN_SIZE[1]=2 --set CfgMat_XcpMr_CHAN_ADR[1]=0x200 --set CfgMat_XcpMr_CHAN_DAQ[1]=0
  --set CfgMat_XcpMr_CHAN_SIZE[2]=4 --set CfgMat_XcpMr_CHAN_ADR[2]=0x300 --set CfgMat_XcpMr_CHAN_DAQ[2]=0"
# shellcheck disable=SC2086
"$build/tools/vc_dataset/vc_dataset_writer" --out "$dir/nv/dataset.bin" $set_ccp $set_xcp || exit 1
printf 'pid = 1\nip = 127.0.0.1\nnetmask = 255.0.0.0\nxcp_port = 5555\ncan_bridge_port = 29536\nwatchdog_action = record\n' \
  >"$dir/unit.conf"
cat >"$dir/probe.lists" <<'LISTS'
1 R10ms online 1 -1 0x740000
1 R10ms online 1 -2 0x740001
1 R10ms online 1 -4 0x740002
1 R10ms online 1 -1 0x700000
1 R10ms online 1 -2 0x700001
1 R10ms online 1 -4 0x700002
1 R10ms offline 1 -4 0x740002
LISTS
LOGGER_UNIT_DIR="$dir" "$build/tests/unit_probe/logger_probe" 0 </dev/null >"$dir/stdout" 2>&1 &
pids="$!"
sim=$src/tools/ecu_sim/ecu_sim.py
mkfifo "$dir/ccp_ctl"
# The CCP ECU is big-endian, the XCP ECU little-endian; one value of each moves.
/usr/bin/python3 "$sim" ccp --bridge 127.0.0.1:29536 --channel can0 --value 0x1000:1:0x11:0 --value 0x2000:2:0x2233:0 \
  --value 0x3000:4:0x44556677:1 <"$dir/ccp_ctl" >"$dir/ccp.log" 2>&1 &
pids="$pids $!"
exec 3>"$dir/ccp_ctl"
/usr/bin/python3 "$sim" xcp-udp --bind 127.0.0.1:5600 --little-endian --value 0x100:1:0x9A:0 --value 0x200:2:0xBCDE:0 \
  --value 0x300:4:0x01020304:0 </dev/null >"$dir/xcp.log" 2>&1 &
pids="$pids $!"
/usr/bin/python3 "$src/tests/ecumr/ecu_unit_check.py" "$dir" 127.0.0.1 5555 3
rc=$?
[ "$rc" -eq 0 ] || { tail -30 "$dir/log/syslog.log"; tail -n 5 "$dir/ccp.log" "$dir/xcp.log"; }
exit "$rc"
