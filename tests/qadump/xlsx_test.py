#!/usr/bin/python3
"""qadump -f xlsx: workbooks read back with openpyxl (group "cells"), and converted to CSV by
LibreOffice Calc, whose formatted text must equal qadump's CSV display output cell for cell but
for the cases a spreadsheet cannot show (group "calc").

Exits 77 (skipped) when qadump was built without the xlsx writer, when openpyxl is missing
(cells) or LibreOffice is missing (calc), unless QADUMP_REQUIRE_XLSX is set."""

import argparse
import csv
import datetime
import errno
import io
import json
import os
import pathlib
import resource
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest
import zipfile

ARGS = None
SKIPPED = 77

# Every kind, and the values a workbook cannot hold as the database shows them: formula-like
# texts, a number kept with leading zeros, a mark without digits, cut decimals, 17-digit money,
# dates before 1900-03-01, midnight stored as 24:00, noon, a stored plus sign, a bad month.
EDGES = r"""
newer
settings currency=$ placement=1 space=0 decimals=3 convention=1 time=1 date=1
field text Text
field number Free
field grouped2 Grouped
field money Money
field date Day
field time At
field wholetext Note
record =1+2|1234.5|1234567.5|1234.5|1998/02/05|12:00|@SUM(A1)
record -5|0012|.5|-1234.5|1899/12/31|00:00|+x
record plain|1234.|12.3456|12345678901234567|1900/02/28|24:00|
record x|+5|-0|0.001|1900/03/01|13:05|\x09tab
record y|3.14159265358979323|1|5|1998/13/01|25:00|
record ||||||
"""
EDGE_COLUMNS = ["Text", "Free", "Grouped", "Money", "Day", "At", "Note"]

# The cases of EDGES that a spreadsheet shows otherwise: (record from 1, column) and why.
EDGE_NOT_EXPRESSIBLE = {
    (3, "Grouped"): "more stored decimals than shown: the database cuts, a spreadsheet rounds",
    (3, "At"): "midnight stored as 24:00 is 0:00, shown as 12:00 am",
    (4, "Free"): "a stored plus sign is not shown by a number format",
    (4, "Grouped"): "a stored minus zero is zero",
}


def date_fixture(code):
    """Dates in format `code`, with and without leading zeros, of two centuries."""
    return (f"settings date={code}\nfield date D\nfield text T\n"
            "record 1998/02/05|a\nrecord 1998/2/5|b\nrecord 2003/11/30|c\nrecord 1900/03/01|d\n"
            "record 1999/12/31|e\nrecord 2000/01/01|f\n")


def time_fixture(code):
    return (f"settings time={code}\nfield time H\n" +
            "".join(f"record {t}\n" for t in
                    ("00:00", "00:30", "09:15", "11:59", "12:00", "12:30", "13:05", "23:59")))


def money_fixture(placement, space, convention, currency="$"):
    return (f"settings currency={currency} placement={placement} space={space} decimals=3 "
            f"convention={convention}\nfield money M\nfield groupedmoney G\nfield number2 N\n"
            "field grouped0 Z\nfield number Free\n"
            "record 1234.5|1234567.5|12.3|1234567|1.50\nrecord 0|-1234.5|-0.5|0|1234\n"
            "record 7|100|1000|999|.25\n")


# Every sample, and small databases of every date and time format and money placement.
def calc_fixtures():
    fixtures = {"edges": EDGES}
    for code in list(range(0, 22)):
        fixtures[f"date{code}"] = date_fixture(code)
    for code in (0, 1, 2, 3):
        fixtures[f"time{code}"] = time_fixture(code)
    for placement in (0, 1, 2):
        for space in (0, 1):
            for convention in (1, 2):
                fixtures[f"money{placement}{space}{convention}"] = money_fixture(
                    placement, space, convention)
    fixtures["pound"] = money_fixture(1, 1, 1, r"\x9C")
    return fixtures


def required():
    return bool(os.environ.get("QADUMP_REQUIRE_XLSX"))


def skip(reason):
    print("skipped:", reason)
    if required():
        print("QADUMP_REQUIRE_XLSX is set: a skip is a failure")
        sys.exit(1)
    sys.exit(SKIPPED)


