#!/usr/bin/env bash
# The thread tests under ThreadSanitizer: many documents converted at once on
# 16 threads must give what one at a time gives, without a data race.
set -euo pipefail
cd "$(dirname "$0")/../.."

cmake --workflow --preset tsan
