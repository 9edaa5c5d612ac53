#!/usr/bin/python
# -*- coding: utf-8 -*-
# SPDX-License-Identifier: LGPL-2.1-or-later
# Copyright (c) 2026 the qmr-labeler authors

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r"""
---
module: labeler
short_description: Run one maintenance operation on one chosen Quolmar USB labeler
version_added: "0.1.0"
description:
  - Chooses one labeler by I(serial) or I(port) (both may be given; I(kind) narrows the
    choice) and runs at most one operation on it with C(qmr-labeler --json).
  - Without an operation it only reads the labeler's identity and firmware.
  - A device that is not the chosen one is never opened or sent anything; when the choice
    matches no labeler or more than one, nothing is opened and the task fails with the
    candidates.
  - An operation that does not fit the labeler or its firmware is refused by the tool, and the
    task fails with the tool's message.
  - The tool is run with an argument list, never through a shell; device strings and the
    parameters are passed as they are.
options:
  serial:
    description: The labeler's USB serial number (for the GeBE printer, the one its vendor
      library lists). Must match exactly.
    type: str
  port:
    description: The USB port path of the labeler, the kernel's name such as C(1-1.2).
    type: str
  kind:
    description: Only a labeler of this kind. Without it the tool tries the APS mechanism,
      then the PRT printer; a GeBE printer is only chosen with C(GeBE).
    type: str
    choices: [APS, PRT, GeBE]
  label:
    description: Feed to the next label.
    type: bool
    default: false
  calibrate_label_length:
    description: PRT printer only. Calibrate the label length in this class (1 to 4; class 2
      is 100 to 200).
    type: int
    choices: [1, 2, 3, 4]
  head_width:
    description: PRT printer, firmware revision 16 or later only. Set the print-head width in
      millimetres. From revision 17 the width is read back, and a different width fails the
      task.
    type: int
    choices: [56, 80]
  write:
    description: Send these raw bytes, as hexadecimal byte values separated by single spaces
      (C(1d 49 41), C(0x1b 0x40)), and return the answer.
    type: str
  reset:
    description: Reset the labeler (no identification is made).
    type: bool
    default: false
extends_documentation_fragment:
  - quolmar.labeler.tool
attributes:
  check_mode:
    support: full
    description: In check mode the module lists the attached labelers (which opens none),
      checks that the choice matches exactly one that the listing shows usable, and reports
      the command it would run.
      Nothing is sent to any labeler.
notes:
  - C(changed) is true when an operation was sent to the labeler (also when it then failed).
    Reading the identity alone changes nothing.
requirements:
  - qmr-labeler with its --json option (document schema 1) on the managed host
author:
  - qmr-labeler authors
"""

EXAMPLES = r"""
- name: Feed the printer of the packing table
  quolmar.labeler.labeler:
    serial: PRT2024001
    label: true

- name: 80 mm print head on the printer at port 1-1.2
  quolmar.labeler.labeler:
    port: "1-1.2"
    kind: PRT
    head_width: 80

- name: Ask for the firmware with a raw command
  quolmar.labeler.labeler:
    serial: PRT2024001
    write: "1d 49 41"
  register: answer

- name: Label-length class 2
  quolmar.labeler.labeler:
    serial: PRT2024001
    calibrate_label_length: 2

- name: Reset the APS mechanism
  quolmar.labeler.labeler:
    kind: APS
    serial: "EMU0001"
    reset: true
"""

