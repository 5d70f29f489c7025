#!/usr/bin/env python3
"""qadump -f postgresql, judged by a real PostgreSQL server of the test's own: every sample and
fixture in both modes reads back as qadump's JSON lines, with its field table; --if-exists;
names over 63 bytes; a value the server refuses; a connection ended and a server stopped in the
middle of a COPY; a batch with -j 2, into one table and resumed."""
import argparse
import contextlib
import decimal
import json
import os
import pathlib
import sqlite3
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "support"))
import postgresql_server  # noqa: E402

ARGS = None

# Numbers, dates and times at the edges of what the binary form holds.
EDGES = """field number D
field number0 W
field date Day
field time At
record 0|9223372036854775807|0001/01/01|00:00
record -0|-9223372036854775807|1899/12/31|23:59
record 1234.5|0|1900/03/01|24:00
record -12|-12|1999/12/31|12:00
record .5|10000|2000/01/01|0:05
record 1234.|100000000|2000/02/29|9:59
record 123456789012345678901234567890.123456789|1|2000/03/01|13:00
record 0.000001|-1|9999/12/31|1:00
record 10000|2|1970/01/01|2:00
record -0.0001|3|1969/12/31|3:00
record 99999999.9999|4|2001/01/01|4:00
record |||
"""

GENERATED = """field Name text
field Quantity number decimals=0
field Weight number decimals=2 grouped
field Price money grouped
field Ordered date
field Delivery time
field Note text
"""


def json_lines(path, values="typed", *arguments):
    out = subprocess.run([ARGS.qadump, "-q", "--values", values, "-f", "jsonl", *arguments,
                          str(path)], capture_output=True, check=True, timeout=300).stdout
    return [json.loads(line, parse_float=decimal.Decimal) for line in out.decode().splitlines()]


