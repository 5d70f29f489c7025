#!/usr/bin/env python3
"""qadump end to end: the built program, loading the built filter beside it, run on small
databases that make_fixture writes from descriptions stated in each test.

Groups (the last argument): formats, options, failures."""

import argparse
import csv
import datetime
import decimal
import io
import json
import os
import pathlib
import re
import signal
import sqlite3
import subprocess
import sys
import tempfile
import unittest

ARGS = None

# Eight fields of every kind; two repeat a name and one has none.  The third record holds a
# text longer than one piece (300 bytes), 255 pairs and a tab.
PEOPLE = r"""
field text Name
field wholetext Note
field number Amount
field money Price
field date Day
field time At
field text Name
field text
record Ren\x82e "Q"|two\x0Alines, here|1234.5|12.5|1998/02/05|13:05|dup|x
record ||||||||
record {long}|a\xFF\x01b|7|0.5|2003/11/30|00:00|\xFF\x00z|tab\x09here
""".replace("{long}", "0123456789" * 30)
PEOPLE_COLUMNS = ["Name", "Note", "Amount", "Price", "Day", "At", "Name_2", "Field 8"]
PEOPLE_TEXT = [True, False, False, False, False, False, True, True]
PEOPLE_RECORDS = [
    ['Renée "Q"', "two\nlines, here", "1234.5", "$12.50", "02/05/1998", "13:05", "dup", "x"],
    ["", "", None, None, None, None, "", ""],
    ["0123456789" * 30, "a  b", "7", "$0.50", "11/30/2003", "0:00", "  z", "tab\there"],
]

# Two text fields whose values need CSV quoting.
PAIR = r"""
field text A
field text B
record 1|x,y
record 2|say "hi"
record 3|
"""


class QadumpTest(unittest.TestCase):
    def setUp(self):
        self.scratch = tempfile.TemporaryDirectory()
        self.directory = pathlib.Path(self.scratch.name)

    def tearDown(self):
        for path in self.directory.rglob("*"):
            if not path.is_symlink():
                path.chmod(0o700 if path.is_dir() else 0o600)
        self.scratch.cleanup()

    def database(self, description, name="db.dtf"):
        """Writes the database that `description` states; returns its path."""
        path = self.directory / name
        path.parent.mkdir(parents=True, exist_ok=True)
        text = self.directory / (name + ".txt")
        text.write_text(description)
        subprocess.run([ARGS.make_fixture, text, path], check=True)
        text.unlink()
        return path

    def qadump(self, *arguments, env=None, **options):
        environment = dict(os.environ)
        environment.pop("COLUMNS", None)
        environment.update(env or {})
        return subprocess.run([ARGS.qadump, *map(str, arguments)], capture_output=True,
                              cwd=options.pop("cwd", self.directory), env=environment,
                              timeout=120, **options)

    def assertSucceeded(self, result):
        self.assertEqual(result.returncode, 0, result.stderr.decode(errors="replace"))


def delimited_rows(data, separator):
    """CSV read back with a CSV parser."""
    return list(csv.reader(io.StringIO(data.decode("utf-8"), newline=""), delimiter=separator))


def tsv_rows(data):
    escapes = {"t": "\t", "n": "\n", "r": "\r", "\\": "\\"}

    def unescape(cell):
        return re.sub(r"\\(.)", lambda match: escapes.get(match.group(1), match.group(1)), cell)

    lines = data.decode("utf-8").split("\n")
    return [[unescape(cell) for cell in line.split("\t")] for line in lines[:-1]]


