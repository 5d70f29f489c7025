"""Files that are not sound databases: exceptions, damage warnings, strict reading."""

import gc
import io
import os
import re
import shutil
import subprocess
import sys
import warnings

import pytest

import qafilter
from conftest import SAMPLES, SAMPLES_DIR, program, qagen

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


# ---- A file that ends early or changes while it is read ------------------------

CHANGED = "the file ended early or changed while it was read: "


@pytest.fixture(scope="module")
def large(tmp_path_factory):
    """30,000 records (7.7 MB): far more than a read takes ahead of the caller."""
    return qagen(os.path.join(SAMPLES_DIR, "orders.qagen"),
                 tmp_path_factory.mktemp("large") / "large.dtf", records=30000, seed=3)


class EndingFile:
    """A binary file whose reads give nothing from `end` on, though it seeks
    to its whole size: as a file cut while it is read."""

    def __init__(self, data, end):
        self.data = data
        self.end = end
        self.position = 0

    def seek(self, offset, whence=0):
        self.position = len(self.data) if whence == 2 else offset
        return self.position

    def read(self, size=-1):
        data = self.data[self.position:min(self.position + size, self.end)]
        self.position += len(data)
        return data


class EndingReadintoFile(EndingFile):
    """The same, read through `readinto`."""

    def readinto(self, buffer):
        count = max(0, min(len(buffer), self.end - self.position))
        buffer[:count] = self.data[self.position:self.position + count]
        self.position += count
        return count


def records_and_damage(db):
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        records = list(db.records(values="display"))
    return records, [str(w.message) for w in caught if w.category is qafilter.DamageWarning]


@pytest.mark.parametrize("kind", [EndingReadintoFile, EndingFile], ids=["readinto", "read"])
@pytest.mark.parametrize("where", [0.5, -1], ids=["half", "a byte before the end"])
def test_a_file_object_that_ends_early_is_damage(large, kind, where):
    data = open(large, "rb").read()
    end = len(data) // 2 if where == 0.5 else len(data) - 1
    words = f"{CHANGED}reading found its end at byte {end} of the {len(data)} it had when opened"
    with qafilter.open(large) as db:
        whole = list(db.records(values="display"))
    with qafilter.open(kind(data, end)) as db:
        records, damage = records_and_damage(db)
        assert damage and damage[0].startswith(words)
        assert [text for text, _, _ in db.damage] == [words]
        (_, _, first), = db.damage
        assert records[:first - 1] == whole[:first - 1]
        if where == 0.5:
            assert len(records) < len(whole)
    with qafilter.open(kind(data, end), strict=True) as db:
        with pytest.raises(qafilter.DamageError, match=words):
            list(db.records())
    # Ending while it is opened: no database.
    with pytest.raises(OSError, match=f"{CHANGED}reading found its end at byte 3584"):
        qafilter.open(kind(data, 3000))


@pytest.mark.parametrize("cut_to", [0.5, 0], ids=["to half", "to nothing"])
def test_a_path_cut_while_its_records_are_read_is_damage(large, tmp_path, cut_to):
    size = os.path.getsize(large)
    for strict in (False, True):
        path = shutil.copyfile(large, tmp_path / "cut.dtf")
        with qafilter.open(path, strict=strict) as db:
            records = db.records()
            next(records)
            os.truncate(path, int(size * cut_to))
            if strict:
                with pytest.raises(qafilter.DamageError, match=CHANGED):
                    list(records)
                continue
            with warnings.catch_warnings(record=True) as caught:
                warnings.simplefilter("always")
                rest = list(records)
            damage = [str(w.message) for w in caught if w.category is qafilter.DamageWarning]
            assert len(rest) < 30000 - 1
            assert any(CHANGED in message for message in damage), damage
            assert [text.startswith(CHANGED) for text, _, _ in db.damage] == [True]


def make_fixture(path, description):
    """A database that make_fixture writes from `description`."""
    text = str(path) + ".txt"
    with open(text, "w") as out:
        out.write(description)
    subprocess.run([program("make_fixture"), text, str(path)], check=True)
    return str(path)


# Ten texts a record, every second one over the same 30,000 bytes of its
# record's block: each record holds as much as a record can, twice its block's
# 11 + 1 + 2 * 11 + 30,000 bytes, its texts cut there.
LONG_RECORDS = ("fields 10 text F\nclaim 30000|-30000\nrepeat 600 " + "x" * 30000
                + "|||||||||\nclaim\nrecord " + "x" * 30000 + "\n")
