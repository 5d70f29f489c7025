"""Many databases at once on Dask: one DataFrame over all, or conversions as tasks.

:func:`read_databases` gives a ``dask.dataframe`` with one partition per
database; :func:`convert` converts databases to files on a
``dask.distributed`` cluster, one task per database, each converting in the
worker with the writers' library, so that the files are exactly those
``qadump`` writes for the same options.
"""

from __future__ import annotations

import glob as _glob
import os
import shutil
import time
import warnings
from typing import Any, Dict, Iterable, List, Mapping, Optional, Sequence, Tuple, Union

import pandas

from . import Error
from . import open as _open
from . import read_pandas

__all__ = ["read_databases", "convert", "find_qadump"]

Paths = Union[str, "os.PathLike[str]", Iterable[Union[str, "os.PathLike[str]"]]]


def _expand(paths_or_glob: Paths) -> List[str]:
    """Paths in the given order; a string with a wildcard is expanded, sorted."""
    items = [paths_or_glob] if isinstance(paths_or_glob, (str, os.PathLike)) else paths_or_glob
    paths: List[str] = []
    for item in items:
        item = os.fspath(item)
        if _glob.has_magic(item):
            matches = sorted(_glob.glob(item))
            if not matches:
                raise FileNotFoundError(f"no database matches {item!r}")
            paths.extend(matches)
        else:
            paths.append(item)
    return paths


# ---- One DataFrame over many databases ----------------------------------------

def _common_dtype(first: Any, second: Any) -> Any:
    if first == second:
        return first
    numeric = {"Int64", "float64"}
    if {str(first), str(second)} <= numeric:
        return "float64"
    return "object"


def _empty_frame(names: List[str], dtypes: Dict[str, Any]) -> pandas.DataFrame:
    return pandas.DataFrame({name: pandas.Series([], dtype=dtypes[name]) for name in names})


def _read_partition(path: str, names: List[str], dtypes: Dict[str, Any],
                    options: Dict[str, Any]) -> pandas.DataFrame:
    frame = read_pandas(path, **options)
    columns = {}
    for name in names:
        if name in frame.columns:
            column = frame[name]
            if str(column.dtype) != str(dtypes[name]):
                column = column.astype(dtypes[name])
        else:
            column = pandas.Series(pandas.NA if dtypes[name] != "float64" else float("nan"),
                                   index=frame.index, dtype=dtypes[name])
        columns[name] = column
    result = pandas.DataFrame(columns, index=frame.index)
    result.attrs.update(frame.attrs)
    return result


def read_databases(paths_or_glob: Paths, values: str = "typed",
                   columns: Optional[Sequence[str]] = None, decimal: str = "float",
                   encoding: str = "cp437", strict: bool = False) -> Any:
    """A dask DataFrame over many databases, one partition per database.

    paths_or_glob: a path, a glob pattern ("archive/*.dtf") or a list of them.
    The columns are the union of the databases' columns by name, in the order
    first met; a column a database lacks is missing (null) in its partition.
    A column whose type differs between databases takes a common type
    (Int64 and float64 become float64, others object).  values, columns,
    decimal, encoding and strict are those of :func:`qafilter.read_pandas`.

    Each database is opened once here for its columns; its records are read
    when the partition is computed.
    """
    import dask.dataframe as dd

    paths = _expand(paths_or_glob)
    if not paths:
        raise ValueError("no databases given")
    options = {"values": values, "decimal": decimal, "encoding": encoding, "strict": strict}
    names: List[str] = []
    dtypes: Dict[str, Any] = {}
    for path in paths:
        with _open(path, encoding=encoding) as db:
            wanted = [c for c in columns if c in db.columns] if columns is not None else None
            empty = read_pandas(db, columns=wanted, nrows=0, values=values, decimal=decimal)
        for name, dtype in empty.dtypes.items():
            if name not in dtypes:
                names.append(name)
                dtypes[name] = dtype
            else:
                dtypes[name] = _common_dtype(dtypes[name], dtype)
    if columns is not None:
        missing = [c for c in columns if c not in dtypes]
        if missing:
            raise KeyError(f"no database has the columns {missing}")
        names = list(columns)
    dtypes = {name: dtypes[name] for name in names}
    meta = _empty_frame(names, dtypes)
    return dd.from_map(_read_partition, paths, names=names, dtypes=dtypes, options=options,
                       meta=meta, divisions=[None] * (len(paths) + 1),
                       label="qafilter-read", enforce_metadata=False)


# ---- Conversions as tasks ---------------------------------------------------

_EXTENSIONS = {"csv": ".csv", "tsv": ".tsv", "jsonl": ".jsonl", "json": ".json",
               "sqlite": ".db", "xlsx": ".xlsx"}

# The options of the Database.to_* methods that convert() passes on.
_TEXT_OPTIONS = ("header", "delimiter", "crlf", "formula_guard")
_OPTIONS = {"csv": _TEXT_OPTIONS, "tsv": _TEXT_OPTIONS, "jsonl": (), "json": (),
            "sqlite": ("table",), "xlsx": ("sheet",)}
_RANGE = ("offset", "limit")


def find_qadump(qadump: Optional[str] = None) -> str:
    """A qadump program: the argument, the environment variable QAFILTER_QADUMP,
    the qadump installed in the package (``qafilter/bin``), the qadump of the
    build tree the package was built in (``<build>/bin``), qadump on PATH.

    :func:`convert` no longer runs it; this stays for callers that do.
    """
    here = os.path.dirname(os.path.abspath(__file__))
    candidates = [qadump, os.environ.get("QAFILTER_QADUMP"),
                  os.path.join(here, "bin", "qadump"),
                  os.path.join(os.path.dirname(os.path.dirname(here)), "bin", "qadump"),
                  shutil.which("qadump")]
    for candidate in candidates:
        if candidate and os.path.isfile(candidate) and os.access(candidate, os.X_OK):
            return os.path.abspath(candidate)
    raise FileNotFoundError("qadump not found: pass qadump=PATH or set QAFILTER_QADUMP")


