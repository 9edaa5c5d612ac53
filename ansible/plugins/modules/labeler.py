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
    task fails with the tool's message, the C(reason) and the labeler's port, serial and
    firmware.
  - The tool is run with an argument list, never through a shell; device strings and the
    parameters are passed as they are.
options:
  serial:
    description: The labeler's USB serial number (for the GeBE printer, the one its vendor
      library lists). Must match exactly; must not be empty.
    type: str
  port:
    description: The USB port path of the labeler, the kernel's name such as C(1-1.2)
      (C(BUS-PORT[.PORT...]) in decimal).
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
    description:
      - PRT printer, firmware revision 16 or later only. The print-head width in millimetres
        that the printer is to hold.
      - From revision 17 the module first reads the width (C(qmr-labeler --read_head), which
        writes nothing) and sets it only when it differs; the setting is read back, and a
        different width fails the task. Revision 16 cannot read the width, so it is always
        set, unverified.
    type: int
    choices: [56, 80]
  write:
    description: Send these raw bytes, as hexadecimal byte values separated by single spaces
      (C(1d 49 41), C(0x1b 0x40)), and return the answer.
    type: str
  reset:
    description: Reset the labeler (no identification is made). The tool ends a run whose
      reset was sent with exit status 255; for this module that is the reset's success.
    type: bool
    default: false
extends_documentation_fragment:
  - quolmar.labeler.tool
attributes:
  check_mode:
    support: full
    description:
      - In check mode the module predicts the real run's verdict and sends no operation. The
        choice is the tool's own (C(qmr-labeler --list --json) with the same selectors, which
        opens nothing). A choice that fails, a labeler the listing shows unusable and an
        operation that does not fit the labeler's kind fail the task as the real run would.
      - Only I(head_width) depends on the firmware. For it, the chosen labeler is identified
        (C(qmr-labeler --json --port PORT --vendor ID --device ID); the identity queries are
        all it is sent, nothing that changes it, and not the width read) when no kernel driver
        is bound to it and no other program uses it. Otherwise the prediction says that it
        cannot know, and why, and the task does not fail. The width itself is not read in
        check mode, so a printer from revision 17 is predicted C(changed).
  diff_mode:
    support: full
    description: With I(head_width), the width before and after (C(head_width) in
      millimetres; null where it cannot be read).
notes:
  - C(changed) is true when an operation was sent to the labeler (also when it then failed),
    except for I(head_width) on a printer that already held the width. Reading the identity
    alone changes nothing.
requirements:
  - qmr-labeler with its --json option (document schema 1) on the managed host; for
    I(head_width), one with C(--read_head)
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
failed:
  description: True when no labeler was opened (C(reason) says why), when the operation was
    refused or failed, or when the tool could not be run or printed no document this
    collection reads (C(msg) then gives the tool's own reason from its standard error). A
    reset that reached the labeler (exit status 255) is not a failure. In check mode, true
    when the real run would fail for a reason known beforehand.
  returned: always
  type: bool
document:
  description: The tool's JSON document of the run that decided (the setting run for a
    I(head_width) that was set, the read otherwise); null in check mode.
  returned: when the tool ran
  type: dict
device:
  description: The labeler that was chosen (its C(kind), C(port), C(serial), C(bus),
    C(device), C(vendor_id), C(product_id)). In check mode, its entry of the listing.
  returned: when a labeler was chosen
  type: dict
  sample: {"kind": "PRT", "port": "1-2", "serial": "PRT2024001", "bus": 1, "device": 3}
identity:
  description: Manufacturer, device name, firmware (C(major), C(minor), C(revision), C(text))
    and, on the PRT printer, its serial number. Null for I(reset), and in check mode unless
    the labeler was identified for the prediction.
  returned: when a labeler was chosen
  type: dict
  sample: {"manufacturer": "PRT", "device_name": "PRT LP-80",
           "firmware": {"major": 1, "minor": 0, "revision": 17, "text": "1.0.17"}}
firmware:
  description: The labeler's firmware as text (C(1.0.17)); null when it was not read.
  returned: when a labeler was chosen
  type: str
