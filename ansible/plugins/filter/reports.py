# SPDX-License-Identifier: LGPL-2.1-or-later
# -*- coding: utf-8 -*-
# Copyright (c) 2026 the qmr-labeler authors
"""Filters that turn the modules' results of many hosts into one report, and place it."""

from __future__ import absolute_import, division, print_function

__metaclass__ = type

import os

LABELER_KINDS = ("APS", "PRT", "GeBE")


def _place(row):
    """Host, then USB port in the kernel's order (1-2 before 1-10), for a stable report."""
    port = row.get("port") or ""
    numbers = [int(part) for part in port.replace("-", ".").split(".") if part.isdigit()]
    return (row["host"], numbers, port)


def _results(hostvars, hosts, name):
    """{host: the variable `name` registered on it, or None where it has none}."""
    results = {}
    for host in hosts:
        variables = hostvars[host]
        results[host] = variables[name] if name in variables else None
    return results


def fleet_report(hostvars, hosts, name="qmr_labelers"):
    """From the labeler_info results registered as `name` on each host: each host with when
    it was inventoried and with what, the labelers (identified or left alone, and why), the
    unusable ones and the hosts whose inventory failed, each with why."""
    results = _results(hostvars, hosts, name)
    inventoried = []
    labelers = []
    unusable = []
    failed_hosts = []
    for host in sorted(results):
        result = results[host] or {}
        inventoried.append(dict(host=host, tool_version=result.get("tool_version"),
                                collection_version=result.get("collection_version"),
                                inventoried_at=result.get("inventoried_at")))
        if result.get("failed") or "labelers" not in result:
            failed_hosts.append(dict(host=host, message=result.get("msg", "not inventoried")))
            continue
        for labeler in result["labelers"]:
            if labeler.get("kind") not in LABELER_KINDS:
                continue
            row = dict(host=host, kind=labeler.get("kind"), port=labeler.get("port"),
                       serial=labeler.get("serial"))
            failure = labeler.get("failure")
            if failure:
                row.update(reason=failure.get("reason"), message=failure.get("message"))
                unusable.append(row)
            else:
                identity = labeler.get("identity") or {}
                row["firmware"] = (identity.get("firmware") or {}).get("text")
                row["not_identified"] = labeler.get("not_identified")
                labelers.append(row)
    return dict(hosts=inventoried, labelers=sorted(labelers, key=_place),
                unusable=sorted(unusable, key=_place), failed_hosts=failed_hosts)


def head_width_report(hostvars, hosts, name="qmr_set"):
    """From the loops of quolmar.labeler.labeler registered as `name`: one row per printer."""
    results = _results(hostvars, hosts, name)
    rows = []
    for host in sorted(results):
        for run in (results[host] or {}).get("results", []):
            item = run.get("item") or {}
            operation = run.get("operation") or {}
            firmware = ((item.get("identity") or {}).get("firmware") or {}).get("text")
            before = ((run.get("diff") or {}).get("before") or {}).get("head_width")
            rows.append(dict(
                host=host, port=item.get("port"), serial=item.get("serial"), firmware=firmware,
                changed=bool(run.get("changed")), failed=bool(run.get("failed")),
                outcome=operation.get("outcome"), message=run.get("msg", operation.get("message")),
                reason=run.get("reason"), width_before_mm=before,
                width_read_mm=operation.get("width_read_mm"),
                would_send=(run.get("would_send") or {}).get("command"),
            ))
    return sorted(rows, key=_place)


def report_path(path):
    """Where a report named on the command line goes: an absolute path as given, a relative
    one from the directory ansible-playbook was started in.

    Filters run in the controller's own process, whose working directory is that one; $PWD
    is only what a shell last set, and is missing or stale under a scheduler.
    """
    path = os.path.expanduser(str(path))
    return os.path.normpath(os.path.join(os.getcwd(), path))


class FilterModule(object):
    def filters(self):
        return dict(fleet_report=fleet_report, head_width_report=head_width_report,
                    report_path=report_path)
