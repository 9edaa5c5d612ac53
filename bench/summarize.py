#!/usr/bin/python3
# SPDX-License-Identifier: LGPL-2.1-or-later
"""Turns the lines of qmr-bench-runs (runs.tsv) into the Markdown tables of bench/results.

Medians over the repetitions; the tool is compared with the reference client pairwise,
repetition by repetition, since under load consecutive runs share the machine's state.

    summarize.py runs.tsv > summary.md
"""
import csv
import statistics
import sys
from collections import defaultdict


def spread(values):
    """Median and middle half (25th to 75th percentile) as text."""
    if len(values) < 2:
        return f"{values[0]:+.1f}" if values else "–"
    q1, median, q3 = statistics.quantiles(values, n=4)
    return f"{median:+.1f} ({q1:+.1f} to {q3:+.1f})"


def median(rows, column):
    return statistics.median(float(row[column]) for row in rows)


def over_floor(row):
    return float(row["active_ms"]) - float(row["floor_ms"])


def paired(tool, ref, measure):
    by_rep = {row["rep"]: row for row in ref}
    return [measure(row) - measure(by_rep[row["rep"]]) for row in tool if row["rep"] in by_rep]


PARTS = {
    "wall": lambda row: float(row["wall_ms"]),
    "start-up": lambda row: float(row["startup_ms"]),
    "exchange": over_floor,
    "exit": lambda row: float(row["exit_ms"]),
    "cpu": lambda row: float(row["cpu_ms"]),
}


def main(path):
    runs = defaultdict(lambda: defaultdict(list))
    problems = []
    with open(path, newline="") as table:
        for row in csv.DictReader(table, delimiter="\t"):
            if row["problem"] != "ok":
                problems.append(f"- {row['scenario']} {row['client']} #{row['rep']}: {row['problem']}")
                continue
            runs[row["scenario"]][row["client"]].append(row)

    print("| run | floor (minimum) | transfers tool / ref (minimum) | same transfers "
          "| tool − floor | ref − floor | **tool − ref** | start-up | exchange | exit "
          "| CPU tool / ref |")
    print("|---|---:|---:|---|---:|---:|---:|---:|---:|---:|---:|")
    pooled = defaultdict(list)
    flags = []
    for key, clients in runs.items():
        tool, ref = clients["tool"], clients["reference"]
        if not tool or not ref:
            continue
        floor, least = median(tool, "floor_ms"), float(tool[0]["min_floor_ms"])
        count, fewest = median(tool, "transfers"), int(tool[0]["min_transfers"])
        same = len({row["transfers_digest"] for row in tool + ref}) == 1
        diffs = {part: paired(tool, ref, measure) for part, measure in PARTS.items()}
        for part, values in diffs.items():
            pooled[part] += values
        print(f"| `{key}` | {floor:.0f} ({least:.0f}) | {count:.0f} / {median(ref, 'transfers'):.0f} "
              f"({fewest}) | {'yes' if same else '**no**'} "
              f"| {median(tool, 'wall_ms') - floor:.1f} | {median(ref, 'wall_ms') - floor:.1f} "
              f"| **{spread(diffs['wall'])}** | {statistics.median(diffs['start-up']):+.1f} "
              f"| {statistics.median(diffs['exchange']):+.1f} | {statistics.median(diffs['exit']):+.1f} "
              f"| {median(tool, 'cpu_ms'):.1f} / {median(ref, 'cpu_ms'):.1f} |")
        if count > fewest or floor > least:
            flags.append(f"- `{key}`: {count:.0f} transfers where the protocol needs {fewest}, "
                         f"a floor of {floor:.0f} ms where {least:.0f} ms would do")
        if not same:
            flags.append(f"- `{key}`: the tool's transfers differ from the reference client's")
    pairs = len(pooled["wall"])
    print(f"| **all runs** ({pairs} pairs) | | | | | | **{spread(pooled['wall'])}** "
          f"| {spread(pooled['start-up'])} | {spread(pooled['exchange'])} "
          f"| {spread(pooled['exit'])} | CPU {spread(pooled['cpu'])} |")
    print()
    print("Above the protocol's minimum:" if flags else "No run above the protocol's minimum; "
          "every run made the reference client's transfers.")
    print("\n".join(flags))
    if problems:
        print("\nRuns that failed:\n" + "\n".join(problems))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
