#!/usr/bin/env python3
# SPDX-License-Identifier: LGPL-2.1-or-later
"""The tool's metrics as Debian's node exporter serves them.

    node_exporter_test.py TOOL SIMULATOR SOURCE_DIR

Runs the command of data/metrics/qmr-labeler-metrics.service (the built tool in place of the
installed one, a temporary directory in place of the exporter's) under the simulator, with a
node exporter that has only its textfile collector reading that directory, and checks what a
scrape of /metrics gives: every qmr_labeler_ series of the emulated labelers exactly, no
textfile error, and the file accepted by promtool. Then it runs the command again with one
labeler unplugged and checks that only that labeler's series went away.

The exporter is stopped on every way out: failures, SIGINT/SIGTERM/SIGHUP, and (through the
parent-death signal) a SIGKILL of this script, as CTest sends on a timeout.
"""

import ctypes
import os
import pwd
import re
import shlex
import shutil
import signal
import socket
import stat
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request

EXPORTER = "/usr/bin/prometheus-node-exporter"
PROMTOOL = "promtool"
SERVICE = "data/metrics/qmr-labeler-metrics.service"
INSTALLED_TOOL = "/usr/bin/qmr-labeler"
# Debian's node exporter reads this directory unless told otherwise.
TEXTFILE_DIR = "/var/lib/prometheus/node-exporter"

# Generous: the test must pass on a machine at load 10.
DEADLINE_SECONDS = 240
RUN_TIMEOUT_SECONDS = 120
PORT_ATTEMPTS = 20

# The emulated labelers, in bus order (ports 1-1, 1-2, ...). The last is unplugged for the
# second run, so the others keep their ports. The last serial needs all three escapes of a
# label value.
LABELERS = [
    {"arg": b"prt,serial=PRT2024001,driver=usblp", "kind": "PRT", "ids": ("2aaf", "5562"),
     "serial": b"PRT2024001", "in_use": 0, "driver": "usblp"},
    {"arg": b"aps,serial=APS-7,busy", "kind": "APS", "ids": ("1ad4", "0011"),
     "serial": b"APS-7", "in_use": 1, "driver": "usbfs"},
    {"arg": b'gebe,serial=G"1\\\nx', "kind": "GeBE", "ids": ("19db", "4fdd"),
     "serial": b'G"1\\\nx', "in_use": 0, "driver": ""},
]
KINDS = ["APS", "PRT", "GeBE"]


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


# --- the exposition format ------------------------------------------------------------------

SAMPLE_NAME = re.compile(r"[a-zA-Z_:][a-zA-Z0-9_:]*")
LABEL_NAME = re.compile(r"[a-zA-Z_][a-zA-Z0-9_]*")
ESCAPES = {"\\": "\\", '"': '"', "n": "\n"}


def parse_exposition(text):
    """Samples as {(name, frozenset of (label, value)): value text}, and the TYPE of each
    family. Label values are unescaped; a series given twice is an error."""
    samples = {}
    types = {}
    for number, line in enumerate(text.split("\n"), 1):
        try:
            parse_line(line, number, samples, types)
        except IndexError:
            raise Failure(f"line {number}: cut short: {line!r}") from None
    return samples, types


def parse_line(line, number, samples, types):
    if line.startswith("# TYPE "):
        parts = line.split(" ")
        check(len(parts) == 4, f"line {number}: malformed TYPE: {line!r}")
        types[parts[2]] = parts[3]
        return
    if not line or line.startswith("#"):
        return
    match = SAMPLE_NAME.match(line)
    check(match is not None, f"line {number}: no metric name: {line!r}")
    name = match.group(0)
    pos = match.end()
    labels = []
    if pos < len(line) and line[pos] == "{":
        pos += 1
        while line[pos] != "}":
            label = LABEL_NAME.match(line, pos)
            check(label is not None and line.startswith('="', label.end()),
                  f"line {number}: malformed label at {pos}: {line!r}")
            pos = label.end() + 2
            value = []
            while line[pos] != '"':
                if line[pos] == "\\":
                    check(line[pos + 1] in ESCAPES, f"line {number}: bad escape: {line!r}")
                    value.append(ESCAPES[line[pos + 1]])
                    pos += 2
                else:
                    value.append(line[pos])
                    pos += 1
            labels.append((label.group(0), "".join(value)))
            pos += 1
            if line[pos] == ",":
                pos += 1
        pos += 1
    fields = line[pos:].split()
    check(len(fields) == 1, f"line {number}: expected one value and no timestamp: {line!r}")
    key = (name, frozenset(labels))
    check(key not in samples, f"line {number}: series given twice: {line!r}")
    samples[key] = fields[0]


