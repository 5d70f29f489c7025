#!/usr/bin/env python3
"""qadump killed with SIGKILL at random moments, in every output format: the target path holds
nothing or a complete file (the earlier one or the new one), never a partial one; the temporary
file a kill leaves is named after the target and the killed process (and a random token); and
the next run into the same directory succeeds and removes it, while it leaves alone the temporary
file of a writer that still runs."""

import argparse
import os
import pathlib
import random
import re
import signal
import subprocess
import sys
import tempfile
import time
import unittest
import zipfile

ARGS = None
KILLS = 50
FORMATS = ["table", "csv", "tsv", "jsonl", "json", "sqlite", "xlsx"]
EARLIER_RECORDS = 100


def command(output_format, target, *extra):
    return [ARGS.qadump, "-q", "--force", "-f", output_format, "-o", target, *extra,
            ARGS.database]


def temporary_name(target, pid):
    """The pattern of the temporary file's name that process `pid` writes for `target`."""
    return rf"\.{re.escape(target.name)}\.qadump-{pid}-[0-9a-f]{{8}}\.partial"


def content(path, output_format):
    """What a file says: its bytes, or for a workbook its parts but the creation time."""
    if output_format != "xlsx":
        return path.read_bytes()
    with zipfile.ZipFile(path) as workbook:
        return {name: workbook.read(name) for name in workbook.namelist()
                if name != "docProps/core.xml"}


def xlsx_available(directory):
    result = subprocess.run([ARGS.qadump, "-q", "-f", "xlsx", "-o", directory / "probe.xlsx",
                             ARGS.database, "--limit", "1"], capture_output=True, timeout=60)
    (directory / "probe.xlsx").unlink(missing_ok=True)
    return result.returncode == 0


class Kill(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.TemporaryDirectory()
        cls.root = pathlib.Path(cls.scratch.name)
        ARGS.database = cls.root / "large.dtf"
        subprocess.run([ARGS.qagen, pathlib.Path(ARGS.samples) / "orders.qagen", "-o",
                        ARGS.database, "--records", "20000", "--seed", "5"],
                       check=True, timeout=120)

    @classmethod
    def tearDownClass(cls):
        cls.scratch.cleanup()

    def test_a_kill_leaves_nothing_or_a_complete_file(self):
        chance = random.Random(int(os.environ.get("QADUMP_TEST_SEED", time.time())))
        formats = [f for f in FORMATS if f != "xlsx" or xlsx_available(self.root)]
        for output_format in formats:
            with self.subTest(output_format):
                directory = self.root / output_format
                directory.mkdir()
                target = directory / f"large.{output_format}"
                # The complete file, and a complete earlier one that differs from it.
                started = time.monotonic()
                subprocess.run(command(output_format, target), check=True, timeout=300)
                duration = time.monotonic() - started
                complete = content(target, output_format)
                subprocess.run(command(output_format, target, "--limit", str(EARLIER_RECORDS)),
                               check=True, timeout=300)
                earlier = content(target, output_format)
                self.assertNotEqual(complete, earlier)
                outcomes = set()
                for kill in range(KILLS):
                    absent = chance.random() < 0.25
                    if absent:
                        target.unlink()
                    writer = subprocess.Popen(command(output_format, target))
                    time.sleep(chance.uniform(0, 1.1 * duration))
                    writer.send_signal(signal.SIGKILL)
                    writer.wait(timeout=60)
                    what = f"kill {kill} of {writer.pid} ({'no' if absent else 'an'} earlier file)"
                    if target.exists():
                        found = content(target, output_format)
                        self.assertIn(found, [complete] if absent else [complete, earlier], what)
                        outcomes.add("complete" if found == complete else "earlier")
                    else:
                        self.assertTrue(absent, f"{what}: the earlier file is gone")
                        outcomes.add("nothing")
                    # Nothing else but the killed process's own temporary file.
                    others = set(os.listdir(directory)) - {target.name}
                    self.assertLessEqual(len(others), 1, what)
                    for other in others:
                        self.assertTrue(re.fullmatch(temporary_name(target, writer.pid), other),
                                        f"{what}: {other}")
                    # The next run succeeds, and removes what the killed one left.
                    subprocess.run(command(output_format, target, "--limit",
                                           str(EARLIER_RECORDS)), check=True, timeout=300)
                    self.assertEqual(os.listdir(directory), [target.name], what)
                    self.assertEqual(content(target, output_format), earlier, what)
                # The kills fell both before the end and after it (the moments are random,
                # so this says only that they were not all alike).
                self.assertGreater(len(outcomes), 1, outcomes)

    def test_the_temporary_file_of_a_running_writer_is_left_alone(self):
        directory = self.root / "running"
        directory.mkdir()
        target = directory / "large.csv"
        writer = subprocess.Popen(command("csv", target))
        try:
            deadline = time.monotonic() + 60
            while not (temporaries := [directory / name for name in os.listdir(directory)
                                       if re.fullmatch(temporary_name(target, writer.pid), name)]):
                self.assertLess(time.monotonic(), deadline, "the writer made no temporary file")
                self.assertIsNone(writer.poll(), "the writer ended before it could be stopped")
                time.sleep(0.001)
            temporary = temporaries[0]
            writer.send_signal(signal.SIGSTOP)
            # A file left by a process that is gone, under a pid that cannot be running.
            abandoned = directory / ".other.csv.qadump-999999999.partial"
            abandoned.write_bytes(b"partial")
            subprocess.run(command("csv", directory / "other.csv", "--limit", "10"), check=True,
                           timeout=300)
            self.assertFalse(abandoned.exists(), "an abandoned temporary file was kept")
            self.assertTrue(temporary.exists(), "a running writer's temporary file was removed")
        finally:
            writer.send_signal(signal.SIGCONT)
        self.assertEqual(writer.wait(timeout=300), 0)
        self.assertEqual(sorted(os.listdir(directory)), ["large.csv", "other.csv"])
        self.assertTrue(re.fullmatch(rb"Order no,.*", target.read_bytes().split(b"\n")[0]))


class NotAFile(unittest.TestCase):
    def test_a_target_that_is_no_regular_file_is_written_not_replaced(self):
        # A rename over /dev/null or a named pipe would put a file in its place.
        with tempfile.TemporaryDirectory() as scratch:
            fifo = pathlib.Path(scratch) / "pipe"
            os.mkfifo(fifo)
            reader = subprocess.Popen(["cat", fifo], stdout=subprocess.PIPE)
            database = pathlib.Path(ARGS.samples) / "orders.dtf"
            subprocess.run([ARGS.qadump, "-q", "--force", "-f", "csv", "-o", fifo, database],
                           check=True, timeout=60)
            written, _ = reader.communicate(timeout=60)
            expected = subprocess.run([ARGS.qadump, "-q", "-f", "csv", database],
                                      capture_output=True, check=True, timeout=60).stdout
            self.assertEqual(written, expected)
            self.assertTrue(fifo.is_fifo())
            self.assertEqual(os.listdir(scratch), ["pipe"])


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
