#!/bin/sh
# Installs the Debian packages the build, the tool, the tests, the fuzzer and
# the benchmark programs need, when missing. The benchmarks' packages (Google
# Benchmark, FFTW, Rubber Band, SoundTouch) are optional for the build: without
# them the programs that need them are left out. The tool's tests put sox at
# the other end of a pipe, make Opus files with opusenc and run the tool as
# nobody with setpriv and at a terminal with script, and render the manual
# page with groff; without them those tests are skipped. The LV2 plugin needs
# lv2-dev, its tests a host library and its tools (liblilv-dev, lilv-utils).
set -e
packages="cmake g++ make libgtest-dev libsndfile1-dev libsamplerate0-dev libcli11-dev pkg-config"
packages="$packages libbenchmark-dev libfftw3-dev librubberband-dev libsoundtouch-dev"
packages="$packages sox libsox-fmt-base opus-tools util-linux bsdutils groff-base"
# clang and its runtime libraries build the fuzzer of the C interface.
packages="$packages clang libclang-rt-dev"
# The Python module, its tests and its pip installation.
packages="$packages python3-dev pybind11-dev python3-pybind11 python3-numpy python3-pytest python3-distributed"
packages="$packages python3-soundfile python3-venv python3-setuptools"
packages="$packages lv2-dev liblilv-dev lilv-utils"
missing=""
for p in $packages; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
if [ -n "$missing" ]; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq $missing
fi