def describe(key):
    name, labels = key
    inner = ",".join(f"{label}={value!r}" for label, value in sorted(labels))
    return f"{name}{{{inner}}}"


# --- what the tool must say -----------------------------------------------------------------


def label_text(raw):
    return raw.decode("utf-8", errors="replace")


def expected_series(labelers):
    """Every qmr_labeler_ series but the timestamp, with its value."""
    series = {("qmr_labeler_listing_success", frozenset()): 1.0}
    for kind in KINDS:
        count = sum(1 for labeler in labelers if labeler["kind"] == kind)
        series[("qmr_labeler_labelers", frozenset({("kind", kind)}))] = float(count)
    for index, labeler in enumerate(labelers):
        identity = {("kind", labeler["kind"]), ("port", f"1-{index + 1}"),
                    ("serial", label_text(labeler["serial"]))}
        vendor_id, product_id = labeler["ids"]
        info = identity | {("vendor_id", vendor_id), ("product_id", product_id),
                           ("serial_hex", labeler["serial"].hex())}
        series[("qmr_labeler_device_info", frozenset(info))] = 1.0
        series[("qmr_labeler_device_accessible", frozenset(identity))] = 1.0
        series[("qmr_labeler_device_in_use", frozenset(identity))] = float(labeler["in_use"])
        bound = identity | {("driver", labeler["driver"])}
        series[("qmr_labeler_device_driver_bound", frozenset(bound))] = (
            1.0 if labeler["driver"] else 0.0)
    return series


def check_tool_series(samples, types, labelers, version, run_window, where):
    started, ended = run_window
    got = {key: value for key, value in samples.items()
           if key[0].startswith("qmr_labeler_")}
    build_info = ("qmr_labeler_build_info", frozenset({("version", version)}))
    check(float(got.pop(build_info, "nan")) == 1,
          f"{where}: no qmr_labeler_build_info{{version={version!r}}} 1")
    stamp = got.pop(("qmr_labeler_listing_timestamp_seconds", frozenset()), None)
    check(stamp is not None, f"{where}: no qmr_labeler_listing_timestamp_seconds")
    # The file holds milliseconds; the exporter may print the value in another notation.
    check(started - 0.001 <= float(stamp) <= ended + 0.001,
          f"{where}: listing timestamp {stamp} outside the run [{started:.3f}, {ended:.3f}]")

    expected = expected_series(labelers)
    missing = [describe(key) for key in expected if key not in got]
    unexpected = [describe(key) for key in got if key not in expected]
    wrong = [f"{describe(key)} is {got[key]}, expected {expected[key]:g}"
             for key in expected if key in got and float(got[key]) != expected[key]]
    check(not (missing or unexpected or wrong),
          f"{where}: the qmr_labeler_ series differ\n  missing: {missing}\n"
          f"  unexpected: {unexpected}\n  wrong values: {wrong}")
    for name in {key[0] for key in samples if key[0].startswith("qmr_labeler_")}:
        check(types.get(name) == "gauge", f"{where}: {name} has TYPE {types.get(name)}")


def project_version(source_dir):
    with open(os.path.join(source_dir, "CMakeLists.txt"), encoding="utf-8") as cmake:
        match = re.search(r"project\(\s*\S+\s+VERSION\s+([0-9.]+)", cmake.read())
    check(match is not None, "no project version in CMakeLists.txt")
    return match.group(1)


# --- the unit's command ---------------------------------------------------------------------


def service_command(source_dir, tool, textfile_dir):
    """The unit's ExecStart= as argv, run from this build and writing into textfile_dir, and
    the unit's UMask=."""
    path = os.path.join(source_dir, SERVICE)
    section = None
    commands = []
    umask = 0o022  # systemd's default
    try:
        with open(path, encoding="utf-8") as unit:
            lines = unit.read().splitlines()
    except OSError as error:
        raise Failure(f"cannot read the unit: {error}") from None
    for line in lines:
        line = line.strip()
        if line.startswith("["):
            section = line
        elif section == "[Service]" and line.startswith("ExecStart="):
            commands.append(line[len("ExecStart="):])
        elif section == "[Service]" and line.startswith("UMask="):
            umask = int(line[len("UMask="):], 8)
    check(len(commands) == 1, f"{SERVICE}: expected one ExecStart= in [Service], got {commands}")
    command = commands[0].lstrip("-@:+!")
    # Specifiers and variables would need systemd to expand them.
    check("%" not in command and "$" not in command,
          f"{SERVICE}: ExecStart= needs expanding, which this test does not do: {command}")
    argv = shlex.split(command)
    check(argv and argv[0] == INSTALLED_TOOL,
          f"{SERVICE}: ExecStart= runs {argv[:1]}, not {INSTALLED_TOOL}")

    outputs = [argv[i + 1] for i, arg in enumerate(argv[:-1]) if arg == "--output"]
    outputs += [arg[len("--output="):] for arg in argv if arg.startswith("--output=")]
    check(len(outputs) == 1, f"{SERVICE}: expected one --output, got {outputs}")
    output = outputs[0]
    # The textfile collector reads only *.prom files, from its directory alone.
    check(os.path.dirname(output) == TEXTFILE_DIR and output.endswith(".prom"),
          f"{SERVICE}: writes {output}, not a .prom file in {TEXTFILE_DIR}")

    local_output = os.path.join(textfile_dir, os.path.basename(output))
    argv = [tool] + [arg.replace(output, local_output) for arg in argv[1:]]
    return argv, local_output, umask


