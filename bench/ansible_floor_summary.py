#!/usr/bin/env python3
# SPDX-License-Identifier: LGPL-2.1-or-later
"""The fleet inventory's cost per host, from the runs ansible_floor.sh timed.

  ansible_floor_summary.py --hosts N --forks N RUNS.tsv PREFIX   writes PREFIX.csv and
      PREFIX.json and prints the Markdown table
  ansible_floor_summary.py --check KIND TREE INVENTORY   exits 1 unless the tree callback's
      files show every host ok and, for labelers, every printer identified
"""
import argparse
import csv
import json
import os
import statistics
import sys


def check(kind, tree, inventory_path):
    """A run that failed or identified less than its printers measured nothing."""
    with open(inventory_path) as f:
        hosts = json.load(f)["all"]["hosts"]
    for host, variables in hosts.items():
        try:
            with open(os.path.join(tree, host)) as f:
                result = json.load(f)
        except OSError:
            print("%s: no result" % host, file=sys.stderr)
            return 1
        if result.get("failed") or result.get("unreachable"):
            print("%s: %s" % (host, result.get("msg")), file=sys.stderr)
            return 1
        if kind != "labelers":
            continue
        printers = variables["qmr_labeler_executable"].count("--labeler")
        labelers = result["labelers"]
        identified = [entry for entry in labelers if entry.get("identity")]
        if len(labelers) != printers or len(identified) != printers or result["failures"]:
            print("%s: %d printers, %d listed, %d identified, failures %s" % (
                host, printers, len(labelers), len(identified), result["failures"]),
                file=sys.stderr)
            return 1
    return 0


def quartiles(values):
    """Median, and the 25th and 75th percentiles (the middle half)."""
    values = sorted(values)
    if len(values) < 2:
        return values[0], values[0], values[0]
    q = statistics.quantiles(values, n=4, method="inclusive")
    return statistics.median(values), q[0], q[2]


def summarize(runs, hosts, forks):
    ident = [float(r["wall_s"]) for r in runs if r["kind"] == "identification"]
    ident_cpu = [float(r["cpu_s"]) for r in runs if r["kind"] == "identification"]
    ident_median = statistics.median(ident)
    rows = []
    by_key = {}
    for r in runs:
        if r["kind"] == "identification":
            continue
        by_key.setdefault((r["shape"], r["collection"]), {}).setdefault(r["rep"], {})[
            r["kind"]] = (float(r["wall_s"]), float(r["cpu_s"]), float(r["load1"]))
    collections = sorted({c for _, c in by_key}, key=[r["collection"] for r in runs].index)
    shapes = ["host-1", "host-2", "host-4", "host-8", "fleet"]
    for collection in collections:
        one_host = None
        for shape in shapes:
            reps = by_key.get((shape, collection))
            if not reps:
                continue
            pairs = [v for v in reps.values() if "labelers" in v and "peer" in v]
            labelers = [v["labelers"][0] for v in pairs]
            peer = [v["peer"][0] for v in pairs]
            # Paired by repetition: the two ran next to each other, under the same load.
            diff, diff_lo, diff_hi = quartiles([a - b for a, b in zip(labelers, peer)])
            cpu = [v["labelers"][1] - v["peer"][1] for v in pairs]
            printers = int(shape.split("-")[1]) if shape != "fleet" else None
            row = dict(
                collection=collection, shape=shape, pairs=len(pairs),
                hosts=1 if printers else hosts, forks=1 if printers else forks,
                printers=printers if printers else sum(1 + i % 4 for i in range(hosts)),
                labelers_s=statistics.median(labelers), peer_s=statistics.median(peer),
                difference_s=diff, difference_q1_s=diff_lo, difference_q3_s=diff_hi,
                cpu_labelers_s=statistics.median(v["labelers"][1] for v in pairs),
                cpu_peer_s=statistics.median(v["peer"][1] for v in pairs),
                cpu_difference_s=statistics.median(cpu),
                load1=statistics.median([l for v in pairs for _, _, l in v.values()]))
            row["per_host_s"] = diff / row["hosts"]
            row["cpu_per_host_s"] = row["cpu_difference_s"] / row["hosts"]
            if shape == "host-1":
                one_host = row["per_host_s"]
            row["per_host_vs_1_labeler"] = row["per_host_s"] / one_host if one_host else None
            row["per_host_vs_identification"] = row["per_host_s"] / ident_median
            rows.append(row)
    return rows, dict(identification_s=ident_median, identification_q=quartiles(ident)[1:],
                      identification_cpu_s=statistics.median(ident_cpu),
                      identifications=len(ident))


def markdown(rows, ident):
    lines = [
        "One identification alone (the simulator and `qmr-labeler --json --port 1-1`): "
        "**%.3f s** median of %d (middle half %.3f to %.3f), CPU %.3f s." % (
            ident["identification_s"], ident["identifications"], *ident["identification_q"],
            ident["identification_cpu_s"]),
        "",
        "| collection | shape | printers | labeler_info play (s) | /bin/true peer (s) "
        "| **difference** (s, middle half) | per host (s) | per host / 1 printer "
        "| per host / one identification | CPU play / peer (s) | CPU difference per host (s) "
        "| load |",
        "|---|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|",
    ]
    for r in rows:
        shape = r["shape"] if r["shape"] != "fleet" else "fleet, %d hosts, forks %d" % (
            r["hosts"], r["forks"])
        lines.append(
            "| %s | %s | %d | %.2f | %.2f | **%.2f** (%.2f to %.2f) | %.3f | %s | %s "
            "| %.1f / %.1f | %.3f | %.1f |" % (
                r["collection"], shape, r["printers"], r["labelers_s"], r["peer_s"],
                r["difference_s"], r["difference_q1_s"], r["difference_q3_s"], r["per_host_s"],
                "%.2f" % r["per_host_vs_1_labeler"] if r["per_host_vs_1_labeler"] else "",
                ("**%.2f**" if r["shape"] == "host-4" else "%.2f") % r[
                    "per_host_vs_identification"],
                r["cpu_labelers_s"], r["cpu_peer_s"], r["cpu_per_host_s"], r["load1"]))
    return "\n".join(lines) + "\n"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--check", metavar="KIND")
    parser.add_argument("--hosts", type=int)
    parser.add_argument("--forks", type=int)
    parser.add_argument("paths", nargs=2)
    args = parser.parse_args()
    if args.check:
        return check(args.check, *args.paths)
    with open(args.paths[0]) as f:
        runs = list(csv.DictReader(f, delimiter="\t"))
    rows, ident = summarize(runs, args.hosts, args.forks)
    prefix = args.paths[1]
    rounded = [{k: round(v, 4) if isinstance(v, float) else v for k, v in r.items()}
               for r in rows]
    with open(prefix + ".csv", "w", newline="") as f:
        writer = csv.DictWriter(f, fieldnames=list(rows[0]))
        writer.writeheader()
        writer.writerows(rounded)
    with open(prefix + ".json", "w") as f:
        json.dump(dict(ident, shapes=rounded), f, indent=1)
        f.write("\n")
    sys.stdout.write(markdown(rows, ident))
    return 0


if __name__ == "__main__":
    sys.exit(main())