class Formats(QadumpTest):
    def exported(self, output_format, database):
        """(columns, records) as the format holds them, read back with its own reader."""
        if output_format == "sqlite":
            target = self.directory / "out.db"
            self.assertSucceeded(self.qadump("-f", "sqlite", "-o", target, database))
            with sqlite3.connect(target) as connection:
                types = [row[2] for row in connection.execute('PRAGMA table_info("db")')]
                self.assertEqual(set(types), {"TEXT"})
                cursor = connection.execute('SELECT * FROM "db" ORDER BY rowid')
                records = [list(row) for row in cursor]
                columns = [entry[0] for entry in cursor.description]
            target.unlink()
            return columns, records
        result = self.qadump("-f", output_format, database)
        self.assertSucceeded(result)
        if output_format == "csv":
            rows = delimited_rows(result.stdout, ",")
            return rows[0], rows[1:]
        if output_format == "tsv":
            rows = tsv_rows(result.stdout)
            return rows[0], rows[1:]
        if output_format == "jsonl":
            objects = [json.loads(line) for line in result.stdout.decode().splitlines()]
        else:
            document = json.loads(result.stdout)
            self.assertEqual([(f["column"], f["name"], f["text"]) for f in document["fields"]],
                             list(zip(PEOPLE_COLUMNS,
                                      ["Name", "Note", "Amount", "Price", "Day", "At", "Name",
                                       ""], PEOPLE_TEXT)))
            objects = document["records"]
        columns = list(objects[0].keys())
        self.assertTrue(all(list(o.keys()) == columns for o in objects))
        return columns, [list(o.values()) for o in objects]

    def test_every_format_holds_the_same_values_in_both_layouts(self):
        for layout in ("older", "newer"):
            database = self.database(("newer\n" if layout == "newer" else "") + PEOPLE)
            for output_format in ("csv", "tsv", "jsonl", "json", "sqlite"):
                with self.subTest(layout=layout, format=output_format):
                    columns, records = self.exported(output_format, database)
                    self.assertEqual(columns, PEOPLE_COLUMNS)
                    expected = PEOPLE_RECORDS
                    if output_format in ("csv", "tsv"):  # no null there: an empty field
                        expected = [["" if v is None else v for v in r] for r in expected]
                    self.assertEqual(records, expected)

    def test_every_control_character_survives_every_format(self):
        # Texts holding each byte 0x01 to 0x1F, a bare CR and the quote and
        # escape characters, read back by each format's own strict parser.
        controls = "".join(f"\\x{byte:02X}" for byte in range(1, 0x20))
        database = self.database("field text A\nfield text B\n"
                                 f"record a{controls}z|x\\x0Dy\n"
                                 "record \"q\"\\x0D|back\\\\slash\\x0A\n")
        expected = [["a" + "".join(chr(byte) for byte in range(1, 0x20)) + "z", "x\ry"],
                    ['"q"\r', "back\\slash\n"]]
        for output_format in ("csv", "tsv", "jsonl", "json", "sqlite"):
            with self.subTest(format=output_format):
                if output_format == "json":
                    result = self.qadump("-f", "json", database)
                    self.assertSucceeded(result)
                    records = [list(o.values()) for o in json.loads(result.stdout)["records"]]
                elif output_format == "jsonl":
                    result = self.qadump("-f", "jsonl", database)
                    self.assertSucceeded(result)
                    self.assertNotIn(b"\r", result.stdout.rstrip(b"\n").replace(b"\\r", b""))
                    records = [list(json.loads(line).values())
                               for line in result.stdout.decode().split("\n") if line]
                elif output_format == "sqlite":
                    target = self.directory / "controls.db"
                    self.assertSucceeded(self.qadump("-f", "sqlite", "-o", target, database))
                    with sqlite3.connect(target) as connection:
                        records = [list(row) for row in
                                   connection.execute('SELECT * FROM "db" ORDER BY rowid')]
                else:
                    result = self.qadump("-f", output_format, database)
                    self.assertSucceeded(result)
                    rows = (delimited_rows(result.stdout, ",") if output_format == "csv"
                            else tsv_rows(result.stdout))
                    self.assertEqual(rows[0], ["A", "B"])
                    records = rows[1:]
                self.assertEqual(records, expected)

    def test_csv_and_tsv_bytes_follow_the_dialect_options(self):
        database = self.database(PAIR)
        cases = [
            ([], b'A,B\n1,"x,y"\n2,"say ""hi"""\n3,\n'),
            (["--no-header"], b'1,"x,y"\n2,"say ""hi"""\n3,\n'),
            (["--delimiter", ";"], b'A;B\n1;x,y\n2;"say ""hi"""\n3;\n'),
            (["--crlf"], b'A,B\r\n1,"x,y"\r\n2,"say ""hi"""\r\n3,\r\n'),
            # A row of one empty value is kept as "", not an empty line.
            (["--columns", "B"], b'B\n"x,y"\n"say ""hi"""\n""\n'),
            (["-f", "tsv"], b'A\tB\n1\tx,y\n2\tsay "hi"\n3\t\n'),
            (["-f", "tsv", "--crlf", "--no-header"], b'1\tx,y\r\n2\tsay "hi"\r\n3\t\r\n'),
            (["-f", "tsv", "--delimiter", ","], b'A,B\n1,x\\,y\n2,say "hi"\n3,\n'),
        ]
        for arguments, expected in cases:
            with self.subTest(arguments=arguments):
                result = self.qadump(*arguments, database)
                self.assertSucceeded(result)
                self.assertEqual(result.stdout, expected)

    def test_text_is_converted_from_the_code_page_and_failures_are_counted(self):
        # 127 letters and a Shift JIS pair that the 128-byte pieces split in two, and a text
        # that ends in half a pair.
        database = self.database("field text Name\nrecord \\x82e\nrecord " + "a" * 127 +
                                 "\\x82\\xA0\nrecord z\\x82\n")
        cases = [
            ([], ["\u00e9e", "a" * 127 + "\u00e9\u00e1", "z\u00e9"], None),
            (["--encoding", "CP850"], ["\u00e9e", "a" * 127 + "\u00e9\u00e1", "z\u00e9"], None),
            (["--encoding", "ASCII"], ["\ufffde", "a" * 127 + "\ufffd\ufffd", "z\ufffd"],
             "4 bytes did not convert from ASCII and were replaced by U+FFFD"),
            (["--encoding", "SHIFT_JIS"], ["\uff26", "a" * 127 + "\u3042", "z\ufffd"],
             "1 byte did not convert from SHIFT_JIS and was replaced by U+FFFD"),
        ]
        for arguments, names, replaced in cases:
            with self.subTest(arguments=arguments):
                for quiet in ([], ["--quiet"]):
                    result = self.qadump("-f", "jsonl", *quiet, *arguments, database)
                    self.assertSucceeded(result)
                    values = [json.loads(line)["Name"] for line in result.stdout.splitlines()]
                    self.assertEqual(values, names)
                    message = result.stderr.decode()
                    if replaced:  # reported even when quiet: bytes were replaced
                        self.assertIn(replaced, message)
                    else:
                        self.assertNotIn("convert", message)

    def test_a_table_fits_the_width_and_shows_control_characters(self):
        database = self.database("field text Name\nfield number Amount\nfield text Note\n"
                                 "record Ann|12.5|short\n"
                                 "record Bob\\x1B[31m|1234567.25|" + "long " * 20 + "\n")
        result = self.qadump("-f", "table", database, env={"COLUMNS": "40"})
        self.assertSucceeded(result)
        lines = result.stdout.decode().splitlines()
        self.assertEqual(len(lines), 4)
        self.assertTrue(all(len(line) <= 40 for line in lines), lines)
        self.assertTrue(lines[0].startswith("Name"))
        self.assertRegex(lines[1], r"^-+  -+  -+$")
        self.assertNotIn("\x1b", result.stdout.decode())
        self.assertIn("Bob\u241b[31m", lines[3])
        self.assertTrue(lines[3].endswith("\u2026"), lines[3])  # the long note is cut
        # Numbers align to the right: both amounts end in the same column.
        self.assertEqual(lines[2].index("12.5") + 4, lines[3].index("1234567.25") + 10)
        # The long text gives way first: the short columns stay whole.
        self.assertIn("1234567.25", lines[3])
        # --wide: every value whole, whatever the terminal's width.
        wide = self.qadump("-f", "table", "--wide", database, env={"COLUMNS": "40"})
        self.assertSucceeded(wide)
        self.assertIn(("long " * 20).strip(), wide.stdout.decode())
        self.assertEqual(wide.stdout, self.qadump("-f", "table", database,
                                                  env={"COLUMNS": "1000"}).stdout)

    def test_sql_sees_field_names_and_values_only_as_data(self):
        name = 'x"); DROP TABLE t; --'
        database = self.database(f"field text {name}\nfield text y\nrecord '); DELETE;|2\n")
        target = self.directory / "out.db"
        self.assertSucceeded(self.qadump("-f", "sqlite", "--table", "t", "-o", target,
                                         database))
        with sqlite3.connect(target) as connection:
            cursor = connection.execute('SELECT * FROM "t"')
            self.assertEqual([entry[0] for entry in cursor.description], [name, "y"])
            self.assertEqual(cursor.fetchall(), [("'); DELETE;", "2")])


