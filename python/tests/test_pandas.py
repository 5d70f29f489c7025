"""DataFrames: dtypes, values equal to the records, chunks, selections, attrs, warnings."""

import datetime
import os
import sys
import warnings
from decimal import Decimal

import pandas
import pytest

import qafilter
from conftest import SAMPLES, SAMPLES_DIR, qadump_records, qagen

ORDERS = os.path.join(SAMPLES_DIR, "orders.dtf")


@pytest.fixture(scope="module")
def large(tmp_path_factory):
    """Orders with more records than one batch of the reader's extension."""
    return qagen(os.path.join(SAMPLES_DIR, "orders.qagen"),
                 tmp_path_factory.mktemp("large") / "large.dtf", records=5000, seed=3)


@pytest.mark.parametrize("decimal, numbers", [("float", "float64"), ("exact", "object")])
def test_dtypes_follow_the_kinds(decimal, numbers):
    frame = qafilter.read_pandas(ORDERS, decimal=decimal)
    assert {name: str(dtype) for name, dtype in frame.dtypes.items()} == {
        "Order no": "string", "Order date": "datetime64[ns]", "Time": "object",
        "Customer": "string", "Product": "string",
        "Quantity": "Int64",  # shown without decimals
        "Unit price": numbers, "Discount %": numbers, "Total": numbers, "Weight kg": numbers,
        "Ship by": "datetime64[ns]", "Status": "string", "Notes": "string"}
    if decimal == "exact":
        assert frame["Total"][0] == Decimal("698.00")
    assert frame["Time"][0] == datetime.time(9, 15)


def expected_frame(path, values, decimal="float"):
    """The records, converted to the dtypes that read_pandas promises."""
    with qafilter.open(path) as db:
        rows = list(db.records(values=values))
        kinds = [(f.column_name, f.kind, f.decimals) for f in db.fields]
    frame = pandas.DataFrame(rows, columns=[name for name, _, _ in kinds], dtype=object)
    for name, kind, places in kinds:
        if values == "display" or kind in ("text", "whole text", "raw"):
            frame[name] = frame[name].astype("string")
        elif kind == "number" and places == 0:
            frame[name] = frame[name].astype("Int64")
        elif kind in ("number", "money") and decimal == "float":
            frame[name] = frame[name].astype("float64")
        elif kind == "date":
            frame[name] = frame[name].astype("datetime64[ns]")
    return frame


@pytest.mark.parametrize("values", ["typed", "display"])
@pytest.mark.parametrize("sample", SAMPLES, ids=os.path.basename)
def test_frames_hold_the_records(sample, values):
    frame = qafilter.read_pandas(sample, values=values)
    pandas.testing.assert_frame_equal(frame, expected_frame(sample, values), check_exact=True)


def test_exact_decimals_are_the_records_values(large):
    frame = qafilter.read_pandas(large, decimal="exact")
    pandas.testing.assert_frame_equal(frame, expected_frame(large, "typed", "exact"))


@pytest.mark.parametrize("chunksize", [7, 2048, 3000, 10000])
def test_chunks_make_the_whole(large, chunksize):
    whole = qafilter.read_pandas(large)
    chunks = list(qafilter.read_pandas(large, chunksize=chunksize))
    assert [len(c) for c in chunks[:-1]] == [chunksize] * (len(chunks) - 1)
    assert 0 < len(chunks[-1]) <= chunksize
    joined = pandas.concat(chunks, ignore_index=True)
    pandas.testing.assert_frame_equal(joined, whole)
    assert all(c.dtypes.equals(whole.dtypes) for c in chunks)


@pytest.mark.parametrize("columns, offset, nrows", [
    (["Total", "Customer"], 0, None), (None, 10, 5), (None, 0, 0), ([0, 5], 5018, None),
    (None, 6000, None),
])
def test_selections(large, columns, offset, nrows):
    whole = qafilter.read_pandas(large)
    frame = qafilter.read_pandas(large, columns=columns, offset=offset, nrows=nrows)
    end = None if nrows is None else offset + nrows
    expected = whole.iloc[offset:end].reset_index(drop=True)
    if columns is not None:
        expected = expected[[whole.columns[c] if isinstance(c, int) else c for c in columns]]
    pandas.testing.assert_frame_equal(frame, expected)
    assert list(frame.dtypes) == list(expected.dtypes)


