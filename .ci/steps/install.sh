#!/usr/bin/env bash
# Installs the test workflow's build into a scratch prefix and checks that it
# serves there: qadump runs from the prefix and finds the filter beside it, a
# small host builds against the filter and small C programs against the
# reader and the writers, each through pkg-config and through find_package.
set -euo pipefail
cd "$(dirname "$0")/../.."

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
prefix=$scratch/usr
cmake --install build/default --prefix "$prefix" >/dev/null

for file in bin/qadump include/qafilter.h lib/libqafilter.so share/man/man1/qadump.1 \
            lib/pkgconfig/qafilter.pc lib/cmake/qafilter/qafilterConfig.cmake \
            include/qareader.h lib/libqareader.so lib/libqareader.so.1 lib/pkgconfig/qareader.pc \
            lib/cmake/qareader/qareaderConfig.cmake include/qawriter.h lib/libqawriter.so \
            lib/libqawriter.so.1 lib/pkgconfig/qawriter.pc lib/cmake/qawriter/qawriterConfig.cmake; do
  [ -e "$prefix/$file" ] || { echo "install: $file is not installed" >&2; exit 1; }
done

printf 'field text Name\nfield money Price\nrecord Ann|12.5\n' > "$scratch/db.txt"
build/default/bin/make_fixture "$scratch/db.txt" "$scratch/db.dtf"
"$prefix/bin/qadump" --version | grep -q "^reader: $prefix/lib/libqareader.so.1 "
[ "$("$prefix/bin/qadump" -q "$scratch/db.dtf")" = $'Name,Price\nAnn,$12.50' ]

# A host that asks the filter for its save size: 16.
cat > "$scratch/host.c" <<'EOF'
#include <qafilter.h>
#include <stdio.h>
int main(void) {
    uint16_t size = 0;
    FylGetInfo(&size, QAFILTER_INFO_SAVE_SIZE);
    printf("%u\n", size);
    return 0;
}
EOF
export PKG_CONFIG_PATH=$prefix/lib/pkgconfig
# shellcheck disable=SC2046
cc "$scratch/host.c" $(pkg-config --cflags --libs qafilter) -o "$scratch/host_pkg_config"
[ "$(LD_LIBRARY_PATH=$prefix/lib "$scratch/host_pkg_config")" = 16 ]

mkdir "$scratch/consumer"
cp "$scratch/host.c" "$scratch/consumer/"
cat > "$scratch/consumer/CMakeLists.txt" <<'EOF'
cmake_minimum_required(VERSION 3.25)
project(consumer C)
find_package(qafilter 1 REQUIRED)
add_executable(host host.c)
target_link_libraries(host PRIVATE qafilter::qafilter)
EOF
cmake -S "$scratch/consumer" -B "$scratch/consumer/build" -G Ninja \
  -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$scratch/consumer/build" >/dev/null
[ "$("$scratch/consumer/build/host")" = 16 ]

# A C program that reads the database through the reader and prints a value
# with its typed text.
cat > "$scratch/reader.c" <<'EOF'
#include <qareader.h>
#include <stdio.h>
int main(int argc, char** argv) {
    qareader_database* database = NULL;
    qareader_error error;
    if (argc != 2 || qareader_open_path(argv[1], NULL, &database, &error) != QAREADER_OK) return 1;
    if (qareader_next(database) != QAREADER_OK) return 1;
    printf("%s=%s (%s)\n", qareader_field_column_name(database, 1),
           qareader_value_display(database, 1, NULL), qareader_value_typed(database, 1, NULL));
    qareader_close(database);
    return 0;
}
EOF
expected='Price=$12.50 (12.5)'
# shellcheck disable=SC2046
cc -std=c99 -Wall -Werror "$scratch/reader.c" $(pkg-config --cflags --libs qareader) \
  -o "$scratch/reader_pkg_config"
[ "$(LD_LIBRARY_PATH=$prefix/lib "$scratch/reader_pkg_config" "$scratch/db.dtf")" = "$expected" ]

mkdir "$scratch/reader_consumer"
cp "$scratch/reader.c" "$scratch/reader_consumer/"
cat > "$scratch/reader_consumer/CMakeLists.txt" <<'EOF'
cmake_minimum_required(VERSION 3.25)
project(reader_consumer C)
find_package(qareader 1 REQUIRED)
add_executable(reader reader.c)
target_link_libraries(reader PRIVATE qareader::qareader)
EOF
cmake -S "$scratch/reader_consumer" -B "$scratch/reader_consumer/build" -G Ninja \
  -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$scratch/reader_consumer/build" >/dev/null
[ "$("$scratch/reader_consumer/build/reader" "$scratch/db.dtf")" = "$expected" ]

# The README's C example, built as it says, on a database with dates.
# (the section's first C block: the others show single calls)
sed -n '/^## The reader from C$/,/^## /p' README.md | awk '/^```c$/ {on = 1; next} on && /^```$/ {exit} on' \
  > "$scratch/dates.c"
[ -s "$scratch/dates.c" ] || { echo "install: no C example in the README" >&2; exit 1; }
# shellcheck disable=SC2046
cc -std=c99 -Wall -Wextra -Werror "$scratch/dates.c" $(pkg-config --cflags --libs qareader) \
  -o "$scratch/dates"
printf 'field text Name\nfield date Ordered\nrecord Ann|1998/02/05\nrecord Bob|\n' > "$scratch/dates.txt"
build/default/bin/make_fixture "$scratch/dates.txt" "$scratch/dates.dtf"
[ "$(LD_LIBRARY_PATH=$prefix/lib "$scratch/dates" "$scratch/dates.dtf")" = \
  "Ordered: 1998-02-05 (02/05/1998)" ]
# The README's example of the writers, built through pkg-config and through find_package:
# the database as CSV, the bytes qadump writes.
sed -n '/^## The writers from C$/,/^## /p' README.md | awk '/^```c$/ {on = 1; next} on && /^```$/ {exit} on' \
  > "$scratch/to_csv.c"
[ -s "$scratch/to_csv.c" ] || { echo "install: no writers' C example in the README" >&2; exit 1; }
# shellcheck disable=SC2046
cc -std=c99 -Wall -Wextra -Werror "$scratch/to_csv.c" $(pkg-config --cflags --libs qawriter) \
  -o "$scratch/to_csv"
LD_LIBRARY_PATH=$prefix/lib "$scratch/to_csv" "$scratch/dates.dtf" "$scratch/dates.csv"
"$prefix/bin/qadump" -q -o "$scratch/dates_qadump.csv" "$scratch/dates.dtf"
cmp "$scratch/dates.csv" "$scratch/dates_qadump.csv"
mkdir "$scratch/writer_consumer"
cp "$scratch/to_csv.c" "$scratch/writer_consumer/"
cat > "$scratch/writer_consumer/CMakeLists.txt" <<'EOF'
cmake_minimum_required(VERSION 3.25)
project(writer_consumer C)
find_package(qawriter 1 REQUIRED)
add_executable(to_csv to_csv.c)
target_link_libraries(to_csv PRIVATE qawriter::qawriter)
EOF
cmake -S "$scratch/writer_consumer" -B "$scratch/writer_consumer/build" -G Ninja \
  -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$scratch/writer_consumer/build" >/dev/null
"$scratch/writer_consumer/build/to_csv" "$scratch/dates.dtf" "$scratch/dates_cmake.csv"
cmp "$scratch/dates_cmake.csv" "$scratch/dates_qadump.csv"
echo "install: the libraries, headers, qadump, manual page, pkg-config files and CMake packages serve; the README's C examples run"
