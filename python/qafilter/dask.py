"""Many databases at once on Dask: one DataFrame over all, or conversions as tasks.

:func:`read_databases` gives a ``dask.dataframe`` with one partition per
database; :func:`convert` converts databases to files on a
``dask.distributed`` cluster, one task per database, each running ``qadump``
so that the files are exactly those ``qadump`` writes for the same options.
"""

from __future__ import annotations

import glob as _glob
import os
import re
import shutil
import subprocess
import time
from typing import Any, Dict, Iterable, List, Optional, Sequence, Union

import pandas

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


def find_qadump(qadump: Optional[str] = None) -> str:
    """The qadump program that :func:`convert` runs.

    In this order: the argument, the environment variable QAFILTER_QADUMP,
    the qadump installed in the package (``qafilter/bin``), the qadump of the
    build tree the package was built in (``<build>/bin``), qadump on PATH.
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


_WRITTEN = re.compile(r"^qadump: (.*): ([0-9,]+) records? written")


def _convert_one(qadump: str, path: str, output: str, arguments: List[str]) -> Dict[str, Any]:
    """Runs qadump on one database; the row of the summary."""
    started = time.monotonic()
    command = [qadump, *arguments, "-o", output, "--", path]
    try:
        done = subprocess.run(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, check=False)
    except OSError as error:
        return {"path": path, "output": None, "records": None, "warnings": (),
                "error": f"cannot run qadump: {error}", "seconds": time.monotonic() - started}
    lines = done.stderr.decode("utf-8", "replace").splitlines()
    prefix = f"qadump: {path}: "
    records = None
    warnings: List[str] = []
    errors: List[str] = []
    for line in lines:
        match = _WRITTEN.match(line)
        if match and match.group(1) == path:
            records = int(match.group(2).replace(",", ""))
            continue
        text = line[len(prefix):] if line.startswith(prefix) else line
        if text.startswith("warning: "):
            warnings.append(text[len("warning: "):])
        elif done.returncode != 0:
            errors.append(line[len("qadump: "):] if line.startswith("qadump: ") else line)
    error = None
    if done.returncode != 0:
        error = "; ".join(errors) or f"qadump ended with status {done.returncode}"
    return {"path": path, "output": output if done.returncode == 0 else None,
            "records": records if done.returncode == 0 else None,
            "warnings": tuple(warnings), "error": error,
            "seconds": time.monotonic() - started}


def convert(paths: Paths, out_dir: Union[str, "os.PathLike[str]"], format: str = "csv",
            client: Any = None, values: str = "display", columns: Optional[Sequence[str]] = None,
            encoding: Optional[str] = None, force: bool = False,
            options: Sequence[str] = (), qadump: Optional[str] = None) -> pandas.DataFrame:
    """Convert databases to files in out_dir, one task per database.

    format:  "csv", "tsv", "jsonl", "json", "sqlite" or "xlsx" (each needs
             the qadump that writes it); the file of "a/orders.dtf" is
             out_dir/orders.<format's extension>, as qadump names it.
    client:  a dask.distributed Client; by default the current one, or else
             Dask's local scheduler.
    values:  "display" or "typed" (qadump --values); columns, encoding and
             force are qadump's --columns, --encoding and --force; options
             further qadump options as they are written on its command line.
    qadump:  the program to run (see :func:`find_qadump`).

    Each task runs qadump for its database, so each file is exactly what
    ``qadump -f FORMAT -o out_dir/NAME DATABASE`` writes.  One failing
    database does not stop the others.  Returns a DataFrame in the order of
    the paths: path, output, records, warnings (a tuple of messages), error
    (None for success) and seconds.
    """
    if format not in _EXTENSIONS:
        raise ValueError(f"format must be one of {sorted(_EXTENSIONS)}, not {format!r}")
    if values not in ("display", "typed"):
        raise ValueError(f"values must be 'typed' or 'display', not {values!r}")
    program = find_qadump(qadump)
    database_paths = _expand(paths)
    out_dir = os.fspath(out_dir)
    os.makedirs(out_dir, exist_ok=True)
    arguments = ["-f", format]
    if values != "display":
        arguments += ["--values", values]
    if columns is not None:
        arguments += ["--columns", ",".join(columns)]
    if encoding is not None:
        arguments += ["--encoding", encoding]
    if force:
        arguments.append("--force")
    arguments += list(options)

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
    results = iter(_run_tasks(client, program, jobs, arguments))
    rows = [item if isinstance(item, dict) else next(results) for item in planned]
    summary = pandas.DataFrame(rows, columns=["path", "output", "records", "warnings", "error",
                                              "seconds"])
    summary["records"] = summary["records"].astype("Int64")
    return summary


def _run_tasks(client: Any, program: str, jobs: List[Any], arguments: List[str]) -> List[Any]:
    if not jobs:
        return []
    if client is None:
        try:
            from distributed import default_client
            client = default_client()
        except (ImportError, ValueError):
            client = None
    if client is not None:
        futures = client.map(_convert_one, [program] * len(jobs), [p for p, _ in jobs],
                             [o for _, o in jobs], [arguments] * len(jobs), pure=False)
        return client.gather(futures)
    import dask
    tasks = [dask.delayed(_convert_one, pure=False)(program, p, o, arguments) for p, o in jobs]
    return list(dask.compute(*tasks, scheduler="threads"))
