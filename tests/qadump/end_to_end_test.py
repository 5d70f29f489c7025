#!/usr/bin/env python3
"""qadump end to end: the built program, loading the built filter beside it, run on small
databases that make_fixture writes from descriptions stated in each test.

Groups (the last argument): formats, options, failures."""

import argparse
import csv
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
        for selection, problem in (("Name,Nope", 'no field named "Nope"'),
                                   ("Name,1", 'field "Name" is named twice')):
            with self.subTest(selection):
                result = self.qadump("--columns", selection, database)
                self.assertEqual(result.returncode, 1)
                self.assertEqual(result.stderr.decode(),
                                 f"qadump: {database}: --columns: {problem}\n")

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
        self.assertEqual(outcomes[0], outcomes[1])
        lines = outcomes[0][0].decode().splitlines()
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
        result = self.qadump("--schema", database)
        self.assertSucceeded(result)
        lines = result.stdout.decode().splitlines()
        self.assertEqual(lines[0].split(), ["#", "Name", "Kind", "Style"])
        rows = [re.fullmatch(r"\s*(\d+)  (.+?)\s+(text|other)\s+\d+", line).groups()
                for line in lines[2:]]
        self.assertEqual(rows, [(str(n + 1), column, "text" if text else "other")
                                for n, (column, text)
                                in enumerate(zip(PEOPLE_COLUMNS, PEOPLE_TEXT))])
        result = self.qadump("--info", database)
        self.assertSucceeded(result)
        info = dict(line.split(":", 1) for line in result.stdout.decode().splitlines())
        info = {key: value.strip() for key, value in info.items()}
        self.assertEqual(info["Format"], "Q&A Database")
        self.assertEqual(info["Fields"], "8")
        self.assertEqual(info["Records"], "3")
        self.assertEqual(info["Code page"], "CP437")
        self.assertRegex(info["Filter"], r"libqafilter\.so.*, built [A-Z][a-z]{2} [ \d]\d \d{4} "
                                         r"\d\d:\d\d:\d\d$")

    def test_help_explains_every_option_and_version_names_the_filter(self):
        result = self.qadump("--help")
        self.assertSucceeded(result)
        text = result.stdout.decode()
        for option in ("--format", "--output", "--table", "--columns", "--no-header",
                       "--delimiter", "--crlf", "--force", "--encoding", "--limit", "--offset",
                       "--filter", "--schema", "--info", "--help", "--version", "--jobs",
                       "--quiet"):
            self.assertIn(option, text)
        self.assertGreaterEqual(text.count("\n                         qadump "), 12)
        result = self.qadump("--version")
        self.assertSucceeded(result)
        self.assertRegex(result.stdout.decode(),
                         r"^qadump \d+\.\d+\.\d+\nfilter: /\S*libqafilter\.so\S* \(built .+\)\n$")


class Failures(QadumpTest):
    def assertFailure(self, result, status, line):
        self.assertEqual(result.returncode, status, result.stderr)
        self.assertEqual(result.stderr.decode(errors="replace"), line + "\n")

    def test_each_bad_input_is_one_line_and_leaves_no_output(self):
        people = self.database(PEOPLE, "people.dtf")

        def make(name, contents=None, mode=None, size=None):
            path = self.directory / name
            if contents is not None:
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

    def test_a_truncated_database_gives_what_the_filter_reads(self):
        whole = self.database(PEOPLE).read_bytes()
        cut = self.directory / "cut.dtf"
        cut.write_bytes(whole[:-40])  # into the last record's values
        result = self.qadump("-q", cut)
        self.assertSucceeded(result)
        rows = delimited_rows(result.stdout, ",")
        self.assertEqual(rows[0], PEOPLE_COLUMNS)
        self.assertEqual(rows[1][:3], PEOPLE_RECORDS[0][:3])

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
            ["--columns", "A,,B", database],
            [database, "-o"],
        ]
        for arguments in cases:
            with self.subTest(arguments=arguments):
                result = self.qadump(*arguments)
                self.assertEqual(result.returncode, 2)
                self.assertEqual(result.stdout, b"")
                message = result.stderr.decode()
                self.assertRegex(message, r"^qadump: [^\n]+\n$")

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


def main():
    global ARGS
    parser = argparse.ArgumentParser(description=__doc__)
    for option in ("--qadump", "--make-fixture", "--impostor"):
        parser.add_argument(option, required=True)
    parser.add_argument("group", choices=["formats", "options", "failures"])
    ARGS, rest = parser.parse_known_args()
    for name in ("qadump", "make_fixture", "impostor"):
        setattr(ARGS, name, os.path.abspath(getattr(ARGS, name)))
    group = {"formats": Formats, "options": Options, "failures": Failures}[ARGS.group]
    suite = unittest.defaultTestLoader.loadTestsFromTestCase(group)
    outcome = unittest.TextTestRunner(verbosity=2).run(suite)
    sys.exit(0 if outcome.wasSuccessful() else 1)


if __name__ == "__main__":
    main()
