#!/usr/bin/env python3
"""python_compare -- the Python package against what users would do otherwise.

Run it by hand on an otherwise idle machine, after building the package
(cmake --workflow --preset test builds it into build/default/python):

    /usr/bin/python3 bench/python_compare.py [--build build/default] [--work build/compare]
        [--records 1000000] [--runs 3] [--databases 40] [--database-records 25000]

On the database of RECORDS records that bench/compare uses (qagen bench/mix.qagen), it times,
each run in a fresh interpreter, interleaved round by round after one warm-up round:

  1. qadump -f csv DATABASE > /dev/null                 the display export
  2. qadump --values typed -f csv DATABASE > /dev/null  the typed export
  3. pandas.read_csv(typed CSV export)                  what users would do otherwise
  4. qafilter.read_pandas(DATABASE)                     typed, numbers as float64
  5. qafilter.read_pandas(DATABASE, decimal="exact")    money and numbers as Decimal
  6. qafilter.read_pandas(DATABASE, values="display")   every column a string
  7. qafilter.read_pandas(DATABASE, chunksize=100000)   chunks, each dropped when read
  8. list(qafilter.open(DATABASE))                      every record as a tuple

The table gives the median wall time with min and max, and the peak resident memory of the
run; for the DataFrame rows also the peak above the interpreter with pandas loaded, against
the DataFrame's own size (memory_usage(deep=True)); goal: no more than the DataFrame + 32 MB.
Goals: row 4 faster than row 3, and within 2x of row 1.  Each DataFrame row prints a hash of
its frame, so a faster run that reads something else is seen.

Then qafilter.dask.convert of DATABASES generated databases of DATABASE_RECORDS records each
to CSV, on a dask.distributed LocalCluster of 4 worker processes against 1 (goal: at least
3x faster on 4).  The figures depend on the cores: say how many the machine had.
"""

import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
PYTHON = sys.executable


def fail(message):
    sys.exit("python_compare: " + message)


def parse_arguments():
    parser = argparse.ArgumentParser(description="Times the Python package (see the header).")
    parser.add_argument("--build", default=os.path.join(ROOT, "build", "default"),
                        help="build directory with bin/qagen, bin/qadump and python/")
    parser.add_argument("--work", default=os.path.join(ROOT, "build", "compare"),
                        help="where databases and exports are kept (default build/compare)")
    parser.add_argument("--records", type=int, default=1000000)
    parser.add_argument("--runs", type=int, default=3, help="timed runs of each row (>= 3)")
    parser.add_argument("--seed", type=int, default=1, help="qagen's seed")
    parser.add_argument("--databases", type=int, default=40, help="databases for Dask")
    parser.add_argument("--database-records", type=int, default=25000,
                        help="records of each Dask database")
    parser.add_argument("--no-dask", action="store_true", help="skip the Dask rows")
    arguments = parser.parse_args()
    if arguments.runs < 3:
        parser.error("--runs must be at least 3")
    return arguments


def make_database(qagen, path, records, seed):
    """A database made once from bench/mix.qagen and kept (the name bench/compare uses)."""
    description = os.path.join(HERE, "mix.qagen")
    if not os.path.exists(path) or os.path.getmtime(path) < max(
            os.path.getmtime(description), os.path.getmtime(qagen)):
        print(f"making {path}", file=sys.stderr)
        subprocess.check_call([qagen, description, "-o", path, "--records", str(records),
                               "--seed", str(seed)])
    return path


