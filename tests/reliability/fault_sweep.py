#!/usr/bin/env python3
"""Every call that can fail, failed: each operation runs again and again with the Nth call of a
kind failing (failing_io.c), for N = 1, 2, 3, ... until a run no longer reaches its Nth call.
After every run, either the run failed in words (exit status 1 or a Python exception, a message
naming the file and the cause, no output left or the earlier one intact, no journal line saying
done) or it gave what a clean run gives (byte for byte; an SQLite file's tables and rows, a
workbook's parts). EINTR is retried: such a run must give what a clean run gives.

The bounded sweep (the default, run by CTest) tries a sample of N for each operation and kind;
--full (or QAFILTER_FULL_SWEEP=1) tries every N."""

import argparse
import concurrent.futures
import errno
import json
import os
import pathlib
import shutil
import sqlite3
import struct
import subprocess
import sys
import tempfile
import threading
import zipfile

ARGS = None
TIMEOUT = 120
SAMPLES = 25  # Ns per operation and kind in the bounded sweep
PYTHON_SAMPLES = 8  # for a conversion in Python, whose writers are those swept in qadump

# (kind, errno): what each kind of call fails with.
KINDS = [
    ("open", "EIO"), ("open", "ENOSPC"),
    ("read", "EIO"), ("read", "EINTR"),
    ("write", "ENOSPC"), ("write", "EIO"), ("write", "EINTR"),
    ("fsync", "EIO"), ("rename", "EIO"), ("close", "EIO"), ("unlink", "EIO"),
    ("ftruncate", "EIO"), ("tmpfile", "ENOSPC"), ("malloc", "ENOMEM"),
]
CAUSES = {
    "EIO": [os.strerror(errno.EIO), "disk I/O error"],
    "ENOSPC": [os.strerror(errno.ENOSPC), "database or disk is full"],
    "ENOMEM": [os.strerror(errno.ENOMEM), "out of memory", "failed to malloc"],
    "EINTR": [],  # retried, never a failure
}
FORMATS = {"table": ".txt", "csv": ".csv", "tsv": ".tsv", "json": ".json", "jsonl": ".jsonl",
           "sqlite": ".db", "xlsx": ".xlsx"}

# Known faults, each (operation, kind, errno, a text of the problem): found and listed by the
# sweep, not counted against it.  None of qadump's own is left here.
EXPECTED_ELSEWHERE = []
# libxlsxwriter 1.1.4 itself, when its own allocations fail: worksheet_write_string and
# workbook_new_opt report success having lost a cell or a format, lxw_escape_data and others
# (and minizip's zipOpenNewFileInZip4_64) write through the null pointer they were given,
# and the packager and the zip library report a shortage as a file error.
def crashed_in_the_workbook_libraries(problem):
    """Whether the crash's innermost frame outside the C library is libxlsxwriter's or its zip
    library's, in failing_io's stack or AddressSanitizer's."""
    if "ended by signal" not in problem and "AddressSanitizer: SEGV" not in problem:
        return False
    for line in problem.replace("\\n", "\n").splitlines():
        frame = line.strip()
        if not (frame.startswith("#") or frame.endswith("]") and "[0x" in frame):
            continue
        if any(part in frame for part in ("libfailing_io", "libc.so", "../sysdeps/", "sanitizer")):
            continue
        return "libxlsxwriter" in frame or "libminizip" in frame
    return False


IN_THE_LIBRARY = [
    (operation, "malloc", "ENOMEM", problem)
    for operation in ("xlsx", "Python to_xlsx")
    for problem in ["differs from a clean run's",
                    # Its own allocations failing, libxlsxwriter prints an [ERROR] line
                    # before qadump's.
                    "no message of qadump's",
                    crashed_in_the_workbook_libraries,
                    ("LeakSanitizer", "(/lib/x86_64-linux-gnu/libxlsxwriter"),
                    "was left behind",
                    "the message names no cause"]
]


def known(listing, result, problem):
    return any(operation == result.operation and kind in (None, result.kind) and
               error in (None, result.error) and
               (text(problem) if callable(text) else
                all(part in problem for part in ((text,) if isinstance(text, str) else text)))
               for operation, kind, error, text in listing)


