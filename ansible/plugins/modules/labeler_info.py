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
  - With I(identify) it also reads each labeler's identity and firmware, with one run of
    C(qmr-labeler --json) per labeler, chosen by its USB port. The labelers of a host are
    identified at the same time, each by its own run; a labeler that fails is that labeler's
    data and does not hold up the others.
  - A labeler that cannot be opened (permission denied, in use by another program, gone) is
    reported in I(failures), not as a failed task.
  - The tool is run with an argument list, never through a shell.
options:
  identify:
    description:
      - C(false) lists only.
      - C(true) also reads the identity and firmware of each labeler that no kernel driver
        is bound to and no other program uses; each of those is opened and sent the identity
        queries. The others are listed with why they were left alone in C(not_identified)
        (C(driver usblp bound), C(in use)); nothing is sent to them.
      - C(force) identifies those too. Opening a labeler detaches the kernel driver bound to
        it (usblp, say), and the driver stays detached, so the print spooler cannot print on that
        printer until it is plugged in again or the driver is bound again. The task then
        reports C(changed). In check mode C(force) does what C(true) does.
    type: raw
    default: false
extends_documentation_fragment:
  - quolmar.labeler.tool
attributes:
  check_mode:
    support: full
    description: Lists and identifies in check mode as well, but never detaches a driver.
requirements:
  - qmr-labeler with its --json option (document schema 1) on the managed host
author:
  - qmr-labeler authors
"""

EXAMPLES = r"""
- name: Which labelers are attached
  quolmar.labeler.labeler_info:
  register: attached

- name: Identities and firmware too, of the labelers no driver or program holds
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
failed:
  description: True only when the labelers could not be listed at all (the tool is missing,
    cannot run, or prints no document this collection reads). A labeler that does not open
    is data, in I(failures).
  returned: always
  type: bool
changed:
  description: True only when I(identify=force) detached a kernel driver.
  returned: always
  type: bool
listing:
  description: The document of C(qmr-labeler --list --json), as the tool printed it.
  returned: success
  type: dict
  sample: {"schema": 1, "devices": [{"bus": 1, "device": 2, "port": "1-1", "kind": "PRT"}]}
