#!/bin/sh
# Installs the Python package as a user without network access would, with
# pip into a fresh virtual environment that sees Debian's packages, and runs
# the module's tests against the installed package (the tool and the C
# reference program from the build in BUILD, default build/).
set -e
cd "$(dirname "$0")/.."
root=$(pwd)
python=${PYTHON:-/usr/bin/python3}
build=$root/${BUILD:-build}
venv=$(mktemp -d)
trap 'rm -rf "$venv"' EXIT
"$python" -m venv --system-site-packages "$venv"
CMAKE_BUILD_PARALLEL_LEVEL=${JOBS:-$(nproc 2>/dev/null || echo 2)} \
  "$venv/bin/pip" install -q --no-build-isolation --no-index "$root"
cd "$venv"
TRALVO_TOOL=$build/cli/tralvo TRALVO_C_REFERENCE=$build/python/python_c_reference PYTHONDONTWRITEBYTECODE=1 \
  "$venv/bin/python" -m pytest -q -p no:cacheprovider "$root/python/tests"
