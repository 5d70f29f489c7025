#!/usr/bin/env bash
# Installs the test workflow's build into a scratch prefix and checks that it
# serves there: qadump runs from the prefix and finds the filter beside it, and
# a small host builds against the filter through pkg-config and through
# find_package(qafilter).
set -euo pipefail
cd "$(dirname "$0")/../.."

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
prefix=$scratch/usr
cmake --install build/default --prefix "$prefix" >/dev/null

for file in bin/qadump include/qafilter.h lib/libqafilter.so share/man/man1/qadump.1 \
            lib/pkgconfig/qafilter.pc lib/cmake/qafilter/qafilterConfig.cmake; do
  [ -e "$prefix/$file" ] || { echo "install: $file is not installed" >&2; exit 1; }
done

printf 'field text Name\nfield money Price\nrecord Ann|12.5\n' > "$scratch/db.txt"
build/default/bin/make_fixture "$scratch/db.txt" "$scratch/db.dtf"
"$prefix/bin/qadump" --version | grep -q "^filter: $prefix/lib/libqafilter.so "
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
echo "install: the library, header, qadump, manual page, pkg-config file and CMake package serve"
