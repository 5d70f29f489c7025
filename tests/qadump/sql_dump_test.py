#!/usr/bin/env python3
"""qadump -f sql, judged by the servers that load it: every sample and fixture in both modes,
loaded into SQLite (the same table as qadump -f sqlite, value for value and type for type) and
into a real PostgreSQL and a real MariaDB (the values qadump's typed JSON lines give), and the
statements' form."""
import argparse
import decimal
import json
import os
import pathlib
import sqlite3
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "support"))
import mariadb_server  # noqa: E402
import postgresql_server  # noqa: E402

ARGS = None


def databases(directory):
    """The samples, and the fixtures of the end-to-end tests, as (name, path)."""
    found = [(path.stem, path) for path in sorted(pathlib.Path(ARGS.samples).glob("*.dtf"))]
    for fixture in sorted(pathlib.Path(ARGS.fixtures).glob("*.txt")):
        path = directory / (fixture.stem + ".dtf")
        subprocess.run([ARGS.make_fixture, fixture, path], check=True)
        found.append((fixture.stem, path))
    return found


def qadump(*arguments):
    return subprocess.run([ARGS.qadump, "-q", *map(str, arguments)], capture_output=True,
                          check=True, timeout=300).stdout


class SqlDump(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.TemporaryDirectory()
        cls.directory = pathlib.Path(cls.scratch.name)
        cls.databases = databases(cls.directory)

    @classmethod
    def tearDownClass(cls):
        cls.scratch.cleanup()

    def test_sqlite_loads_the_same_table_as_the_sqlite_export(self):
        for name, path in self.databases:
            for values in ("typed", "display"):
                with self.subTest(database=name, values=values):
                    exported = self.directory / "export.db"
                    exported.unlink(missing_ok=True)
                    qadump("--values", values, "-f", "sqlite", "--table", "t", "-o", exported, path)
                    dump = qadump("--values", values, "-f", "sql", "--dialect", "sqlite",
                                  "--table", "t", path).decode()
                    loaded = sqlite3.connect(":memory:")
                    loaded.executescript(dump)
                    loaded.execute(f"ATTACH '{exported}' AS x")
                    columns = [row[1] for row in loaded.execute("PRAGMA x.table_info(t)")]
                    self.assertEqual(
                        [row[1:3] for row in loaded.execute("PRAGMA main.table_info(t)")],
                        [row[1:3] for row in loaded.execute("PRAGMA x.table_info(t)")])
                    quoted = ", ".join('quote("' + c.replace('"', '""') + '")' for c in columns)
                    ours = loaded.execute(f"SELECT rowid, {quoted} FROM main.t ORDER BY rowid")
                    theirs = loaded.execute(f"SELECT rowid, {quoted} FROM x.t ORDER BY rowid")
                    self.assertEqual(ours.fetchall(), theirs.fetchall())

    def test_postgresql_loads_the_typed_values(self):
        with postgresql_server.running_server() as server:
            for index, (name, path) in enumerate(self.databases):
                for values in ("typed", "display"):
                    with self.subTest(database=name, values=values):
                        target = f"d{index}_{values}"
                        server.create_database(target)
                        dump = qadump("--values", values, "-f", "sql", "--table", "t", path)
                        server.psql(database=target, input=dump)
                        self.assertLoaded(server, target, path, values)

    def test_mariadb_loads_the_typed_values(self):
        with mariadb_server.running_server() as server:
            for index, (name, path) in enumerate(self.databases):
                for values in ("typed", "display"):
                    with self.subTest(database=name, values=values):
                        target = f"d{index}_{values}"
                        server.client("-e", f"CREATE DATABASE {target}")
                        dump = qadump("--values", values, "-f", "sql", "--dialect", "mysql",
                                      "--table", "t", path)
                        server.client(database=target, input=dump)
                        columns = server.client(
                            "-e", "SELECT column_name, data_type FROM information_schema.columns "
                            f"WHERE table_schema = '{target}' ORDER BY ordinal_position"
                        ).stdout.decode().splitlines()
                        names = [line.split("\t")[0] for line in columns]
                        types = dict(line.split("\t") for line in columns)
                        listed = ", ".join("`" + n.replace("`", "``") + "`" for n in names)
                        result = server.client("-e", f"SELECT JSON_ARRAY({listed}) FROM t",
                                               database=target)
                        rows = [json.loads(line.replace(b"\\\\", b"\\"),
                                           parse_float=decimal.Decimal)
                                for line in result.stdout.splitlines()]
                        lines = qadump("--values", values, "-f", "jsonl", path).decode()
                        expected = [list(json.loads(line, parse_float=decimal.Decimal).values())
                                    for line in lines.splitlines()]
                        self.assertEqual(len(rows), len(expected))
                        for row, record in zip(rows, expected):
                            for column, loaded, value in zip(names, row, record):
                                if isinstance(value, (int, decimal.Decimal)):
                                    self.assertEqual(decimal.Decimal(loaded),
                                                     decimal.Decimal(value), column)
                                elif types[column] == "time" and value is not None:
                                    self.assertEqual(loaded, value + ":00", column)
                                else:
                                    self.assertEqual(loaded, value, column)

    def assertLoaded(self, server, target, path, values):
        """The table PostgreSQL holds against qadump's JSON lines, record by record."""
        columns, rows = server.table_rows('"t"', database=target)
        lines = qadump("--values", values, "-f", "jsonl", path).decode().splitlines()
        expected = [json.loads(line, parse_float=decimal.Decimal) for line in lines]
        postgresql_server.assert_rows_match(self, columns, rows, expected)

    def test_statements_are_one_transaction_of_batched_rows(self):
        description = self.directory / "many.txt"
        description.write_text("field text N\nfield number V\nrepeat 2500 r#|#.5\n")
        path = self.directory / "many.dtf"
        subprocess.run([ARGS.make_fixture, description, path], check=True)
        for dialect, begin, quote in (("postgresql", "BEGIN;", '"'),
                                      ("sqlite", "BEGIN;", '"'),
                                      ("mysql", "START TRANSACTION;", "`")):
            with self.subTest(dialect=dialect):
                dump = qadump("--values", "typed", "-f", "sql", "--dialect", dialect, path).decode()
                lines = dump.splitlines()
                self.assertEqual(lines.count(begin), 1)
                self.assertEqual(lines[-1], "COMMIT;")
                self.assertEqual(dump.count(f"INSERT INTO {quote}many{quote} VALUES"), 3)
                self.assertEqual(dump.count("('r2500',"), 1)
                if dialect == "postgresql":
                    self.assertIn('"V" NUMERIC(5,1)', dump)
                if dialect == "mysql":
                    self.assertIn("`V` DECIMAL(5,1)", dump)

    def test_values_kept_as_text_make_a_text_column_and_a_warning(self):
        description = self.directory / "kept.txt"
        description.write_text("field number N\nfield date D\nrecord 12.5|1998/02/05\n"
                               "record =1+2|soon\n")
        path = self.directory / "kept.dtf"
        subprocess.run([ARGS.make_fixture, description, path], check=True)
        result = subprocess.run([ARGS.qadump, "--values", "typed", "-f", "sql", path],
                                capture_output=True, check=True)
        dump = result.stdout.decode()
        self.assertIn('"N" TEXT', dump)
        self.assertIn('"D" TEXT', dump)
        self.assertIn("('12.5','1998-02-05'),\n('=1+2','//soon')", dump)
        self.assertIn(f'qadump: {path}: warning: field "N": 1 value kept as text, so the column '
                      f'is TEXT (the others as their typed text)', result.stderr.decode())

    def test_the_sqlite_dialect_warns_of_numbers_kept_exact_as_the_export_does(self):
        description = self.directory / "long.txt"
        description.write_text("field number N\nrecord 12345678901234567.5\nrecord 3\n")
        path = self.directory / "long.dtf"
        subprocess.run([ARGS.make_fixture, description, path], check=True)
        warning = (f'qadump: {path}: warning: field "N": 1 number is longer than an SQLite '
                   f'number holds exactly; stored as exact decimal text, in a BLOB')
        exported = self.directory / "long.db"
        for arguments in (["-f", "sql", "--dialect", "sqlite"], ["-f", "sqlite", "-o", exported]):
            with self.subTest(arguments=arguments):
                result = subprocess.run([ARGS.qadump, "--values", "typed", *map(str, arguments),
                                         path], capture_output=True, check=True)
                self.assertIn(warning, result.stderr.decode().splitlines())

    def test_a_nul_in_a_text_loads_in_every_dialect(self):
        # SQLite's parser ends a statement at a NUL, PostgreSQL's text cannot
        # hold one: a raw NUL in a literal lost the load in both.
        description = self.directory / "nul.txt"
        description.write_text("field text A\nfield text B\nrecord x|y\nrecord a\\x00b|z\n")
        path = self.directory / "nul.dtf"
        subprocess.run([ARGS.make_fixture, description, path], check=True)
        exported = self.directory / "nul.db"
        qadump("-f", "sqlite", "--table", "t", "-o", exported, path)
        loaded = sqlite3.connect(":memory:")
        loaded.executescript(qadump("-f", "sql", "--dialect", "sqlite", "--table", "t",
                                    path).decode())
        loaded.execute(f"ATTACH '{exported}' AS x")
        query = "SELECT typeof(A), hex(A), B FROM {}.t ORDER BY rowid"
        self.assertEqual(loaded.execute(query.format("main")).fetchall(),
                         loaded.execute(query.format("x")).fetchall())
        self.assertEqual(loaded.execute("SELECT hex(A) FROM t WHERE B = 'z'").fetchone(),
                         ("610062",))

        result = subprocess.run([ARGS.qadump, "-f", "sql", "--table", "t", path],
                                capture_output=True, check=True)
        self.assertIn(f'qadump: {path}: warning: field "A": 1 value holds NUL characters, which '
                      "PostgreSQL's text cannot hold; each was written as U+FFFD, the first in "
                      "record 2", result.stderr.decode())
        with postgresql_server.running_server(port=54331) as server:
            server.create_database("nul")
            server.psql(database="nul", input=result.stdout)
            rows = server.psql("-At", "-c", 'SELECT "A" FROM "t" ORDER BY "B"',
                               database="nul").stdout.decode()
            self.assertEqual(rows, "x\na\ufffdb\n")
        with mariadb_server.running_server() as server:
            server.client("-e", "CREATE DATABASE nul")
            server.client(database="nul", input=qadump("-f", "sql", "--dialect", "mysql",
                                                       "--table", "t", path))
            rows = server.client("-e", "SELECT HEX(A) FROM t ORDER BY B", database="nul").stdout
            self.assertEqual(rows, b"78\n610062\n")

    def test_names_are_quoted_and_cut_to_what_the_server_keeps(self):
        # A name holds 39 bytes of its code page, up to 117 of UTF-8: two such
        # names are the same in PostgreSQL's 63 bytes.
        long_name = "\\x82" * 39
        description = self.directory / "names.txt"
        description.write_text(f"field text {long_name}\nfield text {long_name[:-4]}x\n"
                               "field text it's \"x\" `y`\nrecord a|b|c'd\\\\e\n")
        path = self.directory / "names.dtf"
        subprocess.run([ARGS.make_fixture, description, path], check=True)
        with postgresql_server.running_server(port=54330) as server:
            server.create_database("names")
            table = "x\"; DROP TABLE y; --" + "t" * 60
            server.psql(database="names", input=qadump("-f", "sql", "--table", table, path))
            columns = server.psql("-At", "-c", "SELECT column_name FROM "
                                  "information_schema.columns WHERE table_schema = 'public' "
                                  "ORDER BY ordinal_position",
                                  database="names").stdout.decode().splitlines()
            self.assertEqual(columns, ["\u00e9" * 31, "\u00e9" * 30 + "_2", "it's \"x\" `y`"])
            cut = table.encode()[:63].decode().replace('"', '""')
            rows = server.psql("-At", "-c", f'SELECT * FROM "{cut}"',
                               database="names").stdout.decode()
            self.assertEqual(rows, "a|b|c'd\\e\n")
        dump = qadump("-f", "sql", "--dialect", "mysql", "--table", table, path)
        self.assertIn(b"`it's \"x\" ``y```", dump)
        self.assertIn(b"'c''d\\\\e'", dump)
        with mariadb_server.running_server() as server:
            server.client("-e", "CREATE DATABASE names")
            server.client(database="names", input=dump)
            columns = server.client("-e", "SELECT column_name FROM information_schema.columns "
                                    "WHERE table_schema = 'names' ORDER BY ordinal_position"
                                    ).stdout.decode().splitlines()
            self.assertEqual(columns, ["\u00e9" * 39, "\u00e9" * 38 + "x", "it's \"x\" `y`"])
            cut = table[:64].replace("`", "``")
            rows = server.client("-e", f"SELECT * FROM `{cut}`", database="names").stdout
            self.assertEqual(rows, b"a\tb\tc'd\\\\e\n")


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--qadump", required=True)
    parser.add_argument("--make-fixture", required=True)
    parser.add_argument("--samples", required=True)
    parser.add_argument("--fixtures", required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)
