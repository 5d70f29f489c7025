"""Files that are not sound databases: exceptions, damage warnings, strict reading."""

import os
import warnings

import pytest

import qafilter
from conftest import SAMPLES, SAMPLES_DIR

ORDERS = os.path.join(SAMPLES_DIR, "orders.dtf")


def write(path, data):
    with open(path, "wb") as file:
        file.write(data)
    return str(path)


def sparse(path, size):
    with open(path, "wb") as file:
        file.truncate(size)
    return str(path)


@pytest.mark.parametrize("make, error, text", [
    (lambda d: str(d / "missing.dtf"), FileNotFoundError, "No such file"),
    (lambda d: str(d), IsADirectoryError, "Is a directory"),
    (lambda d: write(d / "empty.dtf", b""), qafilter.NotADatabaseError, "empty"),
    (lambda d: write(d / "text.dtf", b"not a database\n" * 500), qafilter.NotADatabaseError,
     "not a Q&A Database"),
    (lambda d: write(d / "head.dtf", open(ORDERS, "rb").read()[:3584]),
     qafilter.NotADatabaseError, "not a Q&A Database"),
    (lambda d: sparse(d / "large.dtf", 4 << 30), qafilter.FileTooLargeError, "4 GiB"),
])
def test_opening_fails_with_the_right_exception(tmp_path, make, error, text):
    path = make(tmp_path)
    with pytest.raises(error, match=text) as caught:
        qafilter.open(path)
    if issubclass(error, qafilter.Error):
        assert caught.value.path == path and str(caught.value).startswith(path + ": ")
    with pytest.raises(error):
        qafilter.read_pandas(path)


def test_a_file_just_below_four_gib_is_not_refused_for_its_size(tmp_path):
    with pytest.raises(qafilter.NotADatabaseError):
        qafilter.open(sparse(tmp_path / "large.dtf", (4 << 30) - 1))


def test_other_arguments():
    with pytest.raises(LookupError, match="nonsense"):
        qafilter.open(ORDERS, encoding="nonsense")
    with pytest.raises(TypeError):
        qafilter.open(42)
    with open(ORDERS, encoding="latin-1") as text, pytest.raises(TypeError, match="binary"):
        qafilter.open(text)


def read_all(source, strict=False):
    """(display records, typed records, damage warnings) of a database."""
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        with qafilter.open(source, strict=strict) as db:
            display = list(db.records(values="display"))
            typed = list(db.records())
            frame = qafilter.read_pandas(db)
    assert len(frame) == len(typed)
    damage = [str(w.message) for w in caught if w.category is qafilter.DamageWarning]
    return display, typed, damage


def test_a_cut_database_warns_and_gives_what_it_holds(tmp_path):
    data = open(ORDERS, "rb").read()
    whole, _, sound = read_all(ORDERS)
    assert sound == []
    cut = write(tmp_path / "cut.dtf", data[:len(data) * 3 // 4])
    display, _, damage = read_all(cut)
    assert 0 < len(display) < len(whole)
    assert display[:-1] == whole[:len(display) - 1]
    assert damage and all(m.startswith(cut + ": ") for m in damage)
    assert any("the file ends inside a record" in m for m in damage)
    with pytest.raises(qafilter.DamageError, match="ends inside a record"):
        read_all(cut, strict=True)
    with pytest.raises(qafilter.DamageError):
        list(qafilter.read_pandas(cut, strict=True, chunksize=4))


# Every cut of every sample (every 7th byte; QAFILTER_EVERY_CUT=1: every byte),
# read from memory: never a crash; either not a database, or the records
# before the last one that was read are the whole file's, and a lost record
# is reported as damage.
@pytest.mark.parametrize("sample", SAMPLES, ids=os.path.basename)
def test_every_cut(sample):
    data = open(sample, "rb").read()
    whole, whole_typed, _ = read_all(sample)
    step = 1 if os.environ.get("QAFILTER_EVERY_CUT") == "1" else 7
    opened = 0
    for size in range(0, len(data), step):
        try:
            display, typed, damage = read_all(bytearray(data[:size]))
        except qafilter.NotADatabaseError:
            continue
        opened += 1
        assert len(display) <= len(whole), size
        kept = max(len(display) - 1, 0)
        assert display[:kept] == whole[:kept], size
        assert typed[:kept] == whole_typed[:kept], size
        if len(display) < len(whole):
            assert damage, f"a cut at {size} lost records without a damage warning"
    assert opened > 0
