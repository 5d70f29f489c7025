#!/usr/bin/env python3
"""qadump's batches: a database that crashes, hangs or exhausts the converter fails alone and the
others are converted; a batch killed with SIGKILL and run again with --resume ends with the same
files, byte for byte, as a run that was never stopped."""

import argparse
import json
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

ARGS = None
TEMPORARY_MARK = ".qadump-"


def qagen(description, output, records, seed=1):
    subprocess.run([ARGS.qagen, "-", "-o", output, "--records", str(records), "--seed", str(seed)],
                   input=description.encode(), check=True, timeout=120,
                   stdout=subprocess.DEVNULL)


def journal_entries(path):
    """The journal's lines about databases, by path (the last line about each)."""
    entries = {}
    for line in pathlib.Path(path).read_text().splitlines():
        entry = json.loads(line)
        if "path" in entry:
            entries[entry["path"]] = entry
    return entries


def leftovers(directory):
    return sorted(name for name in os.listdir(directory) if TEMPORARY_MARK in name)


def wait_for_writers(directory):
    """Waits until the processes named by the temporary files in `directory` have ended (a
    killed batch's children die a moment after it)."""
    # ".NAME.qadump-PID-TOKEN.partial"
    pids = [int(name.rsplit(".", 2)[-2].rsplit("-", 2)[-2]) for name in leftovers(directory)]
    deadline = time.monotonic() + 30
    while any(pathlib.Path(f"/proc/{pid}").exists() for pid in pids):
        if time.monotonic() > deadline:
            raise AssertionError(f"the children {pids} of a killed batch live on")
        time.sleep(0.01)


class Misbehaving(unittest.TestCase):
    """A filter that faults on one value: every other database is still converted."""

    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.TemporaryDirectory()
        root = pathlib.Path(cls.scratch.name)
        # In the order given: the faults among sound databases.
        cls.kinds = ["good", "crash", "good", "hang", "good"]
        if not ARGS.sanitized:
            cls.kinds += ["hog", "good"]
        cls.databases = []
        for number, kind in enumerate(cls.kinds):
            trigger = f"qadump-test: {kind}" if kind != "good" else "sound"
            path = root / f"{number}_{kind}.dtf"
            qagen(f"field Name text\nfield Amount money\nrecord first|1.50\nrecord {trigger}|2\n",
                  path, 300, seed=number)
            cls.databases.append(path)

    @classmethod
    def tearDownClass(cls):
        cls.scratch.cleanup()

    def run_batch(self, jobs):
        output = pathlib.Path(self.scratch.name) / f"out-{jobs}"
        journal = pathlib.Path(self.scratch.name) / f"journal-{jobs}.jsonl"
        result = subprocess.run(
            [ARGS.qadump, "--filter", ARGS.misbehaving, "--timeout", "2", "--memory-limit", "256",
             "-j", str(jobs), "-f", "jsonl", "-o", output, "--journal", journal,
             *self.databases],
            capture_output=True, timeout=300)
        return result, output, journal

    def test_each_fault_fails_its_database_alone(self):
        expected_fault = {
            "crash": "the converter crashed (signal 11, SIGSEGV)",
            "hang": "the converter took longer than 2 seconds and was stopped",
            "hog": re.compile(r"the converter crashed \(signal 11, SIGSEGV\) after using "
                              r"\d+ MiB of its memory limit of 256 MiB \(see --memory-limit\)"),
        }
        messages = {}
        for jobs in (1, 3):
            with self.subTest(jobs=jobs):
                result, output, journal = self.run_batch(jobs)
                stderr = result.stderr.decode()
                self.assertEqual(result.returncode, 1, stderr)
                lines = stderr.splitlines()
                self.assertRegex(lines.pop(), r"^qadump: \d+ databases: \d+ done, \d+ failed, "
                                              r"0 skipped, [\d,]+ records, [\d.]+ s$")
                self.assertEqual(len(lines), len(self.databases), stderr)
                entries = journal_entries(journal)
                self.assertEqual(len(entries), len(self.databases))
                for database, kind, line in zip(self.databases, self.kinds, lines):
                    target = output / (database.stem + ".jsonl")
                    entry = entries[str(database.resolve())]
                    self.assertEqual(entry["output"], str(target.resolve()))
                    self.assertEqual(entry["size"], database.stat().st_size)
                    if kind == "good":
                        self.assertEqual(line, f"qadump: {database}: 302 records written to "
                                               f"{target}")
                        sound = subprocess.run([ARGS.qadump, "-q", "--filter", ARGS.misbehaving,
                                                "-f", "jsonl", database],
                                               capture_output=True, check=True, timeout=60)
                        self.assertEqual(target.read_bytes(), sound.stdout)
                        self.assertEqual((entry["status"], entry["records"], entry["error"]),
                                         ("done", 302, None))
                    else:
                        fault = expected_fault[kind]
                        if not isinstance(fault, str):
                            self.assertRegex(line, fault)
                            fault = fault.search(line).group(0)
                        message = f"{database}: {fault}; {target} was not written"
                        self.assertEqual(line, "qadump: " + message)
                        self.assertFalse(target.exists())
                        self.assertEqual((entry["status"], entry["error"]), ("failed", message))
                # Not even the temporary files of the children that were killed are left.
                self.assertEqual(leftovers(output), [])
                messages[jobs] = [re.sub(r"using \d+ MiB", "using N MiB",
                                         line.replace(str(output), "OUT")) for line in lines]
        self.assertEqual(messages[1], messages[3], "the messages depend on -j")

    def test_without_isolation_a_crash_ends_the_run(self):
        # What isolation is for: in one process the crash takes every database with it.
        output = pathlib.Path(self.scratch.name) / "unisolated"
        result = subprocess.run([ARGS.qadump, "-q", "--no-isolate", "--filter", ARGS.misbehaving,
                                 "-o", output, *self.databases[:3]],
                                capture_output=True, timeout=120)
        self.assertEqual(result.returncode, -signal.SIGSEGV)
        self.assertFalse((output / (self.databases[2].stem + ".csv")).exists())


