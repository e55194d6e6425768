#!/usr/bin/python3
"""Median over repeated runs of one Google Benchmark program: reads the runs' JSON outputs and
prints, per benchmark, the median of its times and of every counter (with the runs' spread).

    bench_median.py RUN1.json RUN2.json ...
"""
import json
import statistics
import sys

SKIP = {"name", "run_name", "run_type", "repetitions", "repetition_index", "threads", "family_index",
        "per_family_instance_index", "iterations", "time_unit", "aggregate_name", "aggregate_unit",
        "error_occurred", "error_message", "label"}


def main(paths):
    runs = {}  # benchmark name -> field -> values over the runs
    order = []
    for path in paths:
        try:
            with open(path) as f:
                doc = json.load(f)
        except (OSError, ValueError) as e:
            print(f"  (run {path} unreadable: {e})")
            continue
        for b in doc.get("benchmarks", []):
            name = b["name"]
            if b.get("error_occurred"):
                print(f"  {name}: {b.get('error_message', 'error')}")
                continue
            if name not in runs:
                runs[name] = {}
                order.append(name)
            unit = b.get("time_unit", "ns")
            for key, value in b.items():
                if key in SKIP or not isinstance(value, (int, float)):
                    continue
                label = f"{key}[{unit}]" if key in ("real_time", "cpu_time") else key
                runs[name].setdefault(label, []).append(float(value))
    for name in order:
        fields = runs[name]
        n = max(len(v) for v in fields.values())
        print(f"  {name}  (median of {n} runs; min..max)")
        for key, values in fields.items():
            med = statistics.median(values)
            print(f"    {key:28s} {med:14.6g}   {min(values):.6g}..{max(values):.6g}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
