"""Read Q&A Database files from Python.

A database opens with :func:`open` (a path or a binary file object) and gives
its records as tuples or dicts of Python values::

    import qafilter

    with qafilter.open("orders.dtf") as db:
        print([field.column_name for field in db.fields])
        for record in db.records(as_dict=True, limit=3):
            print(record["Customer"], record["Total"])

Each value comes either as what the database holds (``values="typed"``, the
default: ``str``, ``int``, ``decimal.Decimal``, ``datetime.date``,
``datetime.time`` or ``None`` for an empty number, money, date or time) or as
the text the database shows (``values="display"``: ``"$1,260.00"``,
``"Feb 11, 1998"``).  A stored value that is not what its field's kind says
("1998/13/01" in a date field) is never guessed at: it comes as its display
text and a :class:`ValueWarning` counts such values per field.

:func:`read_pandas` reads a database into a pandas DataFrame, and
:mod:`qafilter.dask` reads or converts many databases on a Dask cluster.

A database converts to a file in one call, with the bytes qadump writes for
the same options: :meth:`Database.to_csv`, ``to_tsv``, ``to_jsonl``,
``to_json``, ``to_sqlite`` and ``to_xlsx``, each returning a
:class:`Conversion` (the records written and the warnings as data).

Reading and converting release the GIL, so threads can read or convert
several databases at once.
"""

from __future__ import annotations

import dataclasses
import errno
import io
import operator
import os
import warnings
from typing import (Any, Dict, Iterator, List, NamedTuple, Optional, Sequence, Tuple, Union,
                    TYPE_CHECKING)

from . import _reader

if TYPE_CHECKING:  # pragma: no cover
    import pandas

__all__ = [
    "open", "read_pandas", "Database", "Field", "Settings",
    "Error", "NotADatabaseError", "FileTooLargeError", "DamageError", "ServerError",
    "ValueWarning", "DamageWarning", "reader_version",
    "Conversion", "ConversionWarning", "CONVERSION_FORMATS",
]

PathOrFile = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]", Any]
ColumnSelection = Optional[Sequence[Union[str, int]]]

# ---- Errors and warnings ----------------------------------------------------

class Error(Exception):
    """Base of the errors this package raises for a database (besides OSError)."""

    def __init__(self, message: str, path: Optional[str] = None) -> None:
        super().__init__(f"{path}: {message}" if path else message)
        self.path = path
        self.reason = message


class NotADatabaseError(Error, ValueError):
    """The file is not a Q&A Database (or is empty)."""


class FileTooLargeError(Error, ValueError):
    """The file has 4 GiB or more; the format's offsets are 32-bit."""


class DamageError(Error):
    """Damage met while reading with ``strict=True``."""


class ServerError(Error):
    """A database server refused a conversion, or its connection failed: the
    message quotes the server's (with the record and field it names).  The
    server is left as it was.  ``records_sent`` and ``bytes_sent`` say how
    far the load had gone when the server was heard."""

    records_sent: int = 0
    bytes_sent: int = 0


class ValueWarning(UserWarning):
    """Values of a field were kept as their display text (they did not parse as
    the field's kind), or do not fit the DataFrame column's type."""


class DamageWarning(UserWarning):
    """The database is damaged: records or values were lost (what could be read
    was read)."""


_STATUS_IO = -3
_STATUS_NOT_A_DATABASE = -4
_STATUS_TOO_LARGE = -5
_STATUS_EMPTY = -6
_STATUS_ENCODING = -7
_STATUS_DAMAGED = -9
_STATUS_NO_MEMORY = -2
_STATUS_ARGUMENT = -1


def _make_error(status: int, system_error: int, message: str, path: Optional[str]) -> BaseException:
    if status == _STATUS_IO:
        if system_error:
            return OSError(system_error, os.strerror(system_error), path)
        return OSError(f"{path}: {message}" if path else message)
    if status in (_STATUS_NOT_A_DATABASE, _STATUS_EMPTY):
        return NotADatabaseError(message, path)
    if status == _STATUS_TOO_LARGE:
        return FileTooLargeError(message, path)
    if status == _STATUS_DAMAGED:
        return DamageError(message, path)
    if status == _STATUS_ENCODING:
        return LookupError(message)
    if status == _STATUS_NO_MEMORY:
        return MemoryError(f"{path}: {message}" if path else message)
    if status == _STATUS_ARGUMENT:
        return ValueError(message)
    return Error(message, path)


