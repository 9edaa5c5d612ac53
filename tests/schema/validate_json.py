#!/usr/bin/env python3
# SPDX-License-Identifier: LGPL-2.1-or-later
"""Checks JSON documents against a JSON Schema: validate_json.py SCHEMA DOCUMENT...

Prints each violation and exits 1 when one document breaks the schema, 2 when the schema
itself or a document cannot be read."""
import json
import sys

import jsonschema


def main(argv):
    if len(argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    with open(argv[1], encoding="utf-8") as f:
        schema = json.load(f)
    validator_class = jsonschema.validators.validator_for(schema)
    validator_class.check_schema(schema)
    validator = validator_class(schema)
    broken = 0
    for path in argv[2:]:
        try:
            with open(path, encoding="utf-8") as f:
                document = json.load(f)
        except (OSError, ValueError) as error:
            print(f"{path}: {error}")
            return 2
        for error in validator.iter_errors(document):
            broken = 1
            print(f"{path}: {'/'.join(str(p) for p in error.absolute_path)}: {error.message}")
    return broken


if __name__ == "__main__":
    sys.exit(main(sys.argv))
