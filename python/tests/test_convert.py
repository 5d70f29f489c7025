"""Conversions in the process: Database.to_csv and its siblings, against qadump's files."""

import io
import os
import re
import signal
import subprocess
import sys
import time
import zipfile
import threading
import warnings

import pytest

import qafilter
from conftest import SAMPLES, SAMPLES_DIR, program, qadump, qagen

ORDERS = os.path.join(SAMPLES_DIR, "orders.dtf")
FORMATS = ["csv", "tsv", "jsonl", "json", "sqlite", "xlsx"]
EXTENSIONS = {"csv": ".csv", "tsv": ".tsv", "jsonl": ".jsonl", "json": ".json",
              "sqlite": ".db", "xlsx": ".xlsx"}


def qadump_file(tmp_path, database, format, *arguments):
    """The bytes of the file qadump writes for `format` and `arguments`."""
    out = tmp_path / ("qadump-" + os.path.basename(database) + EXTENSIONS[format])
    qadump("-q", "-f", format, *arguments, "-o", str(out), database)
    return out.read_bytes()


def same_output(format, ours, theirs):
    """A workbook's parts byte for byte but its time of making (the zip's dates and the
    document's created time differ when the two are made in different seconds); else the
    bytes."""
    if format != "xlsx":
        return ours == theirs

    def parts(data):
        with zipfile.ZipFile(io.BytesIO(data)) as workbook:
            read = {name: workbook.read(name) for name in workbook.namelist()}
        read["docProps/core.xml"] = re.sub(rb"<dcterms:(created|modified)[^>]*>[^<]*<",
                                           rb"<dcterms:\1><", read.get("docProps/core.xml", b""))
        return read

    return parts(ours) == parts(theirs)


def converted(tmp_path, database, format, **options):
    """(the bytes of Database.to_FORMAT's file, its result)."""
    out = tmp_path / ("python-" + os.path.basename(database) + EXTENSIONS[format])
    with qafilter.open(database) as db:
        result = getattr(db, "to_" + format)(str(out), **options)
    return out.read_bytes(), result


@pytest.mark.parametrize("format", FORMATS)
@pytest.mark.parametrize("values", ["display", "typed"])
@pytest.mark.parametrize("database", SAMPLES, ids=os.path.basename)
def test_every_format_and_mode_writes_qadumps_bytes(tmp_path, database, format, values):
    data, result = converted(tmp_path, database, format, values=values)
    assert same_output(format, data, qadump_file(tmp_path, database, format, "--values", values))
    assert result.format == format and result.warnings == ()
    assert result.records == sum(1 for _ in qafilter.open(database))


# Each option against qadump's own.
@pytest.mark.parametrize("format, options, arguments", [
    ("csv", {"header": False}, ["--no-header"]),
    ("csv", {"delimiter": ";", "crlf": True}, ["--delimiter", ";", "--crlf"]),
    ("tsv", {"delimiter": "tab", "header": False}, ["--delimiter", "tab", "--no-header"]),
    ("csv", {"formula_guard": True}, ["--formula-guard"]),
    ("csv", {"columns": ["Total", "Customer"]}, ["--columns", "Total,Customer"]),
    ("jsonl", {"columns": [8, 0], "values": "typed"}, ["--columns", "9,1", "--values", "typed"]),
    ("json", {"offset": 3, "limit": 5}, ["--offset", "3", "--limit", "5"]),
    ("sqlite", {"table": "sales", "limit": 4}, ["--table", "sales", "--limit", "4"]),
    ("xlsx", {"sheet": "Sales", "offset": 18}, ["--table", "Sales", "--offset", "18"]),
])
def test_options_write_what_qadumps_options_write(tmp_path, format, options, arguments):
    data, result = converted(tmp_path, ORDERS, format, **options)
    assert same_output(format, data, qadump_file(tmp_path, ORDERS, format, *arguments))
    if "limit" in options or "offset" in options:
        assert result.records == options.get("limit", 20 - options.get("offset", 0))


def test_values_kept_as_text_are_warnings_as_data(tmp_path, odd_database):
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        data, result = converted(tmp_path, odd_database, "csv", values="typed")
    assert data == qadump_file(tmp_path, odd_database, "csv", "--values", "typed")
    kept = {w.column: w for w in result.warnings}
    assert all(w.kind == "kept as text" for w in result.warnings)
    assert set(kept) == {"Count", "Price", "Day", "At"}
    assert kept["Day"].count == 2 and kept["Day"].first_record == 2
    # The texts are qadump's warnings.
    done = subprocess.run([program("qadump"), "-f", "csv", "--values", "typed", "-o",
                           str(tmp_path / "again.csv"), odd_database], capture_output=True)
    shown = [line.split(": warning: ", 1)[1] for line in done.stderr.decode().splitlines()
             if ": warning: " in line]
    assert [w.text for w in result.warnings] == shown
    assert [str(w.message) for w in caught if w.category is qafilter.ValueWarning] == \
        [f"{odd_database}: {text}" for text in shown]


