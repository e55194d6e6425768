#!/usr/bin/env bash
# CPU share and wake-ups of an idle default unit: starts build/app/logger on a copy of the
# shipped unit (in a network namespace of its own where the host allows one), lets it settle,
# then reads user and system time from /proc/<pid>/stat and the threads' context switches
# over the measuring time, for the whole process and per thread (the threads that wake most first).
#   tools/idle_cost.sh [SECONDS]     default 20; SETTLE=3 seconds before measuring;
#                                    LOGGER_BIN=path runs another build of the logger;
#                                    THREADS=n lists the n threads waking most (default 12, 0: none)
#   tools/idle_cost.sh SECONDS BIN_A BIN_B ...
#                                    runs the builds in turn (A, B, ..., A, B, ...) RUNS times
#                                    (default 3), then prints each build's medians: the host's
#                                    load moves a single run by a quarter
# Then the host's floor for the same wake-up pattern with no work (build/tools/idle_floor; FLOOR=0
# leaves it out, FLOOR_SECONDS=5 and FLOOR_RUNS=3 by default): the share the unit cannot go below here.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-20}

print_floor() {
  [ "${FLOOR:-1}" = 1 ] || return 0
  local floor=build/tools/idle_floor/idle_floor
  if [ ! -x "$floor" ]; then
    echo "(no floor: $floor is missing, ./test.sh builds it)"
    return 0
  fi
  "$floor" "${FLOOR_SECONDS:-5}" "${FLOOR_RUNS:-3}" | sed -n '/^floor/,$p'
}

if [ $# -gt 1 ]; then
  shift
  runs=${RUNS:-3}
  work=$(mktemp -d /tmp/logger_idle_ab_XXXXXX)
  trap 'rm -rf "$work"' EXIT
  for r in $(seq 1 "$runs"); do
    i=0
    for b in "$@"; do
      i=$((i + 1))
      load=$(cut -d' ' -f1 /proc/loadavg)
      LOGGER_BIN=$b THREADS=${THREADS:-12} FLOOR=0 "$0" "$seconds" >"$work/run.$i.$r"
      printf 'run %d of %s (load %s): %s\n' "$r" "$b" "$load" "$(sed -n 's/^  CPU of one core: //p' "$work/run.$i.$r")"
    done
  done
  i=0
  for b in "$@"; do
    i=$((i + 1))
    echo "== $b: medians of $runs runs"
    # Summary lines give the share and wake-ups; thread lines (5+ fields, the first a number)
    # give each thread's figures, by name.
    awk 'function med(list,   n, a, i, j, t) {
           n = split(list, a, " ")
           for (i = 2; i <= n; i++) for (j = i; j > 1 && a[j - 1] + 0 > a[j] + 0; j--) {t = a[j]; a[j] = a[j - 1]; a[j - 1] = t}
           return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
         }
         /^  CPU of one core:/ {cpu = cpu " " $5; usr = usr " " $8; sys = sys " " $11}
         /^  wake-ups:/ {wk = wk " " $2}
         /^ *[0-9]+ +[0-9]+ +[0-9.]+ +[0-9.]+  / {
           name = $5; for (k = 6; k <= NF; k++) name = name " " $k
           if (!(name in seen)) {seen[name] = 1; order[++count] = name}
           w[name] = w[name] " " $1; c[name] = c[name] " " $3; u[name] = u[name] " " $4
         }
         END {
           printf "  CPU of one core: %.1f %% (user %.1f %%, system %.1f %%), wake-ups %.0f per second\n", med(cpu), med(usr), med(sys), med(wk)
           if (count) print "  per thread: wake-ups/s, % of a core, microseconds per wake-up, name"
           fflush()
           for (k = 1; k <= count; k++) printf "%9.0f %6.2f %6.1f  %s\n", med(w[order[k]]), med(c[order[k]]), med(u[order[k]]), order[k] | "sort -rn"
           close("sort -rn")
         }' "$work"/run."$i".*
  done
  print_floor
  exit 0
fi
settle=${SETTLE:-3}
bin=$(realpath "${LOGGER_BIN:-build/app/logger}")
[ -x "$bin" ] || { echo "$bin is missing: run ./run.sh or ./test.sh first" >&2; exit 1; }
unit=$(mktemp -d /tmp/logger_idle_XXXXXX)
cp -r units/default/. "$unit/"
[ -d build/units/default ] && cp -r build/units/default/. "$unit/"
export LOGGER_UNIT_DIR="$unit" LOGGER_RT_PRIO=${LOGGER_RT_PRIO:-1} # as ./run.sh runs it

