#!/usr/bin/env bash
# A release build (-O3) of the libraries, the tools and the Python extension:
# the compiler warns differently at -O3 than at the test presets' levels, and
# warnings are errors, so a build that packagers and users make is built here
# too.  Nothing is run; the tests ran on the other builds.
set -euo pipefail
cd "$(dirname "$0")/../.."

build=build/release
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQAFILTER_BUILD_TESTS=OFF \
  -DQAFILTER_BUILD_BENCH=OFF >/dev/null
cmake --build "$build"
echo "release: the -O3 build has no warning"