def content(path):
    """What a file holds: its bytes; an SQLite file's tables and rows; a workbook's parts but
    its creation time. A file that cannot be read as its format holds its error."""
    try:
        if path.suffix == ".db":
            with sqlite3.connect(f"file:{path}?mode=ro", uri=True) as connection:
                tables = connection.execute(
                    "SELECT name, sql FROM sqlite_master ORDER BY name").fetchall()
                return [(name, sql, connection.execute(f'SELECT * FROM "{name}"').fetchall())
                        for name, sql in tables]
        if path.suffix == ".xlsx":
            with zipfile.ZipFile(path) as workbook:
                return {name: workbook.read(name) for name in workbook.namelist()
                        if name != "docProps/core.xml"}
        return path.read_bytes()
    except (sqlite3.Error, zipfile.BadZipFile, OSError) as error:
        return f"unreadable: {error}"


class Step:
    """One command of an operation and what it gave."""

    def __init__(self, argv, returncode, stdout, stderr):
        self.argv, self.returncode, self.stdout = argv, returncode, stdout
        self.stderr = stderr.decode(errors="replace").strip()


def run(argv, environment, stdin=None, stdout_pipe=None):
    """Runs `argv`; stdin bytes are fed through a pipe, stdout is read from `stdout_pipe`
    (a pipe's two ends) or captured."""
    feeder = None
    stdin_end = subprocess.DEVNULL
    if stdin is not None:
        stdin_end, writing, data = stdin

        def feed():
            try:
                with os.fdopen(writing, "wb") as pipe:
                    pipe.write(data)
            except BrokenPipeError:
                pass
        feeder = threading.Thread(target=feed)
    stdout_end = subprocess.PIPE if stdout_pipe is None else stdout_pipe[1]
    try:
        process = subprocess.Popen(argv, stdin=stdin_end, stdout=stdout_end,
                                   stderr=subprocess.PIPE, env=environment)
    finally:
        for end in (stdin_end, stdout_end):
            if isinstance(end, int) and end >= 0:
                os.close(end)
    if feeder:
        feeder.start()
    if stdout_pipe is not None:
        reader = os.fdopen(stdout_pipe[0], "rb")
        result = {}
        collector = threading.Thread(target=lambda: result.setdefault("out", reader.read()))
        collector.start()
    try:
        out, err = process.communicate(timeout=TIMEOUT)
    except subprocess.TimeoutExpired:
        process.kill()
        out, err = process.communicate()
        err += b"\n(the run did not end)"
        process.returncode = -999
    if stdout_pipe is not None:
        collector.join()
        reader.close()
        out = result["out"]
    if feeder:
        feeder.join()
    return Step(argv, process.returncode, out, err)


def pipe_scope():
    """A pipe and its name as a descriptor link shows it."""
    ends = os.pipe()
    return ends, f"pipe:[{os.fstat(ends[0]).st_ino}]"


class Operation:
    """One operation: its commands, the files it writes, and the files that count."""
    python = False
    allocations = True  # swept for failing allocations
    samples = SAMPLES  # in the bounded sweep
    stream = False  # its output is a stream: on failure any part of it may have gone out

    def __init__(self, name):
        self.name = name

    def prepare(self, work):
        """Files that lie in the work directory before the run (the earlier outputs)."""

    def steps(self, work, environment, database):
        raise NotImplementedError

    def names(self, work):
        """What a message may call the files."""
        return [str(path) for path in [*ARGS.databases.values(), *ARGS.named_data.values()]] + \
            [str(work)]


class Export(Operation):
    def __init__(self, output_format):
        super().__init__(output_format)
        self.format = output_format
        self.target = "out/data" + FORMATS[output_format]

    def prepare(self, work):
        shutil.copyfile(ARGS.earlier[self.format], work / self.target)

    def steps(self, work, environment, database):
        return [run([ARGS.qadump, "-q", "--force", "-f", self.format, "-o", work / self.target,
                     ARGS.databases[database]], environment)]


class StandardOutput(Operation):
    stream = True

    def __init__(self):
        super().__init__("csv to standard output")

    def steps(self, work, environment, database):
        ends, name = pipe_scope()
        environment = dict(environment)
        if "QAFILTER_FAULT_SCOPE" in environment:
            environment["QAFILTER_FAULT_SCOPE"] += ":" + name
        step = run([ARGS.qadump, "-q", "-f", "csv", ARGS.databases[database]], environment,
                   stdout_pipe=ends)
        (work / "out" / "stdout.csv").write_bytes(step.stdout)
        return [step]

    def names(self, work):
        return super().names(work) + ["standard output"]


