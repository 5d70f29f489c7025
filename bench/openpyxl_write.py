#!/usr/bin/python3
"""openpyxl_write -- what a user would otherwise script: a typed CSV export to a workbook.

    /usr/bin/python3 bench/openpyxl_write.py --kinds text,number,date,... TYPED.csv OUT.xlsx

Reads the CSV that `qadump --values typed -f csv` writes (plain decimals, ISO dates, 24-hour
times) and writes it with openpyxl's write-only workbook: numbers and money as numbers, dates and
times as dates and times, texts as strings, the header row bold, a new sheet after 1,048,575
records.  bench/compare times it against qadump -f xlsx on the same rows.
"""

import argparse
import csv
import datetime
import sys

ROWS_PER_SHEET = 1048575


def converter(kind):
    if kind in ("number", "money"):
        return lambda text: float(text) if text else None
    if kind == "date":
        return lambda text: datetime.date.fromisoformat(text) if len(text) == 10 else text or None
    if kind == "time":
        return lambda text: datetime.time.fromisoformat(text) if len(text) == 5 else text or None
    return lambda text: text


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--kinds", required=True, help="the column kinds, comma-separated")
    parser.add_argument("csv")
    parser.add_argument("xlsx")
    arguments = parser.parse_args()
    try:
        import openpyxl
        from openpyxl.cell import WriteOnlyCell
        from openpyxl.styles import Font
    except ImportError:
        sys.exit("openpyxl_write: needs openpyxl (Debian: apt-get install python3-openpyxl)")
    kinds = arguments.kinds.split(",")
    converters = [converter(kind) for kind in kinds]
    formats = {"date": "yyyy-mm-dd", "time": "hh:mm"}
    book = openpyxl.Workbook(write_only=True)
    with open(arguments.csv, newline="", encoding="utf-8") as source:
        rows = csv.reader(source)
        header = next(rows)
        bold = Font(bold=True)
        sheet = None
        count = ROWS_PER_SHEET
        for row in rows:
            if count == ROWS_PER_SHEET:
                sheet = book.create_sheet(f"records ({len(book.worksheets) + 1})"
                                          if book.worksheets else "records")
                sheet.freeze_panes = "A2"
                cells = []
                for name in header:
                    cell = WriteOnlyCell(sheet, value=name)
                    cell.font = bold
                    cells.append(cell)
                sheet.append(cells)
                count = 0
            values = []
            for convert, kind, text in zip(converters, kinds, row):
                value = convert(text)
                if kind in formats and not isinstance(value, str) and value is not None:
                    cell = WriteOnlyCell(sheet, value=value)
                    cell.number_format = formats[kind]
                    value = cell
                values.append(value)
            sheet.append(values)
            count += 1
    book.save(arguments.xlsx)


if __name__ == "__main__":
    main()