_reader._set_error_factory(_make_error)

# The writers' statuses (qawriter.h).
_WRITER_ARGUMENT = -1
_WRITER_NO_MEMORY = -2
_WRITER_WRITE = -3
_WRITER_EXISTS = -4
_WRITER_BROKEN_PIPE = -9
_WRITER_SERVER = -12


def _make_writer_error(status: int, system_error: int, message: str,
                       output: Optional[str]) -> BaseException:
    if status == _WRITER_SERVER:
        return ServerError(message, output)
    if status == _WRITER_EXISTS:
        return FileExistsError(errno.EEXIST, f"{message} (use force=True to replace it)", output)
    if status in (_WRITER_WRITE, _WRITER_BROKEN_PIPE):
        return OSError(system_error or errno.EIO, message, output)
    if status == _WRITER_NO_MEMORY:
        return MemoryError(f"{output}: {message}" if output else message)
    if status == _WRITER_ARGUMENT:
        return ValueError(message)
    # Refused (the database itself, a directory, ...), too many columns, a format not built in.
    return Error(message, output)


_reader._set_writer_error_factory(_make_writer_error)


def reader_version() -> str:
    """The version of the reader library in use ("1.2.0")."""
    return _reader.version()


# ---- Description --------------------------------------------------------------

_KINDS = {1: "text", 2: "whole text", 3: "number", 4: "money", 5: "date", 6: "time",
          7: "raw", 8: "other"}


class Field(NamedTuple):
    """One field of a database.

    ``name`` is the stored name, ``column_name`` the unique name used for
    columns (``"Field 7"`` for an empty name, ``"Name_2"`` for a repeated one),
    ``kind`` one of "text", "whole text", "number", "money", "date", "time",
    "raw"; ``decimals`` the places shown (``None``: as many as stored),
    ``grouping`` whether digits are grouped by threes, ``style`` the stored
    field style.
    """

    index: int
    name: str
    column_name: str
    kind: str
    decimals: Optional[int]
    grouping: bool
    style: int


@dataclasses.dataclass(frozen=True)
class Settings:
    """The settings that steer how the database displays its values.

    ``date_format`` is the stored date format code (1 to 20 named),
    ``time_format`` "12-hour", "24-hour" or "24-hour with '.'",
    ``currency_symbol`` (UTF-8, "" for none) shown ``currency_placement``
    "before" or "after" the amount (``None``: not shown), with a blank
    between them when ``currency_blank``; ``decimal_mark`` "." or ",";
    ``money_decimals`` the places shown for money.
    """

    layout: str
    version: int
    date_format: int
    time_format: str
    currency_symbol: str
    currency_placement: Optional[str]
    currency_blank: bool
    decimal_mark: str
    money_decimals: int

    def as_dict(self) -> Dict[str, Any]:
        """The settings as a plain dict."""
        return dataclasses.asdict(self)


def _settings_of(handle: Any) -> Settings:
    value = handle.setting
    time_code = value(_reader.SETTING_TIME_FORMAT)
    placement = value(_reader.SETTING_CURRENCY_PLACEMENT)
    return Settings(
        layout="older" if value(_reader.SETTING_LAYOUT) == 1 else "newer",
        version=value(_reader.SETTING_VERSION),
        date_format=value(_reader.SETTING_DATE_FORMAT),
        time_format={1: "12-hour", 3: "24-hour with '.'"}.get(time_code, "24-hour"),
        currency_symbol=handle.currency_symbol(),
        currency_placement={1: "before", 2: "after"}.get(placement),
        currency_blank=value(_reader.SETTING_CURRENCY_BLANK) == 1,
        decimal_mark="," if value(_reader.SETTING_DECIMAL_CONVENTION) == 2 else ".",
        money_decimals=value(_reader.SETTING_MONEY_DECIMALS),
    )


# ---- The database -----------------------------------------------------------

def _check_values(values: str) -> bool:
    """True for display values; raises for a mode that does not exist."""
    if values not in ("typed", "display"):
        raise ValueError(f"values must be 'typed' or 'display', not {values!r}")
    return values == "display"


