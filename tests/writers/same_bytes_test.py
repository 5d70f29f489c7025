#!/usr/bin/env python3
"""A whole database written through the writer library's C header in one call
(qawriter_convert, C99) gives qadump's bytes: every format (SQL in each dialect), display and typed
values, on the samples, the fixtures and a cut sample (damage), with the same
warnings as data (qadump's warning lines, their texts)."""

import argparse
import pathlib
import subprocess
import sys
import tempfile
import zipfile

FORMATS = {"table": ".txt", "csv": ".csv", "tsv": ".tsv", "jsonl": ".jsonl", "json": ".json",
           "sqlite": ".db", "xlsx": ".xlsx", "sql:postgresql": ".sql", "sql:sqlite": ".sql",
           "sql:mysql": ".sql"}


def content(path):
    """What an output holds: its bytes; a workbook's parts but its creation time."""
    if path.suffix == ".xlsx":
        with zipfile.ZipFile(path) as workbook:
            return {name: workbook.read(name) for name in workbook.namelist()
                    if name != "docProps/core.xml"}
    return path.read_bytes()


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    for option in ("--qadump", "--convert", "--make-fixture", "--samples", "--fixtures"):
        parser.add_argument(option, required=True)
    args = parser.parse_args()
    failures = []
    runs = 0
    with tempfile.TemporaryDirectory() as scratch:
        root = pathlib.Path(scratch)
        databases = sorted(pathlib.Path(args.samples).glob("*.dtf"))
        for description in sorted(pathlib.Path(args.fixtures).glob("*.txt")):
            made = root / (description.stem + ".dtf")
            subprocess.run([args.make_fixture, description, made], check=True)
            databases.append(made)
        cut = root / "cut.dtf"
        whole = databases[0].read_bytes()
        cut.write_bytes(whole[:len(whole) * 2 // 3])
        databases.append(cut)
        for database in databases:
            for output_format, extension in FORMATS.items():
                for values in ("display", "typed"):
                    runs += 1
                    ours = root / ("ours" + extension)
                    theirs = root / ("theirs" + extension)
                    for path in (ours, theirs):
                        path.unlink(missing_ok=True)
                    # qadump names a table or sheet after the database, as here.
                    converted = subprocess.run(
                        [args.convert, output_format, values, database, ours, database.stem],
                        capture_output=True)
                    # "sql:mysql" is -f sql --dialect mysql.
                    format_options = ["-f", *output_format.replace(":", " --dialect ").split()]
                    dumped = subprocess.run(
                        [args.qadump, *format_options, "--values", values, "-o", theirs,
                         database], capture_output=True)
                    case = f"{database.name} -f {output_format} --values {values}"
                    if converted.returncode != 0 or dumped.returncode != 0:
                        failures.append(f"{case}: {converted.stderr!r} / {dumped.stderr!r}")
                        continue
                    if content(ours) != content(theirs):
                        failures.append(f"{case}: the outputs differ")
                    marker = f"qadump: {database}: warning: "
                    warnings = [line[len(marker):] for line in dumped.stderr.decode().splitlines()
                                if line.startswith(marker)]
                    if converted.stderr.decode().splitlines() != warnings:
                        failures.append(f"{case}: warnings {converted.stderr.decode()!r}, "
                                        f"qadump's {warnings!r}")
    for failure in failures:
        print(failure)
    print(f"{runs} outputs compared, {len(failures)} differ")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