def test_damage_is_a_warning_or_under_strict_an_error_that_leaves_nothing(tmp_path):
    data = open(ORDERS, "rb").read()
    cut = tmp_path / "cut.dtf"
    cut.write_bytes(data[:len(data) * 3 // 4])
    out = tmp_path / "out"
    out.mkdir()
    with pytest.warns(qafilter.DamageWarning, match="ends inside a record"):
        with qafilter.open(cut) as db:
            result = db.to_csv(out / "cut.csv")
    damage = [w for w in result.warnings if w.kind == "damage"]
    assert damage and all(w.column is None and w.first_record == 10 for w in damage)
    assert any(w.text.startswith("the file ends inside a record") for w in damage)
    assert (out / "cut.csv").read_bytes() == qadump_file(tmp_path, str(cut), "csv")
    for format in ("csv", "sqlite"):
        with qafilter.open(cut, strict=True) as db:
            with pytest.raises(qafilter.DamageError, match="ends inside a record"):
                getattr(db, "to_" + format)(out / ("strict" + EXTENSIONS[format]))
    assert os.listdir(out) == ["cut.csv"]  # no file, no temporary file


class FailingFile(io.RawIOBase):
    """A database file object whose reads from `fail_from` on raise `error`, and which ends
    at `end` though it had its whole size when opened: a failing disk, a file cut."""

    def __init__(self, data, end=None, fail_from=None, error=None):
        self.data, self.position = data, 0
        self.end = len(data) if end is None else end
        self.fail_from, self.error = fail_from, error

    def readable(self):
        return True

    def seekable(self):
        return True

    def seek(self, offset, whence=0):
        self.position = len(self.data) if whence == 2 else offset
        return self.position

    def readinto(self, buffer):
        if self.fail_from is not None and self.position >= self.fail_from:
            raise self.error
        count = max(0, min(len(buffer), self.end - self.position))
        buffer[:count] = self.data[self.position:self.position + count]
        self.position += count
        return count


@pytest.fixture(scope="module")
def large(tmp_path_factory):
    """20,000 records: far more than the reader takes in while it opens the file."""
    from conftest import qagen
    return qagen(os.path.join(SAMPLES_DIR, "orders.qagen"),
                 tmp_path_factory.mktemp("large") / "large.dtf", records=20000, seed=5)


@pytest.mark.parametrize("format", ["csv", "sqlite"])
def test_a_read_that_fails_raises_the_readers_error_not_the_writers(large, tmp_path, format):
    data = open(large, "rb").read()
    half = len(data) // 2
    out = tmp_path / ("out" + EXTENSIONS[format])
    # The file object's own exception.
    with qafilter.open(FailingFile(data, fail_from=half, error=OSError(5, "bad sector"))) as db:
        with pytest.raises(OSError, match="bad sector"):
            getattr(db, "to_" + format)(out)
    # A file cut while it is read: damage, and under strict an error of the reader's.
    changed = "the file ended early or changed while it was read"
    with qafilter.open(FailingFile(data, end=half), strict=True) as db:
        with pytest.raises(qafilter.DamageError, match=changed):
            getattr(db, "to_" + format)(out)
    with pytest.warns(qafilter.DamageWarning, match=changed):
        with qafilter.open(FailingFile(data, end=half)) as db:
            result = getattr(db, "to_" + format)(out)
    assert 0 < result.records < 20000
    assert sorted(os.listdir(tmp_path)) == [out.name]


def test_failures_raise_the_packages_exceptions_and_leave_files_as_they_were(tmp_path):
    existing = tmp_path / "orders.csv"
    existing.write_bytes(b"keep me")
    with qafilter.open(ORDERS) as db:
        with pytest.raises(FileExistsError, match="force=True"):
            db.to_csv(existing)
        assert existing.read_bytes() == b"keep me"
        assert db.to_csv(existing, force=True).records == 20
        with pytest.raises(qafilter.Error, match="never writes over"):
            db.to_jsonl(ORDERS, force=True)
        with pytest.raises(OSError):
            db.to_csv(tmp_path / "no such directory" / "orders.csv")
        with pytest.raises(ValueError, match="delimiter"):
            db.to_csv(tmp_path / "x.csv", delimiter="ab")
        with pytest.raises(ValueError, match="values"):
            db.to_json(tmp_path / "x.json", values="shown")
        with pytest.raises(KeyError):
            db.to_csv(tmp_path / "x.csv", columns=["Nothing"])
    with pytest.raises(ValueError, match="closed"):
        db.to_csv(tmp_path / "x.csv")
    assert sorted(os.listdir(tmp_path)) == ["orders.csv"]
    assert os.path.getsize(existing) > len(b"keep me")


def test_a_conversion_ends_a_read_of_the_same_database(tmp_path):
    with qafilter.open(ORDERS) as db:
        records = db.records()
        next(records)
        db.to_csv(tmp_path / "orders.csv")
        with pytest.raises(RuntimeError, match="another read"):
            list(records)
        assert len(list(db.records())) == 20


def test_other_threads_run_while_a_conversion_writes(tmp_path):
    # The conversion waits for a reader of its FIFO: only another thread of
    # this process can be that reader, which it cannot while the GIL is held.
    fifo = tmp_path / "orders.fifo"
    os.mkfifo(fifo)
    results = []
    with qafilter.open(ORDERS) as db:
        worker = threading.Thread(target=lambda: results.append(db.to_csv(fifo)))
        worker.start()
        with open(fifo, "rb") as pipe:
            data = pipe.read()
        worker.join()
    assert results[0].records == 20
    assert data == qadump("-q", "-f", "csv", ORDERS)


# ---- Ctrl-C -------------------------------------------------------------------

# A child that reads or converts a database; KeyboardInterrupt is its answer to Ctrl-C.
INTERRUPTED = r"""
import sys, qafilter
path, target, how = sys.argv[1:4]
with qafilter.open(path) as db:
    try:
        if how == "records":
            for number, _ in enumerate(db.records()):
                if number == 1000:
                    print("reading", flush=True)
        elif how == "read_pandas":
            print("reading", flush=True)
            qafilter.read_pandas(path)
        else:
            getattr(db, "to_" + how)(target)
    except KeyboardInterrupt:
        print("KeyboardInterrupt", flush=True)
        sys.exit(3)
print("finished", flush=True)
"""


@pytest.fixture(scope="module")
def large_database(tmp_path_factory):
    """300,020 records (77 MB): converting them takes long enough to be interrupted."""
    return qagen(os.path.join(SAMPLES_DIR, "orders.qagen"),
                 tmp_path_factory.mktemp("large") / "large.dtf", records=300000)


def start_child(database, target, how):
    return subprocess.Popen([sys.executable, "-c", INTERRUPTED, database, str(target), how],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE)


def ended(child):
    """(what the child said, its errors); a child that never ends fails the test."""
    out, err = child.communicate(timeout=120)
    return out.decode().split(), err.decode()


@pytest.mark.parametrize("format", FORMATS)
def test_ctrl_c_ends_a_conversion_with_keyboardinterrupt_and_no_file(tmp_path, large_database,
                                                                      format):
    out = tmp_path / "out"
    out.mkdir()
    child = start_child(large_database, out / ("large" + EXTENSIONS[format]), format)
    # The temporary file beside the target: the conversion has begun.
    while not any(name.endswith(".partial") for name in os.listdir(out)):
        assert child.poll() is None, child.communicate()
        time.sleep(0.001)
    child.send_signal(signal.SIGINT)
    said, errors = ended(child)
    assert said == ["KeyboardInterrupt"], errors
    assert os.listdir(out) == []


def test_ctrl_c_ends_a_conversion_whose_fifo_is_not_read(tmp_path, large_database):
    # The writer waits in write() for a reader that has stopped reading: the
    # interrupt must end that wait, not leave it for a reader that never comes.
    fifo = tmp_path / "large.fifo"
    os.mkfifo(fifo)
    child = start_child(large_database, fifo, "csv")
    with open(fifo, "rb") as pipe:
        assert pipe.read(65536).startswith(b"Order")
        child.send_signal(signal.SIGINT)
        said, errors = ended(child)
    assert said == ["KeyboardInterrupt"], errors


@pytest.mark.parametrize("how", ["records", "read_pandas"])
def test_ctrl_c_ends_a_read(large_database, how):
    child = start_child(large_database, "", how)
    assert child.stdout.readline() == b"reading\n"
    child.send_signal(signal.SIGINT)
    said, errors = ended(child)
    assert said == ["KeyboardInterrupt"], errors