class StandardInput(Operation):
    def __init__(self):
        super().__init__("standard input to csv")

    def steps(self, work, environment, database):
        (reading, writing), name = pipe_scope()
        environment = dict(environment)
        if "QAFILTER_FAULT_SCOPE" in environment:
            environment["QAFILTER_FAULT_SCOPE"] += ":" + name
        return [run([ARGS.qadump, "-q", "-f", "csv", "-o", work / "out" / "data.csv", "-"],
                    environment, stdin=(reading, writing, ARGS.databases[database].read_bytes()))]

    def names(self, work):
        return super().names(work) + ["standard input"]


class Batch(Operation):
    """Three databases, each in its own process, with a journal; then resumed."""

    def __init__(self):
        super().__init__("batch --journal, --resume")

    def command(self, work, journal_option):
        return [ARGS.qadump, "-q", journal_option, work / "journal", "-f", "sqlite", "-o",
                f"{work / 'out'}/", *[ARGS.databases[name] for name in ("a", "b", "c")]]

    def steps(self, work, environment, database):
        return [run(self.command(work, "--journal"), environment),
                run(self.command(work, "--resume"), environment)]


class Python(Operation):
    python = True
    allocations = False  # the interpreter's own would fail
    SCRIPT = r"""
import sys, warnings, qafilter
path, how = sys.argv[1:3]
warnings.simplefilter("error")
try:
    if how == "read_pandas":
        text = qafilter.read_pandas(path).to_csv()
    else:
        with open(path, "rb") as source, qafilter.open(source) as database:
            text = "".join(repr(record) + "\n" for record in database.records())
except Exception as error:
    sys.stderr.write(f"{type(error).__name__}: {error}\n")
    sys.exit(1)
sys.stdout.write(text)
"""

    def __init__(self, how):
        super().__init__("Python " + how)
        self.how = how

    def steps(self, work, environment, database):
        step = run([ARGS.python, "-c", self.SCRIPT, ARGS.databases[database], self.how],
                   python_environment(environment))
        if step.returncode == 0:
            (work / "out" / "records.txt").write_bytes(step.stdout)
        return [step]

    def names(self, work):
        # A file object's own error reaches its caller as it was raised.
        return super().names(work) + (["OSError: [Errno"] if self.how != "read_pandas" else [])


class PythonConversion(Operation):
    """Database.to_FORMAT over an earlier output (force=True), or qafilter.dask.convert of
    one database on Dask's threads; an error is the exception, a summary's error its text."""
    python = True
    samples = PYTHON_SAMPLES
    SCRIPT = r"""
import ctypes, sys, qafilter
path, output_format, target, how = sys.argv[1:5]
# Under failing_io: allocations fail inside the conversion only, not in the interpreter.
count_allocations = getattr(ctypes.CDLL(None), "failing_io_count_allocations", lambda on: None)
try:
    if how == "dask":
        import qafilter.dask
        summary = qafilter.dask.convert([path], target, output_format, force=True)
        error = summary["error"][0]
        if error is not None:
            sys.stderr.write(f"{error}\n")
            sys.exit(1)
    else:
        with qafilter.open(path) as database:
            count_allocations(1)
            try:
                getattr(database, "to_" + output_format)(target, force=True)
            finally:
                count_allocations(0)
except Exception as error:
    sys.stderr.write(f"{type(error).__name__}: {error}\n")
    sys.exit(1)
"""

    def __init__(self, output_format, dask=False):
        super().__init__(("Python dask.convert " if dask else "Python to_") + output_format)
        self.format, self.dask = output_format, dask
        self.allocations = not dask  # Dask's threads allocate beside the conversion
        self.target = "out/data" + FORMATS[output_format]

    def prepare(self, work):
        shutil.copyfile(ARGS.earlier[self.format], work / self.target)

    def steps(self, work, environment, database):
        if self.dask:
            # A copy of the database named as the earlier output, which convert() replaces.
            source, target = ARGS.named_data[database], work / "out"
        else:
            source, target = ARGS.databases[database], work / self.target
        environment = dict(python_environment(environment), QAFILTER_FAULT_GATED="1")
        return [run([ARGS.python, "-c", self.SCRIPT, source, self.format, target,
                     "dask" if self.dask else "method"], environment)]