class Database:
    """An open Q&A Database, made by :func:`qafilter.open`.

    Iterating over it yields every record as a tuple of typed values; see
    :meth:`records` for the choices.  Use it in a ``with`` block, or call
    :meth:`close`.  One database serves one thread at a time (a second
    thread waits); open the file once per thread to read in parallel.
    """

    def __init__(self, handle: Any, path: Optional[str]) -> None:
        # Made by qafilter.open.
        self._handle = handle
        self.path: Optional[str] = path
        """The path the database was opened from (a file object's ``name``, or None)."""
        fields = []
        for index, (name, column, kind, style, decimals, grouping) in enumerate(handle.fields()):
            fields.append(Field(index, name, column, _KINDS.get(kind, "other"),
                                None if decimals == _reader.DECIMALS_AS_STORED else decimals,
                                grouping, style))
        self._fields: Tuple[Field, ...] = tuple(fields)
        self._settings = _settings_of(handle)
        self._format_name = handle.format_name()
        self._encoding = handle.encoding()
        self._size = handle.file_size()

    # Description

    @property
    def fields(self) -> Tuple[Field, ...]:
        """The fields, in stored order."""
        return self._fields

    @property
    def columns(self) -> List[str]:
        """The column names, in stored order."""
        return [field.column_name for field in self._fields]

    @property
    def settings(self) -> Settings:
        """The display settings (date and time formats, currency, decimal mark)."""
        return self._settings

    @property
    def layout(self) -> str:
        """The file's layout: "older" or "newer"."""
        return self._settings.layout

    @property
    def format_name(self) -> str:
        """The format name ("Q&A Database")."""
        return self._format_name

    @property
    def encoding(self) -> str:
        """The code page the texts are converted from ("CP437")."""
        return self._encoding

    @property
    def size(self) -> int:
        """The file's size in bytes."""
        return self._size

    @property
    def replaced_bytes(self) -> int:
        """Bytes of text read so far that did not convert (each became U+FFFD)."""
        return self._handle.replaced_bytes()

    @property
    def damage(self) -> List[Tuple[str, int, int]]:
        """Damage met so far: (what, records affected, first record) per kind."""
        return [(text, count, first) for _, text, count, first in self._damage_found()]

    def _damage_found(self) -> List[Tuple[int, str, int, int]]:
        try:
            return self._handle.damage()
        except MemoryError:
            # Read after a conversion or a read: the shortage of the texts' copies, in words.
            raise MemoryError(f"{self._subject()}out of memory") from None

    @property
    def closed(self) -> bool:
        """True once the database is closed."""
        return self._handle.closed

    # Reading

    def records(self, values: str = "typed", as_dict: bool = False,
                columns: ColumnSelection = None, offset: int = 0,
                limit: Optional[int] = None) -> Iterator[Union[tuple, Dict[str, Any]]]:
        """Iterate over the records.

        values:  "typed" (str, int, Decimal, date, time, None) or "display"
                 (the texts the database shows; None for an empty number,
                 money, date or time).
        as_dict: records as dicts keyed by column name instead of tuples.
        columns: the columns to give, in this order: column names or field
                 numbers from 0; all by default.
        offset:  records to pass over first.
        limit:   the most records to give (reading stops there).

        Each call starts again at the first record and ends the iteration of
        any earlier call.  When the iteration ends, a :class:`ValueWarning`
        per field counts the values kept as text, and a
        :class:`DamageWarning` reports damage.
        """
        display = _check_values(values)
        indexes = self._select(columns)
        offset, limit = _check_range(offset, limit)
        cursor = _reader.Cursor(self._handle, indexes, display, offset, limit)
        names = tuple(self._fields[i].column_name for i in indexes) if as_dict else None
        return self._iterate(cursor, indexes, names)

    def _iterate(self, cursor: Any, indexes: List[int], names: Optional[tuple]) -> Iterator[Any]:
        yield from cursor.iterate(names)
        self._warn_after(cursor, indexes, stacklevel=3)

    def __iter__(self) -> Iterator[tuple]:
        """Every record as a tuple of typed values (``records()``)."""
        return self.records()

    def _select(self, columns: ColumnSelection) -> List[int]:
        """Field indexes of a column selection."""
        if columns is None:
            return list(range(len(self._fields)))
        if isinstance(columns, (str, int)):
            columns = [columns]
        by_name = {field.column_name: field.index for field in self._fields}
        indexes = []
        for column in columns:
            if isinstance(column, bool) or not isinstance(column, (str, int)):
                raise TypeError(f"a column is a name or a field number, not {column!r}")
            if isinstance(column, int):
                if not 0 <= column < len(self._fields):
                    raise IndexError(f"no field number {column} (the database has "
                                     f"{len(self._fields)} fields, numbered from 0)")
                indexes.append(column)
            elif column in by_name:
                indexes.append(by_name[column])
            else:
                raise KeyError(f"no column {column!r}; the columns are {self.columns}")
        return indexes

    def _warn_after(self, cursor: Any, indexes: List[int], stacklevel: int) -> None:
        """The warnings of a finished read: values kept as text, then damage."""
        for index, kept in zip(indexes, cursor.kept):
            if kept:
                warnings.warn(ValueWarning(
                    f"{self._subject()}field {self._fields[index].column_name!r}: "
                    f"{kept} {_plural(kept, 'value')} kept as text (not a valid "
                    f"{self._fields[index].kind})"), stacklevel=stacklevel)
        self._warn_damage(stacklevel + 1)

    def _warn_damage(self, stacklevel: int) -> None:
        for kind, text, count, first in self._damage_found():
            # Blocks passed over are counted as blocks; a file may hold no
            # record for the damage to be first met in (0).
            if kind == _reader.DAMAGE_BLOCK_TOO_SHORT:
                counted = f"{count} {_plural(count, 'block')}"
                where = f", the first met at record {first}" if first else ""
            else:
                counted = f"{count} {_plural(count, 'record')} affected"
                where = f", first record {first}" if first else ""
            warnings.warn(DamageWarning(f"{self._subject()}{text} ({counted}{where})"),
                          stacklevel=stacklevel)

    def _subject(self) -> str:
        return f"{self.path}: " if self.path else ""

    # Conversions

    def to_csv(self, path: PathOrFile, values: str = "display", header: bool = True,
               delimiter: Optional[str] = None, crlf: bool = False, formula_guard: bool = False,
               columns: ColumnSelection = None, offset: int = 0, limit: Optional[int] = None,
               force: bool = False) -> "Conversion":
        """Write the records to a CSV file (RFC 4180): the bytes of ``qadump -f csv``.

        values:        "display" (the texts the database shows) or "typed"
                       (numbers as exact decimals, dates and times in ISO 8601).
        header:        a first row of column names.
        delimiter:     one ASCII character instead of ",", or "tab".
        crlf:          lines end with CR LF.
        formula_guard: a ' before each text that a spreadsheet would run as a
                       formula (=, +, -, @, a tab or a CR first).
        columns:       the columns, in this order (names or field numbers from 0).
        offset, limit: records to pass over first, the most to write.
        force:         replace an existing file.

        The file is written beside its name and renamed into place when
        complete, so a failure or Ctrl-C (KeyboardInterrupt) leaves no file
        (and an existing one as it was).  Returns a :class:`Conversion`; damage met is a
        :class:`DamageWarning` (a :class:`DamageError` when the database was
        opened with ``strict=True``), the writer's other warnings
        :class:`ValueWarning`.  Raises FileExistsError without ``force``,
        OSError when the file cannot be written.
        """
        return self._convert("csv", path, values, columns, offset, limit, force, header=header,
                             delimiter=delimiter, crlf=crlf, formula_guard=formula_guard)

    def to_tsv(self, path: PathOrFile, values: str = "display", header: bool = True,
               delimiter: Optional[str] = None, crlf: bool = False, formula_guard: bool = False,
               columns: ColumnSelection = None, offset: int = 0, limit: Optional[int] = None,
               force: bool = False) -> "Conversion":
        """Write the records tab-separated, with backslash escapes (``qadump -f tsv``);
        the options are :meth:`to_csv`'s."""
        return self._convert("tsv", path, values, columns, offset, limit, force, header=header,
                             delimiter=delimiter, crlf=crlf, formula_guard=formula_guard)

    def to_jsonl(self, path: PathOrFile, values: str = "display",
                 columns: ColumnSelection = None, offset: int = 0, limit: Optional[int] = None,
                 force: bool = False) -> "Conversion":
        """Write one JSON object per record and line (``qadump -f jsonl``); see :meth:`to_csv`."""
        return self._convert("jsonl", path, values, columns, offset, limit, force)

    def to_json(self, path: PathOrFile, values: str = "display",
                columns: ColumnSelection = None, offset: int = 0, limit: Optional[int] = None,
                force: bool = False) -> "Conversion":
        """Write a JSON document of the settings, the fields and the records
        (``qadump -f json``); see :meth:`to_csv`."""
        return self._convert("json", path, values, columns, offset, limit, force)

    def to_sqlite(self, path: PathOrFile, table: Optional[str] = None, values: str = "display",
                  columns: ColumnSelection = None, offset: int = 0, limit: Optional[int] = None,
                  force: bool = False) -> "Conversion":
        """Write an SQLite database (``qadump -f sqlite``): the table of the records,
        named ``table`` (by default the database's file name without its
        extension, as qadump names it; "Records" for a database opened from
        memory), and "<table>_fields" describing its columns; see :meth:`to_csv`."""
        return self._convert("sqlite", path, values, columns, offset, limit, force, table=table)

    def to_xlsx(self, path: PathOrFile, sheet: Optional[str] = None, values: str = "display",
                columns: ColumnSelection = None, offset: int = 0, limit: Optional[int] = None,
                force: bool = False) -> "Conversion":
        """Write a workbook of typed cells (``qadump -f xlsx``), its sheet named
        ``sheet`` (by default as :meth:`to_sqlite` names its table); see :meth:`to_csv`."""
        return self._convert("xlsx", path, values, columns, offset, limit, force, table=sheet)

    def to_postgresql(self, conninfo: str = "", *, table: Optional[str] = None,
                      schema: Optional[str] = None, if_exists: str = "fail",
                      values: str = "display", columns: ColumnSelection = None,
                      offset: int = 0, limit: Optional[int] = None) -> "Conversion":
        """Load the records into a PostgreSQL server (``qadump -f postgresql``).

        conninfo:  the connection as libpq takes it: a ``postgresql://`` URI or
                   ``"key=value ..."``; "" for libpq's environment alone
                   (PGHOST, PGDATABASE, PGPASSFILE, ...).  Put no password here:
                   libpq reads it from PGPASSFILE.
        table:     the table (by default as :meth:`to_sqlite` names it), beside
                   it "<table>_fields" describing its columns; names are cut to
                   63 bytes.
        schema:    the schema of both (by default the search_path's first).
        if_exists: "fail", "replace" (drop both first) or "append" (to a table
                   of the same columns that holds the values as they are).
        values:    "display" (text columns) or "typed": numeric(p,s), bigint,
                   date and time columns as the values are; a column of numbers,
                   dates or times with values kept as text is text, with a
                   warning.

        One transaction: a failure anywhere leaves the server as it was.  The
        other options are :meth:`to_csv`'s; ``Conversion.output`` is the
        table's name as given.  Raises :class:`ServerError` naming the
        server's message (and the record and field it names).
        """
        if if_exists not in _IF_EXISTS:
            raise ValueError(f"if_exists must be 'fail', 'replace' or 'append', not {if_exists!r}")
        if not isinstance(conninfo, str):
            raise TypeError(f"conninfo must be a str, not {type(conninfo).__name__}")
        return self._convert("postgresql", conninfo, values, columns, offset, limit, False,
                             table=table, schema=schema, if_exists=_IF_EXISTS[if_exists])

    def _convert(self, format: str, path: PathOrFile, values: str = "display",
                 columns: ColumnSelection = None, offset: Any = 0, limit: Any = None,
                 force: bool = False, header: bool = True,
                 delimiter: Optional[str] = None, crlf: bool = False,
                 formula_guard: bool = False, table: Optional[str] = None,
                 warn: bool = True, schema: Optional[str] = None,
                 if_exists: int = 0) -> "Conversion":
        # warn=False: the warnings only as data (qafilter.dask's tasks, which
        # may share a process's warning filters with other threads).
        display = _check_values(values)
        indexes = self._select(columns)
        offset, limit = _check_range(offset, limit)
        if not isinstance(path, (str, bytes, os.PathLike)):
            raise TypeError(f"a conversion writes to a path, not {type(path).__name__}")
        if table is None and self.path:
            table = _stem(self.path)
        if format == "postgresql":
            # The connection is text, and never shown (it may hold a password):
            # the table names the output.
            native = path.encode()
            shown = table if table is not None else "Records"
        else:
            native = os.fsencode(path)
            shown = os.fsdecode(native)
        title = os.path.basename(self.path) if self.path else None
        try:
            records, found = self._handle.convert(
                native, shown, CONVERSION_FORMATS[format], 0 if display else 1, bool(header),
                _delimiter_byte(delimiter, format), bool(crlf), bool(formula_guard),
                bool(force), table, title, indexes, offset,
                _reader.ALL_RECORDS if limit is None else limit, schema, if_exists)
        except MemoryError as error:
            # A shortage in the extension's own code says only "std::bad_alloc".
            if str(error).startswith(shown):
                raise
            raise MemoryError(f"{shown}: out of memory") from None
        names = [self._fields[i].column_name for i in indexes]
        listed = []
        for kind, column, _detail, count, first, text in found:
            has_first = kind in (1, 2)
            listed.append(ConversionWarning(
                _WARNING_KINDS.get(kind, "other"),
                names[column] if 0 <= column < len(names) else None, count,
                first if has_first else None, text))
        if warn:
            for warning in listed:
                if warning.kind != "damage":
                    warnings.warn(ValueWarning(f"{self._subject()}{warning.text}"), stacklevel=3)
            self._warn_damage(stacklevel=4)
        return Conversion(shown, format, records, tuple(listed))

    # Life

    def close(self) -> None:
        """Close the database (again: nothing)."""
        self._handle.close()

    def __enter__(self) -> "Database":
        return self

    def __exit__(self, *exc_info: Any) -> None:
        self.close()

    def __repr__(self) -> str:
        state = "closed" if self.closed else f"{len(self._fields)} fields"
        return f"<qafilter.Database {self.path or '(file object)'!s} {self.layout}, {state}>"


