#!/usr/bin/env bash
# Workbooks: qadump -f xlsx read back with openpyxl and judged by LibreOffice Calc, whose
# formatted text of each sample's workbook must equal qadump's CSV output.  The test workflow
# says "skipped" where libxlsxwriter, openpyxl or LibreOffice is missing; here a skip is a
# failure.  Needs libxlsxwriter-dev, python3-openpyxl and libreoffice-calc-nogui.
set -euo pipefail
cd "$(dirname "$0")/../.."
export QADUMP_REQUIRE_XLSX=1

build=${QAFILTER_XLSX_BUILD_DIR:-build/default}
[ -f "$build/CMakeCache.txt" ] || cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
# A build configured before libxlsxwriter was installed looks for it again.
cmake "$build" >/dev/null
cmake --build "$build" --target qadump make_fixture xlsx_cut_writer
ctest --test-dir "$build" --label-regex '^xlsx$' --no-tests=error --output-on-failure