class Resume(unittest.TestCase):
    """SIGKILL at a random moment, then --resume: the same files as an uninterrupted run."""

    COUNT = 20

    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.TemporaryDirectory()
        root = pathlib.Path(cls.scratch.name)
        description = (pathlib.Path(ARGS.samples) / "orders.qagen").read_text()
        cls.databases = []
        for number in range(cls.COUNT):
            path = root / "in" / f"db{number:02}.dtf"
            path.parent.mkdir(exist_ok=True)
            qagen(description, path, 1500 + 150 * number, seed=number + 1)
            cls.databases.append(path)
        cls.reference = root / "reference"
        started = time.monotonic()
        subprocess.run(cls.command(cls.reference), check=True, capture_output=True, timeout=300)
        cls.duration = time.monotonic() - started

    @classmethod
    def tearDownClass(cls):
        cls.scratch.cleanup()

    @classmethod
    def command(cls, output, *extra):
        return [ARGS.qadump, "-j", "2", "-f", "sqlite", "-o", output, *extra, *cls.databases]

    def assertSameOutputs(self, output):
        self.assertEqual(sorted(os.listdir(output)), sorted(os.listdir(self.reference)))
        for name in os.listdir(self.reference):
            self.assertEqual((output / name).read_bytes(), (self.reference / name).read_bytes(),
                             name)

    def test_a_killed_batch_resumes_to_the_same_outputs(self):
        chance = random.Random(int(os.environ.get("QADUMP_TEST_SEED", time.time())))
        for trial in range(4):
            output = pathlib.Path(self.scratch.name) / f"killed-{trial}"
            journal = pathlib.Path(self.scratch.name) / f"killed-{trial}.jsonl"
            delay = chance.uniform(0.1, 0.9) * self.duration
            with self.subTest(trial=trial, delay=delay):
                batch = subprocess.Popen(self.command(output, "--journal", journal),
                                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                time.sleep(delay)
                batch.kill()
                batch.wait(timeout=60)
                wait_for_writers(output)
                done = [entry for entry in journal_entries(journal).values()
                        if entry["status"] == "done"]
                resumed = subprocess.run(self.command(output, "--resume", journal),
                                         capture_output=True, timeout=300)
                stderr = resumed.stderr.decode()
                self.assertEqual(resumed.returncode, 0, stderr)
                if done:
                    self.assertIn(f"qadump: {journal}: {len(done)} database"
                                  f"{'s' if len(done) != 1 else ''} done in an earlier run, "
                                  f"skipped", stderr)
                # Every database once, and nothing from the killed children left over.
                self.assertEqual(stderr.count("records written"), self.COUNT - len(done), stderr)
                self.assertEqual(leftovers(output), [])
                self.assertSameOutputs(output)
                entries = journal_entries(journal)
                self.assertEqual({entry["status"] for entry in entries.values()}, {"done"})
                self.assertEqual(len(entries), self.COUNT)
                # A finished journal leaves nothing to do.
                again = subprocess.run(self.command(output, "--resume", journal),
                                       capture_output=True, timeout=300)
                self.assertEqual(again.returncode, 0)
                self.assertNotIn("records written", again.stderr.decode())

    def test_only_what_the_journal_did_is_skipped(self):
        root = pathlib.Path(self.scratch.name) / "changed"
        root.mkdir()
        databases = []
        for database in self.databases[:3]:
            databases.append(root / database.name)
            databases[-1].write_bytes(database.read_bytes())
        journal = root / "journal.jsonl"

        def resume(output, *extra):
            result = subprocess.run([ARGS.qadump, "-f", "sqlite", "-o", root / output, *extra,
                                     "--resume", journal, *databases],
                                    capture_output=True, timeout=300)
            self.assertEqual(result.returncode, 0, result.stderr.decode())
            return result.stderr.decode().count("records written")

        self.assertEqual(resume("out"), 3)
        self.assertEqual(resume("out"), 0)
        # Other options, another output, or a database that changed is not what it did.
        self.assertEqual(resume("out", "--values", "typed", "--force"), 3)
        self.assertEqual(resume("elsewhere"), 3)
        qagen((pathlib.Path(ARGS.samples) / "orders.qagen").read_text(), databases[1], 10)
        self.assertEqual(resume("out"), 1)
        self.assertEqual(resume("out"), 0)


    def test_options_of_one_format_are_part_of_what_the_journal_did(self):
        # --dialect and --wide change the output: a journal of another value
        # once skipped the databases it had not written so.
        for format_, changed in (("sql", ["--dialect", "mysql"]), ("table", ["--wide"])):
            with self.subTest(format=format_):
                root = pathlib.Path(self.scratch.name) / f"of-{format_}"
                root.mkdir()
                journal = root / "journal.jsonl"

                def resume(*extra):
                    result = subprocess.run(
                        [ARGS.qadump, "-f", format_, "-o", root / "out", "--force", *extra,
                         "--resume", journal, *self.databases[:2]],
                        capture_output=True, timeout=300)
                    self.assertEqual(result.returncode, 0, result.stderr.decode())
                    return result.stderr.decode().count("records written")

                self.assertEqual(resume(), 2)
                self.assertEqual(resume(), 0)
                self.assertEqual(resume(*changed), 2)
                self.assertEqual(resume(*changed), 0)

def main():
    global ARGS
    parser = argparse.ArgumentParser(description=__doc__)
    for option in ("--qadump", "--qagen", "--misbehaving", "--samples"):
        parser.add_argument(option, required=True)
    parser.add_argument("--sanitized", action="store_true",
                        help="qadump sets no memory limit: leave out the runaway memory case")
    ARGS, rest = parser.parse_known_args()
    for name in ("qadump", "qagen", "misbehaving", "samples"):
        setattr(ARGS, name, os.path.abspath(getattr(ARGS, name)))
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)


if __name__ == "__main__":
    main()