class Options(QadumpTest):
    def test_columns_keep_the_named_fields_in_their_order(self):
        database = self.database(PEOPLE)
        cases = [
            ("At,Name", ["At", "Name"], ["13:05", 'Renée "Q"']),
            ("field 8,3", ["Field 8", "Amount"], ["x", "1234.5"]),  # any case, or a number
            ("Name_2", ["Name_2"], ["dup"]),
        ]
        for selection, header, first in cases:
            with self.subTest(selection):
                result = self.qadump("--columns", selection, database)
                self.assertSucceeded(result)
                rows = delimited_rows(result.stdout, ",")
                self.assertEqual(rows[0], header)
                self.assertEqual(rows[1], first)
        for selection, problem in (("Name,Nope", 'no field named "Nope" (did you mean Note?); '
                                                 'the fields are: ' + ", ".join(PEOPLE_COLUMNS)),
                                   ("Name,1", 'field "Name" is named twice')):
            with self.subTest(selection):
                result = self.qadump("--columns", selection, database)
                self.assertEqual(result.returncode, 1)
                self.assertEqual(result.stderr.decode(),
                                 f"qadump: {database}: --columns: {problem}\n")

    def test_formula_guard_protects_texts_only(self):
        database = self.database(
            "field text =Name\nfield number N\nfield money M\nfield wholetext W\n"
            "record =1+2|-5|-1.5|+x\nrecord @a|7|2|\\x09t\nrecord \\x0Dr|1|1|-y\n"
            "record plain|1|1|a=b\nrecord x|=1+2|-1a|\n")
        # A number or amount that does not parse as one is a text like any other.
        guarded = [["'=Name", "N", "M", "W"], ["'=1+2", "-5", "-$1.50", "'+x"],
                   ["'@a", "7", "$2.00", "'\tt"], ["'\rr", "1", "$1.00", "'-y"],
                   ["plain", "1", "$1.00", "a=b"], ["x", "'=1+2", "'-$1a.00", ""]]
        result = self.qadump("--formula-guard", database)
        self.assertSucceeded(result)
        self.assertEqual(delimited_rows(result.stdout, ","), guarded)
        result = self.qadump("--formula-guard", "--values", "typed", database)
        self.assertSucceeded(result)
        self.assertEqual(delimited_rows(result.stdout, ",")[1:3],
                         [["'=1+2", "-5", "-1.5", "'+x"], ["'@a", "7", "2", "'\tt"]])
        self.assertEqual(delimited_rows(result.stdout, ",")[5], ["x", "'=1+2", "'-$1a.00", ""])
        result = self.qadump("--formula-guard", "-f", "tsv", database)
        self.assertSucceeded(result)
        self.assertEqual(tsv_rows(result.stdout), guarded)
        result = self.qadump(database)  # off by default: the data as it is
        self.assertEqual(delimited_rows(result.stdout, ",")[1], ["=1+2", "-5", "-$1.50", "+x"])
        result = self.qadump("--formula-guard", "-f", "json", database)
        self.assertEqual(result.returncode, 2)
        self.assertIn(b"--formula-guard: only for CSV and TSV", result.stderr)

    def test_limit_and_offset_select_records(self):
        database = self.database("field text N\nrepeat 50 r#\n")
        cases = [
            (["--limit", "3"], ["r1", "r2", "r3"]),
            (["--offset", "48"], ["r49", "r50"]),
            (["--offset", "10", "--limit", "2"], ["r11", "r12"]),
            (["--limit", "0"], []),
            (["--offset", "60"], []),
            (["--limit", "99999999999999999999"], None),  # beyond any count: a usage error
        ]
        for arguments, expected in cases:
            with self.subTest(arguments=arguments):
                result = self.qadump(*arguments, database)
                if expected is None:
                    self.assertEqual(result.returncode, 2)
                    continue
                self.assertSucceeded(result)
                rows = delimited_rows(result.stdout, ",")
                self.assertEqual([row[0] for row in rows[1:]], expected)
                self.assertEqual(result.stderr.decode(),
                                 f"qadump: {database}: {len(expected)} "
                                 f"record{'' if len(expected) == 1 else 's'} written\n")

    def test_several_databases_give_the_same_files_and_messages_for_any_jobs(self):
        inputs = [self.database(f"field text N\nrepeat {n} {name}#\n", f"in/{name}.dtf")
                  for n, name in ((40, "a"), (3, "b"), (1, "c"), (700, "d"))]
        inputs.insert(2, self.directory / "in" / "missing.dtf")
        outcomes = []
        for jobs in ("1", "3"):
            with self.subTest(jobs=jobs):
                result = self.qadump("-j", jobs, "-o", "out", *inputs)
                self.assertEqual(result.returncode, 1)  # the missing one; the others converted
                files = {path.name: path.read_bytes() for path in (self.directory / "out").iterdir()}
                self.assertEqual(sorted(files), ["a.csv", "b.csv", "c.csv", "d.csv"])
                self.assertEqual(files["b.csv"], b"N\nb1\nb2\nb3\n")
                outcomes.append((result.stderr, files))
                for path in (self.directory / "out").iterdir():
                    path.unlink()
        # The same files and messages, the time of the summary aside.
        self.assertEqual([re.sub(rb", [0-9.]+ s\n", b"", stderr) for stderr, _ in outcomes],
                         [re.sub(rb", [0-9.]+ s\n", b"", outcomes[0][0])] * 2)
        self.assertEqual(outcomes[0][1], outcomes[1][1])
        lines = outcomes[0][0].decode().splitlines()
        self.assertRegex(lines.pop(), r"^qadump: 5 databases: 4 done, 1 failed, 0 skipped, "
                                      r"744 records, \d+\.\d s$")
        self.assertEqual(lines, [
            f"qadump: {inputs[0]}: 40 records written to out/a.csv",
            f"qadump: {inputs[1]}: 3 records written to out/b.csv",
            f"qadump: {inputs[2]}: no such file or directory",
            f"qadump: {inputs[3]}: 1 record written to out/c.csv",
            f"qadump: {inputs[4]}: 700 records written to out/d.csv",
        ])

    def test_databases_of_one_name_cannot_share_an_output_file(self):
        first = self.database(PAIR, "one/x.dtf")
        second = self.database(PAIR, "two/x.dtf")
        result = self.qadump("-q", "-f", "json", "-o", "out/", first, second)
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stderr.decode(),
                         f"qadump: out/x.json: is also the output of {first}\n")
        self.assertEqual(os.listdir(self.directory / "out"), ["x.json"])

    def test_an_existing_output_is_replaced_only_with_force(self):
        database = self.database(PAIR)
        for output_format, name in (("csv", "out.csv"), ("sqlite", "out.db")):
            with self.subTest(output_format):
                target = self.directory / name
                target.write_bytes(b"keep")
                result = self.qadump("-f", output_format, "-o", name, database)
                self.assertEqual(result.returncode, 1)
                self.assertEqual(result.stderr.decode(),
                                 f"qadump: {name}: file exists (use --force to replace it)\n")
                self.assertEqual(target.read_bytes(), b"keep")
                result = self.qadump("-q", "--force", "-f", output_format, "-o", name, database)
                self.assertSucceeded(result)
                self.assertEqual(result.stderr, b"")
                self.assertNotEqual(target.read_bytes(), b"keep")
                self.assertEqual(sorted(os.listdir(self.directory)), ["db.dtf", name])
                target.unlink()

    def test_sqlite_table_is_named_after_the_database_or_by_table(self):
        database = self.database(PAIR, "Orders 2024.dtf")
        for arguments, table in (([], "Orders 2024"), (["--table", "t"], "t")):
            with self.subTest(table):
                target = self.directory / f"{table}.db"
                self.assertSucceeded(self.qadump("-f", "sqlite", *arguments, "-o", target,
                                                 database))
                with sqlite3.connect(target) as connection:
                    count = connection.execute(f'SELECT count(*) FROM "{table}"').fetchone()
                self.assertEqual(count, (3,))

    def test_schema_and_info_describe_the_database(self):
        database = self.database(PEOPLE)
        kinds = ["text", "whole text", "number", "money", "date", "time", "text", "text"]
        decimals = ["", "", "as stored", "2", "", "", "", ""]
        grouping = ["", "", "no", "no", "", "", "", ""]
        for values, sql_types in (("display", None),
                                  ("typed", ["TEXT", "TEXT", "REAL", "REAL", "TEXT", "TEXT",
                                             "TEXT", "TEXT"])):
            with self.subTest(values=values):
                result = self.qadump("--schema", "--values", values, database)
                self.assertSucceeded(result)
                lines = result.stdout.decode().splitlines()
                header = ["#", "Name", "Kind", "Decimals", "Grouping", "Style"]
                self.assertEqual(re.split(r"\s{2,}", lines[0].strip()),
                                 header + (["SQL type"] if sql_types else []))
                # Cells by the columns the dashes mark out.
                spans = [match.span() for match in re.finditer(r"-+", lines[1])]
                rows = [[line[start:end + 2].strip() for start, end in spans]
                        for line in (line.ljust(len(lines[1]) + 2) for line in lines[2:])]
                self.assertEqual([row[:5] for row in rows],
                                 [[str(n + 1), column, kind, places, grouped] for n, (
                                     column, kind, places, grouped)
                                  in enumerate(zip(PEOPLE_COLUMNS, kinds, decimals, grouping))])
                if sql_types:
                    self.assertEqual([row[6] for row in rows], sql_types)
        # The same as data: the schema as CSV and JSON, the information as JSON.
        result = self.qadump("--schema", "--values", "typed", "-f", "csv", database)
        self.assertSucceeded(result)
        rows = delimited_rows(result.stdout, ",")
        self.assertEqual(rows[0], ["number", "name", "kind", "decimals", "grouping", "style",
                                   "sql_type"])
        self.assertEqual([row[1:5] for row in rows[1:]],
                         [list(row) for row in zip(PEOPLE_COLUMNS, kinds, decimals, grouping)])
        result = self.qadump("--schema", "-f", "json", database)
        self.assertSucceeded(result)
        schema = json.loads(result.stdout)
        self.assertEqual(schema["file"], str(database))
        self.assertEqual([(field["column"], field["kind"], field.get("decimals"),
                           field.get("grouping")) for field in schema["fields"]],
                         [(column, kind, int(places) if places.isdigit() else places or None,
                           {"": None, "no": False, "yes": True}[grouped])
                          for column, kind, places, grouped
                          in zip(PEOPLE_COLUMNS, kinds, decimals, grouping)])
        result = self.qadump("--info", "-f", "json", database)
        self.assertSucceeded(result)
        info = json.loads(result.stdout)
        self.assertEqual({key: info[key] for key in ("format", "layout", "version", "fields",
                                                     "records", "code_page", "damage",
                                                     "kept_as_text", "filter")},
                         {"format": "Q&A Database", "layout": "older", "version": 3, "fields": 8,
                          "records": 3, "code_page": "CP437", "damage": [], "kept_as_text": {},
                          "filter": None})
        self.assertEqual(info["settings"]["dates"], {"format": 9, "example": "02/05/1998"})
        self.assertEqual(info["settings"]["money"],
                         {"symbol": "$", "placement": "before", "blank": False, "decimals": 2,
                          "example": "$1,234.50"})
        # The JSON export carries the same settings, and every field's kind.
        document = json.loads(self.qadump("-f", "json", database).stdout)
        self.assertEqual(document["settings"], info["settings"])
        self.assertEqual([field["kind"] for field in document["fields"]], kinds)
        result = self.qadump("--info", database)
        self.assertSucceeded(result)
        info = dict(line.split(":", 1) for line in result.stdout.decode().splitlines())
        info = {key: value.strip() for key, value in info.items()}
        self.assertEqual(info["Format"], "Q&A Database")
        self.assertEqual(info["Layout"], "older (version 3)")
        self.assertEqual(info["Fields"], "8")
        self.assertEqual(info["Records"], "3")
        self.assertEqual(info["Code page"], "CP437")
        self.assertEqual(info["Dates"], "02/05/1998 (format 9)")
        self.assertEqual(info["Times"], "24-hour (13:05)")
        self.assertEqual(info["Money"], "$1,234.50 (the symbol before the amount, 2 decimals)")
        self.assertEqual(info["Numbers"], "1,234.5 (a decimal point)")
        self.assertEqual(info["Damage"], "none")
        self.assertEqual(info["Values"], "every value typed")
        self.assertRegex(info["Reader"], r"^/\S*libqareader\.so\S* \(version \d+\.\d+\.\d+\)$")
        self.assertEqual(info["Filter"], "the reader's own")

    def test_info_says_the_display_settings_in_words(self):
        cases = [
            ("settings currency=\\x9E placement=2 space=1 decimals=1 convention=2 time=3 date=4",
             {"Dates": "5/2/98 (format 4)", "Times": "24-hour with a dot (13.05)",
              "Money": "1.234 \u20a7 (the symbol after the amount with a blank, 0 decimals)",
              "Numbers": "1.234,5 (a decimal comma)"}),
            ("settings currency=\\x9C placement=1 space=0 decimals=4 time=1 date=11",
             {"Dates": "February  5, 1998 (format 11)", "Times": "12-hour (1:05 pm)",
              "Money": "\u00a31,234.500 (the symbol before the amount, 3 decimals)"}),
            ("settings currency=F placement=3 date=0",
             {"Dates": "02/05/1998 (format 0, shown as format 9)",
              "Money": "1,234.50 (no symbol, 2 decimals)"}),
            ("settings date=25", {"Dates": "02-05-1998 (format 25, shown as format 16)"}),
        ]
        for settings, expected in cases:
            with self.subTest(settings):
                database = self.database(settings + "\nfield money M\nrecord 1\n")
                result = self.qadump("--info", database)
                self.assertSucceeded(result)
                info = dict(line.split(":", 1) for line in result.stdout.decode().splitlines())
                self.assertEqual({key: info[key].strip() for key in expected}, expected)

    def test_help_explains_every_option_and_version_names_the_filter(self):
        result = self.qadump("--help")
        self.assertSucceeded(result)
        text = result.stdout.decode()
        for option in ("--format", "--output", "--values", "--table", "--columns", "--no-header",
                       "--delimiter", "--crlf", "--force", "--encoding", "--limit", "--offset",
                       "--strict", "--filter", "--schema", "--info", "--help", "--version",
                       "--jobs", "--quiet"):
            self.assertIn(option, text)
        self.assertGreaterEqual(text.count("\n                         qadump "), 15)
        result = self.qadump("--version")
        self.assertSucceeded(result)
        match = re.fullmatch(r"qadump \d+\.\d+\.\d+\nreader: (/\S*libqareader\.so\S*) "
                             r"\(version \d+\.\d+\.\d+\)\nfilter: the reader's own\n",
                             result.stdout.decode())
        self.assertIsNotNone(match, result.stdout)
        self.assertTrue(os.path.samefile(match.group(1), pathlib.Path(ARGS.qadump).parent.parent /
                                         "lib" / pathlib.Path(match.group(1)).name))
        result = self.qadump("--version", "--filter", ARGS.filter)
        self.assertSucceeded(result)
        self.assertRegex(result.stdout.decode().splitlines()[2],
                         rf"^filter: {re.escape(ARGS.filter)} \(built [A-Z][a-z]{{2}} [ \d]\d "
                         r"\d{4} \d\d:\d\d:\d\d\)$")


