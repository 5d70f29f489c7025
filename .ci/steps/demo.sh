#!/usr/bin/env bash
# The README's demo command: builds the filter and the tools (already built by
# the test workflow, so this is quick) and prints the orders sample as a table.
set -euo pipefail
cd "$(dirname "$0")/../.."

cmake --workflow --preset demo
