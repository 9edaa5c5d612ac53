# SPDX-License-Identifier: LGPL-2.1-or-later
# -*- coding: utf-8 -*-
# Copyright (c) 2026 the qmr-labeler authors
"""Running qmr-labeler with --json and reading its documents, shared by the modules."""

from __future__ import absolute_import, division, print_function

__metaclass__ = type

import datetime
import json
import os
import re
import subprocess

# galaxy.yml's version; the collection's tests hold the two equal.
COLLECTION_VERSION = "0.2.0"

# The document layouts this collection reads; a tool that prints another one is not guessed at.
KNOWN_SCHEMAS = (1,)

NOT_INSTALLED = "qmr-labeler is not installed on this host"

# What --vendor/--device name for each kind.
KIND_IDS = {
    "APS": ("1ad4", "0011"),
    "PRT": ("2aaf", "5562"),
    "GeBE": ("19db", "4fdd"),
}

# A run of the tool ends on its own within seconds (its USB time-outs are at most 5 s a call);
# one that has not ended by then is stopped rather than left to hang the play.
RUN_TIMEOUT_SECONDS = 120

PORT_PATH = re.compile(r"\A[0-9]+-[0-9]+(\.[0-9]+)*\Z")


def port_path(value):
    """The port parameter's type: a USB port path as the kernel names it."""
    text = value if isinstance(value, str) else str(value)
    if not PORT_PATH.match(text):
        raise ValueError("a USB port path is BUS-PORT[.PORT...] in decimal, such as 1-1.2")
    return text


def serial_number(value):
    """The serial parameter's type: any text but the empty one, matched exactly."""
    text = value if isinstance(value, str) else str(value)
    if not text:
        raise ValueError("a serial number is not empty")
    return text


COMMON_ARGUMENT_SPEC = dict(
    executable=dict(type="list", elements="str", default=["qmr-labeler"]),
    environment=dict(type="dict", default={}),
)


class ToolError(Exception):
    """The tool could not be run, or printed nothing this collection can read."""

    def __init__(self, msg, **details):
        super(ToolError, self).__init__(msg)
        self.msg = msg
        self.details = details


def utc_now():
    """This moment in UTC, ISO 8601 to the second."""
    now = datetime.datetime.now(datetime.timezone.utc).replace(microsecond=0)
    return now.isoformat().replace("+00:00", "Z")


def tool_command(module):
    """The executable parameter as an argument list, its program resolved on this host."""
    command = list(module.params["executable"])
    if not command or not command[0]:
        raise ToolError("executable must name a program")
    program = command[0]
    if os.path.sep in program:
        found = program if os.path.isfile(program) and os.access(program, os.X_OK) else None
    else:
        found = module.get_bin_path(program)
    if not found:
        if command == ["qmr-labeler"]:
            raise ToolError(NOT_INSTALLED)
        raise ToolError("%s: %s was not found" % (NOT_INSTALLED, program), executable=command)
    command[0] = found
    return command


def spawn(argv, environment):
    """Runs argv without a shell; returns (rc, stdout, stderr).

    Safe to call from several threads at once: the environment is handed to the child, never
    set in this process. Nothing in argv is expanded (no ~, no $VAR).
    """
    try:
        done = subprocess.run(argv, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, env=environment, check=False,
                              timeout=RUN_TIMEOUT_SECONDS)
    except subprocess.TimeoutExpired:
        raise ToolError("qmr-labeler did not end within %d s and was stopped"
                        % RUN_TIMEOUT_SECONDS, cmd=argv)
    except OSError as error:
        raise ToolError("%s cannot be run: %s" % (argv[0], error.strerror), cmd=argv)
    return (done.returncode, done.stdout.decode("utf-8", "replace"),
            done.stderr.decode("utf-8", "replace"))


class Run(object):
    """One run of the tool: its arguments, exit status, output and the document it printed."""

    def __init__(self, argv, rc, out, err):
        self.argv = argv
        self.rc = rc
        self.out = out
        self.err = err
        self.document = None

    def details(self):
        return dict(rc=self.rc, stdout=self.out, stderr=self.err, cmd=self.argv)


class Tool(object):
    """qmr-labeler on the managed host, as the module's executable and environment name it."""

    def __init__(self, module):
        self.command = tool_command(module)
        self.environment = dict(os.environ)
        self.environment.update(
            (str(k), str(v)) for k, v in module.params["environment"].items())

    def run(self, args):
        argv = self.command + list(args)
        rc, out, err = spawn(argv, self.environment)
        return Run(argv, rc, out, err)

    def document(self, args):
        """Runs the tool with these arguments (--json among them) and reads its document."""
        run = self.run(args)
        run.document = read_document(run)
        return run

    def version(self):
        """The tool's version as --version tells it; None when it does not."""
        run = self.run(["--version"])
        match = re.search(r"Version (\S+?)\.?\s*$", run.out.strip().split("\n")[0])
        return match.group(1) if run.rc == 0 and match else None


def stderr_reason(err):
    """The tool's reason on standard error: its first line that says anything."""
    for line in err.splitlines():
        if line.strip():
            return line.strip()
    return None


def read_document(run):
    try:
        document = json.loads(run.out)
    except ValueError:
        reason = stderr_reason(run.err)
        if reason is not None:
            raise ToolError(reason, **run.details())
        raise ToolError(
            "qmr-labeler printed no JSON document and no reason (exit status %d); it may be "
            "older than its --json option" % run.rc, **run.details())
    if not isinstance(document, dict):
        raise ToolError("qmr-labeler printed JSON that is not a document", **run.details())
    schema = document.get("schema")
    if schema not in KNOWN_SCHEMAS or isinstance(schema, bool):
        raise ToolError(
            "qmr-labeler printed a document of schema %s, which this collection does not know "
            "(it reads schema %s); use a collection made for this version of the tool"
            % (json.dumps(schema), ", ".join(str(s) for s in KNOWN_SCHEMAS)), **run.details())
    return document


def describe(device):
    """One device as people name it: kind, port and serial number."""
    serial = device.get("serial")
    shown = json.dumps(serial) if serial is not None else "none"
    return "%s at port %s (serial %s)" % (device.get("kind"), device.get("port"), shown)


def selection_arguments(serial, port, kind):
    """The tool's options that choose one labeler."""
    args = []
    if serial is not None:
        args += ["--serial", serial]
    if port is not None:
        args += ["--port", port]
    if kind:
        vendor, product = KIND_IDS[kind]
        args += ["--vendor", vendor, "--device", product]
    return args


def held_by_other(device):
    """Why opening this listed labeler would take it from someone else; None when it would not.

    Opening detaches a bound kernel driver (usblp, say) and leaves it detached, so the print
    spooler loses the printer until it is plugged in again; a labeler that another program has
    claimed is in the middle of that program's work.
    """
    if device.get("in_use"):
        return dict(reason="in_use", message="in use")
    driver = device.get("driver")
    if driver:
        return dict(reason="driver_bound", message="driver %s bound" % driver)
    return None


# What the listing's access field says about a device that will not open.
LISTED_ACCESS_REASONS = {"denied": "permission", "gone": "gone"}


def listing_failure(device):
    """Why a listed labeler cannot be used, as far as the listing shows it; None if it can."""
    if device.get("kind") not in KIND_IDS:
        return None
    reason = LISTED_ACCESS_REASONS.get(device.get("access"))
    if reason is not None:
        return dict(reason=reason, message="the listing shows access %s" % device.get("access"))
    if device.get("in_use"):
        return dict(reason="busy", message="another program holds it")
    return None


def firmware_text(identity):
    return ((identity or {}).get("firmware") or {}).get("text")