# Each Python row runs this in a fresh interpreter: it prints wall time, peak
# memory, the memory with pandas loaded before reading, the frame's size and hash.
CHILD = r"""
import json, resource, sys, time
import pandas, qafilter
def peak():
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024
def size(frame):
    return int(frame.memory_usage(deep=True).sum())
def digest(frame):
    return int(pandas.util.hash_pandas_object(frame, index=False).sum()) & 0xffffffff
row, path, csv = sys.argv[1], sys.argv[2], sys.argv[3]
before = peak()
start = time.perf_counter()
frame = None
if row == "read_csv":
    frame = pandas.read_csv(csv, keep_default_na=False, na_values=[""])
elif row == "read_pandas":
    frame = qafilter.read_pandas(path)
elif row == "exact":
    frame = qafilter.read_pandas(path, decimal="exact")
elif row == "display":
    frame = qafilter.read_pandas(path, values="display")
elif row == "chunks":
    rows = 0
    for chunk in qafilter.read_pandas(path, chunksize=100000):
        rows += len(chunk)
elif row == "tuples":
    with qafilter.open(path) as db:
        rows = len(list(db))
seconds = time.perf_counter() - start
print(json.dumps({"seconds": seconds, "peak": peak(), "before": before,
                  "frame": size(frame) if frame is not None else None,
                  "hash": digest(frame) if frame is not None else None}))
"""


def run_python(row, database, csv, environment):
    done = subprocess.run([PYTHON, "-c", CHILD, row, database, csv], env=environment,
                          capture_output=True, text=True, check=False)
    if done.returncode != 0:
        fail(f"{row}: {done.stderr.strip()}")
    return json.loads(done.stdout.splitlines()[-1])


def run_program(command):
    """Wall time and peak memory of a program (through wait4's resource usage)."""
    start = time.perf_counter()
    process = subprocess.Popen(command, stdout=subprocess.DEVNULL)
    _, status, usage = os.wait4(process.pid, 0)
    seconds = time.perf_counter() - start
    process.returncode = os.waitstatus_to_exitcode(status)
    if process.returncode != 0:
        fail(f"{command[0]} failed with status {process.returncode}")
    return {"seconds": seconds, "peak": usage.ru_maxrss * 1024, "before": None, "frame": None,
            "hash": None}


def megabytes(count):
    return f"{count / 1e6:,.0f} MB" if count is not None else ""


def main():
    arguments = parse_arguments()
    qagen = os.path.join(arguments.build, "bin", "qagen")
    qadump = os.path.join(arguments.build, "bin", "qadump")
    package = os.path.join(arguments.build, "python")
    for path in (qagen, qadump, os.path.join(package, "qafilter")):
        if not os.path.exists(path):
            fail(f"{path} is not built")
    os.makedirs(arguments.work, exist_ok=True)
    environment = dict(os.environ, PYTHONPATH=package)

    database = make_database(qagen, os.path.join(arguments.work, f"mix-{arguments.records}.dtf"),
                             arguments.records, arguments.seed)
    csv = os.path.join(arguments.work, f"mix-{arguments.records}-typed.csv")
    subprocess.check_call([qadump, "-q", "--force", "--values", "typed", "-f", "csv", "-o", csv,
                           database])

    rows = [
        ("qadump -f csv", lambda: run_program([qadump, "-q", "-f", "csv", database])),
        ("qadump --values typed -f csv",
         lambda: run_program([qadump, "-q", "--values", "typed", "-f", "csv", database])),
        ("pandas.read_csv(typed CSV)", lambda: run_python("read_csv", database, csv, environment)),
        ("read_pandas", lambda: run_python("read_pandas", database, csv, environment)),
        ("read_pandas decimal=exact", lambda: run_python("exact", database, csv, environment)),
        ("read_pandas values=display", lambda: run_python("display", database, csv, environment)),
        ("read_pandas chunksize=100000", lambda: run_python("chunks", database, csv, environment)),
        ("records() as tuples", lambda: run_python("tuples", database, csv, environment)),
    ]
    results = {name: [] for name, _ in rows}
    for round_number in range(arguments.runs + 1):  # the first round warms up
        for name, run in rows:
            result = run()
            if round_number > 0:
                results[name].append(result)

    size = os.path.getsize(database)
    print(f"\n{arguments.records:,} records, {size / 1e6:,.1f} MB database, {os.cpu_count()} "
          f"cores, median of {arguments.runs} runs\n")
    header = f"{'':32} {'median':>8} {'min':>8} {'max':>8} {'peak':>9} {'above':>9} {'frame':>9}  hash"
    print(header)
    print("-" * len(header))
    medians = {}
    for name, _ in rows:
        runs = results[name]
        seconds = [r["seconds"] for r in runs]
        medians[name] = statistics.median(seconds)
        last = runs[-1]
        above = last["peak"] - last["before"] if last["before"] is not None else None
        hashes = {r["hash"] for r in runs}
        if len(hashes) > 1:
            fail(f"{name}: the runs read different frames")
        print(f"{name:32} {medians[name]:7.3f}s {min(seconds):7.3f}s {max(seconds):7.3f}s "
              f"{megabytes(last['peak']):>9} {megabytes(above):>9} {megabytes(last['frame']):>9}"
              f"  {'' if last['hash'] is None else format(last['hash'], '08x')}")
    read_pandas = medians["read_pandas"]
    print(f"\nread_pandas / read_csv:       {read_pandas / medians['pandas.read_csv(typed CSV)']:.2f}"
          " (goal below 1)")
    print(f"read_pandas / qadump -f csv:  {read_pandas / medians['qadump -f csv']:.2f}"
          " (goal at most 2)")
    last = results["read_pandas"][-1]
    print(f"read_pandas peak above the interpreter: {megabytes(last['peak'] - last['before'])} "
          f"for a DataFrame of {megabytes(last['frame'])} (goal: at most the frame + 32 MB)")

    if not arguments.no_dask:
        dask_rows(arguments, qagen, qadump, environment)


