#!/usr/bin/env bash
# install_check.sh -- installs the package as users do (pip, offline, Debian's
# packages only) into a fresh virtual environment and reads a sample with it
# from outside the source tree, qadump included.
#
#   bash python/tests/install_check.sh [PYTHON]     (PYTHON: /usr/bin/python3)
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
python="${1:-/usr/bin/python3}"
work="$(mktemp -d)"
trap 'rm -rf "$work" "$root/python/build" "$root/python/qafilter.egg-info"' EXIT

"$python" -m venv --system-site-packages "$work/venv"
"$work/venv/bin/pip" install --quiet --no-build-isolation --no-index "$root/python"
cd "$work"
"$work/venv/bin/python" - "$root/samples/orders.dtf" <<'PYTHON'
import os, subprocess, sys
import qafilter, qafilter.dask
sample = sys.argv[1]
assert qafilter.__file__.startswith(sys.prefix), qafilter.__file__
frame = qafilter.read_pandas(sample)
assert len(frame) == 20 and str(frame.dtypes["Total"]) == "float64"
qadump = qafilter.dask.find_qadump()
assert qadump.startswith(sys.prefix), qadump
summary = qafilter.dask.convert([sample], "out", format="jsonl")
assert summary["error"].isna().all() and summary["records"].tolist() == [20], summary
expected = subprocess.run([qadump, "-q", "-f", "jsonl", sample], capture_output=True,
                          check=True).stdout
assert open("out/orders.jsonl", "rb").read() == expected
# The conversions' library is the package's own copy.
libraries = os.listdir(os.path.join(os.path.dirname(qafilter.__file__), "lib"))
assert any(name.startswith("libqawriter.so.") for name in libraries), libraries
with qafilter.open(sample) as db:
    assert db.to_sqlite("out/orders.db").records == 20
print("installed package:", os.path.dirname(qafilter.__file__), "reader", qafilter.reader_version())
PYTHON
