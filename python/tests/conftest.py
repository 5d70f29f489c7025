"""What the package's tests share: the build's programs, the samples, qadump's output."""

import datetime
import decimal
import glob
import json
import os
import subprocess

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
BUILD = os.environ.get("QAFILTER_BUILD_DIR", os.path.join(ROOT, "build", "default"))
SAMPLES_DIR = os.environ.get("QAFILTER_SAMPLES", os.path.join(ROOT, "samples"))
SAMPLES = sorted(glob.glob(os.path.join(SAMPLES_DIR, "*.dtf")))


def program(name):
    """A program of the build (QAFILTER_QADUMP and QAFILTER_QAGEN name others)."""
    path = os.environ.get("QAFILTER_" + name.upper()) or os.path.join(BUILD, "bin", name)
    if not os.access(path, os.X_OK):
        pytest.fail(f"{path} is not built")
    return path


def qadump(*arguments):
    """qadump's standard output; fails the test when qadump fails."""
    done = subprocess.run([program("qadump"), *arguments], capture_output=True, check=False)
    assert done.returncode == 0, done.stderr.decode()
    return done.stdout


def qadump_has(option):
    done = subprocess.run([program("qadump"), "--help"], capture_output=True, check=False)
    return option in done.stdout.decode()


def qadump_records(path, typed=False, *arguments):
    """The records of `qadump -f jsonl` as dicts (numbers as int or Decimal)."""
    options = ["--values", "typed"] if typed else []
    out = qadump("-q", "-f", "jsonl", *options, *arguments, path)
    return [json.loads(line, parse_float=decimal.Decimal) for line in out.decode().splitlines()]


def as_json(value):
    """A typed value as qadump's typed JSON writes it."""
    if isinstance(value, datetime.date):
        return value.isoformat()
    if isinstance(value, datetime.time):
        return value.strftime("%H:%M")
    return value


def qagen(description, out, records=0, seed=1):
    """Writes a database with qagen; `description` is a path or the text itself."""
    command = [program("qagen"), "-", "-o", str(out), "--records", str(records), "--seed",
               str(seed)]
    if os.path.exists(str(description)):
        command[1] = str(description)
        text = None
    else:
        text = description.encode()
    subprocess.run(command, input=text, check=True, capture_output=True)
    return str(out)


# A database whose stored values are not all what their kinds say.
ODD_VALUES = """layout older
settings date=9 time=24 money-decimals=2
field Name text
field Count number decimals=0
field Price money
field Day date
field At time
record plain|12|1.50|1998/02/05|13:05
record month 13|12.5|2.00|1998/13/01|25:70
record not a number|12a|x|98/02/05|7
record empty||||
"""


@pytest.fixture(scope="session")
def odd_database(tmp_path_factory):
    return qagen(ODD_VALUES, tmp_path_factory.mktemp("odd") / "odd.dtf")


@pytest.fixture(scope="session")
def generated(tmp_path_factory):
    """Forty databases generated from the orders sample, of 50 to 440 records."""
    directory = tmp_path_factory.mktemp("generated")
    description = os.path.join(SAMPLES_DIR, "orders.qagen")
    return [qagen(description, directory / f"orders{seed:02d}.dtf", records=50 + 10 * seed,
                  seed=seed) for seed in range(40)]