# --- the exporter ---------------------------------------------------------------------------

PR_SET_PDEATHSIG = 1
_libc = ctypes.CDLL(None, use_errno=True)


def exporter_credentials():
    """Runs in the exporter's process before the exec."""
    # Debian runs the exporter as the user prometheus, which reads the file only by its mode;
    # root would read any.
    if os.geteuid() == 0:
        nobody = pwd.getpwnam("nobody")
        os.setgroups([])
        os.setgid(nobody.pw_gid)
        os.setuid(nobody.pw_uid)
    # The exporter must not outlive this script, even when it is killed outright. Set after
    # the change of user, which clears it.
    _libc.prctl(PR_SET_PDEATHSIG, signal.SIGTERM, 0, 0, 0)


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def listening_inodes(port):
    """The inodes of the sockets listening on 127.0.0.1:port (or on any address)."""
    inodes = set()
    with open("/proc/net/tcp", encoding="ascii") as table:
        next(table)
        for row in table:
            fields = row.split()
            address, port_hex = fields[1].split(":")
            if (fields[3] == "0A" and int(port_hex, 16) == port
                    and address in ("0100007F", "00000000")):
                inodes.add(fields[9])
    return inodes


def holds_socket(pid, inodes):
    try:
        for fd in os.listdir(f"/proc/{pid}/fd"):
            try:
                link = os.readlink(f"/proc/{pid}/fd/{fd}")
            except OSError:
                continue
            if link.startswith("socket:[") and link[8:-1] in inodes:
                return True
    except OSError:
        pass
    return False


OPENER = urllib.request.build_opener(urllib.request.ProxyHandler({}))


def scrape(port):
    with OPENER.open(f"http://127.0.0.1:{port}/metrics", timeout=60) as response:
        check(response.status == 200, f"scrape: HTTP {response.status}")
        return response.read().decode("utf-8")


class Exporter:
    def __init__(self, textfile_dir, log_path):
        self.textfile_dir = textfile_dir
        self.log_path = log_path
        self.process = None
        self.port = None

    def log(self):
        try:
            with open(self.log_path, encoding="utf-8", errors="replace") as log:
                return log.read()
        except OSError:
            return ""

    def start(self, deadline):
        """Starts it on a free loopback port; another port if that one was taken meanwhile."""
        for _ in range(PORT_ATTEMPTS):
            self.port = free_port()
            with open(self.log_path, "w", encoding="utf-8") as log:
                self.process = subprocess.Popen(
                    [EXPORTER, f"--web.listen-address=127.0.0.1:{self.port}",
                     "--collector.disable-defaults", "--collector.textfile",
                     f"--collector.textfile.directory={self.textfile_dir}"],
                    stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT,
                    preexec_fn=exporter_credentials)
            if self.wait_ready(deadline):
                return
            self.stop()
            check("address already in use" in self.log(),
                  f"the node exporter ended with status {self.process.returncode}:\n"
                  f"{self.log()}")
        raise Failure(f"no free port in {PORT_ATTEMPTS} attempts:\n{self.log()}")

    def wait_ready(self, deadline):
        """True once this process listens on the port and answers a scrape; False if it
        ended."""
        delay = 0.02
        while self.process.poll() is None:
            check(time.monotonic() < deadline,
                  f"the node exporter did not answer on port {self.port} in time:\n"
                  f"{self.log()}")
            # Only a listener that is this process can be trusted to be this exporter.
            if holds_socket(self.process.pid, listening_inodes(self.port)):
                try:
                    scrape(self.port)
                    return True
                except (urllib.error.URLError, OSError):
                    pass
            time.sleep(delay)
            delay = min(delay * 2, 0.5)
        return False

    def stop(self):
        if self.process is None or self.process.poll() is not None:
            return
        self.process.terminate()
        try:
            self.process.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()


# --- the test -------------------------------------------------------------------------------