class Failures(QadumpTest):
    def assertFailure(self, result, status, line):
        self.assertEqual(result.returncode, status, result.stderr)
        self.assertEqual(result.stderr.decode(errors="replace"), line + "\n")

    def test_each_bad_input_is_one_line_and_leaves_no_output(self):
        people = self.database(PEOPLE, "people.dtf")

        def make(name, contents=None, mode=None, size=None):
            path = self.directory / name
            if contents is not None:
                path.unlink(missing_ok=True)  # the case before may have locked it (mode 0)
                path.write_bytes(contents)
            if size is not None:
                with open(path, "wb") as sparse:
                    sparse.truncate(size)
            if mode is not None:
                path.chmod(mode)
            return path

        (self.directory / "folder").mkdir()
        cases = [
            ("no such file", lambda: self.directory / "nope.dtf", "no such file or directory"),
            ("a directory", lambda: self.directory / "folder", "is a directory"),
            ("an empty file", lambda: make("empty.dtf", b""), "empty file"),
            ("not a database", lambda: make("text.dtf", b"just some text\n" * 300),
             "not a Q&A Database: a required part of the database was not found"),
            ("4 GiB", lambda: make("huge.dtf", size=1 << 32),
             "file is 4 GiB or larger; the format's offsets are 32-bit, so it cannot be read"),
        ]
        if os.geteuid() != 0:  # root reads any file
            cases.append(("no permission", lambda: make("locked.dtf", people.read_bytes(), 0),
                          "permission denied"))
        for name, path_of, text in cases:
            for output_format in ("csv", "sqlite"):
                with self.subTest(name, format=output_format):
                    path = path_of()
                    before = sorted(os.listdir(self.directory))
                    result = self.qadump("-f", output_format, "-o", "out", path)
                    self.assertFailure(result, 1, f"qadump: {path}: {text}")
                    self.assertEqual(sorted(os.listdir(self.directory)), before)

    def test_a_database_wider_than_an_sqlite_table_is_refused_in_words(self):
        # A crafted descriptor block of 2,013 fields, kept from fuzzing: more than an SQLite table
        # holds, while other formats write it whole.
        wide = (pathlib.Path(__file__).resolve().parents[2] / "fuzz" / "regressions" /
                "sqlite_writer_fuzzer" / "more-fields-than-a-table-holds")
        out = self.directory / "wide.db"
        self.assertFailure(self.qadump("-f", "sqlite", "-o", out, wide), 1,
                           f"qadump: {out}: 2,013 columns are more than an SQLite table holds "
                           "(2,000 columns); choose fewer with --columns, or write another format")
        self.assertFalse(out.exists())
        # What the message offers works.
        result = self.qadump("-f", "sqlite", "--columns", "Order no,Customer", "--table", "wide",
                             "-o", out, wide)
        self.assertSucceeded(result)
        with sqlite3.connect(out) as database:
            columns = [row[1] for row in database.execute('PRAGMA table_info("wide")')]
        self.assertEqual(columns, ["Order no", "Customer"])
        result = self.qadump("-f", "csv", wide)
        self.assertSucceeded(result)
        self.assertEqual(len(next(csv.reader(io.StringIO(result.stdout.decode())))), 2013)

    def test_blocks_passed_over_are_counted_as_blocks(self):
        # "record a" writes a value table of one entry for three fields: the
        # block is too short for it.  No record may be there to name.
        words = "a record block is too short for its value table and was passed over"
        fields = "field text A\nfield text B\nfield text C\n"
        for records, said, written in (
                ("record x|y|z\nrecord a\nrecord 1|2|3\n", "1 block, the first met at record 2",
                 "2 records"),
                ("record a\nrecord b\n", "2 blocks", "0 records")):
            with self.subTest(records=records):
                path = self.database(fields + records)
                result = self.qadump("-q", path)
                self.assertSucceeded(result)
                self.assertEqual(result.stderr.decode(),
                                 f"qadump: {path}: warning: {words} ({said}); {written} written\n")

    def test_damage_is_a_warning_and_with_strict_a_failure(self):
        whole = self.database(PEOPLE).read_bytes()
        cut = self.directory / "cut.dtf"
        cut.write_bytes(whole[:-40])  # into the last record's values
        result = self.qadump("-q", cut)
        self.assertSucceeded(result)
        rows = delimited_rows(result.stdout, ",")
        self.assertEqual(rows[0], PEOPLE_COLUMNS)
        self.assertEqual(rows[1][:3], PEOPLE_RECORDS[0][:3])
        damage = (f"qadump: {cut}: warning: the file ends inside a record (1 record affected, "
                  f"the first is record 3); 3 records written")
        lines = result.stderr.decode().splitlines()
        self.assertEqual(lines[0], damage)
        # Each line names a kind of damage; the count of records is said once.
        for line in lines[1:]:
            self.assertRegex(line, rf"^qadump: {re.escape(str(cut))}: warning: [a-z ]+ \(1 record "
                                   r"affected, the first is record \d+\)$")
        result = self.qadump(cut)
        self.assertSucceeded(result)
        lines = result.stderr.decode().splitlines()
        self.assertEqual(lines[0], f"qadump: {cut}: 3 records written")
        self.assertEqual(lines[1], damage.rsplit(";", 1)[0])
        self.assertNotIn("records written", "\n".join(lines[1:]))
        for output_format, target in (("csv", "out.csv"), ("sqlite", "out.db")):
            with self.subTest(strict=output_format):
                result = self.qadump("--strict", "-f", output_format, "-o", target, cut)
                self.assertEqual(result.returncode, 1)
                self.assertRegex(result.stderr.decode(),
                                 rf"^qadump: {re.escape(str(cut))}: damaged: the file ends inside "
                                 rf"a record \(1 record affected, the first is record 3\)"
                                 rf"[^\n]*; {target} was not written\n$")
                self.assertEqual(sorted(os.listdir(self.directory)), ["cut.dtf", "db.dtf"])
        # Every sample, cut inside its records: read as far as it goes, with warnings.
        for sample in sorted(pathlib.Path(ARGS.samples).glob("*.dtf")):
            data = sample.read_bytes()
            for size in (len(data) * 3 // 4, len(data) - 40):
                with self.subTest(sample=sample.name, size=size):
                    cut_sample = self.directory / "sample.dtf"
                    cut_sample.write_bytes(data[:size])
                    result = self.qadump("-q", "-f", "jsonl", cut_sample)
                    self.assertSucceeded(result)
                    written = len(result.stdout.splitlines())
                    lines = result.stderr.decode().splitlines()
                    self.assertTrue(lines)
                    for index, line in enumerate(lines):
                        count = f"; {written} records written" if index == 0 else ""
                        self.assertRegex(line, rf"^qadump: {re.escape(str(cut_sample))}: warning: "
                                               rf"[a-z ]+ \(1 record affected, the first is "
                                               rf"record \d+\){count}$")
                    result = self.qadump("--strict", "-o", "out.csv", cut_sample)
                    self.assertEqual(result.returncode, 1)
                    self.assertFalse((self.directory / "out.csv").exists())
                    cut_sample.unlink()
        # A sound database is never damaged.
        result = self.qadump("--strict", self.directory / "db.dtf")
        self.assertSucceeded(result)
        self.assertEqual(result.stderr.decode(),
                         f"qadump: {self.directory / 'db.dtf'}: 3 records written\n")

    def test_a_damaged_file_makes_qadump_write_only_what_the_file_holds(self):
        # A hundred texts a record, each claiming 32,767 bytes: the file ends
        # inside the first text of every record.
        database = self.database("fields 100 text F\nclaim 32767\nrepeat 20 " + "|" * 99 + "\n")
        size = database.stat().st_size
        result = self.qadump("-q", "-f", "csv", database)
        self.assertSucceeded(result)
        # Each record shows at most the bytes from its first value to the end,
        # never the blanks of bytes that are not there.
        self.assertLess(len(result.stdout), 21 * (size + 100))
        self.assertNotIn(b"    ", result.stdout)
        self.assertIn(f"qadump: {database}: warning: the file ends inside a record (20 records "
                      f"affected, the first is record 1); 20 records written",
                      result.stderr.decode().splitlines())
        result = self.qadump("--strict", "-f", "csv", database)
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stdout, b"")

    def test_a_table_takes_its_widths_from_records_of_bounded_bytes(self):
        # Records of texts as long as a record can hold (every second one of
        # ten texts over the same 30,000 bytes of its block: twice the block's
        # 30,034 bytes are kept, 68 of them in the fifth text), then a record
        # whose fifth text is longer than any before it.
        database = self.database("fields 10 text F\nclaim 30000|-30000\nrepeat 600 "
                                 + "x" * 30000 + "|||||||||\nclaim\nrecord ||||"
                                 + "y" * 20000 + "|||||\nrecord " + "x" * 30000 + "\n")
        result = self.qadump("-q", "-f", "table", database)
        self.assertSucceeded(result)
        lines = result.stdout.decode().splitlines()
        self.assertEqual(len(lines), 2 + 602)
        # The widths come from the records that fill the sample's bytes (555
        # records), not from all 1,000 first records: the later, longer text
        # is cut.
        longer = lines[2 + 600]
        self.assertTrue("y" * 67 + "\u2026" in longer and "y" * 68 not in longer,
                        f"the longer text shows {longer.count('y')} characters")

    def test_standard_input_is_read_as_a_database(self):
        database = self.database(PEOPLE)
        expected = self.qadump("-q", database).stdout
        with open(database, "rb") as stdin:
            result = self.qadump("-", stdin=stdin)
        self.assertSucceeded(result)
        self.assertEqual(result.stdout, expected)
        self.assertEqual(result.stderr, b"qadump: standard input: 3 records written\n")
        result = self.qadump("-q", "-", input=database.read_bytes())  # through a pipe
        self.assertSucceeded(result)
        self.assertEqual(result.stdout, expected)
        result = self.qadump("-f", "sqlite", "-o", "out/", "-", self.database(PAIR, "pair.dtf"),
                             input=database.read_bytes())
        self.assertSucceeded(result)
        self.assertEqual(sorted(os.listdir(self.directory / "out")), ["pair.db", "stdin.db"])
        with sqlite3.connect(self.directory / "out" / "stdin.db") as connection:
            self.assertEqual(connection.execute('SELECT count(*) FROM "stdin"').fetchone(), (3,))
        huge = self.directory / "huge.dtf"
        with open(huge, "wb") as sparse:
            sparse.truncate(1 << 32)
        for name, stdin, text in (
                ("empty", os.devnull, "empty file"),
                ("4 GiB", huge, "file is 4 GiB or larger; the format's offsets are 32-bit, so it "
                                "cannot be read")):
            with self.subTest(name):
                with open(stdin, "rb") as source:
                    result = self.qadump("-", stdin=source)
                self.assertFailure(result, 1, f"qadump: standard input: {text}")

    def test_messages_show_control_characters_as_symbols(self):
        name = "Na\x1b]0;title\x07me"
        database = self.database("field number Na\\x1B]0;title\\x07me\nrecord 12a\nrecord 1\n")
        shown = "Na\u241b]0;title\u2407me"
        result = self.qadump("--values", "typed", "-q", database)
        self.assertSucceeded(result)
        self.assertEqual(result.stdout.decode().splitlines()[0], name)  # the data keeps it
        self.assertEqual(result.stderr.decode(),
                         f'qadump: {database}: warning: field "{shown}": 1 value kept as text '
                         f'(not a number), the first in record 1\n')
        result = self.qadump("--columns", "1,1", database)
        self.assertFailure(result, 1, f'qadump: {database}: --columns: field "{shown}" is named '
                                      f'twice')
        strange = self.directory / "a\x1b[2Jb.dtf"
        strange.write_bytes(b"just some text\n" * 300)
        result = self.qadump(strange)
        self.assertFailure(result, 1, f"qadump: {self.directory}/a\u241b[2Jb.dtf: not a Q&A "
                                      f"Database: a required part of the database was not found")

    def test_a_filter_that_is_missing_or_not_ours_is_refused(self):
        database = self.database(PAIR)
        not_filter = "the library does not identify itself as a Q&A Database filter"
        cases = [
            ("/no/such/libqafilter.so",
             "cannot load the filter library: cannot open shared object file: "
             "No such file or directory"),
            (ARGS.impostor, f"{not_filter} (its save size is 8, not 16)"),
            ("libm.so.6", f"{not_filter} (it has no FylGetInfo)"),
        ]
        for library, text in cases:
            with self.subTest(library):
                result = self.qadump("--filter", library, "-o", "out.csv", database)
                self.assertFailure(result, 1, f"qadump: {library}: {text}")
                self.assertFalse((self.directory / "out.csv").exists())

    def test_usage_errors_are_one_line_and_status_2(self):
        database = self.database(PAIR)
        cases = [
            [],
            ["-f", "xml", database],
            ["--limit", "ten", database],
            ["--offset", "-1", database],
            ["-j", "0", database],
            ["--bogus", database],
            ["-f", "sqlite", database],
            ["--schema", "--info", database],
            ["--encoding", "NO-SUCH-CODE-PAGE", database],
            ["--delimiter", "ab", database],
            ["-f", "tsv", "--delimiter", "t", database],
            ["--columns", "A,,B", database],
            [database, "-o"],
            ["--values", "numbers", database],
            ["--values", "typed", "--filter", ARGS.filter, database],
            ["-", "-"],
        ]
        for arguments in cases:
            with self.subTest(arguments=arguments):
                result = self.qadump(*arguments)
                self.assertEqual(result.returncode, 2)
                self.assertEqual(result.stdout, b"")
                message = result.stderr.decode()
                self.assertRegex(message, r"^qadump: [^\n]+\n$")
        result = self.qadump("--values", "typed", "--filter", ARGS.filter, database)
        self.assertEqual(result.stderr.decode(),
                         "qadump: --values typed: an outside filter (--filter) gives display texts "
                         "only; typed values need the reader's own filter\n")

    def test_mistakes_are_answered_helpfully(self):
        named = "field text Name\nfield number Note\nrecord a|1\nrecord b|2\n"
        database = self.database(named)
        other = self.database(named, "other.dtf")
        cases = [
            (["--fromat", "csv", database],
             "--fromat: unknown option (did you mean --format?) (see qadump --help)"),
            (["--strcit", database],
             "--strcit: unknown option (did you mean --strict?) (see qadump --help)"),
            (["--nothing-like-it", database], "--nothing-like-it: unknown option (see qadump --help)"),
            (["--help=x"], '--help: takes no value ("--help=x" was given)'),
            (["--vers=2"], '--version: takes no value ("--vers=2" was given)'),
            (["-f", "jsn", database], '--format: unknown format "jsn" (did you mean json?)'),
            (["--encoding", "cp8500", database], '--encoding: unknown code page "cp8500" (did you '
                                                 'mean CP850?) (see qadump --list-code-pages)'),
            # Options that would do nothing together.
            (["--info", "-f", "csv", database],
             "--info: -f csv is not one of its forms (table or json)"),
            (["--schema", "-f", "jsonl", database],
             "--schema: -f jsonl is not one of its forms (table, csv or json)"),
            (["--schema", "--limit", "3", database], "--limit: does nothing with --schema"),
            (["--info", "--columns", "A", database], "--columns: does nothing with --info"),
            (["--info", "--no-header", database], "--no-header: does nothing with --info"),
            (["--table", "t", database],
             "--table: names an SQL table or a workbook's sheet, not for -f csv"),
            (["-f", "json", "--no-header", database], "--no-header: only for CSV and TSV, not -f json"),
            (["-f", "jsonl", "--crlf", database], "--crlf: only for CSV and TSV, not -f jsonl"),
            (["-f", "sqlite", "-o", "x.db", "--delimiter", ";", database],
             "--delimiter: only for CSV and TSV, not -f sqlite"),
            (["--wide", "-f", "csv", database], "--wide: only for a table, not -f csv"),
            ([database, other], "several databases to standard output as CSV would give a header "
                                "row for each: write them to a directory (-o DIR/), or add "
                                "--no-header"),
            (["-f", "json", database, other], "several databases to standard output as JSON would "
                                              "not be one JSON document: write them to a directory "
                                              "(-o DIR/), or use -f jsonl"),
        ]
        for arguments, message in cases:
            with self.subTest(arguments=arguments):
                result = self.qadump(*arguments)
                self.assertEqual((result.returncode, result.stderr.decode()),
                                 (2, f"qadump: {message}\n"))
                self.assertEqual(result.stdout, b"")
        # A field that is not there: the fields are listed, the closest named.
        result = self.qadump("--columns", "nmae", database)
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stderr.decode(),
                         f'qadump: {database}: --columns: no field named "nmae" (did you mean '
                         f'Name?); the fields are: Name, Note\n')
        # What is honoured: CSV's options choose CSV on a terminal too; several
        # databases without a header row; the schema of the chosen columns.
        result = self.qadump("--no-header", database, other)
        self.assertSucceeded(result)
        self.assertEqual(result.stdout, b"a,1\nb,2\n" * 2)
        result = self.qadump("--schema", "-f", "csv", "--columns", "Note", database)
        self.assertSucceeded(result)
        self.assertEqual(result.stdout, b"number,name,kind,decimals,grouping,style\n"
                                        b"2,Note,number,as stored,no,2\n")

    def test_help_fits_80_columns_and_code_pages_are_listed(self):
        result = self.qadump("--help")
        self.assertSucceeded(result)
        for line in result.stdout.decode().splitlines():
            self.assertLessEqual(len(line), 80, line)
        result = self.qadump("--list-code-pages")
        self.assertSucceeded(result)
        database = self.database(PAIR)
        lines = result.stdout.decode().splitlines()
        self.assertIn("  CP437        DOS United States (the default)", lines)
        self.assertIn("  CP850        DOS Western Europe", lines)
        for line in lines[1:]:
            name = line.split()[0]
            self.assertSucceeded(self.qadump("-q", "--encoding", name, database))

    def test_a_reader_that_goes_away_ends_the_output_quietly(self):
        database = self.database("field text N\nfield text M\nrepeat 20000 row #|" +
                                 "x" * 60 + "\n")
        process = subprocess.Popen([ARGS.qadump, database], stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE)
        process.stdout.read(100)
        process.stdout.close()
        stderr = process.stderr.read()
        process.wait(timeout=120)
        self.assertEqual(process.returncode, -signal.SIGPIPE)
        self.assertEqual(stderr, b"")


