# SPDX-License-Identifier: LGPL-2.1-or-later
"""Reads the simulator's record of what each emulated device saw, for checks.yml."""

import re

HEADER = re.compile(r"^--- .* serial (\S*) port \S+$")


def device_lines(record):
    """{serial: every line its devices saw, over all the runs in the record}."""
    seen = {}
    serial = None
    for line in record:
        header = HEADER.match(line)
        if header:
            serial = header.group(1)
            seen.setdefault(serial, [])
        elif serial is not None and line.startswith("+"):
            seen[serial].append(line)
    return seen


class FilterModule(object):
    def filters(self):
        return dict(device_lines=device_lines)
