#!/usr/bin/env bash
# Instructions (callgrind's Ir) of one parse of the benchmark's configurations of 10 KB, 1 MB and
# 20 MB: our reader (scanner and attribute parser), libxml2's pull reader and libxml2's tree
# (built, walked, freed), each converting the same attributes of every channel (bench/xml); then
# ours on the same text with a DEL character in a comment near its end ("late"), which leaves the
# text to expat.
#   tools/xml_cost.sh [BUILD_DIR]      SIZES="10000 1000000 20000000" may be set
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
command -v valgrind >/dev/null || { echo "valgrind is missing (tools/deps.sh installs it)" >&2; exit 1; }
cmake --build "$build" --target xml_bench >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf '%9s %14s %14s %14s %9s %9s %14s %9s\n' bytes ours libxml2_reader libxml2_tree reader/us tree/us \
  ours_late reader/late
for size in ${SIZES:-10000 1000000 20000000}; do
  # Small texts parse several times so one parse's fixed costs are not a single sample.
  runs=$((size < 100000 ? 20 : size < 5000000 ? 3 : 1))
  LOGGER_XML_CALLGRIND=$size:$runs valgrind --tool=callgrind --callgrind-out-file="$work/cg.$size" \
    "$build/bench/xml/xml_bench" >"$work/run.$size" 2>"$work/vg.$size" ||
    { cat "$work/run.$size" "$work/vg.$size" >&2; exit 1; }
  row=()
  for dump in 1 2 3 4; do
    total=$(callgrind_annotate --auto=no --threshold=100 "$work/cg.$size.$dump" |
      sed -n 's/^ *\([0-9,]*\) .*PROGRAM TOTALS.*/\1/p' | tr -d ,)
    row+=("$((total / runs))")
  done
  /usr/bin/python3 -c 'import sys; b, o, r, t, w = map(int, sys.argv[1:])
print("%9d %14d %14d %14d %9.2f %9.2f %14d %9.2f" % (b, o, r, t, r / o, t / o, w, r / w))' "$size" "${row[@]}"
done
echo "(Ir per parse; reader/us above 1 means ours takes fewer instructions than libxml2's reader)"
