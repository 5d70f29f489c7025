#!/usr/bin/env python3
"""qadump's exports agree: for every sample database, the CSV, JSON lines and SQLite exports,
read back with a CSV parser, a JSON parser and SQLite, hold the same columns and the same values,
record by record, whether qadump reads through the reader's own filter or drives the built filter
library as an outside filter (--filter).  An empty number, money, date or time value is null in
JSON and NULL in SQLite and an empty field in CSV, so CSV is compared with the empty text in its
place."""

import argparse
import csv
import io
import json
import os
import pathlib
import sqlite3
import subprocess
import sys
import tempfile
import unittest

ARGS = None


def qadump(*arguments, outside=False):
    command = [ARGS.qadump, *(["--filter", ARGS.filter] if outside else []), "--quiet",
               *map(str, arguments)]
    result = subprocess.run(command, capture_output=True, timeout=120)
    if result.returncode != 0:
        raise AssertionError(f"{' '.join(command)} failed ({result.returncode}): "
                             f"{result.stderr.decode(errors='replace')}")
    return result.stdout.decode("utf-8")


def read_csv(sample, outside):
    rows = list(csv.reader(io.StringIO(qadump("-f", "csv", sample, outside=outside),
                                       newline="")))
    return rows[0], rows[1:]


def read_json_lines(sample, outside):
    records = [json.loads(line)
               for line in qadump("-f", "jsonl", sample, outside=outside).splitlines() if line]
    return (list(records[0]) if records else []), records


def read_sqlite(sample, directory, outside):
    target = pathlib.Path(directory) / (sample.stem + ".sqlite")
    qadump("-f", "sqlite", "--table", "records", "-o", target, sample, outside=outside)
    with sqlite3.connect(target) as database:
        columns = [row[1] for row in database.execute("PRAGMA table_info(records)")]
        rows = database.execute("SELECT * FROM records ORDER BY rowid").fetchall()
    return columns, rows


class ExportsAgree(unittest.TestCase):
    def test_every_sample_exports_the_same_values_in_csv_json_lines_and_sqlite(self):
        samples = sorted(pathlib.Path(ARGS.samples).glob("*.dtf"))
        self.assertTrue(samples, f"no sample databases in {ARGS.samples}")
        for sample in samples:
            own = None
            for outside in (False, True):
                with self.subTest(sample=sample.name, outside=outside), \
                        tempfile.TemporaryDirectory() as directory:
                    exported = self.check_sample(sample, directory, outside)
                    if outside:
                        self.assertEqual(exported, own, "the outside filter's values differ")
                    own = exported

    def check_sample(self, sample, directory, outside):
        """The sample's columns and records, once the three exports agree on them."""
        csv_header, csv_rows = read_csv(sample, outside)
        json_columns, json_records = read_json_lines(sample, outside)
        sqlite_columns, sqlite_rows = read_sqlite(sample, directory, outside)

        self.assertTrue(json_records, "the sample has no records")
        self.assertEqual(csv_header, sqlite_columns, "CSV header and SQLite columns")
        self.assertEqual(len(csv_rows), len(json_records), "records in CSV and JSON lines")
        self.assertEqual(len(csv_rows), len(sqlite_rows), "records in CSV and SQLite")
        for number, (csv_row, record, sqlite_row) in enumerate(
                zip(csv_rows, json_records, sqlite_rows), start=1):
            where = f"record {number}"
            self.assertEqual(list(record), csv_header, f"{where}: JSON keys")
            self.assertEqual(len(csv_row), len(csv_header), f"{where}: CSV fields")
            for column, csv_value, sqlite_value in zip(csv_header, csv_row, sqlite_row):
                json_value = record[column]
                self.assertIn(type(json_value), (str, type(None)), f"{where}, {column}")
                self.assertEqual(json_value, sqlite_value, f"{where}, {column}: JSON and SQLite")
                self.assertEqual(csv_value, "" if json_value is None else json_value,
                                 f"{where}, {column}: CSV and JSON")
        return csv_header, json_records


def main():
    global ARGS
    parser = argparse.ArgumentParser(description=__doc__)
    for option in ("--qadump", "--filter", "--qagen", "--samples"):
        parser.add_argument(option, required=option != "--qagen")
    ARGS, rest = parser.parse_known_args()
    for name, value in vars(ARGS).items():
        if value is not None:
            setattr(ARGS, name, os.path.abspath(value))
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)


if __name__ == "__main__":
    main()