LONG_RECORD_TEXT = 2 * (11 + 1 + 2 * 11 + 30000)


def test_records_are_read_ahead_in_batches_of_bounded_bytes(tmp_path):
    path = make_fixture(tmp_path / "long.dtf", LONG_RECORDS)
    reads = {"records": lambda db: db.records(values="display"),
             "chunks": lambda db: qafilter.read_pandas(db, chunksize=1)}
    for name, read in reads.items():
        with qafilter.open(path) as db:
            first = next(iter(read(db)))
            if name == "records":
                assert sum(map(len, first)) == LONG_RECORD_TEXT
            # The reader has read the batch given and the one after it: a
            # few dozen records of these, far from a batch of 2,048 records.
            [count] = [count for text, count, _ in db.damage
                       if "longer than a record can hold" in text]
            assert count < 500, name


def test_a_whole_frame_of_records_that_claim_the_blocks_after_them_holds_only_their_own(tmp_path):
    # 10,000 records of 40 texts, each text claiming 32,767 bytes: each runs
    # on over the records after it, which a record's texts showed again (1.2
    # billion characters in this frame of a 945 KB file).  Each record keeps
    # its own bytes only: "r1" to "r10000", the other texts empty.
    path = make_fixture(tmp_path / "claims.dtf",
                        "fields 40 text F\nclaim 32767\nrepeat 10000 r#" + "|" * 39 + "\n")
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        frame = qafilter.read_pandas(path)
    damage = [str(w.message) for w in caught if w.category is qafilter.DamageWarning]
    assert frame.shape == (10000, 40)
    assert list(frame["F1"]) == [f"r{n}" for n in range(1, 10001)]
    characters = sum(int(frame[column].str.len().sum()) for column in frame.columns)
    assert characters == sum(len(f"r{n}") for n in range(1, 10001))
    assert any("a value lies outside its record's block" in text for text in damage), damage


def test_a_record_block_too_short_for_its_value_table_is_passed_over(tmp_path):
    # "record a" writes a value table of one entry for three fields: its
    # table would end in the next record's block.
    path = make_fixture(tmp_path / "short.dtf",
                        "field text A\nfield text B\nfield text C\nrecord x|y|z\nrecord a\n"
                        "record 1|2|3\n")
    words = "a record block is too short for its value table and was passed over"
    with qafilter.open(path) as db:
        records, damage = records_and_damage(db)
        assert records == [("x", "y", "z"), ("1", "2", "3")]
        assert any(words in text for text in damage), damage
        assert [(text, count, first) for text, count, first in db.damage] == [(words, 1, 2)]
    # Passed over by the offset too: the record after it is the second.
    with pytest.warns(qafilter.DamageWarning,
                      match=re.escape(f"{words} (1 block, the first met at record 2)")):
        frame = qafilter.read_pandas(path, offset=1)
    assert frame.values.tolist() == [["1", "2", "3"]]
    with qafilter.open(path, strict=True) as db:
        with pytest.raises(qafilter.DamageError, match=words):
            list(db.records())


class Hoarding(io.RawIOBase):
    """A file object that keeps a view of every buffer readinto is given, and
    writes over all of them before it fills the next."""

    def __init__(self, data):
        super().__init__()
        self.data = data
        self.at = 0
        self.kept = []

    def readable(self):
        return True

    def seekable(self):
        return True

    def seek(self, offset, whence=io.SEEK_SET):
        self.at = {io.SEEK_SET: 0, io.SEEK_CUR: self.at, io.SEEK_END: len(self.data)}[whence]
        self.at += offset
        return self.at

    def scribble(self):
        for view in self.kept:
            view[:] = b"\xff" * len(view)

    def readinto(self, buffer):
        self.scribble()
        chunk = self.data[self.at:self.at + len(buffer)]
        buffer[:len(chunk)] = chunk
        self.kept.append(buffer[:])  # a slice: a view of the same memory
        self.at += len(chunk)
        return len(chunk)


# Records of 230 fields, whose descriptors beyond the first 200 the reader
# reads again for every record, from another part of the file than the values.
WIDE = ("fields 230 text F\nrepeat 400 " + "|".join(f"value {i} of #" for i in range(230)) +
        "\n")


