#!/bin/sh
# A whole unit measuring three simulated ECUs at once (in a network namespace of its own): a CCP
# ECU on can0 and an XCP ECU on can1 through the CAN bridge, an XCP ECU on UDP, configured by a
# data set. The probe's 10 ms lists of class-29 and class-28 addresses show the values the ECUs
# sent (each size, both orders), an offline list of a CCP channel is timed by its DAQ; an XCP tool
# reads the masters' status. The XCP ECU on can1 is measured while a working-page cell the tool
# writes is above 0 (its start condition). The CCP ECU goes silent and answers again (status 6, then measured
# again); the UDP ECU is killed (its channel's default after the time-out) and started again
# (values again), the unit running on. The UDP ECU's clock runs on the unit's time base, 2 s ahead
# (clock state 2, stamps corrected), then 10 ms ahead (state 3).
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
  --set CfgMat_XcpMr_UDP_PORT[0]=5600 --set CfgMat_XcpMr_TIMESTAMP_SIZE[0]=4 --set CfgMat_XcpMr_TIMESTAMP_RESOLUTION[0]=5
  --set CfgMat_XcpMr_DAQ_MRID[0]=0 --set CfgMat_XcpMr_DAQ_ODT_NUM[0]=1 --set CfgMat_XcpMr_DAQ_EVT_CHAN[0]=2
  --set CfgMat_XcpMr_CHAN_SIZE[0]=1 --set CfgMat_XcpMr_CHAN_ADR[0]=0x100 --set CfgMat_XcpMr_CHAN_DAQ[0]=0
  --set CfgMat_XcpMr_CHAN_SIZE[1]=2 --set CfgMat_XcpMr_CHAN_ADR[1]=0x200 --set CfgMat_XcpMr_CHAN_DAQ[1]=0
  --set CfgMat_XcpMr_CHAN_SIZE[2]=4 --set CfgMat_XcpMr_CHAN_ADR[2]=0x300 --set CfgMat_XcpMr_CHAN_DAQ[2]=0
  --set CfgMat_XcpMr_CHAN_TIMEOUT[2]=300 --set CfgMat_XcpMr_CHAN_DEFAULT[2]=0x7777
  --set CfgMat_XcpMr_ACTIVE[1]=1 --set CfgMat_XcpMr_STARTDELAY[1]=0 --set CfgMat_XcpMr_TransportLayer[1]=1
  --set CfgMat_XcpMr_CANINTF[1]=1 --set CfgMat_XcpMr_CMD_CANID[1]=0x700 --set CfgMat_XcpMr_CMDRET_CANID[1]=0x701
  --set CfgMat_XcpMr_BIGENDIAN[1]=1 --set CfgMat_XcpMr_DAQ_MRID[1]=1 --set CfgMat_XcpMr_DAQ_ODT_NUM[1]=1
  --set CfgMat_XcpMr_DAQ_EVT_CHAN[1]=1 --set CfgMat_XcpMr_DAQ_CANID[1]=0x710
  --set CfgMat_XcpMr_CHAN_SIZE[3]=2 --set CfgMat_XcpMr_CHAN_ADR[3]=0x400 --set CfgMat_XcpMr_CHAN_DAQ[3]=1
  --set CfgMat_XcpMr_CHAN_SIZE[4]=4 --set CfgMat_XcpMr_CHAN_ADR[4]=0x500 --set CfgMat_XcpMr_CHAN_DAQ[4]=1
  --set CfgMat_XcpMr_Cond_Adr[1]=0x3E100 --set CfgMat_XcpMr_Cond_size[1]=1 --set CfgMat_XcpMr_Cond_Op[1]=2"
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
1 R10ms online 1 -2 0x700003
1 R10ms online 1 -4 0x700004
1 R10ms offline 1 -4 0x700002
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
# The XCP ECU on can1 is big-endian; the one on UDP (little-endian) is run by the checker, which
# kills it and starts it again.
/usr/bin/python3 "$sim" xcp-can --bridge 127.0.0.1:29536 --channel can1 --cmd 0x700 --rsp 0x701 --dto 0x710 \
  --value 0x400:2:0x1357:0 --value 0x500:4:0x2468ACE0:0 </dev/null >"$dir/xcp_can.log" 2>&1 &
pids="$pids $!"
/usr/bin/python3 "$src/tests/ecumr/ecu_unit_check.py" "$dir" 127.0.0.1 5555 3 "$sim"
rc=$?
[ "$rc" -eq 0 ] || { tail -30 "$dir/log/syslog.log"; tail -n 5 "$dir/ccp.log" "$dir/xcp.log" "$dir/xcp_can.log"; }
exit "$rc"
