#!/usr/bin/env bash
# Valgrind's memcheck over qadump, the reader and the filter built into it,
# and every sample in every output format (one run also through the outside
# filter library): any memory error or leak fails the step.
set -euo pipefail
cd "$(dirname "$0")/../.."

build=${QAFILTER_VALGRIND_BUILD_DIR:-build/default}
cmake --build "$build" --target qadump qafilter qareader
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

memcheck=(valgrind --quiet --error-exitcode=99 --leak-check=full
  --show-leak-kinds=definite,indirect,possible --errors-for-leak-kinds=definite,indirect,possible
  --track-fds=no)
qadump=("$build/bin/qadump" --quiet)

runs=0
for sample in samples/*.dtf; do
  [ -e "$sample" ] || continue
  name=$(basename "$sample" .dtf)
  for format in table csv tsv jsonl json; do
    for values in display typed; do
      "${memcheck[@]}" "${qadump[@]}" --values "$values" -f "$format" "$sample" \
        >"$scratch/$name.$values.$format"
      runs=$((runs + 1))
    done
  done
  "${memcheck[@]}" "${qadump[@]}" --filter "$build/lib/libqafilter.so" -f csv "$sample" \
    >"$scratch/$name.outside.csv"
  "${memcheck[@]}" "${qadump[@]}" -f sqlite -o "$scratch/$name.sqlite" "$sample"
  "${memcheck[@]}" "${qadump[@]}" --schema "$sample" >/dev/null
  "${memcheck[@]}" "${qadump[@]}" --info "$sample" >/dev/null
  runs=$((runs + 4))
done
# Several databases at once, each its own document on its own thread (in this
# process: memcheck runs as the process, so a child of its own would be
# valgrind's launcher, not qadump).
"${memcheck[@]}" "${qadump[@]}" --no-isolate -j 3 -f csv -o "$scratch/all" samples/*.dtf
runs=$((runs + 1))
[ "$runs" -gt 1 ] || { echo "valgrind: no sample databases" >&2; exit 1; }
echo "valgrind: $runs runs of qadump without a memory error or leak"