def _stem(path: str) -> str:
    name = os.path.basename(path.rstrip("/"))
    dot = name.rfind(".")
    return name[:dot] if dot > 0 else name


def _convert_one(path: str, output: str, format: str, encoding: str, strict: bool,
                 arguments: Dict[str, Any]) -> Dict[str, Any]:
    """Converts one database in the worker; the row of the summary."""
    started = time.monotonic()
    try:
        with _open(path, encoding=encoding, strict=strict) as db:
            options = dict(arguments)
            if format == "xlsx" and "sheet" in options:
                options["table"] = options.pop("sheet")
            done = db._convert(format, output, warn=False, **options)
    except (Error, OSError, ValueError, LookupError, MemoryError, KeyError, IndexError) as error:
        return {"path": path, "output": None, "records": None, "warnings": (),
                "error": str(error), "seconds": time.monotonic() - started}
    return {"path": path, "output": done.output, "records": done.records,
            "warnings": done.warnings, "error": None, "seconds": time.monotonic() - started}


def convert(paths: Paths, out_dir: Union[str, "os.PathLike[str]"], format: str = "csv",
            client: Any = None, values: str = "display", columns: Optional[Sequence[str]] = None,
            encoding: Optional[str] = None, force: bool = False,
            options: Optional[Mapping[str, Any]] = None, qadump: Optional[str] = None,
            strict: bool = False) -> pandas.DataFrame:
    """Convert databases to files in out_dir, one task per database.

    format:  "csv", "tsv", "jsonl", "json", "sqlite" or "xlsx"; the file of
             "a/orders.dtf" is out_dir/orders.<format's extension>, as qadump
             names it.
    client:  a dask.distributed Client; by default the current one, or else
             Dask's local scheduler.
    values, columns, force: as in :meth:`qafilter.Database.to_csv`;
    encoding, strict: as in :func:`qafilter.open`.
    options: further keyword options of the format's ``Database.to_*``
             method: header, delimiter, crlf, formula_guard (CSV, TSV), table
             (SQLite), sheet (workbooks), offset, limit.
    qadump:  no longer used (the conversions run in the worker); ignored.

    Each task converts its database in the worker with the writers' library
    (:meth:`qafilter.Database.to_csv` and its siblings), so each file is
    byte for byte what ``qadump -f FORMAT -o out_dir/NAME DATABASE`` writes.
    One failing database does not stop the others.  Returns a DataFrame in the
    order of the paths: path, output, records, warnings (a tuple of
    :class:`qafilter.ConversionWarning`), error (None for success) and
    seconds.
    """
    if format not in _EXTENSIONS:
        raise ValueError(f"format must be one of {sorted(_EXTENSIONS)}, not {format!r}")
    if values not in ("display", "typed"):
        raise ValueError(f"values must be 'typed' or 'display', not {values!r}")
    if options is None:
        options = {}
    if not isinstance(options, Mapping):
        raise TypeError("options are keyword options of the Database.to_* methods, as a dict "
                        "(such as {'delimiter': ';'}), no longer qadump's command line")
    allowed = _OPTIONS[format] + _RANGE
    unknown = sorted(set(options) - set(allowed))
    if unknown:
        raise TypeError(f"options {unknown} are not options of {format} (those are "
                        f"{list(allowed)})")
    if qadump is not None:
        warnings.warn("convert(qadump=...) is no longer used: the conversions run in the worker",
                      DeprecationWarning, stacklevel=2)
    database_paths = _expand(paths)
    out_dir = os.fspath(out_dir)
    os.makedirs(out_dir, exist_ok=True)
    arguments: Dict[str, Any] = {"values": values, "force": force, **options}
    if columns is not None:
        arguments["columns"] = list(columns)

    # Two databases of one name would write one file: the later ones fail, as in qadump.
    planned: List[Any] = []
    written_by: Dict[str, str] = {}
    for path in database_paths:
        output = os.path.join(out_dir, _stem(path) + _EXTENSIONS[format])
        if output in written_by:
            planned.append({"path": path, "output": None, "records": None, "warnings": (),
                            "error": f"{output}: is also the output of {written_by[output]}",
                            "seconds": 0.0})
        else:
            written_by[output] = path
            planned.append((path, output))

    jobs = [item for item in planned if isinstance(item, tuple)]
    task = (format, encoding or "cp437", strict, arguments)
    results = iter(_run_tasks(client, jobs, task))
    rows = [item if isinstance(item, dict) else next(results) for item in planned]
    summary = pandas.DataFrame(rows, columns=["path", "output", "records", "warnings", "error",
                                              "seconds"])
    summary["records"] = summary["records"].astype("Int64")
    return summary


def _run_tasks(client: Any, jobs: List[Any], task: Tuple[Any, ...]) -> List[Any]:
    if not jobs:
        return []
    if client is None:
        try:
            from distributed import default_client
            client = default_client()
        except (ImportError, ValueError):
            client = None
    if client is not None:
        futures = client.map(_convert_one, [p for p, _ in jobs], [o for _, o in jobs],
                             *[[value] * len(jobs) for value in task], pure=False)
        return client.gather(futures)
    import dask
    tasks = [dask.delayed(_convert_one, pure=False)(p, o, *task) for p, o in jobs]
    return list(dask.compute(*tasks, scheduler="threads"))
