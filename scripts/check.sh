#!/bin/sh
# Builds and runs the whole test suite in three builds: an optimised one, one
# with only the scalar twins of the vector kernels, and one with
# AddressSanitizer and UndefinedBehaviorSanitizer. Each build's tests include
# the package and subproject tests, which build the examples against the
# installed library and against Tralvo added to a C project, and the LV2
# plugin's tests, which load the bundle installed into the build tree; the
# optimised one also builds the Python module and runs its tests, then again
# after a pip install into a fresh virtual environment. Then the threads test
# alone under ThreadSanitizer, and a fixed number of runs of the fuzzer of the
# C interface.
set -e
cd "$(dirname "$0")/.."
sh scripts/deps.sh
# JOBS=n limits the parallel build and test jobs (all processors by default).
jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}
# FUZZ_RUNS=n sets the inputs each of the two fuzzers runs.
fuzz_runs=${FUZZ_RUNS:-2000}

# run_suite DIR [CMAKE OPTIONS...]: configures, builds and tests DIR; the
# tests whose names match $skip (a regular expression) are left out.
run_suite() {
  dir=$1
  shift
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release "$@"
  cmake --build "$dir" -j "$jobs"
  (cd "$dir" && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --output-on-failure -j "$jobs" ${skip:+-E "$skip"})
}

# Only what the parts below need: the library and one program.
lean_options="-DCMAKE_BUILD_TYPE=Release -DTRALVO_BUILD_CLI=OFF -DTRALVO_BUILD_BENCH=OFF -DTRALVO_BUILD_EXAMPLES=OFF"

# Engines of every mode on eight threads at once; any race ends the test.
run_threads_under_tsan() {
  cmake -S . -B build-tsan $lean_options -DTRALVO_TSAN=ON
  cmake --build build-tsan -j "$jobs" --target test_threads
  TSAN_OPTIONS="halt_on_error=1" build-tsan/tests/test_threads
}

# One fuzzer from the seed corpus: seed $1, its new inputs in a corpus of its
# own, so that the run is the same on every machine. A finding (crash, leak,
# undefined behaviour, broken promise, timeout) fails it and leaves its
# reproducer in build-fuzz/findings/.
fuzz_once() {
  rm -rf "build-fuzz/corpus-$1"
  mkdir -p "build-fuzz/corpus-$1" build-fuzz/findings
  build-fuzz/tests/fuzz/tralvo_fuzz_api -seed="$1" -runs="$fuzz_runs" -reload=0 -max_len=2048 -timeout=60 \
    -print_final_stats=1 -artifact_prefix=build-fuzz/findings/ "build-fuzz/corpus-$1" tests/fuzz/corpus \
    > "build-fuzz/fuzz-$1.log" 2>&1 || { tail -n 40 "build-fuzz/fuzz-$1.log"; return 1; }
  grep -E "^stat::(number_of_executed_units|average_exec_per_sec)" "build-fuzz/fuzz-$1.log"
}

# Two fuzzers, seeds 1 and 2, side by side when two jobs are allowed.
run_fuzzer() {
  cmake -S . -B build-fuzz $lean_options -DTRALVO_BUILD_TESTS=OFF -DTRALVO_FUZZ=ON \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
  cmake --build build-fuzz -j "$jobs" --target tralvo_fuzz_api
  if [ "$jobs" -ge 2 ]; then
    fuzz_once 1 & first=$!
    fuzz_once 2 & second=$!
    status=0
    wait $first || status=1
    wait $second || status=1
    return $status
  fi
  fuzz_once 1
  fuzz_once 2
}

# The first build includes the Python module and its tests (PYTHON: the
# interpreter, /usr/bin/python3 by default); check_pip.sh installs it with pip.
python=${PYTHON:-/usr/bin/python3}
run_suite build -DTRALVO_BUILD_PYTHON=ON -DPython_EXECUTABLE="$python"
PYTHON=$python JOBS=$jobs sh scripts/check_pip.sh
# The scalar build checks the library and its tests on the scalar twins: the
# tool, the benchmarks, the examples and the plugin add nothing there that
# depends on the kernels. Its bits equal the optimised build's (the golden
# renders and the twin tests compare them), so the signal tests that re-measure
# those samples at length (the factor matrix, the look-ahead sweeps, live
# jumps, bad samples) run in the optimised build only. Under the sanitizers
# the factor matrix's pitch-10 column and the live jumps (a third of that
# build's time) and the band modes' walks of the look-ahead through live
# changes (8 to 31 s each there) are left to the other builds and the fuzzer,
# which reaches pitch 10 and live changes there.
skip='FactorMatrix\.|Lookahead\.HoldsAgainst|LiveLookahead\.|LiveJump\.|BadSample\.'
run_suite build-scalar -DTRALVO_SCALAR=ON -DTRALVO_BUILD_CLI=OFF -DTRALVO_BUILD_BENCH=OFF \
  -DTRALVO_BUILD_EXAMPLES=OFF -DTRALVO_BUILD_LV2=OFF
skip='FactorMatrix\.KeepsToTheTimeLine/.*_p10$|LiveJump\.|LiveLookahead\..*/m20[2-5]_'
run_suite build-sanitize -DTRALVO_SANITIZE=ON -DTRALVO_BUILD_BENCH=OFF -DTRALVO_BUILD_EXAMPLES=OFF
skip=
run_threads_under_tsan
run_fuzzer
