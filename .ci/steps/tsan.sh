#!/usr/bin/env bash
# The thread tests under ThreadSanitizer: many documents converted at once on
# 16 threads must give what one at a time gives, without a data race.  Only
# the thread tests are built; the tsan test preset runs the tests labelled
# "threads".
set -euo pipefail
cd "$(dirname "$0")/../.."

cmake --preset tsan
cmake --build --preset tsan --target threads_tests reader_threads_tests
ctest --preset tsan