GOLDEN_FORMATS = ("table", "csv", "tsv", "json", "jsonl", "sqlite")


def sqlite_dump(path, table):
    """The table as qadump created it and its rows with their SQLite types, one JSON line each:
    independent of the SQLite version that reads it back."""
    connection = sqlite3.connect(path)
    try:
        connection.text_factory = lambda data: data.decode("utf-8", "surrogateescape")
        (create,) = connection.execute("SELECT sql FROM sqlite_master WHERE type = 'table' AND "
                                       "name = ?", (table,)).fetchone()
        lines = [create + ";"]
        for row in connection.execute(f'SELECT * FROM "{table}" ORDER BY rowid'):
            lines.append(json.dumps(list(row)))
    finally:
        connection.close()
    return ("\n".join(lines) + "\n").encode()


class Golden(QadumpTest):
    """Display values, byte for byte as they were before qadump read through the reader: every
    sample and fixture in every format, and the writers' options on a few.  The golden files
    change only with a deliberate change of the display output: then --write-golden writes them
    again from the qadump given."""

    def cases(self):
        """(case, database, arguments, environment, formats) for every golden run."""
        databases = {path.stem: path for path in sorted(pathlib.Path(ARGS.samples).glob("*.dtf"))}
        fixtures = sorted(pathlib.Path(ARGS.golden, "fixtures").glob("*.txt"))
        for fixture in fixtures:
            databases[fixture.stem] = self.database(fixture.read_text(), fixture.stem + ".dtf")
        runs = [(name, path, [], {}, GOLDEN_FORMATS) for name, path in databases.items()]
        runs += [
            ("code_page-ascii", databases["code_page"], ["--encoding", "ASCII"], {}, ["csv"]),
            ("code_page-shift_jis", databases["code_page"], ["--encoding", "SHIFT_JIS"], {},
             ["csv", "jsonl"]),
            ("contacts-cp850", databases["contacts"], ["--encoding", "CP850"], {}, ["csv"]),
            ("people-columns", databases["people"], ["--columns", "At,Name,field 8,3"], {},
             ["table", "csv", "json", "sqlite"]),
            ("many_records-offset", databases["many_records"], ["--offset", "998", "--limit", "4"],
             {}, ["table", "csv", "json", "sqlite"]),
            ("pair-dialect", databases["pair"], ["--delimiter", ";", "--crlf", "--no-header"], {},
             ["csv", "tsv"]),
            ("orders-limit0", databases["orders"], ["--limit", "0"], {}, GOLDEN_FORMATS),
            ("orders-wide", databases["orders"], [], {"COLUMNS": "200"}, ["table"]),
            ("orders-narrow", databases["orders"], [], {"COLUMNS": "30"}, ["table"]),
        ]
        return runs

    def output(self, database, output_format, arguments, environment):
        if output_format == "sqlite":
            target = self.directory / "golden.db"
            result = self.qadump("-q", "-f", "sqlite", "--table", "t", "-o", target, *arguments,
                                 database)
            self.assertSucceeded(result)
            dump = sqlite_dump(target, "t")
            target.unlink()
            return dump
        result = self.qadump("-q", "-f", output_format, *arguments, database,
                             env={"COLUMNS": "80", **environment})
        self.assertSucceeded(result)
        return result.stdout

    def test_display_output_is_unchanged_for_every_sample_and_fixture(self):
        golden = pathlib.Path(ARGS.golden)
        for case, database, arguments, environment, formats in self.cases():
            for output_format in formats:
                with self.subTest(case=case, format=output_format):
                    path = golden / f"{case}.{output_format}"
                    produced = self.output(database, output_format, arguments, environment)
                    if ARGS.write_golden:
                        path.write_bytes(produced)
                    else:
                        self.assertEqual(produced, path.read_bytes(), f"{path} differs")


