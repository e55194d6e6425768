#!/usr/bin/env bash
# Installs what is missing, builds, and runs the simulated unit in the foreground.
#   ./run.sh                 runs unit 0 until Ctrl-C (its own shutdown request starts it again)
#   ./run.sh --seconds N     asks for the orderly shutdown after N seconds
# Shell commands: type them on standard input, or `tools/unit_shell.py run/unit0 <command>`.
set -euo pipefail
cd "$(dirname "$0")"
. tools/deps.sh

seconds=""
while [ $# -gt 0 ]; do
  case "$1" in
    --seconds) seconds="$2"; shift ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
  shift
done

logger_install_deps
logger_build build

# The shipped unit is units/default plus what the build makes for it (the data
# set from the built-in defaults in build/units/default). A run never uses a
# stale copy of it and never writes into the repository.
unit=run/unit0
sources=(units/default)
[ -d build/units/default ] && sources+=(build/units/default)
stamp=$(find "${sources[@]}" -type f -newer "$unit/.from_units_default" 2>/dev/null | head -n 1 || true)
if [ ! -f "$unit/.from_units_default" ] || [ -n "$stamp" ]; then
  if [ -d "$unit" ]; then
    mv "$unit" "$unit.old.$(date +%Y%m%d%H%M%S)"
  fi
  mkdir -p run
  cp -r units/default "$unit"
  [ -d build/units/default ] && cp -r build/units/default/. "$unit/"
  touch "$unit/.from_units_default"
fi

export LOGGER_UNIT_DIR="$PWD/$unit"
# The most urgent tasks run as host real-time threads where the host allows it.
export LOGGER_RT_PRIO=1
# As on a unit, a process that ends by its own shutdown request (a stored data set, the shell's
# "reset_vkt") is started again; Ctrl-C, a signal or --seconds end it, and so does a failure.
exec 3<&0
stop=0
pid=""
trap 'stop=1; [ -z "$pid" ] || kill -TERM "$pid" 2>/dev/null || true' INT TERM
ticks=$(( ${seconds:-0} * 10 ))
rc=0
while :; do
  ./build/app/logger 0 <&3 &
  pid=$!
  if [ -n "$seconds" ]; then
    while kill -0 "$pid" 2>/dev/null && [ "$ticks" -gt 0 ]; do
      sleep 0.1
      ticks=$((ticks - 1))
    done
    if [ "$ticks" -le 0 ]; then
      stop=1
      kill -TERM "$pid" 2>/dev/null || true
    fi
  fi
  set +e
  wait "$pid"
  rc=$?
  while kill -0 "$pid" 2>/dev/null; do
    wait "$pid"
    rc=$?
  done
  set -e
  pid=""
  if [ "$stop" = 1 ] || [ "$rc" -ne 0 ]; then
    break
  fi
  echo "logger ended by its own shutdown request; starting it again"
done
[ -z "$seconds" ] || echo "logger exited with status $rc (log: $unit/log/syslog.log)"
exit "$rc"