# ---- Conversions ----------------------------------------------------------------

# The formats of the to_* methods, by their qawriter_format numbers.
CONVERSION_FORMATS = {"csv": 2, "tsv": 3, "jsonl": 4, "json": 5, "sqlite": 6, "xlsx": 7,
                      "postgresql": 10}

_IF_EXISTS = {"fail": 0, "replace": 1, "append": 2}

_WARNING_KINDS = {1: "damage", 2: "kept as text", 3: "inexact numbers", 4: "early dates",
                  5: "long numbers", 6: "cut texts", 7: "more sheets", 8: "text column",
                  9: "wide numbers", 10: "nul replaced"}


class ConversionWarning(NamedTuple):
    """What a conversion could not write as given, or the damage it met.

    ``kind`` is one of "damage", "kept as text" (values that did not read as
    their field's kind, written as their display text), "inexact numbers"
    (SQLite: numbers kept as exact text), "early dates", "long numbers",
    "cut texts" (workbook cells), "more sheets", "text column" (PostgreSQL: a
    column of numbers, dates or times declared text for its values kept as
    text), "nul replaced" (PostgreSQL: texts whose NULs became U+FFFD);
    ``column`` the column's
    name (None for damage); ``count`` the values, records or sheets
    concerned; ``first_record`` the first record concerned (damage and kept
    as text, else None); ``text`` the warning in words, as qadump says it.
    """

    kind: str
    column: Optional[str]
    count: int
    first_record: Optional[int]
    text: str


