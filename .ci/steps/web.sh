#!/usr/bin/env bash
# The browser viewer: builds the web preset's static site with emscripten,
# installs the browser test's npm packages from web/package-lock.json, and
# runs the test in headless Chromium against qadump of the test workflow's
# build.  Screenshots of each state land in build/web/screenshots.  A
# missing emcc, Chromium or npm package is a failure here, not a skipped test.
set -euo pipefail
cd "$(dirname "$0")/../.."
export QAFILTER_REQUIRE_WEB=1

for tool in emcc chromium node npm; do
  command -v "$tool" >/dev/null || { echo "web: $tool not found" >&2; exit 1; }
done

cmake --workflow --preset web
(cd web && npm ci --prefer-offline --no-audit --no-fund)

# The test compares the page with qadump; it is registered in the native build.
linux_build=${QAFILTER_LINUX_BUILD_DIR:-build/default}
[ -f "$linux_build/CMakeCache.txt" ] ||
  cmake -S . -B "$linux_build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$linux_build" --target qadump qagen qafilter make_fixture
ctest --test-dir "$linux_build" --label-regex '^web$' --no-tests=error --output-on-failure
