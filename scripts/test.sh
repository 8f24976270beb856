#!/usr/bin/env bash
# Runs every test on an existing build: unit and end-to-end tests under CTest,
# then the fuzzers in a sanitizer build. Use scripts/setup.sh test to set up first.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_dir=${KORVO_BUILD_DIR:-$root/build}
fuzz_dir=${KORVO_FUZZ_BUILD_DIR:-$root/build-fuzz}
status=0

ctest --test-dir "$build_dir" --output-on-failure -j "$(nproc)" || status=1

if [ -f "$root/tests/fuzz/CMakeLists.txt" ]; then
  CC=clang CXX=clang++ cmake -S "$root" -B "$fuzz_dir" -G Ninja -DKORVO_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo
  cmake --build "$fuzz_dir"
  ctest --test-dir "$fuzz_dir" --output-on-failure -j "$(nproc)" || status=1
fi

exit $status
