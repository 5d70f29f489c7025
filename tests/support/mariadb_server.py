"""A MariaDB server of the tests' own: mariadb-install-db and mariadbd in a temporary folder,
run by the mysql account when the tests run as root, reached through a Unix socket in that
folder only (no network), stopped and removed at the end."""
import contextlib
import os
import pwd
import shutil
import signal
import subprocess
import tempfile
import time


class Server:
    def __init__(self, socket):
        self.socket = socket

    def client(self, *arguments, database=None, input=None, check=True):
        command = ["mariadb", "--no-defaults", "-S", self.socket, "-u", "root", "-B", "-N"]
        if database:
            command.append(database)
        return subprocess.run(command + list(arguments), capture_output=True, input=input,
                              check=check, timeout=300)


@contextlib.contextmanager
def running_server():
    if shutil.which("mariadbd") is None:
        raise RuntimeError("MariaDB's server is not installed (apt-get install mariadb-server)")
    as_root = os.geteuid() == 0
    owner = pwd.getpwnam("mysql") if as_root else None
    folder = tempfile.mkdtemp(prefix="qa-mariadb-")
    process = None
    try:
        if owner:
            os.chown(folder, owner.pw_uid, owner.pw_gid)
        prefix = ["runuser", "-u", "mysql", "--"] if owner else []
        data = os.path.join(folder, "data")
        socket = os.path.join(folder, "socket")
        user = ["--user=mysql"] if owner else []
        subprocess.run(["mariadb-install-db", "--no-defaults", f"--datadir={data}", *user,
                        "--auth-root-authentication-method=normal", "--skip-test-db"],
                       check=True, capture_output=True, timeout=120)
        process = subprocess.Popen(prefix + ["mariadbd", "--no-defaults", f"--datadir={data}",
                                             f"--socket={socket}", "--skip-networking",
                                             f"--pid-file={folder}/pid",
                                             f"--log-error={folder}/log"],
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 60
        server = Server(socket)
        while server.client("-e", "SELECT 1", check=False).returncode != 0:
            if time.monotonic() > deadline or process.poll() is not None:
                raise RuntimeError("MariaDB did not start: " + open(f"{folder}/log").read())
            time.sleep(0.2)
        yield server
    finally:
        if process is not None and process.poll() is None:
            process.send_signal(signal.SIGTERM)
            try:
                process.wait(timeout=60)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
        shutil.rmtree(folder, ignore_errors=True)