operation:
  description: The operation's C(name) (C(none), C(label), C(calibrate_prt), C(head),
    C(head_read), C(write), C(reset)), its C(outcome) (C(none), C(done), C(refused),
    C(failed)), the operator's C(message), for a refusal its C(reason), for I(write) the
    C(answer) bytes and C(answer_hex), for I(head_width) C(width_mm) and C(width_read_mm).
  returned: when the tool ran
  type: dict
  sample: {"name": "head", "outcome": "done", "message": "Width correctly set to 80 mm.",
           "width_mm": 80, "width_read_mm": 80}
reason:
  description:
    - Why the task failed. Refusals and choices, known before anything is sent - C(kind)
      (the operation does not fit the labeler), C(firmware) (nor its firmware),
      C(not_found), C(ambiguous), C(permission), C(busy), C(gone), C(listing_failed) (the
      USB devices cannot be listed), C(no_vendor_library) (the GeBE printer's library
      cannot be loaded), C(other).
    - C(failed) when the operation was sent and did not succeed.
    - In check mode where the prediction cannot know - C(driver_bound), C(in_use).
  returned: failure, and in check mode when the prediction cannot know
  type: str
candidates:
  description: When the choice matched no labeler or several, the labelers the choice was
    made from.
  returned: failure
  type: list
  elements: dict