class Export(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.stack = contextlib.ExitStack()
        cls.server = cls.stack.enter_context(postgresql_server.running_server(port=54331))
        cls.directory = pathlib.Path(cls.stack.enter_context(tempfile.TemporaryDirectory()))
        cls.databases = [(path.stem, path)
                         for path in sorted(pathlib.Path(ARGS.samples).glob("*.dtf"))]
        for fixture in sorted(pathlib.Path(ARGS.fixtures).glob("*.txt")):
            cls.databases.append((fixture.stem, cls.fixture(fixture.stem, fixture.read_text())))
        cls.databases.append(("edges", cls.fixture("edges", EDGES)))
        cls.databases.append(("generated", cls.generated("generated", 5000)))
        cls.next_database = 0

    @classmethod
    def tearDownClass(cls):
        cls.stack.close()

    @classmethod
    def fixture(cls, name, text):
        description = cls.directory / f"{name}.txt"
        description.write_text(text)
        path = cls.directory / f"{name}.dtf"
        subprocess.run([ARGS.make_fixture, description, path], check=True)
        return path

    @classmethod
    def generated(cls, name, records):
        path = cls.directory / f"{name}.dtf"
        subprocess.run([ARGS.qagen, "-", "-o", path, "--records", str(records)],
                       input=GENERATED.encode(), check=True, stdout=subprocess.DEVNULL)
        return path

    def new_database(self):
        """A database of the server's own for one test, and its conninfo."""
        Export.next_database += 1
        name = f"t{Export.next_database}"
        self.server.create_database(name)
        return name, self.server.conninfo(name)

    def qadump(self, *arguments, check=True, environment=None):
        result = subprocess.run([ARGS.qadump, *map(str, arguments)], capture_output=True,
                                timeout=300, env=environment)
        if check and result.returncode != 0:
            self.fail(f"qadump {arguments} ended with {result.returncode}: "
                      f"{result.stderr.decode()}")
        return result

    def count(self, database, table):
        return int(self.server.query(f"SELECT count(*) FROM {table}", database)[0][0])

    def tables(self, database):
        return sorted(row[0] for row in self.server.query(
            "SELECT relname FROM pg_class WHERE relnamespace = 'public'::regnamespace AND "
            "relkind = 'r'", database))

    def test_every_sample_and_fixture_reads_back_as_its_json_lines(self):
        database, conninfo = self.new_database()
        for name, path in self.databases:
            for values in ("typed", "display"):
                with self.subTest(database=name, values=values):
                    table = f"{name}_{values}"
                    self.qadump("-q", "-f", "postgresql", "-o", conninfo, "--values", values,
                                "--table", table, path)
                    columns, rows = self.server.table_rows(f'"{table}"', database)
                    postgresql_server.assert_rows_match(self, columns, rows,
                                                        json_lines(path, values))
                    self.assertFieldTable(database, table, columns, path, values)
        columns, _ = self.server.table_rows('"edges_typed"', database)
        self.assertEqual([type_name for _, type_name in columns],
                         ["numeric(39,9)", "bigint", "date", "time without time zone"])

    def assertFieldTable(self, database, table, columns, path, values):
        """The field table as the SQLite export's, its SQL types those of the table."""
        exported = self.directory / "fields.db"
        exported.unlink(missing_ok=True)
        self.qadump("-q", "-f", "sqlite", "--values", values, "--table", "t", "-o", exported,
                    path)
        with contextlib.closing(sqlite3.connect(exported)) as sqlite:
            theirs = sqlite.execute("SELECT * FROM t_fields ORDER BY number").fetchall()
        _, ours = self.server.table_rows(f'"{table}_fields"', database)
        ours.sort(key=lambda row: row[2])
        self.assertEqual(len(ours), len(theirs))
        for row, their_row, (name, type_name) in zip(ours, theirs, columns):
            self.assertEqual(row[0], name)
            sql_type = row[7].lower().replace("time", "time without time zone")
            self.assertEqual(sql_type, type_name)
            # As SQLite keeps them: flags as 0 and 1, decimals as a number where they are one.
            same = [int(cell) if isinstance(cell, bool) else cell for cell in row]
            if same[4] is not None and same[4].isdigit():
                same[4] = int(same[4])
            same[7] = their_row[7]
            self.assertEqual(tuple(same), their_row)

    def test_if_exists(self):
        first = self.fixture("first", "field text Name\nfield number N\nrecord a|1.5\n"
                                      "record b|2\n")
        other = self.fixture("other", "field text Name\nfield number N\nrecord c|3.5\n")
        fields = self.fixture("fields", "field text Label\nfield number N\nrecord c|3.5\n")
        wider = self.fixture("wider", "field text Name\nfield number N\nrecord c|3.25\n")
        typed, display = json_lines(first), json_lines(first, "display")
        cases = [
            # name, how the first load and the second one read the values, the second one's
            # options, its exit status and message, and the table's rows after it
            ("fail", "typed", "typed", [first], 1, "the table exists already", typed),
            ("replace", "typed", "typed", ["--if-exists", "replace", other], 0, None,
             json_lines(other)),
            ("append", "typed", "typed", ["--if-exists", "append", first], 0, None, typed * 2),
            ("append typed values to text", "display", "typed", ["--if-exists", "append", first],
             0, None, display + typed),
            ("append display values to numbers", "typed", "display",
             ["--if-exists", "append", first], 1,
             'column "N" of type numeric(2,1), which cannot hold this database\'s text values',
             typed),
            ("append other names", "typed", "typed", ["--if-exists", "append", fields], 1,
             'column "Name" where the database\'s field 1 is "Label"', typed),
            ("append to narrower numbers", "typed", "typed", ["--if-exists", "append", wider], 1,
             "numeric(2,1), which would round or refuse this database's values", typed),
        ]
        for name, first_values, values, load, status, message, expected in cases:
            with self.subTest(name):
                database, conninfo = self.new_database()
                self.qadump("-q", "-f", "postgresql", "-o", conninfo, "--values", first_values,
                            first)
                result = self.qadump("-q", "-f", "postgresql", "-o", conninfo, "--table",
                                     "first", "--values", values, *load, check=False)
                self.assertEqual(result.returncode, status, result.stderr)
                if message:
                    self.assertIn(message, result.stderr.decode())
                columns, rows = self.server.table_rows('"first"', database)
                postgresql_server.assert_rows_match(self, columns, rows, expected)
                # The field table describes the fields once.
                self.assertEqual(self.count(database, '"first_fields"'), 2)
                self.assertEqual(self.tables(database), ["first", "first_fields"])

    def test_names_are_quoted_and_cut_to_63_bytes(self):
        # A name holds 39 bytes of its code page, up to 117 of UTF-8: two such names are the
        # same in PostgreSQL's 63 bytes.
        long_name = "\\x82" * 39
        path = self.fixture("names", f"field text {long_name}\nfield text {long_name[:-4]}x\n"
                                     "field text it's \"x\"\nrecord a|b|c'd\\\\e\n")
        database, conninfo = self.new_database()
        table = 'x"; DROP TABLE y; --' + "t" * 60
        result = self.qadump("-f", "postgresql", "-o", conninfo, "--table", table, path)
        cut = table.encode()[:63].decode()
        self.assertEqual(self.tables(database),
                         sorted([cut, table.encode()[:56].decode() + "_fields"]))
        quoted = '"' + cut.replace('"', '""') + '"'
        self.assertIn(f'1 record written to "public".{quoted} in host=', result.stderr.decode())
        columns, rows = self.server.table_rows(quoted, database)
        self.assertEqual([name for name, _ in columns],
                         ["\u00e9" * 31, "\u00e9" * 30 + "_2", "it's \"x\""])
        self.assertEqual(rows, [["a", "b", "c'd\\e"]])
        # A file name that is not UTF-8 names a table and a comment all the same.
        strange = os.fsencode(self.directory) + b"/caf\xe9.dtf"
        with open(strange, "wb") as copy:
            copy.write(path.read_bytes())
        self.qadump("-q", "-f", "postgresql", "-o", conninfo, os.fsdecode(strange))
        self.assertIn("caf\ufffd", self.tables(database))
        comment = self.server.query("SELECT obj_description('\"caf\ufffd\"'::regclass)", database)
        self.assertIn('caf\\udce9.dtf"', comment[0][0])

    def test_a_nul_is_written_as_a_replacement_character_with_a_warning(self):
        path = self.fixture("nul", "field text A\nfield text B\nrecord x|y\nrecord a\\x00b|z\n")
        database, conninfo = self.new_database()
        result = self.qadump("-f", "postgresql", "-o", conninfo, path)
        _, rows = self.server.table_rows('"nul"', database)
        self.assertEqual(rows, [["x", "y"], ["a\ufffdb", "z"]])
        self.assertIn(f'qadump: {path}: warning: field "A": 1 value holds NUL characters, which '
                      "PostgreSQL's text cannot hold; each was written as U+FFFD, the first in "
                      "record 2", result.stderr.decode())

    def test_a_value_the_server_refuses_names_its_record_and_field(self):
        first = self.fixture("short", "field text Name\nrecord abc\n")
        longer = self.fixture("longer", "field text Name\nrecord abc\nrecord ab\n"
                                        "record abcd\nrecord a\n")
        database, conninfo = self.new_database()
        self.qadump("-q", "-f", "postgresql", "-o", conninfo, "--table", "names", first)
        self.server.psql("-c", 'ALTER TABLE names ALTER COLUMN "Name" TYPE varchar(3)',
                         database=database)
        result = self.qadump("-f", "postgresql", "-o", conninfo, "--table", "names",
                             "--if-exists", "append", "--offset", "1", longer, check=False)
        self.assertEqual(result.returncode, 1)
        self.assertIn(f'qadump: {longer}: record 3, field "Name": PostgreSQL: ERROR: value too '
                      "long for type character varying(3); \"public\".\"names\" in host=",
                      result.stderr.decode())
        self.assertEqual(self.count(database, "names"), 1)

    def test_a_copy_cut_short_by_the_server_leaves_nothing(self):
        big = self.generated("big", 300000)
        cases = [
            ("connection ended", "terminating connection due to administrator command"),
            ("server stopped", "terminating connection due to immediate shutdown command"),
        ]
        for name, message in cases:
            with self.subTest(name):
                database, conninfo = self.new_database()
                # Replacing a table: the old one is still there after the failure.
                small = self.fixture("small", "field text Name\nrecord kept\n")
                self.qadump("-q", "-f", "postgresql", "-o", conninfo, "--table", "big", small)
                export = subprocess.Popen(
                    [ARGS.qadump, "-q", "-f", "postgresql", "-o", conninfo, "--values", "typed",
                     "--if-exists", "replace", big], stderr=subprocess.PIPE)
                self.waitForCopy(database, export)
                if name == "server stopped":
                    self.server.stop()
                else:
                    self.server.query("SELECT pg_terminate_backend(pid) FROM "
                                      "pg_stat_progress_copy", database)
                _, errors = export.communicate(timeout=300)
                if name == "server stopped":
                    self.server.start()
                self.assertEqual(export.returncode, 1, errors)
                self.assertIn(message, errors.decode())
                self.assertIn('"public"."big" in host=', errors.decode())
                _, rows = self.server.table_rows('"big"', database)
                self.assertEqual(rows, [["kept"]])
                self.assertEqual(self.tables(database), ["big", "big_fields"])

    def waitForCopy(self, database, export):
        deadline = time.monotonic() + 120
        while not self.server.query("SELECT 1 FROM pg_stat_progress_copy WHERE "
                                    "tuples_processed > 0", database):
            self.assertIsNone(export.poll(), "the export ended before its COPY was seen")
            self.assertLess(time.monotonic(), deadline)
            time.sleep(0.01)

    def test_a_batch_with_two_jobs_resumes(self):
        paths = [path for _, path in self.databases[:4]]
        database, _ = self.new_database()
        # The server as libpq's environment gives it.
        environment = dict(os.environ, PGHOST=self.server.folder, PGPORT=str(self.server.port),
                           PGUSER=self.server.user, PGDATABASE=database)
        journal = self.directory / "journal.jsonl"
        journal.unlink(missing_ok=True)
        batch = ["-f", "postgresql", "-j", "2", "--values", "typed"]
        self.qadump(*batch, "--journal", journal, *paths, environment=environment)
        lines = [json.loads(line) for line in journal.read_text().splitlines()[1:]]
        self.assertEqual(sorted(line["output"] for line in lines), sorted(
            f'"public"."{path.stem}" in host={self.server.folder} port={self.server.port} '
            f"dbname={database} user=qa" for path in paths))
        for path in paths:
            self.assertEqual(self.count(database, f'"{path.stem}"'), len(json_lines(path)))

        result = self.qadump(*batch, "--resume", journal, *paths, environment=environment)
        self.assertIn("4 databases done in an earlier run, skipped", result.stderr.decode())
        # A load that committed after the journal's last line (the run killed then) is done
        # too; a table dropped since is loaded again.
        text = journal.read_text().splitlines()
        journal.write_text("\n".join(line for line in text if paths[0].name not in line) + "\n")
        self.server.psql("-c", f'DROP TABLE "{paths[1].stem}", "{paths[1].stem}_fields"',
                         database=database)
        result = self.qadump(*batch, "--resume", journal, *paths, environment=environment)
        self.assertIn("3 databases done in an earlier run, skipped", result.stderr.decode())
        self.assertIn(f"{paths[1]}: ", result.stderr.decode())
        for path in paths:
            self.assertEqual(self.count(database, f'"{path.stem}"'), len(json_lines(path)))

        # Several databases appended to one table at once, each after the other.
        parts = [self.fixture(f"part{n}", f"field text Name\nfield number N\nrecord p{n}|{n + 1}.5\n")
                 for n in range(6)]
        self.qadump(*batch, "-q", "--table", "all", "--if-exists", "append", *parts,
                    environment=environment)
        _, rows = self.server.table_rows('"all"', database)
        self.assertEqual(sorted(rows), [[f"p{n}", decimal.Decimal(f"{n + 1}.5")] for n in range(6)])
        self.assertEqual(self.count(database, '"all_fields"'), 2)

if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--qadump", required=True)
    parser.add_argument("--make-fixture", required=True)
    parser.add_argument("--qagen", required=True)
    parser.add_argument("--samples", required=True)
    parser.add_argument("--fixtures", required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)
