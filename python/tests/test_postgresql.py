"""Database.to_postgresql against a real PostgreSQL server of the tests' own (the one
tests/qadump/postgresql_test.py starts): the values read back equal qadump's typed JSON lines,
its warnings are data, and a server's refusal is a ServerError heard long before the last
record is sent."""

import os
import subprocess
import sys
import threading
import time

import pytest

import qafilter
from conftest import SAMPLES_DIR, qadump_records, qagen

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests",
                                "support"))
import postgresql_server  # noqa: E402

ORDERS = os.path.join(SAMPLES_DIR, "orders.dtf")

# A value kept as text in a number field, and a NUL in a text.
ODD = """field Name text
field Count number decimals=0
field Price money
record plain|12|1.50
record odd|12a|2.00
record nul\\x00byte|3|0.25
"""


class Unittest:
    """The assertions postgresql_server's helpers take."""

    def assertEqual(self, a, b, message=None):  # noqa: N802
        assert a == b, message

    def assertRegex(self, text, pattern, message=None):  # noqa: N802
        import re
        assert re.search(pattern, text), message


@pytest.fixture(scope="module")
def server():
    # The server's programs and psql run without the sanitizers' runtimes that
    # this interpreter may have had preloaded (the build's own programs link them).
    preloaded = os.environ.pop("LD_PRELOAD", None)
    try:
        # A port of this process's own, so that two builds' tests run side by side.
        with postgresql_server.running_server(port=55000 + os.getpid() % 1000) as running:
            yield running
    finally:
        if preloaded is not None:
            os.environ["LD_PRELOAD"] = preloaded


def test_values_read_back_as_qadumps_typed_json_lines(server, tmp_path):
    database = qagen(os.path.join(SAMPLES_DIR, "orders.qagen"), tmp_path / "many.dtf",
                     records=500, seed=3)
    for values in ("typed", "display"):
        expected = qadump_records(database, values == "typed")
        with qafilter.open(database) as db:
            done = db.to_postgresql(server.conninfo(), table=f"orders_{values}", values=values)
        assert done.records == len(expected) and done.format == "postgresql"
        columns, rows = server.table_rows(f'"public"."orders_{values}"')
        postgresql_server.assert_rows_match(Unittest(), columns, rows, expected)
        if values == "typed":
            types = dict(columns)
            assert types["Quantity"] == "bigint"
            assert types["Total"].startswith("numeric(")
            assert types["Order date"] == "date"
    fields = server.query('SELECT name, sql_type FROM "public"."orders_typed_fields" ORDER BY 1')
    assert ["Quantity", "BIGINT"] in fields


def test_warnings_and_options_are_qadumps(server, tmp_path):
    database = qagen(ODD, tmp_path / "odd.dtf")
    with qafilter.open(database) as db:
        with pytest.warns(qafilter.ValueWarning):
            done = db.to_postgresql(server.conninfo(), table="odd", values="typed",
                                    columns=["Name", "Count"])
    kinds = [(warning.kind, warning.column, warning.count) for warning in done.warnings]
    assert ("kept as text", "Count", 1) in kinds
    assert ("text column", "Count", 1) in kinds
    assert ("nul replaced", "Name", 1) in kinds
    assert server.query('SELECT "Name", "Count" FROM odd') == [
        ["plain", "12"], ["odd", "12a"], ["nul\ufffdbyte", "3"]]
    # Fail by default, replace, append; a schema of its own.
    with qafilter.open(database) as db:
        with pytest.raises(qafilter.ServerError, match="exists already"):
            db.to_postgresql(server.conninfo(), table="odd")
        db.to_postgresql(server.conninfo(), table="odd", if_exists="replace")
        db.to_postgresql(server.conninfo(), table="odd", if_exists="append")
        assert server.query("SELECT count(*) FROM odd") == [["6"]]
        server.psql("-c", "CREATE SCHEMA old")
        db.to_postgresql(server.conninfo(), table="odd", schema="old", limit=1)
        assert server.query("SELECT count(*) FROM old.odd") == [["1"]]
        with pytest.raises(ValueError):
            db.to_postgresql(server.conninfo(), if_exists="merge")


def test_a_failed_connection_is_a_server_error_naming_libpq(server):
    with qafilter.open(ORDERS) as db:
        with pytest.raises(qafilter.ServerError, match="cannot connect to PostgreSQL"):
            db.to_postgresql(f"host={server.folder} port=1 dbname=postgres user=qa")


def test_a_row_refused_early_stops_the_load_long_before_its_end(server, tmp_path):
    records = 200_000
    database = qagen(os.path.join(SAMPLES_DIR, "orders.qagen"), tmp_path / "large.dtf",
                     records=records, seed=5)
    with qafilter.open(database) as db:
        # Text columns, which take any value appended.
        db.to_postgresql(server.conninfo(), table="large", limit=1)
        # The hundredth row of the next load is refused.
        server.psql("-c", "CREATE SEQUENCE seen", "-c", """
            CREATE FUNCTION refuse() RETURNS trigger LANGUAGE plpgsql AS $$
            BEGIN
              IF nextval('seen') = 100 THEN RAISE EXCEPTION 'the hundredth is refused'; END IF;
              RETURN NEW;
            END $$""", "-c",
                    "CREATE TRIGGER refuse BEFORE INSERT ON large FOR EACH ROW EXECUTE "
                    "FUNCTION refuse()")
        with pytest.raises(qafilter.ServerError) as refused:
            db.to_postgresql(server.conninfo(), table="large", values="typed",
                             if_exists="append")
    assert "PostgreSQL: ERROR: the hundredth is refused" in str(refused.value)
    # Heard within the first COPY of a few megabytes, not after every record.
    assert refused.value.records_sent < records // 4, refused.value.records_sent
    assert 0 < refused.value.bytes_sent < 16 << 20
    assert server.query("SELECT count(*) FROM large") == [["1"]]


def test_other_threads_run_while_a_load_waits_for_the_server(server):
    # The load waits for a lock that this thread holds and can let go of only
    # by running, which it cannot while the load holds the GIL.
    with qafilter.open(ORDERS) as db:
        db.to_postgresql(server.conninfo(), table="gil")
    holder = subprocess.Popen(["psql", "-X", "-q", "-d", server.conninfo()], stdin=subprocess.PIPE,
                              stdout=subprocess.DEVNULL)
    holder.stdin.write(b"SET idle_in_transaction_session_timeout = '60s';\n"
                       b"BEGIN; LOCK TABLE gil IN ACCESS EXCLUSIVE MODE;\n")
    holder.stdin.flush()

    def locks(granted):
        return server.query("SELECT count(*) FROM pg_locks WHERE relation = 'gil'::regclass "
                            f"AND {'' if granted else 'NOT '}granted")

    results = []
    try:
        while locks(True) != [["1"]]:
            time.sleep(0.01)
        with qafilter.open(ORDERS) as db:
            worker = threading.Thread(target=lambda: results.append(
                db.to_postgresql(server.conninfo(), table="gil", if_exists="replace")))
            worker.start()
            while locks(False) != [["1"]]:
                assert worker.is_alive(), "the load ended before the lock was let go"
                time.sleep(0.01)
            holder.stdin.write(b"COMMIT;\n")
            holder.stdin.close()
            worker.join()
    finally:
        holder.wait(timeout=120)
    assert results[0].records == 20