def python_environment(environment):
    """The environment of a Python run: the package, and the sanitizers' runtimes first."""
    environment = dict(environment, PYTHONPATH=ARGS.python_package, PYTHONDONTWRITEBYTECODE="1")
    if ARGS.python_preload:
        environment["LD_PRELOAD"] = ":".join(
            filter(None, [ARGS.python_preload, environment.get("LD_PRELOAD")]))
        environment["ASAN_OPTIONS"] = "detect_leaks=0:verify_asan_link_order=0"
    return environment


def operations():
    found = [Export(name) for name in FORMATS] + [StandardOutput(), StandardInput(), Batch()]
    if ARGS.python:
        found += [Python("read_pandas"), Python("records of a file object")]
        found += [PythonConversion(name) for name in FORMATS if name != "table"]
        found += [PythonConversion("csv", dask=True)]
    return found


class Worker:
    """A scratch directory of its own: the work directory of each run and the counters."""

    def __init__(self, root, index):
        self.root = root / f"worker{index}"
        self.work = self.root / "work"
        self.counts = root / f"counts{index}"

    def fresh(self, operation):
        shutil.rmtree(self.work, ignore_errors=True)
        for name in ("out", "tmp"):
            (self.work / name).mkdir(parents=True)
        operation.prepare(self.work)

    def environment(self, kind=None, at=0, error="EIO"):
        tmp = str(self.work / "tmp")
        environment = dict(os.environ, TMPDIR=tmp, TMP=tmp, TEMP=tmp)
        if kind is None:
            return environment
        self.counts.write_bytes(bytes(16))
        return dict(environment, LD_PRELOAD=ARGS.failing_io, LSAN_OPTIONS=ARGS.leak_options,
                    QAFILTER_FAULT=f"{kind}:{at}:{error}",
                    QAFILTER_FAULT_SCOPE=f"{ARGS.databases_dir}:{self.work}",
                    QAFILTER_FAULT_COUNTS=str(self.counts),
                    ASAN_OPTIONS=os.environ.get("ASAN_OPTIONS", "") + ":verify_asan_link_order=0")

    def counters(self):
        return struct.unpack("<QQ", self.counts.read_bytes())

    def files(self):
        """Everything the run left in the work directory, by path."""
        found = {}
        for path in sorted(self.work.rglob("*")):
            if path.is_file() and path.name != "journal":
                found[str(path.relative_to(self.work))] = content(path)
        return found

    def journal_done(self):
        """The outputs the journal calls done."""
        journal = self.work / "journal"
        if not journal.exists():
            return []
        done = []
        for line in journal.read_text(errors="replace").splitlines():
            try:
                entry = json.loads(line)
            except ValueError:
                continue
            if entry.get("status") == "done":
                done.append(str(pathlib.Path(entry["output"]).relative_to(self.work)))
        return done


class Result:
    """What one operation and kind came to over its runs."""

    def __init__(self, operation, kind, error):
        self.operation, self.kind, self.error = operation, kind, error
        self.runs = self.injected = self.failed = self.equal = 0
        self.problems = []  # (N, what was wrong)


def judge(operation, worker, steps, clean, earlier, error, kind, at, result):
    """The rule, after one run: each problem found goes into `result`."""
    problems = []
    files = worker.files()
    failed = [step for step in steps if step.returncode != 0]
    names = operation.names(worker.work)
    for step in failed:
        if step.returncode < 0:
            problems.append(f"ended by signal {-step.returncode}: {step.stderr[-6000:]!r}")
            continue
        if error == "EINTR":
            problems.append(f"an interrupted call was not retried: {step.stderr[-6000:]!r}")
            continue
        message = step.stderr
        if not operation.python and not message.startswith("qadump: "):
            problems.append(f"no message of qadump's: {message[-6000:]!r}")
        if not any(name in message for name in names):
            problems.append(f"the message names no file: {message[-6000:]!r}")
        if not any(cause.lower() in message.lower() for cause in CAUSES[error]):
            problems.append(f"the message names no cause ({error}): {message[-6000:]!r}")
    for path, expected in clean.items():
        got = files.get(path)
        if got == expected:
            continue
        if failed and (operation.stream or got == earlier.get(path)):
            continue
        what = "missing" if got is None else "differs from a clean run's"
        problems.append(f"{path} {what}" + (" after an exit status 0" if not failed else ""))
    for path in files:
        # qadump's temporary file whose removal was the call that failed may stay: the next
        # run into the directory removes it.
        if path not in clean and not (kind == "unlink" and ".qadump-" in path
                                      and path.startswith("out/")):
            problems.append(f"{path} was left behind")
    for path in worker.journal_done():
        if files.get(path) != clean.get(path):
            problems.append(f"the journal calls {path} done")
    if isinstance(operation, Batch):
        # What the journal says lets a clean resume finish the work.
        resumed = run(operation.command(worker.work, "--resume"), worker.environment())
        if resumed.returncode != 0 or worker.files() != clean:
            problems.append(f"a clean --resume did not finish the batch: {resumed.stderr!r}")
    result.runs += 1
    result.failed += bool(failed) and not problems
    result.equal += not failed and not problems
    result.problems += [(at, problem) for problem in problems]


