#!/usr/bin/env bash
# The benchmarks, once each and briefly: every benchmark checks a checksum or
# hash of what it read, so a run that reads wrongly fails here.  The figures of
# a short run mean nothing; bench/compare is the measurement, run by hand.
set -euo pipefail
cd "$(dirname "$0")/../.."

build=${QAFILTER_BENCH_BUILD_DIR:-build/default}
cmake --build "$build" --target input_bench database_bench filter_read

for bench in input_bench database_bench; do
  report=$(mktemp)
  "$build/bin/$bench" --benchmark_min_time=0.01 --benchmark_format=json >"$report"
  python3 - "$bench" "$report" <<'PY'
import json, sys
name, path = sys.argv[1], sys.argv[2]
failed = [b["name"] + ": " + b.get("error_message", "")
          for b in json.load(open(path))["benchmarks"] if b.get("error_occurred")]
if failed:
    sys.exit(name + " failed:\n  " + "\n  ".join(failed))
print(name, "ran every benchmark and its checks")
PY
  rm -f "$report"
done

# The filter alone over each sample database, through the shared library.
for sample in samples/*.dtf; do
  [ -e "$sample" ] || continue
  "$build/bin/filter_read" --hash "$sample" >/dev/null
done