def test_a_file_object_reaches_no_memory_of_the_reader(tmp_path):
    path = make_fixture(tmp_path / "wide.dtf", WIDE)
    with qafilter.open(path) as db:
        expected = list(db.records(values="display"))
    file = Hoarding(open(path, "rb").read())
    with qafilter.open(file) as db:
        assert list(db.records(values="display")) == expected
        assert len(file.kept) > 2
    del db
    gc.collect()
    # Nor, after close, memory the reader has freed.
    file.scribble()
    assert all(bytes(view) == b"\xff" * len(view) for view in file.kept)


class ReadOnly:
    """A file object with read and seek only, whose read returns `answer`."""

    def __init__(self, answer):
        self.answer = answer

    def seek(self, offset, whence=io.SEEK_SET):
        return 100000 if whence == io.SEEK_END else offset

    def read(self, size=-1):
        return self.answer(size)


class Answering(ReadOnly):
    """A file object whose readinto returns `answer`."""

    def readinto(self, buffer):
        return self.answer(len(buffer))


@pytest.mark.parametrize("file, error, text", [
    (Answering(lambda size: -1), ValueError, r"readinto\(\) returned -1 for \d+ bytes asked for"),
    (Answering(lambda size: size + 1), ValueError, r"readinto\(\) returned \d+ for \d+ bytes"),
    (Answering(lambda size: 2**70), ValueError, r"readinto\(\) returned 1180591620717411303424"),
    (Answering(lambda size: 1.5), TypeError, r"readinto\(\) returned float, not int"),
    (Answering(lambda size: "12"), TypeError, r"readinto\(\) returned str, not int"),
    (ReadOnly(lambda size: "text"), TypeError, r"read\(\) returned str, not bytes"),
    (ReadOnly(lambda size: b"x" * (size + 1)), ValueError, r"read\(\) returned \d+ bytes for"),
    (ReadOnly(lambda size: 7), TypeError, r"read\(\) returned int, not bytes"),
], ids=["negative", "more than asked", "huge", "float", "str", "read str", "read more",
        "read int"])
def test_a_file_object_that_answers_nonsense_is_an_error_in_words(file, error, text):
    with pytest.raises(error, match=text):
        qafilter.open(file)


@pytest.mark.parametrize("call, outcome", [
    (lambda db: db.records(offset=2**64), 0),
    (lambda db: db.records(offset=2**100), 0),
    (lambda db: db.records(limit=2**64), 20),
    (lambda db: db.records(limit=2**100, offset=18), 2),
    (lambda db: qafilter.read_pandas(db, nrows=2**64).to_records(), 20),
    (lambda db: qafilter.read_pandas(db, chunksize=2**64), 1),
    (lambda db: db.records(offset=1.5), (TypeError, "offset must be an integer, not float")),
    (lambda db: db.records(limit="3"), (TypeError, "limit must be an integer, not str")),
    (lambda db: db.records(limit=-1), (ValueError, "limit must not be negative")),
    (lambda db: qafilter.read_pandas(db, nrows=2.0), (TypeError, "nrows must be an integer")),
    (lambda db: qafilter.read_pandas(db, chunksize=0.5),
     (TypeError, "chunksize must be an integer")),
    (lambda db: qafilter.read_pandas(db, chunksize=0), (ValueError, "chunksize must be at least")),
], ids=["offset 2**64", "offset 2**100", "limit 2**64", "limit 2**100", "nrows 2**64",
        "chunksize 2**64", "offset float", "limit str", "limit negative", "nrows float",
        "chunksize float", "chunksize 0"])
def test_counts_of_any_size_and_of_the_wrong_type(call, outcome):
    """A count past any file's records means all of them (a limit) or none (an offset), as in
    a slice; a count that is no integer is a TypeError."""
    with qafilter.open(ORDERS) as db:
        if isinstance(outcome, tuple):
            with pytest.raises(outcome[0], match=outcome[1]):
                list(call(db))
        else:
            assert len(list(call(db))) == outcome


def test_a_fifo_is_refused_without_waiting_for_a_writer(tmp_path):
    fifo = tmp_path / "fifo.dtf"
    os.mkfifo(fifo)
    # In a process of its own: opening a FIFO that has no writer would wait for one.
    script = ("import sys, qafilter\n"
              "try:\n    qafilter.open(sys.argv[1])\n"
              "except OSError as error:\n    print(error)\n")
    done = subprocess.run([sys.executable, "-c", script, str(fifo)], capture_output=True,
                          timeout=120, check=False)
    assert done.stdout.decode().strip() == f"{fifo}: not a regular file", done.stderr.decode()
