#!/usr/bin/env python3
# SPDX-License-Identifier: LGPL-2.1-or-later
"""The listing's cost against lsusb, from what list_metrics_driver.py recorded.

  list_metrics_summary.py RUNS.tsv SYSCALLS.tsv PREFIX   writes PREFIX.csv and prints the
      Markdown tables
"""
import csv
import statistics
import sys

NAMES = {"lsusb": "`lsusb`", "list-metrics": "`--list --metrics`", "list": "`--list`"}


def quartiles(values):
    """Median, and the 25th and 75th percentiles (the middle half)."""
    values = sorted(values)
    if len(values) < 2:
        return values[0], values[0], values[0]
    q = statistics.quantiles(values, n=4, method="inclusive")
    return statistics.median(values), q[0], q[2]


def spread(values, digits=1):
    m, lo, hi = quartiles(values)
    return "%.*f (%.*f to %.*f)" % (digits, m, digits, lo, digits, hi)


def read(path):
    with open(path) as f:
        return list(csv.DictReader(f, delimiter="\t"))


def main():
    runs, syscalls, prefix = read(sys.argv[1]), read(sys.argv[2]), sys.argv[3]
    sizes = sorted({int(r["size"]) for r in runs})
    # size -> round -> command -> (wall, cpu)
    table = {}
    loads = {}
    for r in runs:
        size = int(r["size"])
        cpu = float(r["user_ms"]) + float(r["sys_ms"])
        table.setdefault(size, {}).setdefault(int(r["round"]), {})[r["command"]] = (
            float(r["wall_ms"]), cpu)
        loads.setdefault(size, []).append(float(r["load1"]))

    def values(size, command, which):
        return [cmds[command][which] for cmds in table[size].values()]

    def ratios(size, top, bottom, which):
        return [cmds[top][which] / cmds[bottom][which] for cmds in table[size].values()]

    def differences(size, top, bottom, which):
        return [cmds[top][which] - cmds[bottom][which] for cmds in table[size].values()]

    rows = []
    print("| devices | measure | rounds | `lsusb` (ms) | `--list --metrics` (ms) | `--list` (ms) "
          "| **`--list --metrics` / `lsusb`** | `--list` / `lsusb` | load during |")
    print("|---:|---|---:|---:|---:|---:|---:|---:|---:|")
    for which, title in ((0, "wall"), (1, "CPU")):
        for size in sizes:
            load = loads[size]
            print("| %d | %s | %d | %s | %s | %s | **%s** | %s | %.2f (%.2f to %.2f) |" % (
                size, title, len(table[size]),
                spread(values(size, "lsusb", which)),
                spread(values(size, "list-metrics", which)),
                spread(values(size, "list", which)),
                spread(ratios(size, "list-metrics", "lsusb", which), 2),
                spread(ratios(size, "list", "lsusb", which), 2),
                statistics.median(load), min(load), max(load)))
            for command in NAMES:
                m, lo, hi = quartiles(values(size, command, which))
                rows.append({"size": size, "measure": title, "command": command,
                             "median_ms": "%.3f" % m, "q1_ms": "%.3f" % lo,
                             "q3_ms": "%.3f" % hi})
            for command in ("list-metrics", "list"):
                m, lo, hi = quartiles(ratios(size, command, "lsusb", which))
                rows.append({"size": size, "measure": title + " ratio to lsusb",
                             "command": command, "median_ms": "%.4f" % m, "q1_ms": "%.4f" % lo,
                             "q3_ms": "%.4f" % hi})
    print()
    print("The metrics against the plain text, paired by round:")
    print()
    print("| devices | wall `--list --metrics` − `--list` (ms) | wall ratio | "
          "CPU `--list --metrics` − `--list` (ms) | CPU ratio |")
    print("|---:|---:|---:|---:|---:|")
    for size in sizes:
        print("| %d | %s | %s | %s | %s |" % (
            size, spread(differences(size, "list-metrics", "list", 0), 2),
            spread(ratios(size, "list-metrics", "list", 0), 2),
            spread(differences(size, "list-metrics", "list", 1), 2),
            spread(ratios(size, "list-metrics", "list", 1), 2)))
    print()
    first, last = sizes[0], sizes[-1]
    print("Growth with the devices: median at each size, and the slope from %d to %d devices "
          "(ms a device):" % (first, last))
    print()
    print("| command | measure | %s | ms a device |" % " | ".join(
        "%d" % s for s in sizes))
    print("|---|---|%s---:|" % ("---:|" * len(sizes)))
    for command, label in NAMES.items():
        for which, title in ((0, "wall"), (1, "CPU")):
            medians = [statistics.median(values(s, command, which)) for s in sizes]
            slope = (medians[-1] - medians[0]) / (last - first) if last > first else 0.0
            print("| %s | %s | %s | %.3f |" % (label, title, " | ".join(
                "%.1f" % m for m in medians), slope))
    print()
    print("System calls of one run (strace, all threads) and its instructions (callgrind, all "
          "threads):")
    print()
    print("| devices | command | system calls | ioctl (of them TCGETS) | opens of a usbfs node "
          "| access() to a usbfs node | sysfs files opened | sockets | instructions (millions) |")
    print("|---:|---|---:|---:|---:|---:|---:|---:|---:|")
    for s in sorted(syscalls, key=lambda r: (int(r["size"]), list(NAMES).index(r["command"]))):
        print("| %s | %s | %s | %s (%s) | %s | %s | %s | %s | %.2f |" % (
            s["size"], NAMES[s["command"]], s["syscalls"], s["ioctl"], s["ioctl_tcgets"],
            s["node_open"], s["node_access"], s["sysfs_open"], s["sockets"],
            int(s["instructions"]) / 1e6))
    print()
    print("The same a device, from %d to %d devices:" % (first, last))
    print()
    print("| command | system calls | sysfs files opened | instructions (thousands) |")
    print("|---|---:|---:|---:|")
    counts = {(int(s["size"]), s["command"]): s for s in syscalls}
    for command, label in NAMES.items():
        low, high = counts[(first, command)], counts[(last, command)]
        def slope(key, scale=1.0):
            return (int(high[key]) - int(low[key])) / (last - first) / scale
        print("| %s | %.1f | %.1f | %.1f |" % (
            label, slope("syscalls"), slope("sysfs_open"), slope("instructions", 1e3)))
    with open(prefix + ".csv", "w", newline="") as f:
        writer = csv.DictWriter(f, fieldnames=list(rows[0]))
        writer.writeheader()
        writer.writerows(rows)
    return 0


if __name__ == "__main__":
    sys.exit(main())