class XlsxTest(unittest.TestCase):
    def setUp(self):
        self.scratch = tempfile.TemporaryDirectory()
        self.directory = pathlib.Path(self.scratch.name)

    def tearDown(self):
        self.scratch.cleanup()

    def database(self, description, name="db.dtf"):
        path = self.directory / name
        text = self.directory / (name + ".txt")
        text.write_text(description)
        subprocess.run([ARGS.make_fixture, text, path], check=True)
        text.unlink()
        return path

    def qadump(self, *arguments, check=True):
        result = subprocess.run([ARGS.qadump, *map(str, arguments)], capture_output=True,
                                text=True)
        if check and result.returncode != 0:
            self.fail(f"qadump {arguments} failed ({result.returncode}): {result.stderr}")
        return result

    def workbook(self, database, *options):
        out = self.directory / (pathlib.Path(database).stem + ".xlsx")
        result = self.qadump("-f", "xlsx", "-o", out, "--force", *options, database)
        return out, result.stderr

    def csv_rows(self, database):
        return list(csv.reader(io.StringIO(self.qadump("-q", "-f", "csv", database).stdout,
                                           newline="")))


def errno_text(number):
    """The system's text for `number` as qadump words it, from a small letter."""
    text = os.strerror(number)
    return text[0].lower() + text[1:]


def file_size_limit(size):
    """For a child whose writes may not make a file larger than `size` (they fail with EFBIG)."""
    def limit():
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (size, size))
    return limit


