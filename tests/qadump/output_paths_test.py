#!/usr/bin/env python3
"""qadump's outputs, by what -o names once its links are followed: a descriptor (/dev/stdout,
/dev/fd/N, /proc/self/fd/N) is written where it stands; a device or a FIFO is written directly,
without --force; a link to a file is written through and stays a link; the database being read is
never written over; nothing under /dev or /proc is created, renamed or removed; and temporary
names neither collide nor follow what is planted at them.

Runs that name /dev run where /dev is a small tmpfs of their own (a mount namespace), made like
the machine's, so that a fault changes nothing outside the test; where no namespace can be made
they run on the machine's /dev, and its entries are compared before and after."""

import argparse
import os
import pathlib
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import threading
import unittest

ARGS = None

# Makes /dev a tmpfs holding what qadump may meet there, runs the command, and fails with 99
# when the command changed /dev.
PRIVATE_DEV = r"""
set -e
mount -t tmpfs -o mode=755 qadump-test /dev
mknod -m 666 /dev/null c 1 3
ln -s /proc/self/fd /dev/fd
ln -s /proc/self/fd/0 /dev/stdin
ln -s /proc/self/fd/1 /dev/stdout
ln -s /proc/self/fd/2 /dev/stderr
set +e
listing() { find /dev -mindepth 1 -printf '%P %y %l\n' | sort; }
before=$(listing)
"$@"
status=$?
if [ "$(listing)" != "$before" ]; then echo "/dev was changed:" >&2; listing >&2; exit 99; fi
exit $status
"""
DEV_CHANGED = 99


def private_dev_available():
    probe = subprocess.run(["unshare", "--mount", "sh", "-c", PRIVATE_DEV, "sh", "true"],
                           capture_output=True, timeout=60)
    return probe.returncode == 0


def run(command, **options):
    """subprocess.run in a session of its own, all of which a timeout ends."""
    with subprocess.Popen(command, start_new_session=True, **options) as process:
        try:
            stdout, stderr = process.communicate(timeout=60)
        except subprocess.TimeoutExpired:
            os.killpg(process.pid, signal.SIGKILL)
            raise
    return subprocess.CompletedProcess(command, process.returncode, stdout, stderr)


def dev_entries():
    """The machine's /dev: each entry's name, kind and link text."""
    entries = {}
    for entry in os.scandir("/dev"):
        status = entry.stat(follow_symlinks=False)
        link = os.readlink(entry.path) if entry.is_symlink() else None
        entries[entry.name] = (stat.S_IFMT(status.st_mode), link)
    return entries