DASK_CHILD = r"""
import json, sys, time
import distributed, qafilter.dask
workers, out, qadump = int(sys.argv[1]), sys.argv[2], sys.argv[3]
paths = sys.argv[4:]
with distributed.LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                              dashboard_address=None) as cluster, distributed.Client(cluster) as client:
    client.wait_for_workers(workers)
    start = time.perf_counter()
    summary = qafilter.dask.convert(paths, out, format="csv", client=client, qadump=qadump,
                                    force=True)
    seconds = time.perf_counter() - start
assert summary["error"].isna().all(), summary["error"].dropna().tolist()
print(json.dumps({"seconds": seconds, "records": int(summary["records"].sum())}))
"""


def dask_rows(arguments, qagen, qadump, environment):
    directory = os.path.join(arguments.work, f"dask-{arguments.databases}x{arguments.database_records}")
    os.makedirs(directory, exist_ok=True)
    paths = [make_database(qagen, os.path.join(directory, f"mix{seed:03d}.dtf"),
                           arguments.database_records, seed)
             for seed in range(1, arguments.databases + 1)]
    times = {}
    for workers in (4, 1, 4, 1) * ((arguments.runs + 1) // 2):
        out = tempfile.mkdtemp(prefix="qafilter-dask-")
        try:
            done = subprocess.run([PYTHON, "-c", DASK_CHILD, str(workers), out, qadump, *paths],
                                  env=environment, capture_output=True, text=True, check=False)
            if done.returncode != 0:
                fail(f"dask with {workers} workers: {done.stderr.strip()[-2000:]}")
            result = json.loads(done.stdout.splitlines()[-1])
            times.setdefault(workers, []).append(result["seconds"])
        finally:
            shutil.rmtree(out)
    four, one = statistics.median(times[4]), statistics.median(times[1])
    print(f"\nqafilter.dask.convert of {arguments.databases} databases x "
          f"{arguments.database_records:,} records to CSV ({result['records']:,} records):")
    print(f"  1 worker:  {one:7.3f}s (median of {len(times[1])})")
    print(f"  4 workers: {four:7.3f}s (median of {len(times[4])})")
    print(f"  speedup:   {one / four:.2f}x (goal at least 3x; {os.cpu_count()} cores here)")


if __name__ == "__main__":
    main()