labelers:
  description:
    - One entry per listed device, in the listing's order.
    - Each has the listing's fields (C(bus), C(device), C(port), C(vendor_id), C(product_id),
      C(kind), C(serial), C(serial_hex), C(driver), C(access), C(in_use), ...), plus
      C(identity) (the run's identity, with C(firmware); null when not identified),
      C(failure) (null, or why the device did not open) and C(not_identified) (null, or why
      the labeler was left alone, C(driver usblp bound) or C(in use)).
  returned: success
  type: list
  elements: dict
  sample:
    - {"port": "1-2", "kind": "PRT", "serial": "PRT2024001", "access": "ok",
       "identity": {"firmware": {"major": 1, "minor": 0, "revision": 17, "text": "1.0.17"}},
       "failure": null, "not_identified": null}
runs:
  description: With I(identify), the document of each identification run as the tool
    printed it, keyed by port.
  returned: success
  type: dict
  sample: {"1-2": {"schema": 1, "device": {}, "identity": {}, "operation": {"name": "none"}}}
failures:
  description:
    - The devices that could not be used, with C(port), C(kind), C(serial), C(reason)
      (C(permission), C(busy), C(gone), C(not_found), C(ambiguous), C(other),
      C(listing_failed), C(no_vendor_library)) and the tool's C(message).
    - Without I(identify), the devices the listing shows as denied, gone, or held by another
      program.
  returned: success
  type: list
  elements: dict
  sample: [{"port": "1-3", "kind": "APS", "serial": "EMU0001", "reason": "permission",
            "message": "permission denied; install the udev rule or run as root"}]
tool_version:
  description: The version of qmr-labeler on the host, as its C(--version) tells it.
  returned: success
  type: str
  sample: "0.0.8"
collection_version:
  description: The version of this collection.
  returned: always
  type: str
  sample: "0.2.0"
inventoried_at:
  description: When the host was listed, in UTC (ISO 8601).
  returned: always
  type: str
  sample: "2026-12-18T07:45:12Z"
"""

from concurrent.futures import ThreadPoolExecutor

from ansible.module_utils.basic import AnsibleModule
from ansible.module_utils.parsing.convert_bool import boolean
from ansible_collections.quolmar.labeler.plugins.module_utils.labeler_tool import (
    COLLECTION_VERSION,
    COMMON_ARGUMENT_SPEC,
    KIND_IDS,
    Tool,
    ToolError,
    held_by_other,
    listing_failure,
    utc_now,
)

FORCE = "force"

# More identifications at once than this would only queue on the host's USB controllers.
MOST_RUNS_AT_ONCE = 16


def identify_mode(value):
    """The identify parameter's type: true, false (as Ansible reads booleans) or force."""
    if isinstance(value, str) and value.strip().lower() == FORCE:
        return FORCE
    try:
        return boolean(value, strict=True)
    except TypeError:
        raise ValueError("identify is true, false or force")


ARGUMENT_SPEC = dict(identify=dict(type=identify_mode, default=False), **COMMON_ARGUMENT_SPEC)


def identify_device(tool, device):
    """Runs the tool on this one device; returns (run document or None, failure or None).

    Called on several threads at once: it touches nothing but its own run.
    """
    if not device.get("port"):
        return None, dict(reason="other", message="no USB port path is known for it")
    vendor, product = KIND_IDS[device["kind"]]
    try:
        run = tool.document(["--json", "--port", device["port"], "--vendor", vendor,
                             "--device", product])
    except ToolError as error:
        return None, dict(reason="other", message=error.msg)
    document = run.document
    error = document.get("error")
    if document.get("device") is None or error:
        error = error or {}
        return document, dict(
            reason=error.get("reason", "other"),
            message=error.get("message") or run.err.strip()
            or "not opened (exit status %d)" % run.rc,
            candidates=error.get("candidates", []),
        )
    return document, None


def gather(module):
    mode = module.params["identify"]
    if mode == FORCE and module.check_mode:
        mode = True
    result = dict(changed=False, failed=False, collection_version=COLLECTION_VERSION,
                  inventoried_at=utc_now())
    try:
        tool = Tool(module)
        result["tool_version"] = tool.version()
        listed = tool.document(["--list", "--json"])
    except ToolError as error:
        error.details.update(result, failed=True)
        raise error
    if listed.rc not in (0, 1):
        raise ToolError("qmr-labeler --list failed with exit status %d" % listed.rc,
                        **dict(listed.details(), **result))
    labelers = []
    chosen = []
    for device in listed.document.get("devices", []):
        entry = dict(device, identity=None, failure=None, not_identified=None)
        labelers.append(entry)
        if device.get("kind") not in KIND_IDS:
            continue  # another product of the labelers' vendors: nothing to identify
        if not mode:
            entry["failure"] = listing_failure(device)
            continue
        held = held_by_other(device)
        if held is not None and mode != FORCE:
            entry["not_identified"] = held["message"]
            continue
        if held is not None and held["reason"] == "driver_bound":
            result["changed"] = True
        chosen.append(entry)
    runs = {}
    if chosen:
        with ThreadPoolExecutor(max_workers=min(len(chosen), MOST_RUNS_AT_ONCE)) as pool:
            identified = list(pool.map(lambda entry: identify_device(tool, entry), chosen))
        for entry, (document, failure) in zip(chosen, identified):
            if document is not None:
                runs[entry["port"]] = document
                entry["identity"] = document.get("identity")
            entry["failure"] = failure
    failures = [dict(entry["failure"], port=entry.get("port"), kind=entry.get("kind"),
                     serial=entry.get("serial"))
                for entry in labelers if entry["failure"] is not None]
    result.update(listing=listed.document, labelers=labelers, runs=runs, failures=failures)
    return result


def run_module(module):
    try:
        module.exit_json(**gather(module))
    except ToolError as error:
        module.fail_json(msg=error.msg, **error.details)


def main():
    run_module(AnsibleModule(argument_spec=ARGUMENT_SPEC, supports_check_mode=True))


if __name__ == "__main__":
    main()