def test_attrs_keep_what_the_database_showed():
    attrs = qafilter.read_pandas(ORDERS, columns=["Total", "Order date", "Weight kg"]).attrs
    assert attrs["layout"] == "newer" and attrs["path"] == ORDERS
    assert attrs["settings"]["currency_symbol"] == "$"
    assert attrs["columns"]["Total"]["format"] == {
        "decimals": 2, "grouping": True, "decimal_mark": ".", "currency_symbol": "$",
        "currency_placement": "before", "currency_blank": False}
    assert attrs["columns"]["Order date"]["format"] == {"date_format": 1}
    assert attrs["columns"]["Weight kg"]["decimals"] is None  # as stored
    assert list(attrs["columns"]) == ["Total", "Order date", "Weight kg"]


def test_values_the_dtype_cannot_hold_are_missing_and_counted(odd_database):
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        frame = qafilter.read_pandas(odd_database)
    assert frame["Count"].tolist() == [12, pandas.NA, pandas.NA, pandas.NA]
    assert frame["Day"].isna().tolist() == [False, True, True, True]
    assert frame["At"].tolist() == [datetime.time(13, 5), None, None, None]
    messages = sorted(str(w.message).split(": ", 1)[1] for w in caught
                      if w.category is qafilter.ValueWarning)
    assert messages == [
        "field 'At': 2 values missing in the DataFrame: 2 kept as text (not a valid time); "
        "values='display' shows them",
        "field 'Count': 2 values missing in the DataFrame: 1 kept as text (not a valid number), "
        "1 with decimals in a whole-number column; values='display' shows them",
        "field 'Day': 2 values missing in the DataFrame: 2 kept as text (not a valid date); "
        "values='display' shows them",
        "field 'Price': 1 value missing in the DataFrame: 1 kept as text (not a valid money); "
        "values='display' shows them",
    ]
    shown = qafilter.read_pandas(odd_database, values="display")
    assert shown["Day"].tolist()[1] == "13/01/1998"


def test_bad_arguments():
    for arguments in ({"values": "raw"}, {"decimal": "double"}, {"chunksize": 0},
                      {"nrows": -1}, {"offset": -1}):
        with pytest.raises(ValueError):
            qafilter.read_pandas(ORDERS, **arguments)


# Texts that cross the ways a str is made: ASCII of lengths about a word of
# eight bytes, code points below 0x100 (two UTF-8 bytes, leads C2 and C3) at
# the start, at a word's edge and at the end, and wider ones (box drawing,
# Greek, the peseta sign) alone, after Latin-1 and before it, in short texts
# (one str shared by the values of a column that repeat) and in texts too
# long to be shared.
TEXTS = [
    "a", "abcdefg", "abcdefgh", "abcdefghi", "abcdefgé", "abcdefghé", "éabcdefghijklmnop",
    "é", "ÿ", "£¥ª", "ÇüéâäàåçêëèïîìÄÅ", "Zürich Straße", "x" * 30 + "é" * 30,
    "abcdefghijklmnopqrstuvwxyzé", "¬½¼ halves", "░", "ΣΣ", "naïve ░ box", "résumé ₧",
    "Σ then é", "ƒ" + "x" * 40, "a1b2c3d4e5f6g7h8i9j0k",
    # Of one length, differing in one byte only: the middle of three, of
    # seven, a byte after the first eight of twenty.
    "aXb", "aYb", "abcXefg", "abcYefg", "abcdefghXjklmnopqrst", "abcdefghYjklmnopqrst",
]


@pytest.fixture(scope="module")
def texts(tmp_path_factory):
    records = "".join(f"record {text}|{text}\n" for text in TEXTS + ["x" * 20 + "░"] * 3)
    return qagen("layout newer\nfield Short text\nfield Note text\n" + records,
                 tmp_path_factory.mktemp("texts") / "texts.dtf")


def test_texts_are_the_strs_pythons_decoder_makes(texts):
    expected = TEXTS + ["x" * 20 + "░"] * 3
    assert [r["Note"] for r in qadump_records(texts)] == expected
    typed = qafilter.read_pandas(texts)
    shown = qafilter.read_pandas(texts, values="display")
    with qafilter.open(texts) as db:
        records = list(db.records())
        shown_records = list(db.records(values="display"))
    columns = {"typed": typed["Note"].tolist(), "display": shown["Note"].tolist(),
               "typed short": typed["Short"].tolist(), "display short": shown["Short"].tolist(),
               "records": [r[1] for r in records], "display records": [r[1] for r in shown_records]}
    for name, got in columns.items():
        assert got == expected, name
        # The same layout as the decoder's str: ASCII only when it is, the narrowest kind.
        assert [(s.isascii(), sys.getsizeof(s)) for s in got] == [
            (s.isascii(), sys.getsizeof(s)) for s in (t.encode().decode() for t in expected)], name
        # One str of each code point below 0x100, as Python keeps them.
        assert all(s is s.encode().decode() for s in got if len(s) == 1 and ord(s) < 0x100), name
