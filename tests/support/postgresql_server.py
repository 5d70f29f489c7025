"""A PostgreSQL server of the tests' own: initdb and pg_ctl in a temporary folder, run by an
unprivileged user (the postgres account when the tests run as root), reached through a Unix
socket in that folder only, stopped and removed at the end."""
import contextlib
import decimal
import glob
import json
import os
import pwd
import shutil
import subprocess
import tempfile


def postgresql_bin():
    """The folder of Debian's server programs (initdb, pg_ctl), or None."""
    found = sorted(glob.glob("/usr/lib/postgresql/*/bin/initdb"))
    return os.path.dirname(found[-1]) if found else None


class Server:
    def __init__(self, folder, port, user, control):
        self.folder = folder
        self.port = port
        self.user = user
        self.control = control  # runs pg_ctl with its arguments

    def conninfo(self, database="postgres"):
        return f"host={self.folder} port={self.port} user={self.user} dbname={database}"

    def psql(self, *arguments, database="postgres", check=True, input=None):
        return subprocess.run(["psql", "-X", "-q", "-v", "ON_ERROR_STOP=1", "-d",
                               self.conninfo(database), *arguments], capture_output=True,
                              check=check, input=input, timeout=300)

    def create_database(self, name):
        self.psql("-c", f'CREATE DATABASE "{name}"')

    def query(self, sql, database="postgres"):
        """The rows of a query, each a list of its columns' texts."""
        out = self.psql("-At", "-F", "\x1f", "-c", sql, database=database).stdout.decode()
        return [line.split("\x1f") for line in out.splitlines()]

    def table_rows(self, table, database="postgres"):
        """The columns of `table` (a quoted name), each (name, type), and its rows in the order
        they were loaded, each a list of values as JSON gives them (numbers as Decimal)."""
        columns = [tuple(row) for row in self.query(
            "SELECT attname, format_type(atttypid, atttypmod) FROM pg_attribute WHERE "
            f"attrelid = '{table.replace(chr(39), chr(39) * 2)}'::regclass AND attnum > 0 AND "
            "NOT attisdropped ORDER BY attnum", database)]
        out = self.psql("-At", "-c", "SET max_parallel_workers_per_gather = 0", "-c",
                        f"SELECT coalesce(json_agg(row_to_json(t)), '[]') FROM {table} t",
                        database=database).stdout
        rows = json.loads(out, parse_float=decimal.Decimal,
                          object_pairs_hook=lambda pairs: [value for _, value in pairs])
        return columns, rows

    def stop(self):
        """Stops the server at once, as a crash or a power cut would."""
        self.control("-m", "immediate", "-w", "stop")

    def start(self):
        self.control("-w", "start")


def assert_rows_match(test, columns, rows, records):
    """A table's rows (Server.table_rows) against qadump's JSON lines of the same records, value
    for value: numbers by their exact decimal, times with their seconds."""
    test.assertEqual(len(rows), len(records))
    for row, record in zip(rows, records):
        test.assertEqual(len(row), len(record))
        for (name, type_name), loaded, value in zip(columns, row, record.values()):
            if isinstance(value, (int, decimal.Decimal)) and not isinstance(value, bool):
                # A number column, or a text one where a value was kept as text.
                test.assertRegex(type_name, r"^(bigint|numeric|text)", name)
                test.assertEqual(decimal.Decimal(loaded), decimal.Decimal(value), name)
            elif value is not None and type_name == "time without time zone":
                test.assertEqual(loaded, value + ":00", name)
            else:
                test.assertEqual(loaded, value, name)


@contextlib.contextmanager
def running_server(port=54329):
    bin_folder = postgresql_bin()
    if bin_folder is None:
        raise RuntimeError("PostgreSQL's server is not installed (apt-get install postgresql)")
    as_root = os.geteuid() == 0
    owner = pwd.getpwnam("postgres") if as_root else None
    folder = tempfile.mkdtemp(prefix="qa-postgresql-")
    try:
        os.chmod(folder, 0o755)
        if owner:
            os.chown(folder, owner.pw_uid, owner.pw_gid)

        def run(*command, check=True):
            prefix = ["runuser", "-u", "postgres", "--"] if owner else []
            subprocess.run(prefix + list(command), check=check, capture_output=True, timeout=120)

        data = os.path.join(folder, "data")
        run(os.path.join(bin_folder, "initdb"), "-D", data, "-U", "qa", "--auth=trust",
            "-E", "UTF8", "--locale=C.UTF-8")
        options = f"-k {folder} -c listen_addresses='' -p {port} -c fsync=off"

        def control(*arguments, check=True):
            run(os.path.join(bin_folder, "pg_ctl"), "-D", data, "-o", options, "-l",
                os.path.join(folder, "log"), *arguments, check=check)

        control("-w", "start")
        try:
            yield Server(folder, port, "qa", control)
        finally:
            control("-m", "immediate", "-w", "stop", check=False)  # a test may have stopped it
    finally:
        shutil.rmtree(folder, ignore_errors=True)