@dataclasses.dataclass(frozen=True)
class Conversion:
    """The result of a conversion: the file written, its format, the records
    written and the warnings (a tuple of :class:`ConversionWarning`)."""

    output: str
    format: str
    records: int
    warnings: Tuple[ConversionWarning, ...]


def _delimiter_byte(delimiter: Optional[str], format: str) -> int:
    """The delimiter as the writer takes it (0: the format's own)."""
    if delimiter is None:
        return 0
    text = "\t" if delimiter in ("tab", "\\t") else delimiter
    if not isinstance(text, str) or len(text) != 1 or text in '"\r\n\\' or ord(text) >= 0x80:
        raise ValueError(f"delimiter must be one ASCII character other than a quote, a "
                         f"backslash or a line end (or \"tab\"), not {delimiter!r}")
    if format == "tsv" and text in "tnr":
        raise ValueError(f"delimiter {delimiter!r} is one of TSV's escapes (\\t, \\n, \\r)")
    return ord(text)


def _stem(path: str) -> str:
    """The file name without its directory and last extension (qadump's table name)."""
    name = os.path.basename(path)
    dot = name.rfind(".")
    return name[:dot] if dot > 0 else name


def _plural(count: int, word: str) -> str:
    return word if count == 1 else word + "s"


# The reader counts records in 64 bits; a count beyond them means "all" (a
# limit) or "none" (an offset), as it would in a slice.
_MOST_RECORDS = 2**64 - 1