class Cells(XlsxTest):
    def test_cells_by_kind_with_formats_that_show_the_display(self):
        import openpyxl
        path, stderr = self.workbook(self.database(EDGES, "edges.dtf"))
        book = openpyxl.load_workbook(path)
        self.assertEqual(book.sheetnames, ["edges", "Fields"])
        sheet = book["edges"]
        rows = list(sheet.iter_rows())
        self.assertEqual([c.value for c in rows[0]], EDGE_COLUMNS)
        self.assertTrue(all(c.font.b for c in rows[0]))
        self.assertEqual(sheet.freeze_panes, "A2")
        self.assertEqual(sheet.auto_filter.ref, "A1:G7")
        D = datetime.datetime
        cases = [
            # (row, column, value, number format or None for a string)
            (1, 0, "=1+2", None), (1, 6, "@SUM(A1)", None), (2, 0, "-5", None),
            (2, 6, "+x", None), (4, 6, "\ttab", None),
            (1, 1, 1234.5, "0.0"), (2, 1, 12, "0000"), (3, 1, 1234, '0"."'),
            (1, 2, 1234567.5, "#,##0.00"), (2, 2, 0.5, "#,###.00"),
            (3, 2, 12.3456, "#,##0.00"),
            (1, 3, 1234.5, '"$"0.00'), (2, 3, -1234.5, '"$"0.00'),
            (3, 3, "$12345678901234567.00", None),  # 17 digits: the display text
            (1, 4, D(1998, 2, 5), '[$-409]mmm d", "yyyy'),
            (2, 4, "Dec 31, 1899", None), (3, 4, "Feb 28, 1900", None),
            (4, 4, D(1900, 3, 1), '[$-409]mmm d", "yyyy'),
            (5, 4, "ERR 1, 1998", None),  # kept as text
            (1, 5, datetime.time(12, 0), '[<>0.5]h:mm a/p"m";"12:00 N"'),
            (4, 5, datetime.time(13, 5), '[<>0.5]h:mm a/p"m";"12:00 N"'),
            (5, 1, "3.14159265358979323", None), (5, 5, "13:00 pm", None),
        ]
        for row, column, value, number_format in cases:
            with self.subTest(row=row, column=EDGE_COLUMNS[column]):
                cell = rows[row][column]
                self.assertEqual(cell.value, value)
                if number_format is None:
                    self.assertEqual(cell.data_type, "s")
                else:
                    self.assertEqual(cell.number_format, number_format)
        # Empty values are empty cells; nothing is a formula.
        self.assertTrue(all(sheet.cell(7, c).value is None for c in range(1, 8)))
        self.assertFalse(any(c.data_type == "f" for row in rows for c in row))
        for line in ('field "Money": 1 number of more than 15 significant digits',
                     'field "Day": 2 dates before 1900-03-01',
                     'field "Free": 1 number of more than 15 significant digits',
                     'field "Day": 1 value kept as text (bad month)',
                     'field "At": 1 value kept as text (bad hour)'):
            self.assertIn("warning: " + line, stderr)

    def test_every_record_has_a_row(self):
        # A record all of whose values are empty has no cell of its own; at the end of a sheet
        # its row would be missing.
        import openpyxl
        cases = [
            ("the last record empty", "field text T\nfield number N\nrepeat 14 r#|#\nrecord |\n"),
            ("empty records between and at the end",
             "field text T\nfield date D\nrecord a|1998/02/05\nrecord |\nrecord b|\nrecord |\n"
             "record |\n"),
            ("every record empty", "field text T\nfield money M\nrecord |\nrecord |\n"),
        ]
        for name, description in cases:
            with self.subTest(name):
                database = self.database(description)
                expected = self.csv_rows(database)
                path, _ = self.workbook(database)
                for read_only in (False, True):
                    book = openpyxl.load_workbook(path, read_only=read_only)
                    rows = [["" if v is None else str(v) for v in row]
                            for row in book.worksheets[0].iter_rows(values_only=True)]
                    self.assertEqual(len(rows), len(expected), f"read_only={read_only}")
                    self.assertEqual(book.worksheets[0].max_row, len(expected))
                    for want, got in zip(expected, rows):
                        if not any(want):
                            self.assertFalse(any(got), "an empty record's row holds a value")

    def test_a_failed_file_is_one_message_and_no_workbook(self):
        # Whatever file of the workbook fails, its rows, a part being packed or the workbook
        # itself: exit 1, qadump's one line naming the cause (none of libxlsxwriter's), no
        # workbook and a journal that says failed.
        database = self.database("field number N\nfield text T\nrepeat 3020 #|row number #\n")
        temporary = self.directory / "tmp"
        temporary.mkdir()
        out = self.directory / "out"
        out.mkdir()
        missing = temporary / "missing"
        cases = [
            # (case, TMPDIR, output, the limit of a file's size, the message after "qadump: ")
            ("no temporary directory", missing, out / "db.xlsx", None,
             f"{out / 'db.xlsx'}: cannot create a temporary file in {missing}: "
             f"{errno_text(errno.ENOENT)}"),
            # The rows (345 KB) outgrow the limit, the workbook (21 KB) would not.
            ("a temporary file that cannot grow", temporary, out / "db.xlsx", 128 * 1024,
             f"{out / 'db.xlsx'}: cannot write a temporary file in {temporary}: "
             f"{errno_text(errno.EFBIG)}"),
            # A device is refused before anything is written: a workbook needs a file.
            ("the workbook to a device", temporary, "/dev/full", None,
             "/dev/full: is not a regular file, and a workbook is not a stream (write it to a "
             "file)"),
        ]
        for name, tmpdir, target, limit, message in cases:
            with self.subTest(name):
                journal = self.directory / "journal.jsonl"
                result = subprocess.run(
                    [ARGS.qadump, "-f", "xlsx", "-o", target, "--force", "--journal", journal,
                     database], capture_output=True, text=True,
                    env=dict(os.environ, TMPDIR=str(tmpdir)),
                    preexec_fn=file_size_limit(limit) if limit else None)
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertEqual(result.stderr, f"qadump: {message}\n")
                self.assertEqual(list(out.iterdir()), [])
                self.assertEqual(list(temporary.iterdir()), [])
                entry = json.loads(journal.read_text().splitlines()[-1])
                self.assertEqual(entry["status"], "failed")
                journal.unlink()

    def test_field_sheet_and_properties(self):
        import openpyxl
        path, _ = self.workbook(self.database(EDGES, "edges.dtf"))
        book = openpyxl.load_workbook(path)
        self.assertEqual(book.properties.title, "edges.dtf")
        self.assertIn("newer layout", book.properties.description)
        self.assertIn("Feb 5, 1998", book.properties.description)
        fields = [[c.value for c in row] for row in book["Fields"].iter_rows()]
        head = fields[0]
        self.assertEqual(head[:4], ["column", "name", "number", "kind"])
        by_name = {row[0]: dict(zip(head, row)) for row in fields[1:]}
        self.assertEqual(by_name["Free"]["decimals"], "as stored")
        self.assertEqual(by_name["Grouped"]["decimals"], 2)
        self.assertEqual(by_name["Grouped"]["grouping"], 1)
        self.assertEqual(by_name["Money"]["example"], "$1234.50")
        self.assertEqual(by_name["Day"]["number_format"], '[$-409]mmm d", "yyyy')
        self.assertEqual(by_name["Grouped"]["number_format"], "#,##0.00")
        self.assertEqual(by_name["Money"]["number_format"], '"$"0.00')
        self.assertIsNone(by_name["Text"]["number_format"])
        self.assertEqual(by_name["At"]["time_format"], "12-hour")

    def test_typed_values_use_iso_formats(self):
        import openpyxl
        path, _ = self.workbook(self.database(EDGES, "edges.dtf"), "--values", "typed")
        rows = list(openpyxl.load_workbook(path)["edges"].iter_rows())
        self.assertEqual(rows[1][4].number_format, "yyyy\\-mm\\-dd")
        self.assertEqual(rows[1][5].number_format, "hh:mm")
        self.assertEqual(rows[1][2].number_format, "0.0")
        self.assertEqual(rows[2][4].value, "1899-12-31")  # as text, in its typed form

    def test_sheet_names_follow_the_rules(self):
        import openpyxl
        database = self.database("field text A\nrecord x\n")
        cases = [("a[b]:c*d?e/f\\g", "a_b__c_d_e_f_g"), ("'quoted'", "_quoted_"),
                 ("x" * 40, "x" * 31), ("Fields", "Fields")]
        for wanted, sheet in cases:
            with self.subTest(wanted=wanted):
                path, _ = self.workbook(database, "--table", wanted)
                names = openpyxl.load_workbook(path, read_only=True).sheetnames
                self.assertEqual(names[0], sheet)
                self.assertEqual(len(set(n.lower() for n in names)), len(names))

    def test_a_text_longer_than_a_cell_is_cut_in_utf16_units(self):
        # A stored text fits in a block of 32,767 bytes, so the writer is driven directly.
        import openpyxl
        path = self.directory / "cut.xlsx"
        result = subprocess.run([ARGS.cut_writer, path], capture_output=True, text=True,
                                check=True)
        rows = list(openpyxl.load_workbook(path).active.iter_rows(values_only=True))
        self.assertEqual(rows[1][0], "é" * 32767)  # two bytes in UTF-8, one UTF-16 unit
        self.assertEqual(rows[2][0], "😀" * 16383)  # two UTF-16 units, never split
        self.assertEqual(rows[3][0], "a" * 32767)  # fits whole
        self.assertEqual(result.stdout.strip(),
                         'field "A": 2 texts longer than a cell holds (32,767 characters) were '
                         'cut there')

    def test_more_records_than_a_sheet_continue_on_further_sheets(self):
        import openpyxl
        count = 1048575 + 25
        path, stderr = self.workbook(self.database(
            f"field number N\nfield text T\nrepeat {count} #|r#\n", "many.dtf"))
        book = openpyxl.load_workbook(path, read_only=True)
        self.assertEqual(book.sheetnames, ["many", "many (2)", "Fields"])
        second = list(book["many (2)"].iter_rows(values_only=True))
        self.assertEqual(second[0], ("N", "T"))
        self.assertEqual(second[1], (1048576, "r1048576"))
        self.assertEqual(second[-1], (count, f"r{count}"))
        self.assertEqual(len(second), 26)
        with zipfile.ZipFile(path) as archive:
            first = archive.read("xl/worksheets/sheet1.xml")
        self.assertIn(b'<dimension ref="A1:B1048576"/>', first)
        self.assertIn(b'<autoFilter ref="A1:B1048576"/>', first)
        self.assertIn(b'r="1048576"', first[-2000:])
        self.assertIn('continued on 1 further sheet ("many (2)")', stderr)

    def test_parts_are_deflated_at_the_level_qadump_sets(self):
        # libxlsxwriter asks for zlib's default level (6); qadump's own definition of minizip's
        # call changes it to 4.  Raw deflate is deterministic, so each part's compressed size is
        # that of its bytes at the level, which for the sheet differs from the other level's.
        import zlib

        def deflated(data, level):
            compressor = zlib.compressobj(level, zlib.DEFLATED, -15, 8)
            return len(compressor.compress(data) + compressor.flush())

        level = ARGS.deflate_level
        path, _ = self.workbook(self.database(
            "field number N\nfield text T\nfield date D\nrepeat 3000 #|row #|1998/02/05\n"))
        with zipfile.ZipFile(path) as archive:
            sheet = archive.read("xl/worksheets/sheet1.xml")
            self.assertNotEqual(deflated(sheet, 4), deflated(sheet, 6))
            for part in archive.infolist():
                with self.subTest(part.filename):
                    self.assertEqual(part.compress_type, zipfile.ZIP_DEFLATED)
                    self.assertEqual(part.compress_size, deflated(archive.read(part), level))

    def test_an_interrupt_leaves_no_workbook(self):
        database = self.database("field number N\nfield text T\nrepeat 600000 #|r#\n")
        out = self.directory / "cut.xlsx"
        process = subprocess.Popen([ARGS.qadump, "-f", "xlsx", "-o", out, database],
                                   stderr=subprocess.PIPE, text=True)
        time.sleep(0.3)
        process.send_signal(signal.SIGINT)
        _, stderr = process.communicate(timeout=120)
        self.assertEqual(process.returncode, 1, stderr)
        self.assertIn(f"interrupted; {out} was not written", stderr)
        self.assertEqual(sorted(p.name for p in self.directory.iterdir()), ["db.dtf"])

    def test_output_is_atomic_and_needs_a_file(self):
        database = self.database("field text A\nrecord x\n")
        result = self.qadump("-f", "xlsx", database, check=False)
        self.assertEqual(result.returncode, 2)
        self.assertIn("needs -o FILE", result.stderr)
        out = self.directory / "out.xlsx"
        out.write_text("keep")
        result = self.qadump("-f", "xlsx", "-o", out, database, check=False)
        self.assertEqual(result.returncode, 1)
        self.assertEqual(out.read_text(), "keep")
        directory = self.directory / "many"
        self.qadump("-f", "xlsx", "-o", f"{directory}/", database)
        self.assertEqual(sorted(p.name for p in directory.iterdir()), ["db.xlsx"])
        self.assertEqual([p.name for p in self.directory.glob(".*qadump*")], [])


