#!/usr/bin/env bash
# Fuzzing: builds the fuzz preset and runs every target briefly from its seeds
# (about 90 seconds in all), failing on any finding.  A finding is left in
# build/fuzz/findings/; fuzz/README.md says how to keep it as a regression.
set -euo pipefail
cd "$(dirname "$0")/../.."

# The fuzz targets and their seeds only (qagen writes the seeds).
build=build/fuzz
cmake --preset fuzz
cmake --build --preset fuzz --target fuzz_seeds database_fuzzer reader_fuzzer \
  render_text_fuzzer render_number_fuzzer render_money_fuzzer render_date_fuzzer \
  render_time_fuzzer csv_writer_fuzzer tsv_writer_fuzzer json_writer_fuzzer \
  jsonl_writer_fuzzer sqlite_writer_fuzzer xlsx_writer_fuzzer

findings=$build/findings
rm -rf "$findings"
mkdir -p "$findings"

# Seconds per target: the database and reader targets read whole files and
# get most; the renderers reach their depth within seconds; the writer
# targets share what is left (the reader's paths are fuzzed already; theirs
# are the writers' and their settings').
# Each run also takes about a second to start and load its seeds.
targets="database_fuzzer:22 reader_fuzzer:14 render_text_fuzzer:4 render_number_fuzzer:4
  render_money_fuzzer:4 render_date_fuzzer:4 render_time_fuzzer:4 csv_writer_fuzzer:3
  tsv_writer_fuzzer:3 json_writer_fuzzer:3 jsonl_writer_fuzzer:3 sqlite_writer_fuzzer:4
  xlsx_writer_fuzzer:5"
for entry in $targets; do
  target=${entry%%:*}
  seconds=${entry##*:}
  corpus=$(mktemp -d)
  # The file targets: the format's dictionary, and the fuzzer's time spread
  # by speed, so that a few files of huge records do not take it over.
  # The reader holds a record whole: two thousand texts of 32 KB are 67 MB,
  # and more under the address sanitizer.
  options=(-rss_limit_mb=512)
  case $target in
    database_fuzzer) options=(-dict=fuzz/qa.dict -entropic_scale_per_exec_time=1 -rss_limit_mb=512) ;;
    reader_fuzzer | *_writer_fuzzer)
      options=(-dict=fuzz/qa.dict -entropic_scale_per_exec_time=1 -rss_limit_mb=2048) ;;
  esac
  echo "$target: $seconds s"
  if ! "$build/bin/$target" "$corpus" "$build/fuzz/seeds/$target" "${options[@]}" \
      -max_total_time="$seconds" -timeout=10 -max_len=1048576 \
      -artifact_prefix="$findings/$target-" -print_final_stats=1 \
      >"$findings/$target.log" 2>&1; then
    tail -n 60 "$findings/$target.log"
    echo "fuzz: $target found a fault; its input is in $findings" >&2
    exit 1
  fi
  grep -E '^stat::number_of_executed_units|^Done' "$findings/$target.log" || true
  rm -rf "$corpus"
done
echo "fuzz: no findings"
