#!/usr/bin/python3
"""qadump --formula-guard judged by LibreOffice Calc: CSV and TSV exports of texts that begin a
formula, perhaps behind characters Calc drops or trims on import, are opened by Calc with
formulas evaluated, as it opens a file a user double-clicks, and with leading spaces trimmed,
its import option for them; the workbook it saves is read back with openpyxl. Guarded, no cell
is a formula and each keeps its text; unguarded, each case marked as running is a formula, so
the judge is seen to catch it.

Exits 77 (skipped) when LibreOffice or openpyxl is missing, unless QADUMP_REQUIRE_XLSX is set."""

import argparse
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import unittest

ARGS = None
SKIPPED = 77

# (stored text, whether Calc runs it unguarded: with formulas evaluated, and with leading spaces
# trimmed too; None where Calc takes it as text either way, as it does the starts that other
# spreadsheets run).
CASES = [
    ("=1+1", (True, True)),
    ("\0=1+1", (True, True)),
    ('\0\0=HYPERLINK("http://example.com/","x")', (True, True)),
    (" =1+1", (False, True)),
    ("  =1+1", (False, True)),
    ("\0 =1+1", (False, True)),
    (" \0=1+1", (False, True)),
    ("+1+1", None),
    ("-1+1", None),
    ("@SUM(1)", None),
    ("\0@SUM(1)", None),
    (" -1+1", None),
    ("\t=1+1", None),
    ("\r=1+1", None),
    ("\x01=1+1", None),
    ("plain = text", None),
]

# Calc's CSV import: separator, text delimiter, UTF-8, from line 1, standard cells, language,
# quoted fields as text (token 7), special numbers, -, -, trim spaces (11), -, evaluate
# formulas (13).
IMPORTS = {
    "evaluated": "false,true,false,false,false,-1,true",
    "trimmed": "false,true,false,false,true,-1,true",
}
SEPARATORS = {"csv": 44, "tsv": 9}


def required():
    return bool(os.environ.get("QADUMP_REQUIRE_XLSX"))


def skip(reason):
    print("skipped:", reason)
    if required():
        print("QADUMP_REQUIRE_XLSX is set: a skip is a failure")
        sys.exit(1)
    sys.exit(SKIPPED)


def fixture_escape(text):
    return "".join(f"\\x{ord(c):02X}" if ord(c) < 0x20 or c in "|\\" else c for c in text)


class FormulaGuard(unittest.TestCase):
    def setUp(self):
        self.scratch = tempfile.TemporaryDirectory()
        self.directory = pathlib.Path(self.scratch.name)

    def tearDown(self):
        self.scratch.cleanup()

    def export(self, database, form, guarded):
        out = self.directory / f"{form}-{'guarded' if guarded else 'plain'}.csv"
        guard = ["--formula-guard"] if guarded else []
        subprocess.run([ARGS.qadump, "-q", "-f", form, *guard, "-o", out, database], check=True)
        return out

    def calc(self, files, form, settings):
        """The cells of each file as Calc imports it: per row, the column's cell."""
        import openpyxl
        out = self.directory / f"calc-{form}-{settings}"
        profile = self.directory / "profile"
        options = f"{SEPARATORS[form]},34,76,1,,1033,{IMPORTS[settings]}"
        subprocess.run([ARGS.soffice, f"-env:UserInstallation=file://{profile}", "--headless",
                        f"--infilter=CSV Text - txt - csv (StarCalc):{options}",
                        "--convert-to", "xlsx", "--outdir", out, *files],
                       check=True, capture_output=True, timeout=300)
        cells = {}
        for path in files:
            sheet = openpyxl.load_workbook(out / (path.stem + ".xlsx")).active
            cells[path] = [row[0] for row in sheet.iter_rows(max_col=1)]
        return cells

    def test_calc_runs_no_guarded_text(self):
        description = self.directory / "guard.txt"
        lines = ["field text " + fixture_escape(" =Sum")]
        lines += ["record " + fixture_escape(text) for text, _ in CASES]
        description.write_text("\n".join(lines) + "\n")
        database = self.directory / "guard.dtf"
        subprocess.run([ARGS.make_fixture, description, database], check=True)
        header = (" =Sum", (False, True))
        for form in SEPARATORS:
            guarded = self.export(database, form, True)
            plain = self.export(database, form, False)
            for column, settings in enumerate(IMPORTS):
                cells = self.calc([guarded, plain], form, settings)
                self.assertEqual(len(cells[guarded]), len(CASES) + 1)
                for (text, runs), got, unguarded in zip([header] + CASES, cells[guarded],
                                                        cells[plain]):
                    with self.subTest(form=form, calc=settings, text=text):
                        self.assertNotEqual(got.data_type, "f", f"guarded, Calc ran {got.value}")
                        # The text stays whole after the guard (Calc drops a NUL, and
                        # shows a control character as an escape).
                        shown = text.replace("\0", "")
                        if form == "tsv":
                            shown = shown.replace("\t", "\\t").replace("\r", "\\r")
                        else:
                            shown = shown.replace("\r", "\n")
                        kept = str(got.value).replace("_x0001_", "\x01").replace("_x000D_", "\r")
                        self.assertIn(kept, ("'" + shown, shown))
                        if runs is not None:
                            self.assertEqual(unguarded.data_type == "f", runs[column],
                                             f"unguarded, Calc shows {unguarded.value!r}")


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--qadump", required=True)
    parser.add_argument("--make-fixture", required=True)
    ARGS, rest = parser.parse_known_args()
    ARGS.soffice = shutil.which("soffice") or shutil.which("libreoffice")
    if ARGS.soffice is None:
        skip("LibreOffice is missing (libreoffice-calc-nogui)")
    try:
        import openpyxl  # noqa: F401
    except ImportError:
        skip("openpyxl is missing (python3-openpyxl)")
    suite = unittest.defaultTestLoader.loadTestsFromTestCase(FormulaGuard)
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    sys.exit(0 if result.wasSuccessful() else 1)


if __name__ == "__main__":
    main()