class OutputPaths(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.private_dev = private_dev_available()
        cls.database = pathlib.Path(ARGS.samples) / "orders.dtf"
        cls.csv = subprocess.run([ARGS.qadump, "-q", "-f", "csv", cls.database],
                                 capture_output=True, check=True, timeout=60).stdout

    def setUp(self):
        self.scratch = tempfile.TemporaryDirectory()
        self.directory = pathlib.Path(self.scratch.name)

    def tearDown(self):
        self.scratch.cleanup()

    def qadump(self, *arguments, **options):
        """qadump run in the scratch directory; under a /dev of its own when it can be made."""
        command = [ARGS.qadump, *map(str, arguments)]
        if "descriptor_3" in options:
            # Descriptor 3 appends to the file given.
            command = ["sh", "-c", 'exec 3>>"$0"; exec "$@"', str(options.pop("descriptor_3")),
                       *command]
        options.setdefault("stdout", subprocess.PIPE)
        options.setdefault("stderr", subprocess.PIPE)
        if self.private_dev:
            result = run(["unshare", "--mount", "sh", "-c", PRIVATE_DEV, "sh", *command],
                         cwd=self.directory, **options)
            self.assertNotEqual(result.returncode, DEV_CHANGED, result.stderr)
            return result
        before = dev_entries()
        result = run(command, cwd=self.directory, **options)
        self.assertEqual(dev_entries(), before, "/dev was changed")
        return result

    def listing(self, directory=None):
        return sorted(os.listdir(directory or self.directory))

    def assertRefused(self, result, fragment):
        message = result.stderr.decode(errors="replace")
        self.assertEqual(result.returncode, 1, message)
        self.assertEqual(message.count("\n"), 1, message)
        self.assertIn(fragment, message)

    def test_a_descriptor_is_written_where_it_stands(self):
        link = self.directory / "link"
        link.symlink_to("/proc/self/fd/1")
        cases = [
            ("-", 1, []),
            ("/dev/stdout", 1, []),
            ("/dev/stdout", 1, ["--force"]),
            ("/dev/fd/1", 1, []),
            ("/proc/self/fd/1", 1, ["--force"]),
            ("link", 1, ["--force"]),
            ("/dev/fd/3", 3, []),
        ]
        for target, descriptor, force in cases:
            with self.subTest(target, force=bool(force)):
                # Appended after what is there: written to the descriptor, not opened again.
                redirected = self.directory / "redirected.csv"
                redirected.write_bytes(b"earlier\n")
                before = self.listing()
                with open(redirected, "ab") as sink:
                    where = {"stdout": sink} if descriptor == 1 else {"descriptor_3": redirected}
                    result = self.qadump("-q", *force, "-f", "csv", "-o", target,
                                         self.database, **where)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(redirected.read_bytes(), b"earlier\n" + self.csv)
                self.assertEqual(self.listing(), before)
                self.assertEqual(os.readlink(link), "/proc/self/fd/1")

    def test_devices_and_fifos_are_written_without_force(self):
        fifo = self.directory / "pipe"
        os.mkfifo(fifo)
        (self.directory / "to-null").symlink_to("/dev/null")
        for target in ("/dev/null", "to-null", "pipe"):
            with self.subTest(target):
                received = []
                reader = threading.Thread(target=lambda: received.append(fifo.read_bytes()),
                                          daemon=True)
                if target == "pipe":
                    reader.start()
                result = self.qadump("-q", "-f", "csv", "-o", target, self.database)
                if target == "pipe":
                    if result.returncode != 0:
                        # The pipe was never opened: its reader is let go.
                        os.close(os.open(fifo, os.O_WRONLY | os.O_NONBLOCK))
                    reader.join(timeout=60)
                    self.assertEqual(received, [self.csv], result.stderr)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(self.listing(), ["pipe", "to-null"])
                self.assertTrue(fifo.is_fifo())

    def test_a_database_or_a_workbook_is_never_sent_to_a_stream(self):
        os.mkfifo(self.directory / "pipe")
        cases = [
            ("sqlite", "/dev/stdout", "is descriptor 1, and an SQLite database is not a stream"),
            ("sqlite", "/dev/null", "is not a regular file, and an SQLite database is not a"),
            ("xlsx", "/dev/fd/1", "is descriptor 1, and a workbook is not a stream"),
            # Refused before it is opened, which would wait for a reader.
            ("xlsx", "pipe", "is not a regular file, and a workbook is not a stream"),
        ]
        for output_format, target, fragment in cases:
            with self.subTest(output_format, target=target):
                redirected = self.directory / "redirected"
                with open(redirected, "wb") as sink:
                    result = self.qadump("--force", "-f", output_format, "-o", target,
                                         self.database, stdout=sink)
                self.assertRefused(result, f"qadump: {target}: {fragment}")
                self.assertEqual(redirected.read_bytes(), b"")
                self.assertEqual(self.listing(), ["pipe", "redirected"])

    def test_a_link_to_a_file_is_written_through_and_stays_a_link(self):
        files = self.directory / "files"
        links = self.directory / "links"
        link_texts = {"direct": "../files/out.csv", "chained": "direct",
                      "nowhere": "../files/missing.csv"}
        cases = [
            ("direct", ["--force"], None),
            ("chained", ["--force"], None),
            ("direct", [], "file exists (use --force to replace it)"),
            ("nowhere", ["--force"], "which does not exist (qadump creates no file through a link)"),
        ]
        for name, force, refusal in cases:
            with self.subTest(name, force=bool(force)):
                for directory in (files, links):
                    shutil.rmtree(directory, ignore_errors=True)
                    directory.mkdir()
                (files / "out.csv").write_bytes(b"earlier\n")
                for link, text in link_texts.items():
                    (links / link).symlink_to(text)
                result = self.qadump("-q", *force, "-f", "csv", "-o", links / name, self.database)
                if refusal:
                    self.assertRefused(result, refusal)
                    self.assertEqual((files / "out.csv").read_bytes(), b"earlier\n")
                else:
                    self.assertEqual(result.returncode, 0, result.stderr)
                    self.assertEqual((files / "out.csv").read_bytes(), self.csv)
                self.assertEqual(self.listing(files), ["out.csv"])
                self.assertEqual({link: os.readlink(links / link) if (links / link).is_symlink()
                                  else "not a link" for link in self.listing(links)}, link_texts)

    def test_nothing_is_made_under_dev_or_proc(self):
        cases = [
            ("/dev/qadump-test.csv", "lies under /dev, where qadump creates, renames and removes"),
            ("/proc/self/comm", "lies under /proc, where qadump writes only to its own"),
        ]
        for target, fragment in cases:
            with self.subTest(target):
                result = self.qadump("-q", "--force", "-f", "csv", "-o", target, self.database)
                self.assertRefused(result, f"qadump: {target}: {fragment}")

    def test_the_database_is_never_written_over_by_its_export(self):
        database = self.directory / "x.csv"
        cases = [
            ("itself", ["-o", "x.csv"], {}),
            ("itself as SQLite", ["-f", "sqlite", "-o", "x.csv"], {}),
            ("a hard link", ["-o", "hard.csv"], {}),
            ("a symbolic link", ["-o", "soft.csv"], {}),
            ("the directory it is in", ["-o", "./"], {}),
            ("standard output", [], {"stdout": True}),
            ("a descriptor", ["-o", "/dev/fd/3"], {"descriptor_3": database}),
        ]
        for name, arguments, redirect in cases:
            with self.subTest(name):
                for path in self.directory.iterdir():
                    path.unlink()
                database.write_bytes(self.database.read_bytes())
                os.link(database, self.directory / "hard.csv")
                (self.directory / "soft.csv").symlink_to("x.csv")
                with open(database, "ab") as appended:
                    options = {"stdout": appended} if redirect.pop("stdout", False) else {}
                    result = self.qadump("-q", "--force", *arguments, "x.csv", **redirect,
                                         **options)
                self.assertRefused(result, "is the database being read, which qadump never "
                                           "writes over")
                self.assertEqual(database.read_bytes(), self.database.read_bytes())
                self.assertEqual(self.listing(), ["hard.csv", "soft.csv", "x.csv"])

    def test_resuming_never_removes_the_database_named_as_its_output(self):
        exports = self.directory / "exports"
        exports.mkdir()
        database = exports / "x.csv"
        database.write_bytes(self.database.read_bytes())
        for option in ("--journal", "--resume"):
            with self.subTest(option):
                result = self.qadump("-q", "-f", "csv", "-o", "exports/", option, "run.jsonl",
                                     database)
                self.assertRefused(result, "is the database being read")
                self.assertEqual(database.read_bytes(), self.database.read_bytes())

    def test_a_stream_output_is_never_done_for_resuming(self):
        for run in ("--journal", "--resume"):
            with self.subTest(run):
                result = self.qadump("--force", "-f", "csv", "-o", "/dev/null", run,
                                     "run.jsonl", self.database)
                message = result.stderr.decode()
                self.assertEqual(result.returncode, 0, message)
                self.assertTrue(message.endswith(" records written to /dev/null\n"), message)

    def test_a_fifo_database_is_refused_without_waiting_for_a_writer(self):
        os.mkfifo(self.directory / "pipe.dtf")
        for isolation in ([], ["--isolate"]):
            with self.subTest(isolated=bool(isolation)):
                result = self.qadump(*isolation, "-f", "csv", "pipe.dtf")
                self.assertRefused(result, "qadump: pipe.dtf: not a regular file")

    def test_outputs_of_one_process_never_share_a_temporary_name(self):
        # Long enough to overlap on four threads; the names agree in the 200 bytes a temporary
        # name keeps of them.
        source = self.directory / "large.dtf"
        subprocess.run([ARGS.qagen, pathlib.Path(ARGS.samples) / "orders.qagen", "-o", source,
                        "--records", "20000", "--seed", "1"], check=True, timeout=120)
        single = subprocess.run([ARGS.qadump, "-q", "-f", "csv", source], capture_output=True,
                                check=True, timeout=60).stdout
        inputs = self.directory / "in"
        inputs.mkdir()
        stem = "x" * 200
        for suffix in "abcd":
            os.link(source, inputs / f"{stem}{suffix}.dtf")
        for attempt in range(3):
            with self.subTest(attempt=attempt):
                result = self.qadump("-q", "-j", "4", "--no-isolate", "--force", "-f", "csv",
                                     "-o", "out/", *sorted(inputs.iterdir()))
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(self.listing(self.directory / "out"),
                                 [f"{stem}{suffix}.csv" for suffix in "abcd"])
                for path in (self.directory / "out").iterdir():
                    self.assertEqual(path.read_bytes(), single)

    def test_a_file_planted_at_a_temporary_name_is_neither_used_nor_followed(self):
        victim = self.directory / "victim"
        # Planted at the name the writer's pid would give, before it runs ($$ is its pid).
        plants = {
            "a link": 'ln -s victim "$name"',
            "a file": 'echo planted > "$name"',
            "a FIFO": 'mkfifo "$name"',
        }
        for kind, plant in plants.items():
            with self.subTest(kind):
                for path in self.directory.iterdir():
                    path.unlink()
                victim.write_bytes(b"keep\n")
                result = run(["sh", "-c", 'name=".out.csv.qadump-$$.partial"; echo "$name"; ' +
                              plant + '; exec "$0" -q -f csv -o out.csv "$1"', ARGS.qadump,
                              self.database], cwd=self.directory, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual((self.directory / "out.csv").read_bytes(), self.csv)
                self.assertEqual(victim.read_bytes(), b"keep\n")
                planted = result.stdout.decode().strip()
                self.assertLessEqual(set(self.listing()), {"out.csv", "victim", planted})


def main():
    global ARGS
    parser = argparse.ArgumentParser(description=__doc__)
    for option in ("--qadump", "--qagen", "--samples"):
        parser.add_argument(option, required=True)
    ARGS, rest = parser.parse_known_args()
    for name in ("qadump", "qagen", "samples"):
        setattr(ARGS, name, os.path.abspath(getattr(ARGS, name)))
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)


if __name__ == "__main__":
    main()
