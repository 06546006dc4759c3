#!/bin/sh
# Builds and runs the whole test suite in three builds: an optimised one, one
# with only the scalar twins of the vector kernels, and one with
# AddressSanitizer and UndefinedBehaviorSanitizer. Each build's tests include
# the package and subproject tests, which build the examples against the
# installed library and against Tralvo added to a C project.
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

# The first build includes the Python module and its tests (PYTHON: the
# interpreter, /usr/bin/python3 by default); check_pip.sh installs it with pip.
python=${PYTHON:-/usr/bin/python3}
run_suite build -DTRALVO_BUILD_PYTHON=ON -DPython_EXECUTABLE="$python"
PYTHON=$python JOBS=$jobs sh scripts/check_pip.sh
run_suite build-scalar -DTRALVO_SCALAR=ON
run_suite build-sanitize -DTRALVO_SANITIZE=ON