def _count(value: Any, name: str) -> int:
    """A count of records: an integer from 0, kept to what the reader counts."""
    if isinstance(value, bool) or not hasattr(value, "__index__"):
        raise TypeError(f"{name} must be an integer, not {type(value).__name__}")
    number = operator.index(value)
    if number < 0:
        raise ValueError(f"{name} must not be negative")
    return min(number, _MOST_RECORDS)


def _check_range(offset: Any, limit: Any, limit_name: str = "limit") -> Tuple[int, Optional[int]]:
    return _count(offset, "offset"), None if limit is None else _count(limit, limit_name)


def open(path_or_file: PathOrFile, encoding: str = "cp437", strict: bool = False) -> Database:
    """Open a Q&A Database.

    path_or_file: a path (str, bytes or os.PathLike), the file's data as a
                  bytearray or memoryview, or a binary file object that can
                  seek (io.BytesIO, an open file).  A file object is
                  read through its own methods: it must stay open, and
                  unused by others, while the database is.
    encoding:     the database's code page, any name iconv knows.
    strict:       raise DamageError when damage is met, instead of a
                  DamageWarning after reading what could be read.

    Raises OSError when the file cannot be read, NotADatabaseError,
    FileTooLargeError (4 GiB or more) or LookupError for an unknown encoding.
    """
    if isinstance(path_or_file, (str, bytes, os.PathLike)):
        path = os.fspath(path_or_file)
        shown = os.fsdecode(path)
        handle = _reader.Handle.open_path(os.fsencode(path), encoding, strict, shown)
        return Database(handle, shown)
    if isinstance(path_or_file, (bytearray, memoryview)):
        handle = _reader.Handle.open_buffer(path_or_file, encoding, strict, None)
        return Database(handle, None)
    file = path_or_file
    if not hasattr(file, "read") or not hasattr(file, "seek"):
        raise TypeError("open() takes a path, a bytearray or memoryview, or a binary file that "
                        f"can seek, not {type(file).__name__}")
    name = getattr(file, "name", None)
    shown = os.fsdecode(name) if isinstance(name, (str, bytes)) else None
    if isinstance(file, io.BytesIO):
        # Its buffer, without a copy (the BytesIO cannot grow while it is open).
        handle = _reader.Handle.open_buffer(file.getbuffer(), encoding, strict, shown)
        return Database(handle, shown)
    if isinstance(file, io.TextIOBase):
        raise TypeError("open() needs a binary file (open(path, 'rb')), not a text file")
    size = file.seek(0, io.SEEK_END)
    file.seek(0)
    handle = _reader.Handle.open_file(file, size, encoding, strict, shown)
    return Database(handle, shown)