def sample(total, full, samples):
    if full or total <= samples:
        return list(range(1, total + 1))
    step = (total - 1) / (samples - 1)
    return sorted({1 + round(i * step) for i in range(samples)})


def sweep_one(operation, kind, error, database, worker, clean, earlier, full):
    """Runs `operation` with the Nth call of `kind` failing, for each N of the sweep."""
    result = Result(operation.name, kind, error)
    worker.fresh(operation)
    operation.steps(worker.work, worker.environment(kind, 0, error), database)
    total = worker.counters()[0]
    at_list = sample(total, full, operation.samples)
    index = 0
    while index < len(at_list):
        at = at_list[index]
        worker.fresh(operation)
        steps = operation.steps(worker.work, worker.environment(kind, at, error), database)
        calls, injected = worker.counters()
        if injected == 0:
            break  # the run did not reach its Nth call
        result.injected += injected
        judge(operation, worker, steps, clean, earlier, error, kind, at, result)
        index += 1
        # A full sweep goes on until a run ends before its Nth call.
        if full and index == len(at_list):
            at_list.append(at + 1)
    return result


def references(operation, database, worker):
    """What a clean run leaves, and what lay there before it."""
    worker.fresh(operation)
    earlier = worker.files()
    steps = operation.steps(worker.work, worker.environment(), database)
    for step in steps:
        if step.returncode != 0:
            raise RuntimeError(f"{operation.name}: a clean run failed: {step.stderr}")
    return worker.files(), earlier


def make_databases(root):
    directory = root / "databases"
    directory.mkdir()
    ARGS.databases_dir = directory
    ARGS.databases = {}
    for name, records, seed in (("medium", ARGS.records, 3), ("small", 8, 4),
                                ("a", 300, 5), ("b", 1, 6), ("c", 200, 7)):
        path = directory / f"{name}.dtf"
        subprocess.run([ARGS.qagen, pathlib.Path(ARGS.samples) / "orders.qagen", "-o", path,
                        "--records", str(records), "--seed", str(seed)], check=True, timeout=120)
        ARGS.databases[name] = path
    ARGS.named_data = {}
    for name in ("medium", "small"):
        path = directory / name / "data.dtf"
        path.parent.mkdir()
        shutil.copyfile(ARGS.databases[name], path)
        ARGS.named_data[name] = path
    # The earlier outputs that a failed export must leave intact.
    ARGS.earlier = {}
    for output_format, extension in FORMATS.items():
        path = directory / f"earlier{extension}"
        subprocess.run([ARGS.qadump, "-q", "-f", output_format, "-o", path, "--limit", "5",
                        ARGS.databases["medium"]], check=True, timeout=120)
        ARGS.earlier[output_format] = path


def sanitizer_runtimes(program):
    """The sanitizer runtimes `program` loads, which an interpreter must load first."""
    listing = subprocess.run(["ldd", program], capture_output=True, text=True).stdout
    return [line.split("=>")[1].split()[0] for line in listing.splitlines()
            if "=>" in line and any(name in line for name in ("libasan", "libubsan", "libtsan"))]


