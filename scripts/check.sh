#!/bin/sh
# Builds and runs the whole test suite in three builds: an optimised one, one
# with only the scalar twins of the vector kernels, and one with
# AddressSanitizer and UndefinedBehaviorSanitizer. Each build's tests include
# the package and subproject tests, which build the examples against the
# installed library and against Tralvo added to a C project, and the LV2
# plugin's tests, which load the bundle installed into the build tree.
set -e
cd "$(dirname "$0")/.."
sh scripts/deps.sh
# JOBS=n limits the parallel build and test jobs (all processors by default).
jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}

run_suite() {
  dir=$1
  shift
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release "$@"
  cmake --build "$dir" -j "$jobs"
  (cd "$dir" && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure -j "$jobs")
}

run_suite build
run_suite build-scalar -DTRALVO_SCALAR=ON
run_suite build-sanitize -DTRALVO_SANITIZE=ON
