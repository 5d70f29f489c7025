#!/usr/bin/env python3
"""qadump under faults: a full disk, an interrupt in the middle of an SQLite export and a read
error from the database (read through the reader's own filter or an outside one) each end with a
clear message and exit status 1, and leave no partial output and no temporary file behind.  A
database cut or grown while it is read is damage: a warning, or with --strict a failure."""

import argparse
import errno
import os
import pathlib
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

ARGS = None
DISK_SPACE = 64 * 1024


def command(*arguments):
    return [ARGS.qadump, "--quiet", *map(str, arguments)]


def faulty_disk(**settings):
    """The environment that loads the failing disk, with its settings."""
    return dict(os.environ, LD_PRELOAD=ARGS.failing_io, **settings,
                # A sanitized qadump must accept a library loaded before its runtime.
                ASAN_OPTIONS=os.environ.get("ASAN_OPTIONS", "") + ":verify_asan_link_order=0")


def largest_file(directory):
    sizes = [0]
    for entry in os.scandir(directory):
        try:
            sizes.append(entry.stat().st_size)
        except FileNotFoundError:
            pass
    return max(sizes)


class Faults(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.TemporaryDirectory()
        # Large enough to outgrow the file-size limit and the input's first read, and to take
        # a moment to export.
        cls.database = pathlib.Path(cls.scratch.name) / "large.dtf"
        subprocess.run([ARGS.qagen, pathlib.Path(ARGS.samples) / "orders.qagen",
                        "-o", cls.database, "--records", "40000", "--seed", "3"],
                       check=True, timeout=120)

    @classmethod
    def tearDownClass(cls):
        cls.scratch.cleanup()

    def setUp(self):
        self.output = tempfile.TemporaryDirectory(dir=self.scratch.name)
        self.directory = pathlib.Path(self.output.name)

    def tearDown(self):
        self.output.cleanup()

    def assertFailedCleanly(self, result, fragments):
        """Exit status 1, one message naming the fault, and an empty output directory."""
        message = result.stderr.decode(errors="replace").strip()
        self.assertEqual(result.returncode, 1, message)
        self.assertTrue(message.startswith("qadump: "), message)
        self.assertTrue(any(fragment.lower() in message.lower() for fragment in fragments),
                        f"{message!r} names none of {fragments}")
        self.assertEqual(os.listdir(self.directory), [], "partial output was left behind")

    def test_a_full_disk_is_a_write_error_that_leaves_nothing(self):
        no_space = os.strerror(errno.ENOSPC)
        full = faulty_disk(QAFILTER_DISK_SPACE=str(DISK_SPACE))
        cases = [
            ("standard output on a full disk", ["-f", "csv"], "/dev/full", None, [no_space]),
            ("a CSV file", ["-f", "csv", "-o", "out.csv"], None, full, [no_space]),
            ("an SQLite file", ["-f", "sqlite", "-o", "out.sqlite"], None, full,
             [no_space, "disk is full"]),
        ]
        for name, arguments, stdout_path, environment, fragments in cases:
            with self.subTest(name):
                stdout = open(stdout_path, "wb") if stdout_path else subprocess.DEVNULL
                try:
                    result = subprocess.run(command(*arguments, self.database), stdout=stdout,
                                            stderr=subprocess.PIPE, cwd=self.directory,
                                            env=environment, timeout=120)
                finally:
                    if stdout_path:
                        stdout.close()
                self.assertFailedCleanly(result, fragments)

    def test_with_a_journal_each_output_reaches_the_disk_before_it_is_done(self):
        # What the journal calls done must survive a power cut, in this process or in a batch's
        # children: the flush of an output to the disk fails (each output flushes the file,
        # then its directory), and its database fails with it, never recorded as done.
        databases = []
        for name in ("a", "b"):
            databases.append(self.directory.parent / f"{self.directory.name}-{name}.dtf")
            shutil.copyfile(self.database, databases[-1])
        outputs = self.directory / "out"
        for isolation in ("--isolate", "--no-isolate"):
            for failing in (1, 3):
                with self.subTest(isolation=isolation, failing=failing):
                    shutil.rmtree(outputs, ignore_errors=True)
                    counts = self.directory.parent / f"{self.directory.name}.counts"
                    counts.write_bytes(bytes(16))
                    journal = self.directory.parent / f"{self.directory.name}.journal"
                    journal.unlink(missing_ok=True)
                    result = subprocess.run(
                        command(isolation, "--journal", journal, "-f", "csv", "-o", f"{outputs}/",
                                *databases),
                        capture_output=True, timeout=300,
                        env=faulty_disk(QAFILTER_FAULT=f"fsync:{failing}:EIO",
                                        QAFILTER_FAULT_SCOPE=str(outputs),
                                        QAFILTER_FAULT_COUNTS=str(counts)))
                    message = result.stderr.decode(errors="replace")
                    self.assertEqual(result.returncode, 1, message)
                    first = failing == 1
                    failed = databases[0 if first else 1]
                    self.assertIn(f"qadump: {outputs}/{failed.stem}.csv: write error: "
                                  f"{os.strerror(errno.EIO).lower()}", message.lower())
                    self.assertEqual(sorted(os.listdir(outputs)),
                                     [databases[1 if first else 0].stem + ".csv"])
                    statuses = [line for line in journal.read_text().splitlines()
                                if '"status"' in line]
                    self.assertEqual(['"status":"failed"' in line for line in statuses],
                                     [first, not first])
                    counts.unlink()
                    journal.unlink()
        for database in databases:
            database.unlink()

    def test_an_interrupt_during_an_sqlite_export_leaves_nothing(self):
        process = subprocess.Popen(command("-f", "sqlite", "-o", self.directory / "out.sqlite",
                                           self.database),
                                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        # The export is under way once its temporary file holds more than the table's schema.
        deadline = time.monotonic() + 60
        while process.poll() is None and largest_file(self.directory) <= 16384:
            self.assertLess(time.monotonic(), deadline, "the export never began")
            time.sleep(0.001)
        self.assertIsNone(process.poll(), "the export ended before it could be interrupted")
        process.send_signal(signal.SIGINT)
        _, stderr = process.communicate(timeout=60)
        result = subprocess.CompletedProcess(process.args, process.returncode, b"", stderr)
        self.assertFailedCleanly(result, ["interrupted", "out.sqlite was not written"])

    def test_one_interrupt_ends_an_export_to_a_pipe_that_is_not_read(self):
        # qadump waits in write() for a reader that has stopped reading: the first interrupt
        # must end that wait, not leave it for a reader that never comes.
        reading, writing = os.pipe()
        process = subprocess.Popen(command("-f", "csv", self.database), stdout=writing,
                                   stderr=subprocess.PIPE)
        os.close(writing)
        with os.fdopen(reading, "rb") as pipe:
            self.assertTrue(pipe.read(65536).startswith(b"Order"))
            # Until it waits in write(2) on standard output, the pipe full.
            write_call = {"x86_64": "1", "aarch64": "64"}[os.uname().machine]
            deadline = time.monotonic() + 60
            while pathlib.Path(f"/proc/{process.pid}/syscall").read_text().split()[:2] != \
                    [write_call, "0x1"]:
                self.assertIsNone(process.poll(), "the export ended before the pipe was full")
                self.assertLess(time.monotonic(), deadline, "the export never waited")
                time.sleep(0.001)
            process.send_signal(signal.SIGINT)
            _, stderr = process.communicate(timeout=60)
        message = stderr.decode(errors="replace").strip()
        self.assertEqual(process.returncode, 1, message)
        self.assertTrue(message.startswith("qadump: ") and "interrupted" in message, message)

    def test_a_read_error_from_the_database_leaves_nothing(self):
        status = os.stat(self.database)
        # The first read succeeds, every later one fails.
        damaged = faulty_disk(QAFILTER_FAIL_READS=f"{status.st_dev}:{status.st_ino}:1")
        for output_format, target, outside in (("csv", "out.csv", []),
                                               ("sqlite", "out.sqlite", []),
                                               ("csv", "out.csv", ["--filter", ARGS.filter])):
            with self.subTest(output_format, outside=bool(outside)):
                result = subprocess.run(command(*outside, "-f", output_format, "-o", target,
                                                self.database),
                                        capture_output=True, cwd=self.directory, env=damaged,
                                        timeout=120)
                self.assertFailedCleanly(result, [os.strerror(errno.EIO)])
                self.assertIn(str(self.database), result.stderr.decode(errors="replace"))

    def test_a_database_cut_or_grown_while_it_is_read_is_damage(self):
        size = os.path.getsize(self.database)
        changed = pathlib.Path(self.scratch.name) / "changing.dtf"
        words = "the file ended early or changed while it was read: "
        # The size it is given once reading has passed its first mebibyte, and what the
        # message says of it.
        cases = [
            ("cut to half", size // 2, "reading found its end at byte "),
            ("cut to nothing", 0, "reading found its end at byte "),
            ("cut by its last byte", size - 1, "reading found its end at byte "),
            ("grown", size + 4096, f"it had {size} bytes when opened and {size + 4096} when"),
        ]
        for name, cut_to, what in cases:
            for strict in (False, True):
                with self.subTest(name, strict=strict):
                    shutil.copyfile(self.database, changed)
                    status = os.stat(changed)
                    cutting = faulty_disk(QAFILTER_CUT_FILE=f"{status.st_dev}:{status.st_ino}:"
                                                            f"{1 << 20}:{cut_to}")
                    strictly = ["--strict"] if strict else []
                    result = subprocess.run([ARGS.qadump, *strictly, "-f", "csv", "-o", "out.csv",
                                             changed], capture_output=True, cwd=self.directory,
                                            env=cutting, timeout=120)
                    self.assertEqual(os.path.getsize(changed), cut_to, "the file was not cut")
                    message = result.stderr.decode(errors="replace")
                    if strict:
                        self.assertFailedCleanly(result, [f"{changed}: damaged: {words}{what}"])
                        continue
                    self.assertEqual(result.returncode, 0, message)
                    self.assertIn(f"qadump: {changed}: warning: {words}{what}", message)
                    (self.directory / "out.csv").unlink()


def main():
    global ARGS
    parser = argparse.ArgumentParser(description=__doc__)
    for option in ("--qadump", "--qagen", "--samples", "--failing-io"):
        parser.add_argument(option, required=True)
    parser.add_argument("--filter", required=True)
    ARGS, rest = parser.parse_known_args()
    for name, value in vars(ARGS).items():
        if value is not None:
            setattr(ARGS, name, os.path.abspath(value))
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)


if __name__ == "__main__":
    main()