def main():
    global ARGS
    parser = argparse.ArgumentParser(description=__doc__)
    for option in ("--qadump", "--qagen", "--samples", "--failing-io"):
        parser.add_argument(option, required=True)
    parser.add_argument("--python", help="the interpreter with pandas")
    parser.add_argument("--python-package", help="the directory that holds the package")
    parser.add_argument("--full", action="store_true",
                        default=os.environ.get("QAFILTER_FULL_SWEEP") == "1")
    parser.add_argument("--jobs", type=int, default=2)
    parser.add_argument("--records", type=int, default=1500)
    parser.add_argument("--only", default="", help="operations whose names hold this text")
    ARGS = parser.parse_args()
    for name in ("qadump", "qagen", "samples", "failing_io"):
        setattr(ARGS, name, os.path.abspath(getattr(ARGS, name)))
    ARGS.python_preload = ""
    if ARGS.python:
        extension = next(pathlib.Path(ARGS.python_package, "qafilter").glob("_reader*.so"))
        ARGS.python_preload = ":".join(sanitizer_runtimes(extension))
    kinds = KINDS

    with tempfile.TemporaryDirectory() as scratch:
        root = pathlib.Path(scratch)
        # Under the leak checker: libxlsxwriter and its zip library leave their files and
        # buffers behind when they fail.
        suppressions = root / "leaks.supp"
        suppressions.write_text("leak:libxlsxwriter.so\nleak:libminizip.so\n")
        ARGS.leak_options = os.environ.get("LSAN_OPTIONS", "") + f":suppressions={suppressions}"
        make_databases(root)
        selected = [op for op in operations() if ARGS.only in op.name]
        workers = [Worker(root, i) for i in range(ARGS.jobs)]
        free = list(workers)
        lock = threading.Lock()
        # Allocations are swept over a small database, and in an interpreter only where the
        # operation's own code runs.
        clean = {(op.name, database): references(op, database, workers[0])
                 for op in selected for database in ("medium", "small")}

        def task(operation, kind, error):
            with lock:
                worker = free.pop()
            try:
                database = "small" if kind == "malloc" else "medium"
                return sweep_one(operation, kind, error, database, worker,
                                 *clean[operation.name, database], ARGS.full)
            finally:
                with lock:
                    free.append(worker)

        tasks = [(op, kind, error) for op in selected for kind, error in kinds
                 if kind != "malloc" or op.allocations]
        with concurrent.futures.ThreadPoolExecutor(ARGS.jobs) as pool:
            results = list(pool.map(lambda t: task(*t), tasks))

    report(results)
    wrong = [(result, problem) for result in results for _, problem in result.problems
             if not known(EXPECTED_ELSEWHERE + IN_THE_LIBRARY, result, problem)]
    return 1 if wrong else 0


def report(results):
    # Each run failed in words, gave the clean output, or went wrong (a fault of its own, or
    # only known ones); a run's problems are listed below its line.
    print(f"{'operation':32} {'kind':16} {'runs':>6} {'faults':>6} {'failed':>6} "
          f"{'equal':>6} {'wrong':>6} {'known':>6}")
    counts = {"wrong": 0, "elsewhere": 0, "library": 0}
    for result in results:
        if result.runs == 0:
            continue
        kinds = {"wrong": [], "elsewhere": [], "library": []}
        for at, problem in result.problems:
            which = ("elsewhere" if known(EXPECTED_ELSEWHERE, result, problem) else
                     "library" if known(IN_THE_LIBRARY, result, problem) else "wrong")
            kinds[which].append((at, problem))
            counts[which] += 1
        wrong_runs = {at for at, _ in kinds["wrong"]}
        known_runs = {at for at, _ in kinds["elsewhere"] + kinds["library"]} - wrong_runs
        print(f"{result.operation:32} {result.kind + ' ' + result.error:16} {result.runs:6} "
              f"{result.injected:6} {result.failed:6} {result.equal:6} {len(wrong_runs):6} "
              f"{len(known_runs):6}")
        shown = int(os.environ.get("QAFILTER_SWEEP_SHOWN", "5"))
        for at, problem in kinds["wrong"][:shown] + kinds["elsewhere"][:1] + kinds["library"][:1]:
            print(f"    N={at}: {problem[:300]}")
    runs = sum(result.runs for result in results)
    injected = sum(result.injected for result in results)
    print(f"{runs} runs, {injected} faults injected, {counts['wrong']} problems; known: "
          f"{counts['elsewhere']} to be fixed on another branch, {counts['library']} in "
          f"libxlsxwriter")


if __name__ == "__main__":
    sys.exit(main())
