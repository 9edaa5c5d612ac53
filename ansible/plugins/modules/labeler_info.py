#!/usr/bin/python
# -*- coding: utf-8 -*-
# SPDX-License-Identifier: LGPL-2.1-or-later
# Copyright (c) 2026 the qmr-labeler authors

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r"""
---
module: labeler_info
short_description: List the Quolmar USB labelers attached to a host
version_added: "0.1.0"
description:
  - Lists every labeler attached to the host (APS printing mechanism, PRT label printer, GeBE
    printer) as C(qmr-labeler --list --json) prints it. Listing opens no device.
  - With I(identify=true) it also reads each labeler's identity and firmware, with one run of
    C(qmr-labeler --json) per device, chosen by its USB port.
  - A labeler that cannot be opened (permission denied, in use by another program, gone) is
    reported in I(failures), not as a failed task.
  - Never changes anything, and runs the same in check mode.
  - The tool is run with an argument list, never through a shell.
options:
  identify:
    description:
      - Also read the identity and firmware of each labeler (this opens each one in turn and
        sends it the identity queries).
    type: bool
    default: false
extends_documentation_fragment:
  - quolmar.labeler.tool
attributes:
  check_mode:
    support: full
    description: Lists and identifies in check mode as well; nothing is changed either way.
requirements:
  - qmr-labeler with its --json option (document schema 1) on the managed host
author:
  - qmr-labeler authors
"""

EXAMPLES = r"""
- name: Which labelers are attached
  quolmar.labeler.labeler_info:
  register: attached

- name: Identities and firmware too
  quolmar.labeler.labeler_info:
    identify: true
  register: attached

- name: Show the PRT printers' firmware
  ansible.builtin.debug:
    msg: "{{ item.port }} {{ item.serial }} {{ item.identity.firmware.text }}"
  loop: "{{ attached.labelers | selectattr('kind', 'eq', 'PRT') | selectattr('identity') }}"

- name: Against emulated labelers (a dry run)
  quolmar.labeler.labeler_info:
    identify: true
    executable: [qmr-labeler-sim, --labeler, "prt,serial=A1", --labeler, aps, --, qmr-labeler]
    environment:
      TMPDIR: /tmp
"""

RETURN = r"""
listing:
  description: The document of C(qmr-labeler --list --json), as the tool printed it.
  returned: always
  type: dict
  sample: {"schema": 1, "devices": [{"bus": 1, "device": 2, "port": "1-1", "kind": "PRT"}]}
labelers:
  description:
    - One entry per listed device, in the listing's order.
    - Each has the listing's fields (C(bus), C(device), C(port), C(vendor_id), C(product_id),
      C(kind), C(serial), C(serial_hex), C(driver), C(access), C(in_use), ...), plus
      C(identity) (the run's identity, with C(firmware); null when not identified) and
      C(failure) (null, or why the device did not open).
  returned: always
  type: list
  elements: dict
  sample:
    - {"port": "1-2", "kind": "PRT", "serial": "PRT2024001", "access": "ok",
       "identity": {"firmware": {"major": 1, "minor": 0, "revision": 17, "text": "1.0.17"}},
       "failure": null}
runs:
  description: With I(identify=true), the document of each identification run as the tool
    printed it, keyed by port.
  returned: always
  type: dict
  sample: {"1-2": {"schema": 1, "device": {}, "identity": {}, "operation": {"name": "none"}}}
failures:
  description:
    - The devices that could not be used, with C(port), C(kind), C(serial), C(reason)
      (C(permission), C(busy), C(gone), C(not_found), C(ambiguous), C(other),
      C(listing_failed), C(no_vendor_library)) and the tool's
      C(message).
    - Without I(identify), the devices the listing shows as denied, gone, or held by another
      program.
  returned: always
  type: list
  elements: dict
  sample: [{"port": "1-3", "kind": "APS", "serial": "EMU0001", "reason": "permission",
            "message": "permission denied; install the udev rule or run as root"}]
"""

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.quolmar.labeler.plugins.module_utils.labeler_tool import (
    COMMON_ARGUMENT_SPEC,
    KIND_IDS,
    ToolError,
    listing_failure,
    run_tool,
    tool_command,
)

ARGUMENT_SPEC = dict(identify=dict(type="bool", default=False), **COMMON_ARGUMENT_SPEC)


def identify_device(module, command, device):
    """Runs the tool on this one device; returns (run document or None, failure or None)."""
    ids = KIND_IDS.get(device.get("kind"))
    if ids is None:
        return None, None  # another product of the labelers' vendors: nothing to identify
    if not device.get("port"):
        return None, dict(reason="other", message="no USB port path is known for it")
    rc, document, out, err = run_tool(
        module, command, ["--json", "--port", device["port"], "--vendor", ids[0], "--device", ids[1]]
    )
    error = document.get("error")
    if document.get("device") is None or error:
        error = error or {}
        return document, dict(
            reason=error.get("reason", "other"),
            message=error.get("message") or err.strip() or "not opened (exit status %d)" % rc,
            candidates=error.get("candidates", []),
        )
    return document, None


def gather(module):
    command = tool_command(module)
    rc, listing, out, err = run_tool(module, command, ["--list", "--json"])
    if rc not in (0, 1):
        raise ToolError("qmr-labeler --list failed with exit status %d" % rc, rc=rc,
                        stdout=out, stderr=err)
    labelers = []
    runs = {}
    failures = []
    for listed in listing.get("devices", []):
        entry = dict(listed, identity=None, failure=None)
        if module.params["identify"]:
            document, failure = identify_device(module, command, listed)
            if document is not None:
                runs[listed["port"]] = document
                entry["identity"] = document.get("identity")
        else:
            failure = listing_failure(listed)
        if failure is not None:
            entry["failure"] = failure
            failures.append(dict(failure, port=listed.get("port"), kind=listed.get("kind"),
                                 serial=listed.get("serial")))
        labelers.append(entry)
    return dict(changed=False, listing=listing, labelers=labelers, runs=runs, failures=failures)


def run_module(module):
    try:
        module.exit_json(**gather(module))
    except ToolError as error:
        module.fail_json(msg=error.msg, **error.details)


def main():
    run_module(AnsibleModule(argument_spec=ARGUMENT_SPEC, supports_check_mode=True))


if __name__ == "__main__":
    main()
