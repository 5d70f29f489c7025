"""Records as Python values: against qadump, selections, file objects, kept-as-text values."""

import datetime
import io
import os
import warnings
from decimal import Decimal

import pytest

import qafilter
from conftest import SAMPLES, as_json, qadump_has, qadump_records


# Every sample, and a database whose values are not all of their kinds.
DATABASES = SAMPLES + ["odd values"]


def database(request, name):
    return request.getfixturevalue("odd_database") if name == "odd values" else name


@pytest.mark.parametrize("name", DATABASES, ids=os.path.basename)
def test_display_values_are_qadumps(request, name):
    sample = database(request, name)
    with qafilter.open(sample) as db:
        ours = list(db.records(values="display", as_dict=True))
    assert ours == qadump_records(sample)


@pytest.mark.filterwarnings("ignore::qafilter.ValueWarning")
@pytest.mark.parametrize("name", DATABASES, ids=os.path.basename)
def test_typed_values_are_qadumps(request, name):
    if not qadump_has("--values"):
        pytest.skip("this qadump has no --values typed yet")
    sample = database(request, name)
    with qafilter.open(sample) as db:
        ours = [{name: as_json(value) for name, value in record.items()}
                for record in db.records(as_dict=True)]
    assert ours == qadump_records(sample, True)


def test_typed_values_are_python_types():
    with qafilter.open(os.path.join(os.path.dirname(SAMPLES[0]), "orders.dtf")) as db:
        first = dict(zip(db.columns, next(iter(db))))
        kinds = {field.column_name: field.kind for field in db.fields}
    assert first["Order date"] == datetime.date(1998, 2, 5)
    assert first["Time"] == datetime.time(9, 15)
    assert first["Quantity"] == 2 and type(first["Quantity"]) is int
    assert first["Total"] == Decimal("698.00") and type(first["Total"]) is Decimal
    assert first["Discount %"] is None  # an empty number
    assert kinds["Total"] == "money" and kinds["Weight kg"] == "number"


@pytest.mark.parametrize("columns, offset, limit", [
    (None, 0, None),
    (None, 5, 3),
    (None, 19, None),
    (None, 25, None),          # past the end: nothing
    (None, 0, 0),
    (["Total", "Order no"], 2, 4),
    ([8, 0, 8], 0, 2),         # field numbers, one twice
    ("Customer", 0, 1),        # one name alone
])
def test_selection_is_a_slice_of_the_whole(columns, offset, limit):
    sample = os.path.join(os.path.dirname(SAMPLES[0]), "orders.dtf")
    with qafilter.open(sample) as db:
        whole = list(db)
        picked = db._select(columns)
        expected = [tuple(row[i] for i in picked) for row in whole]
        end = None if limit is None else offset + limit
        got = list(db.records(columns=columns, offset=offset, limit=limit))
    assert got == expected[offset:end]


@pytest.mark.parametrize("columns, error", [
    (["No such"], KeyError), ([13], IndexError), ([-1], IndexError), ([1.5], TypeError),
])
def test_a_bad_selection_is_refused(columns, error):
    with qafilter.open(SAMPLES[0]) as db, pytest.raises(error):
        db.records(columns=columns)


def test_a_new_read_ends_the_earlier_one():
    with qafilter.open(SAMPLES[0]) as db:
        first = iter(db.records())
        next(first)
        again = list(db.records())
        with pytest.raises(RuntimeError, match="another read"):
            list(first)
        assert list(db) == again


def test_closed_database():
    db = qafilter.open(SAMPLES[0])
    records = db.records()
    db.close()
    db.close()
    assert db.closed
    with pytest.raises(RuntimeError, match="closed"):
        next(records)
    with pytest.raises(ValueError, match="closed"):
        db.records()


@pytest.mark.parametrize("how", ["BytesIO", "open file", "bytearray", "unbuffered file",
                                 "pathlib"])
def test_file_objects_read_as_paths_do(how, tmp_path):
    sample = SAMPLES[0]
    with qafilter.open(sample) as db:
        expected = list(db.records(values="display"))
    data = open(sample, "rb").read()
    import pathlib
    sources = {
        "BytesIO": lambda: io.BytesIO(data),
        "open file": lambda: open(sample, "rb"),
        "unbuffered file": lambda: open(sample, "rb", buffering=0),
        "bytearray": lambda: bytearray(data),
        "pathlib": lambda: pathlib.Path(sample),
    }
    source = sources[how]()
    with qafilter.open(source) as db:
        assert list(db.records(values="display")) == expected
        assert db.size == len(data)
    if hasattr(source, "close"):
        source.close()


class FailingFile:
    """A binary file whose reads fail once they pass `good` bytes."""

    def __init__(self, data, good):
        self.inner = io.BytesIO(data)
        self.good = good

    def seek(self, offset, whence=0):
        return self.inner.seek(offset, whence)

    def readinto(self, buffer):
        if self.inner.tell() + len(buffer) > self.good:
            raise OSError(5, "the disk went away")
        return self.inner.readinto(buffer)

    def read(self, size=-1):
        return self.inner.read(size)


@pytest.mark.parametrize("good", [0, 5000])  # failing in the open, and in the records
def test_a_failing_file_object_raises_its_own_error(good):
    data = open(SAMPLES[0], "rb").read()
    with pytest.raises(OSError, match="the disk went away"):
        with qafilter.open(FailingFile(data, good)) as db:
            list(db)


def test_values_kept_as_text(odd_database):
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        with qafilter.open(odd_database) as db:
            typed = list(db.records())
            display = list(db.records(values="display"))
    # A value kept as text is its display text, never a guess or an empty value.
    assert typed[0] == ("plain", 12, Decimal("1.50"), datetime.date(1998, 2, 5),
                        datetime.time(13, 5))
    assert typed[1] == ("month 13", Decimal("12.5"), Decimal("2.00"), display[1][3], "25:70")
    assert typed[2] == ("not a number", "12a", display[2][2], display[2][3], display[2][4])
    assert typed[3] == ("empty", None, None, None, None)
    messages = sorted(str(w.message) for w in caught if w.category is qafilter.ValueWarning)
    assert [m.split(": ", 1)[1] for m in messages] == [
        "field 'At': 2 values kept as text (not a valid time)",
        "field 'Count': 1 value kept as text (not a valid number)",
        "field 'Day': 2 values kept as text (not a valid date)",
        "field 'Price': 1 value kept as text (not a valid money)",
    ]


def test_description(odd_database):
    with qafilter.open(odd_database) as db:
        assert db.layout == "older"
        assert db.format_name
        assert db.encoding.upper() == "CP437"
        assert [(f.column_name, f.kind) for f in db.fields] == [
            ("Name", "text"), ("Count", "number"), ("Price", "money"), ("Day", "date"),
            ("At", "time")]
        assert db.fields[1].decimals == 0 and db.fields[2].decimals == 2
        assert db.settings.date_format == 9 and db.settings.time_format == "24-hour"
        assert db.settings.currency_symbol == "$" and db.settings.currency_placement == "before"
        assert db.path == odd_database
    assert "path_or_file" in qafilter.open.__doc__
