#!/usr/bin/env bash
# The Python package installed as users install it: pip, offline, from Debian's
# packages only, into a fresh virtual environment; then a sample read with it.
set -euo pipefail
cd "$(dirname "$0")/../.."
bash python/tests/install_check.sh /usr/bin/python3