def read_pandas(path_or_file: PathOrFile, values: str = "typed",
                columns: ColumnSelection = None, nrows: Optional[int] = None,
                chunksize: Optional[int] = None, decimal: str = "float",
                encoding: str = "cp437", strict: bool = False,
                offset: int = 0) -> Union["pandas.DataFrame", Iterator["pandas.DataFrame"]]:
    """Read a database into a pandas DataFrame.

    values:    "typed" or "display" (every column a string of the shown text).
    columns:   the columns to read, in this order (names or field numbers from 0).
    nrows:     the most records to read; offset: records to pass over first.
    chunksize: give an iterator of DataFrames of at most this many rows.
    decimal:   "float" (numbers and money as float64) or "exact" (as
               decimal.Decimal, in object columns).

    Typed columns: text as ``string``; numbers shown without decimals as
    ``Int64``; other numbers and money as ``float64`` (or Decimal); dates as
    ``datetime64[ns]``; times as ``object`` of datetime.time.  Empty numbers,
    money, dates and times are missing (<NA>, NaN, NaT, None).  A value that
    the column's type cannot hold (kept as text, a fraction in a whole-number
    field, a date outside 1677 to 2262) is missing too and counted in a
    :class:`ValueWarning`; ``values="display"`` or :meth:`Database.records`
    show it.

    ``df.attrs`` holds "settings" (the display settings), "columns" (each
    column's stored name, kind, decimals, grouping and display format),
    "layout", "path" and "encoding".
    """
    from . import _pandas
    return _pandas.read_pandas(path_or_file, values=values, columns=columns, nrows=nrows,
                               chunksize=chunksize, decimal=decimal, encoding=encoding,
                               strict=strict, offset=offset)
