"""DataFrames from databases: the columns that the extension builds, as pandas arrays."""

from __future__ import annotations

import warnings
from typing import Any, Dict, Iterator, List, Optional, Tuple, Union

import numpy
import pandas

from . import (Database, ValueWarning, _MOST_RECORDS, _check_range, _check_values, _count,
               _plural, _reader)
from . import open as _open

_reader._set_missing(pandas.NA)


def read_pandas(path_or_file: Any, values: str = "typed", columns: Any = None,
                nrows: Optional[int] = None, chunksize: Optional[int] = None,
                decimal: str = "float", encoding: str = "cp437", strict: bool = False,
                offset: int = 0) -> Union[pandas.DataFrame, Iterator[pandas.DataFrame]]:
    """See qafilter.read_pandas."""
    display = _check_values(values)
    if decimal not in ("float", "exact"):
        raise ValueError(f"decimal must be 'float' or 'exact', not {decimal!r}")
    if chunksize is not None:
        chunksize = _count(chunksize, "chunksize")
        if chunksize < 1:
            raise ValueError("chunksize must be at least 1")
    offset, nrows = _check_range(offset, nrows, "nrows")
    owned = not isinstance(path_or_file, Database)
    db = _open(path_or_file, encoding=encoding, strict=strict) if owned else path_or_file
    try:
        indexes = db._select(columns)
        cursor = _reader.Cursor(db._handle, indexes, display, offset, nrows)
    except BaseException:
        if owned:
            db.close()
        raise
    exact = decimal == "exact"
    if chunksize is None:
        try:
            records, data = cursor.columns(nrows if nrows is not None else _MOST_RECORDS, exact)
            frame, unfit = _frame(db, indexes, data)
            _warn(db, indexes, cursor.kept, unfit, stacklevel=3)
            return frame
        finally:
            if owned:
                db.close()
    return _chunks(db, owned, cursor, indexes, chunksize, exact)


def _chunks(db: Database, owned: bool, cursor: Any, indexes: List[int], chunksize: int,
            exact: bool) -> Iterator[pandas.DataFrame]:
    unfit_total = [0] * len(indexes)
    try:
        while not cursor.finished:
            records, data = cursor.columns(chunksize, exact)
            if records == 0:
                break
            frame, unfit = _frame(db, indexes, data)
            unfit_total = [a + b for a, b in zip(unfit_total, unfit)]
            yield frame
        _warn(db, indexes, cursor.kept, unfit_total, stacklevel=3)
    finally:
        if owned:
            db.close()


def _string_array(values: Any) -> Any:
    """A string array of the extension's objects, which are str or pandas.NA only.

    The public constructor checks every element again, which touches each
    object once more (a tenth of a whole read's time); pandas' own way in
    for checked data is used where this pandas has it."""
    simple_new = getattr(pandas.arrays.StringArray, "_simple_new", None)
    if simple_new is not None:
        try:
            return simple_new(values, pandas.StringDtype("python"))
        except TypeError:
            pass
    return pandas.arrays.StringArray(values)


def _array(column: Tuple[Any, ...]) -> Any:
    """A pandas array from what the extension filled: (dtype, values[, missing mask])."""
    dtype = column[0]
    if dtype == "string":
        return _string_array(column[1])
    if dtype == "Int64":
        return pandas.arrays.IntegerArray(column[1], column[2].view(numpy.bool_))
    if dtype == "datetime64[ns]":
        return column[1].view("M8[ns]")
    return column[1]  # float64, or objects


def _frame(db: Database, indexes: List[int],
           data: List[Tuple[Any, int, int]]) -> Tuple[pandas.DataFrame, List[int]]:
    arrays = {position: _array(column) for position, (column, _, _) in enumerate(data)}
    frame = pandas.DataFrame(arrays, copy=False)
    frame.columns = [db.fields[i].column_name for i in indexes]
    frame.attrs.update(_attrs(db, indexes))
    return frame, [unfit for _, unfit, _ in data]


def _attrs(db: Database, indexes: List[int]) -> Dict[str, Any]:
    settings = db.settings
    columns = {}
    for index in indexes:
        field = db.fields[index]
        shown: Dict[str, Any] = {}
        if field.kind in ("number", "money"):
            shown = {"decimals": field.decimals, "grouping": field.grouping,
                     "decimal_mark": settings.decimal_mark}
            if field.kind == "money":
                shown.update(decimals=settings.money_decimals,
                             currency_symbol=settings.currency_symbol,
                             currency_placement=settings.currency_placement,
                             currency_blank=settings.currency_blank)
        elif field.kind == "date":
            shown = {"date_format": settings.date_format}
        elif field.kind == "time":
            shown = {"time_format": settings.time_format}
        columns[field.column_name] = {"name": field.name, "kind": field.kind,
                                      "decimals": field.decimals, "grouping": field.grouping,
                                      "style": field.style, "format": shown}
    return {"path": db.path, "layout": db.layout, "encoding": db.encoding,
            "settings": settings.as_dict(), "columns": columns}


def _warn(db: Database, indexes: List[int], kept: List[int], unfit: List[int],
          stacklevel: int) -> None:
    for index, kept_count, unfit_count in zip(indexes, kept, unfit):
        field = db.fields[index]
        subject = f"{db._subject()}field {field.column_name!r}: "
        if unfit_count:
            reasons = []
            if kept_count:
                reasons.append(f"{kept_count} kept as text (not a valid {field.kind})")
            if unfit_count > kept_count:
                beyond = ("with decimals in a whole-number column" if field.kind == "number"
                          else "outside the dates of datetime64[ns]")
                reasons.append(f"{unfit_count - kept_count} {beyond}")
            warnings.warn(ValueWarning(
                f"{subject}{unfit_count} {_plural(unfit_count, 'value')} missing in the "
                f"DataFrame: {', '.join(reasons)}; values='display' shows them"),
                stacklevel=stacklevel + 1)
        elif kept_count:
            warnings.warn(ValueWarning(
                f"{subject}{kept_count} {_plural(kept_count, 'value')} kept as text "
                f"(not a valid {field.kind})"), stacklevel=stacklevel + 1)
    db._warn_damage(stacklevel + 1)
