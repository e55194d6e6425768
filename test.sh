#!/usr/bin/env bash
# Installs what is missing, builds and runs every test (plus a short fuzz run).
#   ./test.sh                 tests and a short fuzz run
#   ./test.sh --sanitize      the same tests built with AddressSanitizer + UBSan (build-asan/)
#   ./test.sh --tsan          the tests of several tasks built with ThreadSanitizer (build-tsan/)
#   ./test.sh --bench         also run the benchmarks afterwards (medians of BENCH_RUNS runs, default 5)
#   ./test.sh --no-fuzz       skip the fuzz run
#   ./test.sh --fuzz-seconds N  length of each fuzz target's run (default 20)
set -euo pipefail
cd "$(dirname "$0")"
. tools/deps.sh

build=build
cmake_opts=()
bench=0
fuzz=1
fuzz_seconds=20
tsan=0
# What --tsan builds and runs: the FIFO stress, the server, the own unit's road, the input road,
# the recording store's list stress and building blocks, task slots reused while a tick tells them,
# the shared-page exchange against a held page semaphore, the ECU masters' stores, links and tasks,
# the recording store's backend, whole store and drives, CAN output's builder beside its sender,
# semaphores taken and given past the kernel lock under contention, lap-trigger commands through the command task.
tsan_targets=(kfxcom_fifo_stress_test gateway_meas_man_test gateway_client_own_unit_test gateway_client_leave_test
  gateway_client_leave_realtime_test gateway_client_one_base_test gateway_client_late_reply_test awm_road_test
  awm_sampling_test store_stress_test store_blocks_test test_rtos frame_applcomm_test
  ecumr_store_test ccpmr_test xcpmr_test store_backend_test store_record_test store_drives_test
  canout_realtime_test gps_module_test gps_nmea_test lap_lapfunc_unit_test
  lap_lapfunc_test meas_main_test sb_version_test gateway_eventchannels_test gateway_eventlogging_test
  lap_laptrigger_test)
tsan_tests='^(FifoStress|MeasMan|GwOwnUnit|Rows/GwLeave|GwOneBase|GwLateReply|Road|Sampling|SchedLists|StoreStress'
tsan_tests+='|StoreLock|StoreList|StoreIterator|StoreRunnable|StoreActions|VirtualFiles|TaskSlot|ApplComm'
tsan_tests+='|EcumrStore|EcumrLink|Ccpmr|Xcpmr|BackendTest|StoreRecord|RecordingDrives|CanOutRealTime|Sem|SemRace'
tsan_tests+='|GpsModule|GpsRecordBuilder|Nmea|LapFuncUnit|LapFunc|Recording|SbVersion|EventChannels'
tsan_tests+='|EventWire|EventSend|LapTrigger)\.'
while [ $# -gt 0 ]; do
  case "$1" in
    --sanitize) build=build-asan; cmake_opts+=(-DLOGGER_SANITIZE=ON -DLOGGER_BENCH=OFF); fuzz=0 ;;
    --tsan) build=build-tsan; cmake_opts+=(-DLOGGER_TSAN=ON -DLOGGER_BENCH=OFF); fuzz=0; tsan=1 ;;
    --bench) bench=1 ;;
    --no-fuzz) fuzz=0 ;;
    --fuzz-seconds) fuzz_seconds="$2"; shift ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
  shift
done

logger_install_deps
if [ "$tsan" = 1 ]; then
  [ -f "$build/build.ninja" ] || cmake -S . -B "$build" -G Ninja "${cmake_opts[@]}"
  cmake --build "$build" -j "$(nproc)" --target "${tsan_targets[@]}"
  TSAN_OPTIONS="second_deadlock_stack=1" \
    ctest --test-dir "$build" -R "$tsan_tests" -j "$(nproc)" --output-on-failure --timeout 300
  exit 0
fi
logger_build "$build" "${cmake_opts[@]}"
ctest --test-dir "$build" -j "$(nproc)" --output-on-failure --timeout 300

if [ "$fuzz" = 1 ]; then
  CC=clang CXX=clang++ logger_build build-fuzz -DLOGGER_FUZZ=ON -DLOGGER_TESTS=OFF -DLOGGER_BENCH=OFF
  for target in build-fuzz/fuzz/*/*_fuzz; do
    [ -x "$target" ] || continue
    name=$(basename "$target")
    src=fuzz/${name%_fuzz}
    mkdir -p "build-fuzz/corpus-$name"
    echo "== fuzzing $name for ${fuzz_seconds}s"
    seeds=()
    [ -d "$src/corpus" ] && seeds+=("$src/corpus")
    "$target" -max_total_time="$fuzz_seconds" -timeout=10 -print_final_stats=1 \
      "build-fuzz/corpus-$name" "${seeds[@]}" > "build-fuzz/$name.log" 2>&1 ||
      { tail -40 "build-fuzz/$name.log"; echo "fuzz target $name failed" >&2; exit 1; }
    grep -E '^stat::number_of_executed_units' "build-fuzz/$name.log" || true
  done
fi

if [ "$bench" = 1 ]; then
  # A single run varies by 15-20 % on a shared host: each benchmark program runs BENCH_RUNS
  # times (a fresh process each, as some set their unit up once) and the medians are reported.
  runs=${BENCH_RUNS:-5}
  out=$(mktemp -d)
  for b in "$build"/bench/*/*; do
    [ -x "$b" ] && [ -f "$b" ] || continue
    echo "== $b"
    for i in $(seq "$runs"); do
      "$b" --benchmark_out="$out/run$i.json" --benchmark_out_format=json >/dev/null 2>"$out/err$i" ||
        { cat "$out/err$i" >&2; echo "benchmark $b failed" >&2; exit 1; }
    done
    /usr/bin/python3 tools/bench_median.py "$out"/run*.json
    rm -f "$out"/run*.json
  done
  rm -rf "$out"
fi
