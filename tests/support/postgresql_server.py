"""A PostgreSQL server of the tests' own: initdb and pg_ctl in a temporary folder, run by an
unprivileged user (the postgres account when the tests run as root), reached through a Unix
socket in that folder only, stopped and removed at the end."""
import contextlib
import glob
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
    def __init__(self, folder, port, user):
        self.folder = folder
        self.port = port
        self.user = user

    def conninfo(self, database="postgres"):
        return f"host={self.folder} port={self.port} user={self.user} dbname={database}"

    def psql(self, *arguments, database="postgres", check=True, input=None):
        return subprocess.run(["psql", "-X", "-q", "-v", "ON_ERROR_STOP=1", "-d",
                               self.conninfo(database), *arguments], capture_output=True,
                              check=check, input=input, timeout=300)

    def create_database(self, name):
        self.psql("-c", f'CREATE DATABASE "{name}"')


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

        def run(*command):
            prefix = ["runuser", "-u", "postgres", "--"] if owner else []
            subprocess.run(prefix + list(command), check=True, capture_output=True, timeout=120)

        data = os.path.join(folder, "data")
        run(os.path.join(bin_folder, "initdb"), "-D", data, "-U", "qa", "--auth=trust",
            "-E", "UTF8", "--locale=C.UTF-8")
        options = f"-k {folder} -c listen_addresses='' -p {port} -c fsync=off"
        run(os.path.join(bin_folder, "pg_ctl"), "-D", data, "-o", options, "-l",
            os.path.join(folder, "log"), "-w", "start")
        try:
            yield Server(folder, port, "qa")
        finally:
            run(os.path.join(bin_folder, "pg_ctl"), "-D", data, "-m", "immediate", "-w", "stop")
    finally:
        shutil.rmtree(folder, ignore_errors=True)
