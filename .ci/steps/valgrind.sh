#!/usr/bin/env bash
# Valgrind's memcheck over qadump, the filter library it loads and every
# sample in every output format: any memory error or leak fails the step.
set -euo pipefail
cd "$(dirname "$0")/../.."

build=${QAFILTER_VALGRIND_BUILD_DIR:-build/default}
cmake --build "$build" --target qadump qafilter
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

memcheck=(valgrind --quiet --error-exitcode=99 --leak-check=full
  --show-leak-kinds=definite,indirect,possible --errors-for-leak-kinds=definite,indirect,possible
  --track-fds=no)
qadump=("$build/bin/qadump" --filter "$build/lib/libqafilter.so" --quiet)

runs=0
for sample in samples/*.dtf; do
  [ -e "$sample" ] || continue
  name=$(basename "$sample" .dtf)
  for format in table csv tsv jsonl json; do
    "${memcheck[@]}" "${qadump[@]}" -f "$format" "$sample" >"$scratch/$name.$format"
    runs=$((runs + 1))
  done
  "${memcheck[@]}" "${qadump[@]}" -f sqlite -o "$scratch/$name.sqlite" "$sample"
  "${memcheck[@]}" "${qadump[@]}" --schema "$sample" >/dev/null
  "${memcheck[@]}" "${qadump[@]}" --info "$sample" >/dev/null
  runs=$((runs + 3))
done
# Several databases at once, each its own document on its own thread.
"${memcheck[@]}" "${qadump[@]}" -j 3 -f csv -o "$scratch/all" samples/*.dtf
runs=$((runs + 1))
[ "$runs" -gt 1 ] || { echo "valgrind: no sample databases" >&2; exit 1; }
echo "valgrind: $runs runs of qadump without a memory error or leak"