DECIMAL = re.compile(r"-?(0|[1-9][0-9]*)(\.[0-9]+)?")


def significant_digits(text):
    return len(text.lstrip("-").replace(".", "").lstrip("0"))


def json_records(data):
    """JSON lines with every number read as an exact Decimal."""
    return [json.loads(line, parse_float=decimal.Decimal, parse_int=decimal.Decimal)
            for line in data.decode().splitlines()]


class Typed(QadumpTest):
    """--values typed: every sample and fixture in every format, read back with each format's
    own reader, holds the same typed values; SQLite columns have their kinds' types."""

    def databases(self):
        databases = {path.stem: path for path in sorted(pathlib.Path(ARGS.samples).glob("*.dtf"))}
        for fixture in sorted(pathlib.Path(ARGS.golden, "fixtures").glob("*.txt")):
            databases[fixture.stem] = self.database(fixture.read_text(), fixture.stem + ".dtf")
        return databases

    def typed(self, *arguments):
        result = self.qadump("-q", "--values", "typed", *arguments)
        self.assertSucceeded(result)
        return result.stdout

    def sqlite_export(self, database, values="typed"):
        """The data table (name, types, rows with their SQLite types) and the field table."""
        target = self.directory / "typed.db"
        if target.exists():
            target.unlink()
        result = self.qadump("-q", "--values", values, "-f", "sqlite", "--table", "t", "-o",
                             target, database)
        self.assertSucceeded(result)
        with sqlite3.connect(target) as connection:
            types = [row[2] for row in connection.execute('PRAGMA table_info("t")')]
            rows = connection.execute('SELECT * FROM "t" ORDER BY rowid').fetchall()
            connection.row_factory = sqlite3.Row
            fields = [dict(row) for row in
                      connection.execute('SELECT * FROM "t_fields" ORDER BY number')]
        return types, rows, fields

    def test_every_sample_and_fixture_holds_the_same_typed_values_in_every_format(self):
        for name, database in self.databases().items():
            with self.subTest(database=name):
                self.check_database(database)

    def check_database(self, database):
        rows = delimited_rows(self.typed("-f", "csv", database), ",")
        header, records = rows[0], rows[1:]
        display = delimited_rows(self.qadump("-q", "-f", "csv", database).stdout, ",")[1:]
        self.assertEqual(tsv_rows(self.typed("-f", "tsv", database)), rows)
        lines = json_records(self.typed("-f", "jsonl", database))
        document = json.loads(self.typed("-f", "json", database), parse_float=decimal.Decimal,
                              parse_int=decimal.Decimal)
        self.assertEqual(document["records"], lines)
        kinds = [field["kind"] for field in document["fields"]]
        self.assertEqual([field["column"] for field in document["fields"]], header)
        types, sqlite_rows, fields = self.sqlite_export(database)
        self.assertEqual([field["kind"] for field in fields], kinds)
        self.assertEqual([field["sql_type"] for field in fields], types)
        # Control characters are symbols in a table, so each record is one line.
        table = self.typed("-f", "table", database).decode().splitlines()
        self.assertEqual(len(table), len(records) + 2)
        self.assertEqual(len(lines), len(records))
        self.assertEqual(len(sqlite_rows), len(records))
        for number, (row, shown, line, stored) in enumerate(
                zip(records, display, lines, sqlite_rows), start=1):
            self.assertEqual(list(line), header)
            for column, kind, sql_type, text, display_text, value, held in zip(
                    header, kinds, types, row, shown, line.values(), stored):
                where = f"record {number}, {column}: {text!r}"
                if value is None:  # an empty number, money, date or time
                    self.assertEqual((text, held), ("", None), where)
                elif isinstance(value, decimal.Decimal):
                    self.assertIn(kind, ("number", "money"), where)
                    self.assertRegex(text, DECIMAL, where)
                    self.assertEqual(value, decimal.Decimal(text), where)
                    self.check_sqlite_number(held, text, sql_type, where)
                else:
                    self.assertEqual(value, text, where)
                    self.check_text(kind, text, display_text, held, sql_type, where)

    def check_sqlite_number(self, held, text, sql_type, where):
        if significant_digits(text) > 15 and (sql_type == "REAL" or "." in text or
                                              abs(int(text)) >= 1 << 63):
            self.assertEqual(held, text.encode(), where)  # exact, as a BLOB
            return
        if sql_type == "INTEGER" and "." not in text:
            self.assertEqual((type(held), held), (int, int(text)), where)
        else:
            self.assertEqual((type(held), held), (float, float(text)), where)

    def check_text(self, kind, text, display_text, held, sql_type, where):
        """A text, an ISO date or time, or a value kept as text: its display text."""
        if kind == "date" and text != display_text:
            datetime.date.fromisoformat(text)
            self.assertRegex(text, r"^\d{4}-\d\d-\d\d$", where)
        elif kind == "time" and text != display_text:
            self.assertRegex(text, r"^([01]\d|2[0-3]):[0-5]\d$", where)
        elif kind in ("number", "money"):
            self.assertEqual(text, display_text, where)  # kept as text
            if isinstance(held, bytes):
                # SQLite's numeric columns would read a text that spells a number as that
                # number: such a text is kept as a BLOB of its bytes.
                self.assertEqual(held, text.encode(), where)
                return
        self.assertEqual(held, text, where)

    def test_sqlite_sums_money_exactly_and_orders_dates(self):
        orders = pathlib.Path(ARGS.samples) / "orders.dtf"
        rows = delimited_rows(self.typed("--columns", "Order date,Total,Quantity", orders), ",")
        types, stored, fields = self.sqlite_export(orders)
        self.assertEqual(types, ["TEXT", "TEXT", "TEXT", "TEXT", "TEXT", "INTEGER", "REAL",
                                 "REAL", "REAL", "REAL", "TEXT", "TEXT", "TEXT"])
        target = self.directory / "typed.db"
        with sqlite3.connect(target) as connection:
            self.assertEqual(connection.execute(
                'SELECT DISTINCT typeof("Total"), typeof("Quantity"), typeof("Order date") '
                'FROM "t"').fetchall(), [("real", "integer", "text")])
            total = connection.execute('SELECT round(sum("Total"), 2) FROM "t"').fetchone()[0]
            self.assertEqual(decimal.Decimal(str(total)),
                             sum(decimal.Decimal(row[1]) for row in rows[1:]))
            by_date = connection.execute('SELECT "Order date", round(sum("Total"), 2) FROM "t" '
                                         'GROUP BY 1 ORDER BY 1').fetchall()
            sums = {}
            for day, amount, _ in rows[1:]:
                sums[day] = sums.get(day, 0) + decimal.Decimal(amount)
            self.assertEqual([(day, decimal.Decimal(str(amount))) for day, amount in by_date],
                             sorted(sums.items()))
            self.assertEqual(connection.execute(
                'SELECT count(*) FROM "t" WHERE "Total" > 900 AND "Quantity" >= 12').fetchone(),
                (sum(1 for _, amount, quantity in rows[1:]
                     if decimal.Decimal(amount) > 900 and int(quantity) >= 12),))

    def test_the_field_table_keeps_what_the_database_showed(self):
        samples = pathlib.Path(ARGS.samples)
        for values in ("display", "typed"):
            with self.subTest(values=values):
                types, _, fields = self.sqlite_export(samples / "orders.dtf", values)
                self.assertEqual(set(types), {"TEXT"} if values == "display" else
                                 {"TEXT", "INTEGER", "REAL"})
                by_column = {field["column"]: field for field in fields}
                self.assertEqual(
                    {key: by_column["Total"][key] for key in (
                        "name", "number", "kind", "decimals", "grouping", "style", "example")},
                    {"name": "Total", "number": 9, "kind": "money", "decimals": 2,
                     "grouping": 1, "style": 2, "example": "$1,234.50"})
                self.assertEqual((by_column["Weight kg"]["decimals"],
                                  by_column["Quantity"]["example"],
                                  by_column["Order date"]["example"], by_column["Time"]["example"],
                                  by_column["Notes"]["decimals"], by_column["Notes"]["example"]),
                                 ("as stored", "1,234", "Feb 5, 1998", "1:05 pm", None, None))
        settings = ("date_format", "date_example", "time_format", "currency_symbol",
                    "currency_placement", "currency_blank", "decimal_mark", "money_decimals")
        for sample, expected in (
                ("orders", (1, "Feb 5, 1998", "12-hour", "$", "before", 0, ".", 2)),
                ("events", (17, "05.02.98", "24-hour with a dot", "\u20a7", "after", 1, ",", 0)),
                ("contacts", (18, "05.02.1998", "24-hour", "$", "before", 0, ",", 2))):
            with self.subTest(sample):
                _, _, fields = self.sqlite_export(samples / f"{sample}.dtf")
                for field in fields:
                    self.assertEqual(tuple(field[key] for key in settings), expected)

    def test_values_kept_as_text_are_warned_about_per_field(self):
        database = self.database("field date Date\nfield time Time\nfield money Price\n"
                                 "record 1998/02/05|13:05|1.5\nrecord 1998/13/01|25:70|1.5\n"
                                 "record 1998/02/30|7|1.2.3\nrecord 98/02/05|12:00|\n")
        result = self.qadump("--values", "typed", database)
        self.assertSucceeded(result)
        self.assertEqual(delimited_rows(result.stdout, ","), [
            ["Date", "Time", "Price"], ["1998-02-05", "13:05", "1.5"],
            ["13/01/1998", "25:70", "1.5"], ["02/30/1998", "7:", "$1.2."],
            ["02/05/98", "12:00", ""]])
        self.assertEqual(result.stderr.decode().splitlines(), [
            f"qadump: {database}: 4 records written",
            f'qadump: {database}: warning: field "Date": 3 values kept as text (bad month, '
            f'bad day, bad year), the first in record 2',
            f'qadump: {database}: warning: field "Time": 2 values kept as text (bad hour, '
            f'not a time), the first in record 2',
            f'qadump: {database}: warning: field "Price": 1 value kept as text (not a number), '
            f'the first in record 3'])
        # Display values are what the database shows: nothing to warn about.
        result = self.qadump(database)
        self.assertEqual(result.stderr.decode(), f"qadump: {database}: 4 records written\n")

    def test_numbers_longer_than_sqlite_holds_are_stored_exactly(self):
        database = self.database("field number N\nfield number0 W\nfield money M\n"
                                 "record 123456789012345|9223372036854775807|1234567890123.45\n"
                                 "record 1234567890123456|9223372036854775808|12345678901234.56\n"
                                 "record -0.000001234567890123|-9223372036854775808|0.01\n")
        target = self.directory / "long.db"
        result = self.qadump("--values", "typed", "-f", "sqlite", "-o", target, database)
        self.assertSucceeded(result)
        with sqlite3.connect(target) as connection:
            rows = connection.execute('SELECT typeof(N), N, typeof(W), W, typeof(M), M '
                                      'FROM "db" ORDER BY rowid').fetchall()
        self.assertEqual(rows, [
            ("real", 123456789012345.0, "integer", 9223372036854775807, "real", 1234567890123.45),
            ("blob", b"1234567890123456", "blob", b"9223372036854775808",
             "blob", b"12345678901234.56"),
            ("real", -0.000001234567890123, "integer", -9223372036854775808, "real", 0.01)])
        warning = ("longer than an SQLite number holds exactly; stored as exact decimal text, "
                   "in a BLOB")
        self.assertEqual(result.stderr.decode().splitlines()[1:], [
            f'qadump: {database}: warning: field "N": 1 number is {warning}',
            f'qadump: {database}: warning: field "W": 1 number is {warning}',
            f'qadump: {database}: warning: field "M": 1 number is {warning}'])
        lines = json_records(self.typed("-f", "jsonl", database))
        self.assertEqual([line["N"] for line in lines],
                         [decimal.Decimal("123456789012345"), decimal.Decimal("1234567890123456"),
                          decimal.Decimal("-0.000001234567890123")])


def main():
    global ARGS
    parser = argparse.ArgumentParser(description=__doc__)
    for option in ("--qadump", "--make-fixture", "--impostor", "--filter"):
        parser.add_argument(option, required=True)
    parser.add_argument("--samples")
    parser.add_argument("--golden")
    parser.add_argument("--write-golden", action="store_true",
                        help="write the golden files instead of comparing with them")
    parser.add_argument("group", choices=["formats", "options", "failures", "golden", "typed"])
    ARGS, rest = parser.parse_known_args()
    for name in ("qadump", "make_fixture", "impostor", "filter", "samples", "golden"):
        if getattr(ARGS, name) is not None:
            setattr(ARGS, name, os.path.abspath(getattr(ARGS, name)))
    group = {"formats": Formats, "options": Options, "failures": Failures,
             "golden": Golden, "typed": Typed}[ARGS.group]
    suite = unittest.defaultTestLoader.loadTestsFromTestCase(group)
    outcome = unittest.TextTestRunner(verbosity=2).run(suite)
    sys.exit(0 if outcome.wasSuccessful() else 1)


if __name__ == "__main__":
    main()