class Calc(XlsxTest):
    """LibreOffice's formatted text of each workbook against qadump's CSV display output."""

    def convert(self, workbooks):
        out = self.directory / "calc"
        profile = self.directory / "profile"
        # Cells as shown (token 9), UTF-8 (76), comma and double quote; the first sheet.
        subprocess.run([ARGS.soffice, f"-env:UserInstallation=file://{profile}", "--headless",
                        "--convert-to", "csv:Text - txt - csv (StarCalc):44,34,76,1,,0,false,true,true",
                        "--outdir", out, *workbooks], check=True, capture_output=True,
                       timeout=600)
        return out

    def test_calc_shows_what_the_database_showed(self):
        databases = {name: self.database(text, name + ".dtf")
                     for name, text in calc_fixtures().items()}
        for sample in sorted(pathlib.Path(ARGS.samples).glob("*.dtf")):
            databases[sample.stem] = sample
        workbooks = []
        for name, database in databases.items():
            path, _ = self.workbook(database)
            target = self.directory / (name + ".xlsx")
            if path != target:
                path.rename(target)
            workbooks.append(target)
        converted = self.convert(workbooks)
        not_expressible = {("edges",) + key: why for key, why in EDGE_NOT_EXPRESSIBLE.items()}
        seen = set()
        for name, database in databases.items():
            expected = list(csv.reader(io.StringIO(
                self.qadump("-q", "-f", "csv", database).stdout, newline="")))
            shown = list(csv.reader(open(converted / (name + ".csv"), newline="",
                                         encoding="utf-8")))
            # Calc leaves out the empty rows at the end of a sheet.
            while len(shown) < len(expected) and not any(expected[len(shown)]):
                shown.append([""] * len(expected[0]))
            with self.subTest(database=name):
                self.assertEqual(len(shown), len(expected))
                header = expected[0]
                self.assertEqual(shown[0], header)
                for number, (want, got) in enumerate(zip(expected[1:], shown[1:]), 1):
                    for column, a, b in zip(header, want, got):
                        key = (name, number, column)
                        if key in not_expressible:
                            seen.add(key)
                            self.assertNotEqual(a, b, f"{key} is listed but shows as stored")
                            continue
                        self.assertEqual(b, a, f"record {number}, column {column}")
        self.assertEqual(seen, set(not_expressible))


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--qadump", required=True)
    parser.add_argument("--make-fixture", required=True)
    parser.add_argument("--samples", required=True)
    parser.add_argument("--cut-writer", required=True)
    parser.add_argument("--deflate-level", type=int, default=4,
                        help="the level the workbook's parts are deflated at (6 where qadump was "
                             "built without its own minizip call)")
    parser.add_argument("group", choices=["cells", "calc"])
    ARGS, rest = parser.parse_known_args()
    probe = subprocess.run([ARGS.qadump, "-f", "xlsx", "-o", os.devnull, "-"],
                           capture_output=True, text=True, stdin=subprocess.DEVNULL)
    if "built without libxlsxwriter" in probe.stderr:
        skip("qadump was built without the xlsx writer (libxlsxwriter-dev)")
    if ARGS.group == "cells":
        try:
            import openpyxl  # noqa: F401
        except ImportError:
            skip("openpyxl is missing (python3-openpyxl)")
        case = Cells
    else:
        ARGS.soffice = shutil.which("soffice") or shutil.which("libreoffice")
        if ARGS.soffice is None:
            skip("LibreOffice is missing (libreoffice-calc-nogui)")
        case = Calc
    suite = unittest.defaultTestLoader.loadTestsFromTestCase(case)
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    sys.exit(0 if result.wasSuccessful() else 1)


if __name__ == "__main__":
    main()
