"""Checks each line of a JSON Lines file against a JSON Schema.

Usage: check_json_lines.py SCHEMA FILE. Says which line fails and why, and
ends with status 1; status 0 when every line is valid.
"""
import json
import sys

import jsonschema


def main():
    schema_path, lines_path = sys.argv[1], sys.argv[2]
    with open(schema_path, encoding="utf-8") as f:
        schema = json.load(f)
    validator_class = jsonschema.validators.validator_for(schema)
    validator_class.check_schema(schema)
    validator = validator_class(schema)
    failed = False
    with open(lines_path, "rb") as f:
        for number, raw in enumerate(f, 1):
            try:
                line = raw.decode("utf-8")
                value = json.loads(line)
            except ValueError as error:
                print(f"line {number}: not JSON in UTF-8: {error}")
                failed = True
                continue
            for error in validator.iter_errors(value):
                print(f"line {number}: {error.message} at {list(error.absolute_path)}")
                failed = True
    sys.exit(1 if failed else 0)


main()