prediction:
  description: In check mode, the verdict the real run would reach - C(verdict) (C(done),
    C(refused), C(unknown)), C(reason) and C(message).
  returned: check mode
  type: dict
  sample: {"verdict": "refused", "reason": "firmware",
           "message": "PRT at port 1-2 (serial \"A\") has firmware 1.0.15; head_width needs
                       revision 16 or later"}
would_send:
  description: In check mode, the operation and the command that would run (nothing is run).
  returned: check mode
  type: dict
  sample: {"operation": "label", "command": ["/usr/bin/qmr-labeler", "--json", "--serial",
           "PRT2024001", "--label"]}
port_failures:
  description: The failed USB calls the tool logged (C(label), C(status)).
  returned: when the tool ran
  type: list
  elements: dict
rc:
  description: The exit status of the tool's last run (255 after a reset was sent); in check
    mode, that of the listing.
  returned: when the tool ran
  type: int
stderr_lines:
  description: What the tool (or the wrapper named in I(executable)) wrote on standard error
    in its last run.
  returned: when the tool ran
  type: list
  elements: str
"""

import re

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.quolmar.labeler.plugins.module_utils.labeler_tool import (
    COMMON_ARGUMENT_SPEC,
    KIND_IDS,
    Tool,
    ToolError,
    describe,
    firmware_text,
    held_by_other,
    listing_failure,
    port_path,
    selection_arguments,
    serial_number,
)

HEX_FIELDS = re.compile(r"^(0[xX])?[0-9a-fA-F]{1,2}( (0[xX])?[0-9a-fA-F]{1,2})*$")

# The exit status of a run whose reset reached the device.
RESET_SENT = 255

# The firmware revisions the head width needs: the command at all, and its read-back.
HEAD_WIDTH_REVISION = 16
HEAD_WIDTH_READ_REVISION = 17


def hex_fields(value):
    """The write parameter's type: hexadecimal byte values separated by single spaces."""
    text = value if isinstance(value, str) else str(value)
    if not HEX_FIELDS.match(text):
        raise ValueError("hexadecimal byte values separated by single spaces are needed, such "
                         "as \"1d 49 41\"")
    return text


OPERATIONS = ("label", "calibrate_label_length", "head_width", "write", "reset")

ARGUMENT_SPEC = dict(
    serial=dict(type=serial_number),
    port=dict(type=port_path),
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

# The operations that fit one kind of labeler only.
OPERATION_KINDS = {"calibrate_prt": "PRT", "head": "PRT"}


def width_code(width):
    return "1" if width == 80 else "0"


def requested_operation(params):
    """The operation's name in the tool's document, and the tool's arguments for it."""
    if params["reset"]:
        return "reset", ["--reset"]
    if params["label"]:
        return "label", ["--label"]
    if params["calibrate_label_length"] is not None:
        return "calibrate_prt", ["--calibrate_prt", str(params["calibrate_label_length"])]
    if params["head_width"] is not None:
        return "head", ["--head", width_code(params["head_width"])]
    if params["write"] is not None:
        return "write", ["--write", params["write"]]
    return "none", []


def selection(params):
    return selection_arguments(params["serial"], params["port"], params["kind"])


def selection_text(params):
    words = []
    if params["kind"]:
        words.append("kind %s" % params["kind"])
    if params["serial"] is not None:
        words.append('serial "%s"' % params["serial"])
    if params["port"] is not None:
        words.append("port %s" % params["port"])
    return ", ".join(words)


def choice_failure(reason, params, candidates, message=None):
    listed = "; ".join(describe(c) for c in candidates) or "no labeler is attached"
    what = selection_text(params)
    if reason == "ambiguous":
        text = "more than one labeler matches %s, nothing was opened; candidates: %s" % (
            what, listed)
    elif reason == "not_found":
        text = "no labeler matches %s; attached: %s" % (what, listed)
    else:
        text = message or "no labeler was opened for %s" % what
    return ToolError(text, reason=reason, candidates=candidates, changed=False)


def run_details(run):
    document = run.document
    return dict(
        document=document,
        device=document.get("device"),
        identity=document.get("identity"),
        firmware=firmware_text(document.get("identity")),
        operation=document.get("operation") or {},
        port_failures=document.get("port_failures", []),
        rc=run.rc,
        stderr_lines=run.err.splitlines(),
    )


def decided(params, run):
    """The result of one run of the tool on the chosen labeler, failed by this module's rule."""
    document = run.document
    result = run_details(run)
    error = document.get("error")
    if result["device"] is None or error:
        error = error or {}
        failure = choice_failure(error.get("reason", "other"), params,
                                 error.get("candidates", []), error.get("message"))
        failure.details.update(result)
        raise failure
    operation = result["operation"]
    state = operation.get("outcome")
    if operation.get("name") == "reset":
        # The tool ends a run whose reset was sent with 255, and with 0 on no other path
        # that opened the device: 255 is this operation's success.
        result["changed"] = state in ("done", "failed") or run.rc == RESET_SENT
    else:
        result["changed"] = state in ("done", "failed") and operation.get("name") != "none"
    if state == "refused":
        device = result["device"]
        reason = operation.get("reason") or "other"
        message = operation.get("message") or "%s refused" % operation.get("name")
        raise ToolError("%s: %s (firmware %s)" % (describe(device), message,
                                                  result["firmware"] or "unknown"),
                        reason=reason, **result)
    if state == "failed":
        message = operation.get("message") or "%s failed" % operation.get("name")
        raise ToolError(message, reason="failed", **result)
    result["failed"] = False
    return result


def width_diff(before, after):
    return dict(before=dict(head_width=before), after=dict(head_width=after))


def set_head_width(params, tool):
    """Reads the width, and sets it only when it differs or cannot be read."""
    wanted = params["head_width"]
    read = tool.document(["--json"] + selection(params) + ["--read_head"])
    operation = read.document.get("operation") or {}
    device = read.document.get("device")
    if device is not None and operation.get("outcome") == "done" \
            and operation.get("width_read_mm") == wanted:
        result = decided(params, read)
        result.update(changed=False, diff=width_diff(wanted, wanted))
        return result
    if device is None or operation.get("reason") == "kind" or \
            operation.get("name") != "head_read":
        # No labeler, or one the width does not fit: the read's verdict is the run's.
        return decided(params, read)
    before = operation.get("width_read_mm")
    # The same labeler again, by the port the read found it at, and the same selectors.
    again = dict(params, port=device.get("port"))
    written = tool.document(["--json"] + selection(again)
                            + ["--head", width_code(wanted)])
    try:
        result = decided(again, written)
    except ToolError as error:
        error.details["diff"] = width_diff(before, error.details.get("operation", {}).get(
            "width_read_mm"))
        raise
    after = (result["operation"] or {}).get("width_read_mm")
    result["diff"] = width_diff(before, after if after is not None else wanted)
    return result


def listed_entry(listing, chosen):
    """The listing's full entry (access, driver, in use) of the device it chose."""
    for device in listing.get("devices", []):
        if device.get("bus") == chosen.get("bus") and device.get("device") == chosen.get("device"):
            return device
    return chosen


def prediction(verdict, reason=None, message=None):
    return dict(verdict=verdict, reason=reason, message=message)


def predict_firmware(params, tool, device):
    """The head width's firmware gate, from an identification made only where it takes
    nothing from anyone; returns (prediction, identity)."""
    held = held_by_other(device)
    if held is not None:
        return prediction("unknown", held["reason"],
                          "the firmware of %s cannot be read without taking it: %s"
                          % (describe(device), held["message"])), None
    vendor, product = KIND_IDS[device["kind"]]
    args = ["--json", "--port", device["port"], "--vendor", vendor, "--device", product]
    if params["serial"] is not None:
        args += ["--serial", params["serial"]]
    identified = tool.document(args)
    identity = identified.document.get("identity")
    if identified.document.get("device") is None or identity is None:
        error = identified.document.get("error") or {}
        return prediction("unknown", error.get("reason", "other"),
                          error.get("message") or "%s could not be identified"
                          % describe(device)), None
    revision = (identity.get("firmware") or {}).get("revision") or 0
    firmware = firmware_text(identity)
    if revision < HEAD_WIDTH_REVISION:
        return prediction("refused", "firmware",
                          "%s has firmware %s; head_width needs revision %d or later"
                          % (describe(device), firmware, HEAD_WIDTH_REVISION)), identity
    if revision < HEAD_WIDTH_READ_REVISION:
        return prediction("done", None, "the width would be set, and cannot be read back on "
                          "firmware %s" % firmware), identity
    return prediction("done", None, "the width would be read, and set unless the printer "
                      "already holds it (not read in check mode)"), identity


def plan(params, tool):
    """Check mode: the real run's verdict, from the tool's own choice and, where the firmware
    decides, an identification."""
    name, operation_args = requested_operation(params)
    listed = tool.document(["--list", "--json"] + selection(params))
    listing = listed.document
    common = dict(document=None, rc=listed.rc, stderr_lines=listed.err.splitlines(),
                  would_send=dict(operation=name,
                                  command=tool.command + ["--json"] + selection(params)
                                  + operation_args))
    chosen = listing.get("chosen")
    if chosen is None:
        error = listing.get("error") or {}
        failure = choice_failure(error.get("reason", "other"), params,
                                 error.get("candidates", []), error.get("message"))
        failure.details.update(common)
        raise failure
    device = listed_entry(listing, chosen)
    result = dict(common, device=device, identity=None, firmware=None, changed=name != "none",
                  operation=dict(name=name, outcome="none", message=None))
    unusable = listing_failure(device)
    if unusable is not None:
        raise ToolError("%s cannot be used: %s" % (describe(device), unusable["message"]),
                        reason=unusable["reason"], candidates=[chosen],
                        **dict(result, changed=False))
    needed = OPERATION_KINDS.get(name)
    if needed is not None and device.get("kind") != needed:
        raise ToolError("%s: the operation %s is only for the %s printer"
                        % (describe(device), name, needed), reason="kind",
                        **dict(result, changed=False))
    predicted = prediction("done")
    if name == "head":
        predicted, identity = predict_firmware(params, tool, device)
        result.update(identity=identity, firmware=firmware_text(identity),
                      diff=width_diff(None, params["head_width"]))
    result["prediction"] = predicted
    if predicted["verdict"] == "refused":
        raise ToolError(predicted["message"], reason=predicted["reason"],
                        **dict(result, changed=False))
    if predicted["verdict"] == "unknown":
        result["reason"] = predicted["reason"]
    result["failed"] = False
    return result


def perform(module):
    params = module.params
    tool = Tool(module)
    if module.check_mode:
        return plan(params, tool)
    if params["head_width"] is not None:
        return set_head_width(params, tool)
    return decided(params, tool.document(["--json"] + selection(params)
                                         + requested_operation(params)[1]))


def run_module(module):
    try:
        result = perform(module)
    except ToolError as error:
        module.fail_json(msg=error.msg, **error.details)
    if result.get("prediction", {}).get("verdict") == "unknown":
        module.warn(result["prediction"]["message"])
    module.exit_json(**result)


def main():
    run_module(AnsibleModule(
        argument_spec=ARGUMENT_SPEC,
        mutually_exclusive=MUTUALLY_EXCLUSIVE,
        required_one_of=REQUIRED_ONE_OF,
        supports_check_mode=True,
    ))


if __name__ == "__main__":
    main()
