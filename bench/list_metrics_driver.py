#!/usr/bin/env python3
# SPDX-License-Identifier: LGPL-2.1-or-later
"""Runs inside qmr-labeler-sim, so every command below sees the same emulated bus:

  list_metrics_driver.py --size N --reps R --runs RUNS.tsv --syscalls SYSCALLS.tsv TOOL

1. checks that each command lists the N devices (lsusb one line each, the tool's text one line
   each, its metrics one device_info series each), or exits 1;
2. traces each command once with strace (all threads) and counts its system calls, and once under
   callgrind for its instructions (SYSCALLS.tsv);
3. times R rounds, each running lsusb, `TOOL --list --metrics` and `TOOL --list` once, the
   order turning by one every round, with wall time around spawn and wait and the CPU time
   (user, system) the kernel reports for the child (RUNS.tsv, appended).
Prints a line a round: the simulator ends a command that is silent for long.
"""
import argparse
import os
import re
import subprocess
import sys
import tempfile
import time


def commands(tool):
    return [
        ("lsusb", ["/usr/bin/lsusb"]),
        ("list-metrics", [tool, "--list", "--metrics"]),
        ("list", [tool, "--list"]),
    ]


def listed(name, text):
    """How many devices a command's output names."""
    lines = text.splitlines()
    if name == "lsusb":
        return sum(1 for line in lines if line.startswith("Bus "))
    if name == "list":
        return sum(1 for line in lines if line.startswith("bus="))
    return sum(1 for line in lines if line.startswith("qmr_labeler_device_info{"))


def check(tool, size):
    for name, argv in commands(tool):
        done = subprocess.run(argv, capture_output=True, text=True, check=False)
        count = listed(name, done.stdout)
        if done.returncode != 0 or count != size:
            print("%s: exit %d, %d devices listed, %d emulated\n%s" % (
                name, done.returncode, count, size, done.stderr), file=sys.stderr)
            return False
    return True


# A device node of usbfs, as umockdev's preload rewrites it into the testbed.
NODE = re.compile(r'"[^"]*/dev/bus/usb/\d{3}/\d{3}"')


def instructions(argv):
    """Instructions of one run, all threads, umockdev's preload included."""
    with tempfile.NamedTemporaryFile(prefix="qmr-list-callgrind-", dir="/tmp") as profile:
        subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=" + profile.name]
                       + argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
        with open(profile.name) as f:
            for line in f:
                if line.startswith("summary:"):
                    return int(line.split()[1])
    raise SystemExit("%s: no instruction count from callgrind" % argv)


def syscalls(tool, size, out):
    """System calls of one run of each command, all threads, from strace."""
    for name, argv in commands(tool):
        # A file a thread (-ff), so that no call is split by another thread's.
        with tempfile.TemporaryDirectory(prefix="qmr-list-strace-", dir="/tmp") as traces:
            subprocess.run(["strace", "-ff", "-qq", "-o", traces + "/t"] + argv,
                           stdout=subprocess.DEVNULL, check=True)
            calls = []
            for trace in sorted(os.listdir(traces)):
                with open(os.path.join(traces, trace), errors="replace") as f:
                    calls += [line for line in f if not line.startswith(("+++", "---"))]
        def count(pattern):
            return sum(1 for line in calls if re.search(pattern, line))
        ioctl = [line for line in calls if re.search(r"(^|\s)ioctl\(", line)]
        row = {
            "size": size,
            "command": name,
            "syscalls": len(calls),
            "ioctl": len(ioctl),
            "ioctl_tcgets": sum(1 for line in ioctl if "TCGETS" in line),
            "node_open": sum(1 for line in calls if re.search(r"(^|\s)open(at)?\(", line)
                             and NODE.search(line)),
            "node_access": sum(1 for line in calls if re.search(r"(^|\s)(faccessat2?|access)\(",
                                                                 line) and NODE.search(line)),
            "sysfs_open": count(r'(^|\s)open(at)?\(.*/sys/.*\) = \d'),
            "sockets": count(r"(^|\s)socket\("),
            "instructions": instructions(argv),
        }
        out.write("\t".join(str(row[k]) for k in SYSCALL_COLUMNS) + "\n")


SYSCALL_COLUMNS = ["size", "command", "syscalls", "ioctl", "ioctl_tcgets", "node_open",
                   "node_access", "sysfs_open", "sockets", "instructions"]
RUN_COLUMNS = ["size", "round", "position", "command", "wall_ms", "user_ms", "sys_ms", "load1"]


def timed(argv, null):
    start = time.perf_counter_ns()
    pid = os.posix_spawn(argv[0], argv, os.environ,
                         file_actions=[(os.POSIX_SPAWN_DUP2, null, 1)])
    _, status, usage = os.wait4(pid, 0)
    wall = (time.perf_counter_ns() - start) / 1e6
    if os.waitstatus_to_exitcode(status) != 0:
        raise SystemExit("%s: exit status %d" % (argv, os.waitstatus_to_exitcode(status)))
    return wall, usage.ru_utime * 1000, usage.ru_stime * 1000


def load1():
    with open("/proc/loadavg") as f:
        return float(f.read().split()[0])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--size", type=int, required=True)
    parser.add_argument("--reps", type=int, required=True)
    parser.add_argument("--warmup", type=int, default=3)
    parser.add_argument("--runs", required=True)
    parser.add_argument("--syscalls", required=True)
    parser.add_argument("tool")
    args = parser.parse_args()
    if not check(args.tool, args.size):
        return 1
    with open(args.syscalls, "a") as out:
        syscalls(args.tool, args.size, out)
    cmds = commands(args.tool)
    null = os.open("/dev/null", os.O_WRONLY)
    with open(args.runs, "a") as out:
        for r in range(-args.warmup, args.reps):
            load = load1()
            walls = []
            for position in range(len(cmds)):
                name, argv = cmds[(r + position) % len(cmds)]
                wall, user, system = timed(argv, null)
                walls.append("%s %.1f" % (name, wall))
                if r >= 0:
                    out.write("%d\t%d\t%d\t%s\t%.3f\t%.3f\t%.3f\t%.2f\n" % (
                        args.size, r, position, name, wall, user, system, load))
            print("size %d round %d: %s ms" % (args.size, r, ", ".join(walls)), flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