RETURN = r"""
document:
  description: The tool's JSON document, as it printed it (null in check mode).
  returned: always
  type: dict
device:
  description: The labeler that was chosen (its C(kind), C(port), C(serial), C(bus),
    C(device), C(vendor_id), C(product_id)). In check mode, its entry of the listing.
  returned: success
  type: dict
  sample: {"kind": "PRT", "port": "1-2", "serial": "PRT2024001", "bus": 1, "device": 3}
identity:
  description: Manufacturer, device name, firmware (C(major), C(minor), C(revision), C(text))
    and, on the PRT printer, its serial number. Null for I(reset) and in check mode.
  returned: success
  type: dict
  sample: {"manufacturer": "PRT", "device_name": "PRT LP-80",
           "firmware": {"major": 1, "minor": 0, "revision": 17, "text": "1.0.17"}}
operation:
  description: The operation's C(name) (C(none), C(label), C(calibrate_prt), C(head),
    C(write), C(reset)), its C(outcome) (C(none), C(done), C(refused), C(failed)), the
    operator's C(message), for I(write) the C(answer) bytes and C(answer_hex), for
    I(head_width) C(width_mm) and C(width_read_mm).
  returned: success
  type: dict
  sample: {"name": "head", "outcome": "done", "message": "Width correctly set to 80 mm.",
           "width_mm": 80, "width_read_mm": 80}
would_send:
  description: In check mode, the operation and the command that would run (nothing is run).
  returned: check mode
  type: dict
  sample: {"operation": "label", "command": ["/usr/bin/qmr-labeler", "--json", "--serial",
           "PRT2024001", "--label"]}
candidates:
  description: When the choice matched no labeler or several, the labelers the choice was
    made from (from the tool's document, or from the listing in check mode).
  returned: failure
  type: list
  elements: dict
reason:
  description: Why no labeler was opened (C(not_found), C(ambiguous), C(permission), C(busy),
    C(gone), C(other), C(listing_failed) when the USB devices cannot be listed,
    C(no_vendor_library) when the GeBE printer's library cannot be loaded).
  returned: failure
  type: str
port_failures:
  description: The failed USB calls the tool logged (C(label), C(status)).
  returned: when the tool ran
  type: list
  elements: dict
rc:
  description: The tool's exit status (255 after a reset was sent); in check mode, that of the
    listing.
  returned: when the tool ran
  type: int
stderr_lines:
  description: What the tool (or the wrapper named in I(executable)) wrote on standard error;
    in check mode, while listing.
  returned: when the tool ran
  type: list
  elements: str
"""

import re

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.quolmar.labeler.plugins.module_utils.labeler_tool import (
    COMMON_ARGUMENT_SPEC,
    KIND_IDS,
    ToolError,
    describe,
    listing_failure,
    matching_devices,
    run_tool,
    selection_text,
    tool_command,
)

HEX_FIELDS = re.compile(r"^(0[xX])?[0-9a-fA-F]{1,2}( (0[xX])?[0-9a-fA-F]{1,2})*$")

# The exit status of a run whose reset reached the device.
RESET_SENT = 255


def hex_fields(value):
    """The write parameter's type: hexadecimal byte values separated by single spaces."""
    text = value if isinstance(value, str) else str(value)
    if not HEX_FIELDS.match(text):
        raise ValueError("hexadecimal byte values separated by single spaces are needed, such "
                         "as \"1d 49 41\"")
    return text


OPERATIONS = ("label", "calibrate_label_length", "head_width", "write", "reset")

ARGUMENT_SPEC = dict(
    serial=dict(type="str"),
    port=dict(type="str"),
    kind=dict(type="str", choices=["APS", "PRT", "GeBE"]),
    label=dict(type="bool", default=False),
    calibrate_label_length=dict(type="int", choices=[1, 2, 3, 4]),
    head_width=dict(type="int", choices=[56, 80]),
    write=dict(type=hex_fields),
    reset=dict(type="bool", default=False),
    **COMMON_ARGUMENT_SPEC
)
MUTUALLY_EXCLUSIVE = [list(OPERATIONS)]
REQUIRED_ONE_OF = [["serial", "port"]]


def requested_operation(params):
    """The operation's name in the tool's document, and the tool's arguments for it."""
    if params["reset"]:
        return "reset", ["--reset"]
    if params["label"]:
        return "label", ["--label"]
    if params["calibrate_label_length"] is not None:
        return "calibrate_prt", ["--calibrate_prt", str(params["calibrate_label_length"])]
    if params["head_width"] is not None:
        return "head", ["--head", "1" if params["head_width"] == 80 else "0"]
    if params["write"] is not None:
        return "write", ["--write", params["write"]]
    return "none", []