if unshare -n true 2>/dev/null; then
  unshare -n sh -c 'ip link set lo up && exec "$0" 0' "$bin" </dev/null >"$unit/stdout" 2>&1 &
  where="own network namespace"
else
  "$bin" 0 </dev/null >"$unit/stdout" 2>&1 &
  where="host network"
fi
pid=$!
cleanup() {
  kill -TERM "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  rm -rf "$unit"
}
trap cleanup EXIT

# utime + stime in clock ticks (fields 14 and 15; the name in field 2 may hold spaces).
cpu_ticks() { sed 's/^.*) //' "/proc/$pid/stat" | awk '{print $12, $13}'; }
# One line per thread: id, voluntary and involuntary switches, nanoseconds on a core (schedstat,
# exact where the clock ticks of stat are samples), name. One awk reads them all, so the
# snapshot takes milliseconds, not the time of a process per thread.
per_thread() {
  awk 'function tid(f) {sub("/[^/]*$", "", f); sub(".*/", "", f); return f}
       FILENAME ~ /schedstat$/ {ns[tid(FILENAME)] = $1; next}
       FILENAME ~ /comm$/ {name[tid(FILENAME)] = $0; next}
       /^voluntary_ctxt_switches/ {v[tid(FILENAME)] = $2}
       /^nonvoluntary_ctxt_switches/ {n[tid(FILENAME)] = $2}
       END {for (t in ns) if (t in v) printf "%s %d %d %s %s\n", t, v[t], n[t], ns[t], name[t]}' \
    /proc/"$pid"/task/*/schedstat /proc/"$pid"/task/*/status /proc/"$pid"/task/*/comm 2>/dev/null || true
}
switches() {
  cat /proc/"$pid"/task/*/status 2>/dev/null |
    awk '/^voluntary_ctxt_switches/ {v += $2} /^nonvoluntary_ctxt_switches/ {n += $2} END {print v + 0, n + 0}'
}

sleep "$settle"
kill -0 "$pid" 2>/dev/null || { echo "the unit ended during start-up:" >&2; cat "$unit/stdout" >&2; exit 1; }
read -r u0 s0 < <(cpu_ticks)
read -r v0 n0 < <(switches)
before=$(per_thread)
t0=$(date +%s.%N)
sleep "$seconds"
read -r u1 s1 < <(cpu_ticks)
read -r v1 n1 < <(switches)
t1=$(date +%s.%N)
after=$(per_thread)
threads=$(awk '/^Threads:/ {print $2}' "/proc/$pid/status")
hz=$(getconf CLK_TCK)
awk -v u="$((u1 - u0))" -v s="$((s1 - s0))" -v v="$((v1 - v0))" -v n="$((n1 - n0))" -v hz="$hz" \
  -v t0="$t0" -v t1="$t1" -v threads="$threads" -v where="$where" 'BEGIN {
  wall = t1 - t0
  printf "idle default unit, %.1f s measured (%s), %d threads\n", wall, where, threads
  printf "  CPU of one core: %.1f %% (user %.1f %%, system %.1f %%)\n", 100 * (u + s) / hz / wall, 100 * u / hz / wall, 100 * s / hz / wall
  printf "  wake-ups: %.0f per second (voluntary switches), %.0f involuntary per second\n", v / wall, n / wall
}'

if [ "${THREADS:-12}" -gt 0 ]; then
  echo "  per thread: wake-ups/s, involuntary/s, % of a core, microseconds per wake-up, name"
  awk -v wall="$(awk -v a="$t0" -v b="$t1" 'BEGIN {print b - a}')" '
    FNR == NR {v0[$1] = $2; n0[$1] = $3; c0[$1] = $4; next}
    ($1 in v0) {name = $5; for (i = 6; i <= NF; i++) name = name " " $i
                w = ($2 - v0[$1]) / wall; c = ($4 - c0[$1]) / 1e9 / wall
                printf "%9.0f %7.0f %6.2f %6.1f  %s\n", w, ($3 - n0[$1]) / wall, 100 * c, (w > 0 ? 1e6 * c / w : 0), name}' \
    <(echo "$before") <(echo "$after") | sort -rn | head -n "${THREADS:-12}"
fi
cleanup
trap - EXIT
print_floor
