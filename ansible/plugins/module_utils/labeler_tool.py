# SPDX-License-Identifier: LGPL-2.1-or-later
# -*- coding: utf-8 -*-
# Copyright (c) 2026 the qmr-labeler authors
"""Running qmr-labeler with --json and reading its documents, shared by the modules."""

from __future__ import absolute_import, division, print_function

__metaclass__ = type

import json
import os

# The document layouts this collection reads; a tool that prints another one is not guessed at.
KNOWN_SCHEMAS = (1,)

NOT_INSTALLED = "qmr-labeler is not installed on this host"

# What --vendor/--device name for each kind; the tool's own search tries APS, then PRT.
KIND_IDS = {
    "APS": ("1ad4", "0011"),
    "PRT": ("2aaf", "5562"),
    "GeBE": ("19db", "4fdd"),
}
SEARCHED_KINDS = ("APS", "PRT")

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


def run_tool(module, command, args):
    """Runs the tool without a shell and returns (rc, document, stdout, stderr).

    Device strings are data: nothing in the arguments is expanded (no ~, no $VAR) and no shell
    sees them.
    """
    environment = dict((str(k), str(v)) for k, v in module.params["environment"].items())
    argv = command + args
    rc, out, err = module.run_command(
        argv, check_rc=False, environ_update=environment, expand_user_and_vars=False
    )
    return rc, read_document(out, err, rc, argv), out, err


def read_document(out, err, rc, argv):
    try:
        document = json.loads(out)
    except ValueError:
        raise ToolError(
            "qmr-labeler printed no JSON document (exit status %d); it may be older than its "
            "--json option" % rc,
            rc=rc, stdout=out, stderr=err, cmd=argv,
        )
    if not isinstance(document, dict):
        raise ToolError("qmr-labeler printed JSON that is not a document", rc=rc, stdout=out,
                        stderr=err, cmd=argv)
    schema = document.get("schema")
    if schema not in KNOWN_SCHEMAS or isinstance(schema, bool):
        raise ToolError(
            "qmr-labeler printed a document of schema %s, which this collection does not know "
            "(it reads schema %s); use a collection made for this version of the tool"
            % (json.dumps(schema), ", ".join(str(s) for s in KNOWN_SCHEMAS)),
            rc=rc, stdout=out, stderr=err, cmd=argv,
        )
    return document


def describe(device):
    """One device as people name it: kind, port and serial number."""
    serial = device.get("serial")
    return "%s at port %s (serial %s)" % (
        device.get("kind"), device.get("port"), json.dumps(serial) if serial is not None else "none")


def selection_text(serial, port, kind):
    words = []
    if kind:
        words.append("kind %s" % kind)
    if serial is not None:
        words.append("serial %s" % json.dumps(serial))
    if port is not None:
        words.append("port %s" % port)
    return ", ".join(words)


def matching_devices(devices, serial, port, kind):
    """The listed devices the tool would consider for this choice, before opening any."""
    kinds = (kind,) if kind else SEARCHED_KINDS
    return [
        device for device in devices
        if device.get("kind") in kinds
        and (serial is None or device.get("serial") == serial)
        and (port is None or device.get("port") == port)
    ]


# What the listing's access field says about a device that will not open.
LISTED_ACCESS_REASONS = {"denied": "permission", "gone": "gone"}


def listing_failure(device):
    """Why a listed labeler cannot be used, as far as the listing shows it; None if it can."""
    if device.get("kind") not in KIND_IDS:
        return None
    reason = LISTED_ACCESS_REASONS.get(device.get("access"))
    if reason is not None:
        return dict(reason=reason, message="the listing shows access %s" % device.get("access"))
    if device.get("in_use") and device.get("driver") == "usbfs":
        return dict(reason="busy", message="another program holds it")
    return None