def run_command(sim, labelers, argv, umask, where):
    sim_argv = [sim]
    for labeler in labelers:
        sim_argv += ["--labeler", labeler["arg"]]
    started = time.time()
    result = subprocess.run(sim_argv + ["--"] + argv, stdin=subprocess.DEVNULL,
                            capture_output=True, timeout=RUN_TIMEOUT_SECONDS, check=False,
                            preexec_fn=lambda: os.umask(umask))
    ended = time.time()
    check(result.returncode == 0 and not result.stdout and not result.stderr,
          f"{where}: {shlex.join(argv)} under the simulator ended with status "
          f"{result.returncode}\nstdout: {result.stdout!r}\nstderr: {result.stderr!r}")
    return started, ended


def check_file(output, labelers, version, run_window, where):
    # The exporter drops a repeated series with no more than a log line, so the file itself
    # is read as well.
    with open(output, "rb") as document:
        raw = document.read()
    try:
        text = raw.decode("utf-8")
    except UnicodeDecodeError as error:
        raise Failure(f"{where}: {output} is not UTF-8: {error}") from None
    samples, types = parse_exposition(text)
    check_tool_series(samples, types, labelers, version, run_window, f"{where}, the file")


def check_scrape(exporter, labelers, version, run_window, where):
    samples, types = parse_exposition(scrape(exporter.port))
    error = samples.get(("node_textfile_scrape_error", frozenset()))
    check(error is not None and float(error) == 0,
          f"{where}: node_textfile_scrape_error is {error}\n{exporter.log()}")
    # 1.5 logs "level=error", 1.9 "level=ERROR".
    errors = [line for line in exporter.log().splitlines()
              if re.search(r"\blevel=error\b", line, re.IGNORECASE)]
    check(not errors, f"{where}: the node exporter logged errors:\n" + "\n".join(errors))
    check_tool_series(samples, types, labelers, version, run_window, f"{where}, the scrape")


def promtool_accepts(path, where):
    with open(path, "rb") as document:
        result = subprocess.run([PROMTOOL, "check", "metrics"], stdin=document,
                                capture_output=True, timeout=RUN_TIMEOUT_SECONDS, check=False)
    check(result.returncode == 0,
          f"{where}: promtool check metrics: status {result.returncode}\n"
          f"{result.stdout.decode(errors='replace')}{result.stderr.decode(errors='replace')}")


def check_written(textfile_dir, output, where):
    # A temporary file left behind would sit in the exporter's directory for good.
    entries = sorted(os.listdir(textfile_dir))
    check(entries == [os.path.basename(output)],
          f"{where}: the textfile directory holds {entries}")
    mode = stat.S_IMODE(os.stat(output).st_mode)
    check(mode == 0o644, f"{where}: {output} has mode {mode:04o}, not 0644")


def run_test(tool, sim, source_dir, work):
    deadline = time.monotonic() + DEADLINE_SECONDS
    textfile_dir = os.path.join(work, "textfile")
    # Open to the exporter's user.
    os.chmod(work, 0o755)
    os.mkdir(textfile_dir, 0o755)
    version = project_version(source_dir)
    argv, output, umask = service_command(source_dir, tool, textfile_dir)

    exporter = Exporter(textfile_dir, os.path.join(work, "node-exporter.log"))
    try:
        exporter.start(deadline)
        print(f"node exporter on 127.0.0.1:{exporter.port}, command: {shlex.join(argv)}")
        # The same file, rewritten over the one the exporter served before.
        for where, labelers in (("all plugged", LABELERS), ("one unplugged", LABELERS[:-1])):
            window = run_command(sim, labelers, argv, umask, where)
            check_written(textfile_dir, output, where)
            promtool_accepts(output, where)
            check_file(output, labelers, version, window, where)
            check_scrape(exporter, labelers, version, window, where)
            print(f"{where}: the series of {len(labelers)} labelers served, and no others")
    finally:
        exporter.stop()


def stop_on_signal(number, _frame):
    # Raised in the main thread, so the finally blocks stop the exporter.
    raise SystemExit(128 + number)


def main():
    if len(sys.argv) != 4:
        print(__doc__, file=sys.stderr)
        return 2
    tool, sim, source_dir = (os.path.abspath(arg) for arg in sys.argv[1:])
    for number in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        signal.signal(number, stop_on_signal)
    for program in (EXPORTER, shutil.which(PROMTOOL) or PROMTOOL):
        if not os.access(program, os.X_OK):
            print(f"FAIL: {program} is missing (scripts/install-deps.sh installs it)",
                  file=sys.stderr)
            return 1
    work = tempfile.mkdtemp(prefix="qmr-exporter-test.")
    try:
        run_test(tool, sim, source_dir, work)
    except Failure as failure:
        print(f"FAIL: {failure}", file=sys.stderr)
        return 1
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print("PASS")
    return 0


if __name__ == "__main__":
    sys.exit(main())
