#!/usr/bin/env bash
# The 32-bit Windows DLL: cross-builds it with the windows preset, checks its
# export table, and runs the Windows test host under Wine on the databases the
# Linux host reads, failing on any difference.  A missing DLL, Wine or Linux
# host is a failure here, not a skipped test.
set -euo pipefail
cd "$(dirname "$0")/../.."
export QAFILTER_REQUIRE_WINDOWS=1 WINEDEBUG=-all

cmake --preset windows
cmake --build --preset windows

# The Linux side of the comparison comes from the test workflow's build.
linux_build=${QAFILTER_LINUX_BUILD_DIR:-build/default}
[ -f "$linux_build/CMakeCache.txt" ] ||
  cmake -S . -B "$linux_build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$linux_build" --target linux_host qa_sample_writer
ctest --test-dir "$linux_build" --label-regex '^windows$' --no-tests=error --output-on-failure