def tool_arguments(params):
    args = ["--json"]
    if params["serial"] is not None:
        args += ["--serial", params["serial"]]
    if params["port"] is not None:
        args += ["--port", params["port"]]
    if params["kind"]:
        vendor, product = KIND_IDS[params["kind"]]
        args += ["--vendor", vendor, "--device", product]
    return args + requested_operation(params)[1]


def choice_failure(reason, what, candidates):
    listed = "; ".join(describe(c) for c in candidates) or "no labeler is attached"
    if reason == "ambiguous":
        text = "more than one labeler matches %s, nothing was opened" % what
    else:
        text = "no labeler matches %s" % what
    return ToolError("%s; attached: %s" % (text, listed), reason=reason, candidates=candidates)


def plan(module, command):
    """Check mode: the choice from the listing alone, and the command that would run."""
    params = module.params
    rc, listing, out, err = run_tool(module, command, ["--list", "--json"])
    devices = listing.get("devices", [])
    matches = matching_devices(devices, params["serial"], params["port"], params["kind"])
    what = selection_text(params["serial"], params["port"], params["kind"])
    if not matches:
        raise choice_failure("not_found", what, devices)
    if len(matches) > 1:
        raise choice_failure("ambiguous", what, matches)
    failure = listing_failure(matches[0])
    if failure is not None:
        raise ToolError("%s cannot be used: %s" % (describe(matches[0]), failure["message"]),
                        reason=failure["reason"], candidates=matches, device=matches[0])
    name = requested_operation(params)[0]
    return dict(
        changed=name != "none",
        document=None,
        device=matches[0],
        identity=None,
        operation=dict(name=name, outcome="none", message=None),
        would_send=dict(operation=name, command=command + tool_arguments(params)),
        rc=rc,
        stderr_lines=err.splitlines(),
    )


def outcome(params, rc, document, err):
    result = dict(
        document=document,
        device=document.get("device"),
        identity=document.get("identity"),
        operation=document.get("operation") or {},
        port_failures=document.get("port_failures", []),
        rc=rc,
        stderr_lines=err.splitlines(),
    )
    error = document.get("error")
    if result["device"] is None or error:
        error = error or {}
        reason = error.get("reason", "other")
        what = selection_text(params["serial"], params["port"], params["kind"])
        if reason in ("not_found", "ambiguous"):
            failure = choice_failure(reason, what, error.get("candidates", []))
        else:
            failure = ToolError(error.get("message") or "no labeler was opened for %s" % what,
                                reason=reason, candidates=error.get("candidates", []))
        failure.details.update(result)
        raise failure
    operation = result["operation"]
    state = operation.get("outcome")
    sent = state in ("done", "failed") or (operation.get("name") == "reset" and rc == RESET_SENT)
    result["changed"] = sent
    if state in ("refused", "failed"):
        message = operation.get("message") or "%s %s" % (operation.get("name"), state)
        raise ToolError(message, **result)
    return result


def perform(module):
    params = module.params
    for selector in ("serial", "port"):
        if params[selector] == "":
            raise ToolError("%s must not be empty" % selector)
    command = tool_command(module)
    if module.check_mode:
        return plan(module, command)
    rc, document, out, err = run_tool(module, command, tool_arguments(params))
    return outcome(params, rc, document, err)


def run_module(module):
    try:
        module.exit_json(**perform(module))
    except ToolError as error:
        module.fail_json(msg=error.msg, **error.details)


def main():
    run_module(AnsibleModule(
        argument_spec=ARGUMENT_SPEC,
        mutually_exclusive=MUTUALLY_EXCLUSIVE,
        required_one_of=REQUIRED_ONE_OF,
        supports_check_mode=True,
    ))


if __name__ == "__main__":
    main()
